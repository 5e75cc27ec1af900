/*
 * Builds and runs the client's main window: the constructor works through numbered steps (menus,
 * status bar, panels, lower network layer, lesson service, log file) and returns early, leaving
 * built_ false, when the lesson schema or the "Log" folder is missing. The layer's event handlers
 * run on its workers; most copy the event's fields and hand the work to the GUI thread, where
 * MainWindowState is updated and ShowState copies it to the status bar, menus and error window.
 * The role workflow reaches the tree, buttons and status bar only through FrameRoleView. Logged
 * in, user actions post commands to the layer and their effect comes back as events; offline,
 * lessons are opened and removed directly in the lesson service. The destructor cuts the FrameLink
 * and stops the workers before it releases the lower layer, the service and the logger.
 */
#include "quendra/app/myframe.h"

#include <wx/bitmap.h>
#include <wx/choicdlg.h>
#include <wx/dcmemory.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/panel.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "cscw/log/filelogger.h"
#include "platform/shell/processlauncher.h"
#include "quendra/app/controlids.h"
#include "quendra/app/errorlogframe.h"
#include "quendra/app/lessonfetch.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/lessontexts.h"
#include "quendra/app/logindlg.h"
#include "quendra/app/mylogframe.h"
#include "quendra/app/textfit.h"
#include "quendra/logic/applogline.h"
#include "quendra/logic/commandline.h"
#include "quendra/logic/connectionsteps.h"
#include "quendra/logic/lessonclosing.h"
#include "quendra/logic/lessonfolders.h"
#include "quendra/logic/lessonstart.h"
#include "quendra/logic/roleview.h"
#include "quendra/logic/roleworkflow.h"
#include "quendra/logic/windowtitle.h"
#include "quendra/services/distributelessonservice.h"
#include "quendra/services/materialnames.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
  EVT_MENU(ID_MENU_EXIT, MyFrame::OnQuit)
  EVT_MENU(ID_MENU_CONNECT, MyFrame::OnConnect)
  EVT_MENU(ID_MENU_DISCONNECT, MyFrame::OnDisconnect)
  EVT_MENU(ID_MENU_OPEN_LESSON, MyFrame::OnOpenLesson)
  EVT_MENU(ID_MENU_CLOSE_LESSON, MyFrame::OnCloseLesson)
  EVT_MENU(ID_MENU_LOG_FILE, MyFrame::OnLogFile)
  EVT_MENU(ID_MENU_ERROR_WINDOW, MyFrame::OnErrorWindow)
  EVT_MENU(ID_MENU_ABOUT, MyFrame::OnAbout)
  EVT_BUTTON(ID_OPEN_LESSON, MyFrame::OnOpenLesson)
  EVT_BUTTON(ID_CLOSE_LESSON, MyFrame::OnCloseLesson)
  EVT_BUTTON(ID_START_LESSON, MyFrame::OnStartLesson)
  EVT_BUTTON(ID_WEB_PAGE, MyFrame::OnWebPage)
  EVT_LISTBOX_DCLICK(ID_LESSON_LIST, MyFrame::OnOpenLesson)
  EVT_LISTBOX(ID_LESSON_LIST, MyFrame::OnLessonSelected)
  EVT_TREE_ITEM_ACTIVATED(ID_ACTIVE_LESSON_TREE, MyFrame::OnRoleSelected)
  EVT_MENU(ID_SET_NETWORK_INTERFACE, MyFrame::OnSetNetworkInterface)
wxEND_EVENT_TABLE()

// The role workflow draws on the tree, the buttons and the status bar.
class MyFrame::FrameRoleView : public RoleView {
 public:
  explicit FrameRoleView(MyFrame& frame) : f_(frame) {}
  // The message becomes a command and goes down through the frame's layer like the frame's own
  // commands, not straight to the lower layer.
  void PostRoleMessage(const std::string& text) override {
    cscw::Command c = RoleMessageCommand(text);
    f_.layer_.PostCommand(c);
  }
  void ShowRole(const Lesson& lesson, const Role& role) override {
    // A role whose lesson node is not in the tree yields an invalid item and is skipped without a
    // message.
    const wxTreeItemId item = f_.FindRoleItem(ItemKeyOf(lesson, role));
    if (!item.IsOk()) return;
    f_.rolePanel_->ShowRoleNode(item, role);
  }
  bool TreeEmpty() const override { return f_.rolePanel_->IsTreeEmpty(); }
  void ResetTree() override {
    f_.rolePanel_->ResetTree();
    // The lesson the button was enabled for is gone with the tree.
    f_.lessonPanel_->GetWebPageButton()->Disable();
  }
  void EnableStart(bool on) override { f_.rolePanel_->GetStartButton()->Enable(on); }
  void EnableClose(bool on) override {
    // The menu item and the panel button are switched together so that both ways of closing agree.
    f_.menuBar_->Enable(ID_MENU_CLOSE_LESSON, on);
    f_.lessonPanel_->GetCloseButton()->Enable(on);
  }
  void SetStatus(const std::string& text) override {
    // The Progress field is written and shown at once, so the workflow's status appears before it
    // returns.
    f_.state_.SetFieldText(MainWindowState::Progress, text);
    f_.ShowState();
  }
  void Inform(const std::string& text, const std::string& caption) override {
    f_.Inform(text, caption);
  }
  void LogLine(const std::string& role, const std::string& text) override { f_.WriteAppLogLine(role, text); }

 private:
  MyFrame& f_;
};

// clang-format on

namespace {

// The 32 by 32 window icon: a blue square with a white note head and stem.
wxIcon MakeIcon() {
  // Drawn in a 24-bit bitmap through a memory DC.
  wxBitmap bitmap(32, 32, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxColour(0, 79, 223)));
  dc.Clear();
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.SetPen(*wxWHITE_PEN);
  dc.DrawEllipse(7, 19, 12, 9);
  dc.DrawRectangle(17, 5, 2, 19);
  // The bitmap is released from the DC before it is copied into the icon; while still selected it
  // may not be used elsewhere.
  dc.SelectObject(wxNullBitmap);
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

// The status fields' widths: the least widths of the layout, each grown to
// the texts its field shows at the bar's font (field 0 takes the rest).
std::array<int, MainWindowState::kFieldCount> StatusFieldWidths(const wxStatusBar* bar) {
  // -1 makes field 0 variable, taking whatever width the others leave; the other numbers are least
  // widths that the loop may only raise.
  std::array<int, MainWindowState::kFieldCount> widths = {-1, 280, 75, 47};
  // The text's margins and the field's borders; the last field also holds
  // the size grip.
  const int margins = 4 * bar->GetBorderX() + 8;
  // Before the bar has a height, the grip is estimated from the font: a character height of 15
  // gives 23 pixels.
  const int grip = bar->GetSize().y > 0 ? bar->GetSize().y : bar->GetCharHeight() + 8;
  // Field 0 is skipped: it stretches, so its texts need no measuring.
  for (int field = 1; field < MainWindowState::kFieldCount; ++field) {
    std::vector<wxString> texts;
    for (const std::string& text : MainWindowState::FixedFieldTexts(field)) texts.push_back(ToWxString(text));
    int width = WidestText(bar, texts) + margins;
    if (field == MainWindowState::kFieldCount - 1) width += grip;
    // The larger width wins: a widest text of 50 plus 16 of margins gives 66, so field 2 keeps its
    // 75.
    widths[field] = std::max(widths[field], width);
  }
  return widths;
}

const char* const kAboutCaption = "About Quendra";

// The folder of the running program.
std::string ProgramFolder() {
  std::error_code error;
  // On Linux /proc/self/exe links to the running executable; when it cannot be read, the current
  // working folder is used instead.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error).string() : self.parent_path().string();
}

}  // namespace

// Every early return below leaves built_ false and the layer's workers unstarted, so
// CreateMainFrame destroys a window that never took layer events.
MyFrame::MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size, long style, int argc, char** argv,
                 const FrameOptions& options)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, style, "frame"), layer_(this) {
  // The timer is its own owner, so its event reaches this binding (one
  // owned by the frame would go to the frame instead).
  joinRetry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // Only while still connected and outside a group.
    if (state_.FieldText(MainWindowState::Connection) == "Connected") JoinOrCreateGroup();
  });
  const CommandLine line = CommandLine::Parse(argc, argv);
  // Tests may pass their own prompter; otherwise one is made and owned here, so prompter_ is never
  // null after this step.
  prompter_ = options.prompter;
  if (!prompter_) {
    ownPrompter_ = std::make_unique<WxPrompter>();
    prompter_ = ownPrompter_.get();
  }
  loginPoster_ = options.loginPoster;
  launcher_ = options.launcher;
  // The launcher follows the same rule: injected, or owned through ownLauncher_.
  if (!launcher_) {
    ownLauncher_ = std::make_unique<shell::SpawnLauncher>();
    launcher_ = ownLauncher_.get();
  }
  // An empty programFolder in the options means the folder of the running executable; the download
  // folder is derived from it.
  programFolder_ = options.programFolder.empty() ? ProgramFolder() : options.programFolder;

  // 2. The layer's event table.
  RegisterEvents();

  // 3. Nothing remembered yet.
  state_.SetMemberCount(0);
  serverAddress_.clear();

  // 4. Working folders.
  CreateLessonFolders();

  // 5. The error window, hidden until the user asks for it.
  errorWindow_ = new ErrorLogFrame(this, wxID_ANY, "Errors", wxDefaultPosition, wxDefaultSize,
                                   wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX);
  errorWindow_->Hide();

  // 6. Icon.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  SetIcon(MakeIcon());

  // 7. Menus; Connect only in connected mode.
  state_.SetLocalMode(line.localMode);
  // BuildMenus reads state_.ConnectEnabled(), so the mode has to be set before the menus are
  // built.
  BuildMenus();

  // 8. Status bar.
  statusBar_ = CreateStatusBar(MainWindowState::kFieldCount, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  // The widths are computed after the bar exists, since they depend on its font, borders and
  // height.
  statusBar_->SetStatusWidths(MainWindowState::kFieldCount, StatusFieldWidths(statusBar_).data());

  // 9. Sizers and the content panel.
  auto* grid = new wxGridSizer(1, 1, 0, 0);
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);

  // 10. Mode.
  if (!session_.localMode) {
    // In connected mode the mode word is always "on", which EnableWebPageFor requires before
    // enabling the web page button; in local mode it comes from the command line.
    modeWord_ = "on";
  } else {
    modeWord_ = line.modeWord;
    // The lesson folder is taken from the command line only when it carries at least three values;
    // otherwise the path stays empty here.
    lessonPath_ = line.count >= 3 ? NormaliseLessonFolder(line.lessonFolder) : "";
  }

  // 11. The layer below, fed by this layer's command side.
  LowerLayerFactory factory = options.lowerLayer ? options.lowerLayer : CooperativeStackFactory();
  // The lower layer is given this layer for its events, and this layer forwards its commands to
  // the lower layer's command side; PostCommand depends on that link.
  lower_ = factory(&layer_);
  layer_.SetNext(&lower_->Commands());

  // 12. Lesson service.
  service_ = std::make_unique<DistributeLessonService>(session_.localMode, ToWxString(lessonPath_));
  ShellKit shell;
  shell.prompter = prompter_;
  shell.launcher = launcher_;
  service_->SetShell(shell);
  service_->SetUnzipLimits(UnzipLimitsFromEnvironment());
  // Downloads of a client that ended left their staging folders behind.
  service_->SetDownloadFolder(ToWxString(DownloadFolder()));
  // Stale staging folders are removed before any download of this run can create new ones.
  service_->RemoveStaleDownloads();

  // 13. Where the group context's files go.
  if (!session_.localMode) {
    // Connected mode keeps the group's files in the relative "Lesson" folder and starts with the
    // session closed; local mode falls back to the install folder when no lesson path was given.
    lower_->SetContextFolder("Lesson");
    state_.CloseSession();
  } else {
    if (lessonPath_.empty()) lessonPath_ = InstallFolderPath();
    lower_->SetContextFolder(lessonPath_);
  }

  // 14. Panels and layout.
  lessonPanel_ = new LessonPanel(service_.get(), panel, wxDefaultPosition, wxDefaultSize, session_.localMode,
                                 ToWxString(lessonPath_));
  rolePanel_ = new LessonRolePanel(service_.get(), panel, wxDefaultPosition, wxDefaultSize);
  // The role view is created before the workflow, which holds references to it, to the service and
  // to the session.
  roleView_ = std::make_unique<FrameRoleView>(*this);
  roles_ = std::make_unique<RoleWorkflow>(*service_, *roleView_, session_);
  roles_->SetNicknameOfUser(
      [this](const std::string& user) { return lower_ ? lower_->MemberNickname(user) : std::string(); });
  row->Add(lessonPanel_, 1, wxEXPAND | wxALL, 5);
  row->Add(rolePanel_, 1, wxEXPAND | wxALL, 5);
  panel->SetSizer(row);
  row->Fit(panel);
  grid->Add(panel, 1, wxEXPAND, 0);
  SetSizer(grid);
  Layout();
  // After layout the frame is enlarged to fit its content if the given size is too small.
  GrowToContent(this);

  // 15. Without the schema there is nothing to show.
  if (!lessonPanel_->IsLessonListLoaded()) {
    // The lesson path is put in front of the message, so the text names the folder that was
    // searched.
    ReportStartFailure(lessonPath_ + "Impossible to find the lesson schema into the Folder: Lesson",
                       "Opening Lesson error!");
    // Returning leaves built_ false, and the caller destroys the window.
    return;
  }

  // 16. Welcome.
  state_.ShowWelcome();
  ShowState();

  // 17. The log viewer, hidden until the Log File menu.
  logViewer_ = new MyLogFrame(this, "Orvanta - Log File", wxPoint(550, 270), wxSize(600, 630),
                              wxDEFAULT_FRAME_STYLE & ~wxCLIP_CHILDREN);
  logViewer_->Hide();
  // Each window is placed beside the main window the first time it is shown: the log viewer in
  // place 1, the error window in place 2.
  KeepOnDisplay(logViewer_);
  SettleWhenFirstShown(logViewer_, [this] { PlaceBesideOwner(logViewer_, this, 1); });
  SettleWhenFirstShown(errorWindow_, [this] { PlaceBesideOwner(errorWindow_, this, 2); });

  // 18. Log file.
  logger_ = std::make_unique<cscw::fileLogger>();
  logger_->SetDirectory("Log");
  logger_->SetLevel(1);
  // A false result means "Log" exists but is not a folder; the file log could not be written, so
  // the start stops here.
  if (!logger_->SetDirectory("Log")) {
    ReportStartFailure("\"Log\" is not a folder: the log file cannot be written. Remove or rename it.",
                       "Opening Log error!");
    return;
  }
  // The log viewer reads the file that this logger writes.
  logViewer_->SetLogFileName(ToWxString(logger_->GetFileName()));

  // 19. Buttons wait for a lesson; show the window.
  state_.SetFirstUserAdded(false);
  lessonPanel_->GetCloseButton()->Disable();
  lessonPanel_->GetOpenButton()->Disable();
  rolePanel_->GetStartButton()->Disable();
  lessonPanel_->GetWebPageButton()->Disable();
  state_.SetOwnGroupCreated(false);
  Show();

  // 20. Local mode: the command line's user and lesson folder.
  state_.SetUserName("");
  if (session_.localMode) {
    std::string path = lessonPath_;
    // With at least three command line values the command line's folder wins over the path chosen
    // in step 13.
    if (line.count >= 3) path = NormaliseLessonFolder(line.lessonFolder);
    StartLocalSession(line.userName, path, line.text4, line.text5, line.text6);
    state_.SetUserFromCommandLine(true);
    state_.OpenSession();
  }

  // 21. Without a user name nothing is sent.
  if (session_.userName.empty()) {
    state_.SetUserFromCommandLine(false);
    state_.SetUserName(kLocalUserName);
  } else {
    OpenConnection();
  }

  // 22.
  lessonPanel_->SetUserName(session_.userName);

  // built_ is set last, and the workers start only once every member they can reach exists.
  built_ = true;
  layer_.StartWorkers();
}

void MyFrame::FrameLink::Call(std::function<void(MyFrame&)> work) {
  // The mutex orders Call against Cut: once Cut has run, no later Call can queue work for a window
  // that is going away.
  std::lock_guard<std::mutex> hold(mutex_);
  // A call queued here and not yet run goes with the window's pending events.
  if (frame_) frame_->CallAfter([frame = frame_, work = std::move(work)] { work(*frame); });
}

void MyFrame::FrameLink::Cut() {
  std::lock_guard<std::mutex> hold(mutex_);
  frame_ = nullptr;
}

MyFrame::~MyFrame() {
  // Cut comes first, so a watched web page opener that ends now no longer queues work on this
  // window.
  link_->Cut();
  // No layer handler runs from here on, and none hands work to this window.
  layer_.StopWorkers();
  receivedContext_.clear();
  // The logout is sent only for an open session; it goes straight to the lower layer's command
  // handler because PostCommand needs the stopped workers.
  if (session_.loggedIn && lower_) {
    // The command worker is stopped: the logout goes down on this thread.
    cscw::Command logout = MainWindowState::LogoutCommand();
    lower_->Commands().HandleCommand(logout);
  }
  // The forward link is cleared before the lower layer is destroyed, so this layer keeps no
  // pointer to it.
  layer_.SetNext(nullptr);
  lower_.reset();
  service_.reset();
  logger_.reset();
  // The windows (error window, panels, log viewer) go with this frame.
}

void MyFrame::RegisterEvents() {
  // The names are the strings the layer dispatches by; a handler registered under another name
  // never runs.
  layer_.RegisterEvent("OnConnectionError", &MyFrame::OnConnectionError);
  layer_.RegisterEvent("OnCommunicationError", &MyFrame::OnCommunicationError);
  layer_.RegisterEvent("OnInfoMessage", &MyFrame::OnInfoMessage);
  layer_.RegisterEvent("OnDebugMessage", &MyFrame::OnDebugMessage);
  layer_.RegisterEvent("OnFatalError", &MyFrame::OnFatalError);
  layer_.RegisterEvent("OnPeerConnected", &MyFrame::OnPeerConnected);
  layer_.RegisterEvent("OnPeerDisconnected", &MyFrame::OnPeerDisconnected);
  layer_.RegisterEvent("OnSelectNetworkIntrface", &MyFrame::OnSelectNetworkIntrface);
  layer_.RegisterEvent("OnGroupCreated", &MyFrame::OnGroupCreated);
  layer_.RegisterEvent("OnGroupRemoved", &MyFrame::OnGroupRemoved);
  layer_.RegisterEvent("OnUserAdded", &MyFrame::OnUserAdded);
  layer_.RegisterEvent("OnUserRemoved", &MyFrame::OnUserRemoved);
  layer_.RegisterEvent("OnJoinError", &MyFrame::OnJoinError);
  layer_.RegisterEvent("OnAddToContext", &MyFrame::OnAddToContext);
  layer_.RegisterEvent("OnRemoveFromContext", &MyFrame::OnRemoveFromContext);
  layer_.RegisterEvent("OnExtMessage", &MyFrame::OnExtMessage);
  layer_.RegisterEvent("OnExtCommand", &MyFrame::OnExtCommand);
  layer_.RegisterEvent("OnValidationRequest", &MyFrame::OnValidationRequest);
  layer_.RegisterEvent("OnGroupJoined", &MyFrame::OnGroupJoined);
  // A move to the group of one name that won after a network cut leaves
  // the group first: the count starts again with the winner's members.
  layer_.RegisterEvent("OnGroupLeft", &MyFrame::OnGroupLeft);
}

void MyFrame::BuildMenus() {
  fileMenu_ = new wxMenu;
  fileMenu_->Append(ID_MENU_EXIT, "E&xit\tAlt-X", "Quit this program");
  connectionMenu_ = new wxMenu;
  connectionMenu_->Append(ID_MENU_CONNECT, "C&onnect\tAlt-C", "Connect to the P2P net");
  connectionMenu_->Append(ID_MENU_DISCONNECT, "D&isconnect\tAlt-D", "Disconnect from the P2P net");
  connectionMenu_->AppendSeparator();
  connectionMenu_->Append(ID_MENU_OPEN_LESSON, "O&pen lesson\tAlt-O", "Open a local lesson");
  connectionMenu_->Append(ID_MENU_CLOSE_LESSON, "Cl&ose lesson\tAlt-L", "Close selected lesson");
  logMenu_ = new wxMenu;
  logMenu_->Append(ID_MENU_LOG_FILE, "Log File\tAlt-E", "Show Log file dialog");
  logMenu_->Append(ID_MENU_ERROR_WINDOW, "Log &window\tF10", "Open/Close Log window");
  helpMenu_ = new wxMenu;
  helpMenu_->Append(ID_MENU_HELP, "&Help", "Show help dialog");
  helpMenu_->Append(ID_MENU_ABOUT, "&About...\tF1", "Show about dialog");
  menuBar_ = new wxMenuBar;
  menuBar_->Append(fileMenu_, "&File");
  // Alt+C is Connect's accelerator: the menu's mnemonic is Alt+N.
  menuBar_->Append(connectionMenu_, "Co&nnection");
  menuBar_->Append(logMenu_, "Lo&g");
  menuBar_->Append(helpMenu_, "&Help");
  SetMenuBar(menuBar_);
  // Disconnect, Open lesson and Close lesson stay disabled until a connection or a lesson
  // selection enables them.
  menuBar_->Enable(ID_MENU_CONNECT, state_.ConnectEnabled());
  menuBar_->Enable(ID_MENU_DISCONNECT, false);
  menuBar_->Enable(ID_MENU_OPEN_LESSON, false);
  menuBar_->Enable(ID_MENU_CLOSE_LESSON, false);
}

void MyFrame::CreateLessonFolders() { quendra::CreateLessonFolders(InstallFolderPath()); }

std::string MyFrame::FormatAppLogLine(const std::string& userName, const std::string& group, const std::string& role,
                                      const std::string& text) const {
  // The date and time are taken when the line is formatted, not when the event happened.
  return quendra::FormatAppLogLine(userName, group, role, text, GetDateTimeString());
}

void MyFrame::WriteAppLogLine(const std::string& role, const std::string& text) {
  // Lines written while no logger exists, before step 18 or after the destructor's reset, are
  // dropped.
  if (logger_) logger_->WriteLevel1(FormatAppLogLine(session_.userName, kAppGroupName, role, text));
}

void MyFrame::ReportStartFailure(const std::string& text, const std::string& caption) {
  // The failure goes to standard error as well as to a dialog, so it is also seen on the terminal.
  std::fprintf(stderr, "quendra: %s\n", text.c_str());
  Inform(text, caption);
}

void MyFrame::Inform(const std::string& text, const std::string& caption) {
  prompter_->Inform(ToWxString(text), ToWxString(caption));
}

bool MyFrame::AskYesNo(const std::string& text, const std::string& caption) {
  return prompter_->AskYesNo(ToWxString(text), ToWxString(caption));
}

// CallAfter queues the work on the GUI thread's event loop; the layer's handlers use it to leave
// their worker threads.
void MyFrame::OnGuiThread(std::function<void()> work) { CallAfter(std::move(work)); }

void MyFrame::ShowState() {
  for (int i = 0; i < MainWindowState::kFieldCount; ++i) {
    const wxString text = ToWxString(state_.FieldText(i));
    // Only fields whose text changed are set again, so the bar is not redrawn for each call.
    if (statusBar_->GetStatusText(i) != text) statusBar_->SetStatusText(text, i);
  }
  menuBar_->Enable(ID_MENU_CONNECT, state_.ConnectEnabled());
  menuBar_->Enable(ID_MENU_DISCONNECT, state_.DisconnectEnabled());
  // TakeErrorLines hands over the pending error lines, so each line reaches the error window once.
  for (const std::string& line : state_.TakeErrorLines()) errorWindow_->AppendLine(line);
}

// --- layer event handlers: copy on the event worker, act on the GUI thread ---

void MyFrame::OnConnectionError(cscw::InfoEvent* event) {
  // Level and text are copied, because the event belongs to the worker and may be gone when the
  // lambda runs.
  OnGuiThread([this, level = event->level, text = event->text] {
    state_.OnConnectionError(level, text);
    ShowState();
  });
}

void MyFrame::OnCommunicationError(cscw::InfoEvent* event) {
  OnGuiThread([this, level = event->level, text = event->text] {
    state_.OnCommunicationError(level, text);
    ShowState();
  });
}

void MyFrame::OnDebugMessage(cscw::InfoEvent* event) {
  OnGuiThread([this, level = event->level, text = event->text] {
    state_.OnMessage(level, text);
    ShowState();
  });
}

void MyFrame::OnInfoMessage(cscw::InfoEvent* event) {
  // Only a refused command is handled here; every other info message is shown as a debug message.
  if (event->value != cscw::kInfoCommandRefused) return OnDebugMessage(event);
  OnGuiThread([this, level = event->level, text = event->text] {
    state_.OnRefusal(level, text);
    ShowState();
    // A create that crossed the group's announcement: join it now.
    if (state_.JoinAfterRefusedCreate(lower_->IsGroupPresent(kAppGroupName))) JoinOrCreateGroup();
  });
}

// A fatal error is shown like any other message; nothing else is stopped here.
void MyFrame::OnFatalError(cscw::InfoEvent* event) { OnDebugMessage(event); }

void MyFrame::OnPeerConnected(cscw::StatusEvent*) {
  OnGuiThread([this] {
    state_.OnPeerConnected();
    ShowState();
    // Once a peer is connected the group is joined, or created when absent.
    JoinOrCreateGroup();
  });
}

void MyFrame::OnPeerDisconnected(cscw::StatusEvent*) {
  OnGuiThread([this] {
    state_.OnPeerDisconnected();
    ShowState();
  });
}

void MyFrame::OnSelectNetworkIntrface(cscw::StatusEvent* event) {
  // The interface map stays with the P2P layer; its handle travels in the
  // posted event.
  wxCommandEvent choice(wxEVT_MENU, ID_SET_NETWORK_INTERFACE);
  choice.SetInt(event->value);
  // wxQueueEvent takes the clone and delivers it on the GUI thread, where OnSetNetworkInterface
  // asks the user.
  wxQueueEvent(this, choice.Clone());
}

void MyFrame::OnGroupCreated(cscw::StatusEvent* event) {
  OnGuiThread([this, name = event->text] {
    state_.OnGroupCreated(name);
    ShowState();
  });
}

void MyFrame::OnGroupRemoved(cscw::StatusEvent* event) {
  OnGuiThread([this, source = event->source] {
    state_.OnGroupRemoved(source);
    ShowState();
  });
}

void MyFrame::OnUserAdded(cscw::StatusEvent* event) {
  OnGuiThread([this, user = event->text] {
    state_.OnUserAdded(user);
    ShowState();
  });
}

void MyFrame::OnUserRemoved(cscw::StatusEvent* event) {
  OnGuiThread([this, user = event->text, source = event->source] {
    state_.OnUserRemoved(user, source);
    roles_->OnMemberLeft(user);
    ShowState();
  });
}

void MyFrame::OnJoinError(cscw::StatusEvent* event) {
  OnGuiThread([this, code = event->text] {
    // The state decides whether the join is retried; the one-shot timer then calls
    // JoinOrCreateGroup after kJoinRetryMs while still connected.
    if (state_.OnJoinError(code)) joinRetry_.StartOnce(MainWindowState::kJoinRetryMs);
    ShowState();
  });
}

void MyFrame::OnAddToContext(cscw::StatusEvent* event) {
  OnGuiThread([this, file = event->text, owner = event->text2] {
    state_.SetFieldText(MainWindowState::Progress, "File received");
    // Each received file is remembered with its owner, so a later removal can find the same pair.
    receivedContext_.emplace_back(file, owner);
    std::optional<std::string> path;
    if (session_.localMode) {
      // The lesson list is reloaded from the local folder in local mode, or from the local lesson
      // list otherwise, before the received file's path is resolved.
      lessonPanel_->LoadLessonListFromFolder(ToWxString(LessonFolder()));
      path = ReceivedLessonPath(LessonFolder(), file);
    } else {
      lessonPanel_->LoadLocalLessonList();
      path = ReceivedLessonPath("Lesson", file);
    }
    state_.SetFieldText(MainWindowState::Progress, "Opening file...");
    ShowState();
    // A path that could not be resolved, or a file that is not on disk, only rebuilds the tree
    // from the active lessons.
    if (path && LessonFileExists(*path))
      OpenReceivedLesson(*path, owner);
    else
      RefreshRoleTree();
  });
}

void MyFrame::OnRemoveFromContext(cscw::StatusEvent* event) {
  OnGuiThread([this, file = event->text, owner = event->text2] {
    state_.SetFieldText(MainWindowState::Progress, "Removing file...");
    // The record is dropped only when at most one active lesson has this file name; with two, both
    // lessons keep the shared record.
    if (IsSingleActiveLesson(file)) {
      auto it = std::find(receivedContext_.begin(), receivedContext_.end(), std::make_pair(file, owner));
      if (it != receivedContext_.end()) receivedContext_.erase(it);
    }
    state_.SetFieldText(MainWindowState::Progress, "Closing file...");
    ShowState();
    // The tree is cleared before the lesson leaves the active list and is rebuilt from what
    // remains.
    rolePanel_->ResetTree();
    service_->RemoveActiveLessonByPath(ToWxString("\\Lesson/" + file), ToWxString(owner));
    RefreshRoleTree();
    // Removing the user's own lesson while the workflow has a current lesson resets the workflow's
    // hold on it.
    if (owner == session_.userName && roles_->CurrentLesson()) {
      roles_->AfterOwnLessonRemoved();
    }
  });
}

void MyFrame::OnExtMessage(cscw::MessageEvent* event) {
  // Role messages are applied on the GUI thread in the order they came, like
  // the user's own selections.
  OnGuiThread([this, text = event->message, source = event->source] { roles_->OnRoleMessage(text, source); });
}

void MyFrame::OnUnnamedEvent(cscw::StatusEvent*) {}
// Registered events that need no action here are taken and ignored.
void MyFrame::OnGroupJoined(cscw::StatusEvent*) {}

void MyFrame::OnGroupLeft(cscw::StatusEvent*) {
  OnGuiThread([this] {
    state_.OnGroupLeft();
    ShowState();
  });
}
void MyFrame::OnExtCommand(cscw::MessageEvent*) {}
void MyFrame::OnValidationRequest(cscw::MessageEvent*) {}

// --- helpers of the lesson workflow ---

bool MyFrame::IsRoleHeld() const { return roles_->Held().held; }

// Downloads land in the "Patch" folder beside the executable.
std::string MyFrame::DownloadFolder() const { return programFolder_ + "/Patch"; }

// An empty lesson path falls back to the install folder, as in step 13.
std::string MyFrame::LessonFolder() const { return lessonPath_.empty() ? InstallFolderPath() : lessonPath_; }

// Searches two levels: lesson nodes under the root that match the key's lesson text and owner,
// then their role children by role name; the first match wins, and an invalid id means no root or
// no match.
wxTreeItemId MyFrame::FindRoleItem(const RoleItemKey& key) const {
  wxTreeCtrl* tree = rolePanel_->GetTreeCtrl();
  const wxTreeItemId root = rolePanel_->GetRootItem();
  if (!root.IsOk()) return wxTreeItemId();
  wxTreeItemIdValue lessonCookie;
  for (wxTreeItemId node = tree->GetFirstChild(root, lessonCookie); node.IsOk();
       node = tree->GetNextChild(root, lessonCookie)) {
    auto* data = static_cast<MyTreeItemData*>(tree->GetItemData(node));
    // Nodes without item data are skipped instead of being read as lesson keys.
    if (!data) continue;
    const RoleItemKey lessonKey = ItemKeyOf(*data);
    if (lessonKey.lessonText != key.lessonText || lessonKey.owner != key.owner) continue;
    wxTreeItemIdValue roleCookie;
    for (wxTreeItemId item = tree->GetFirstChild(node, roleCookie); item.IsOk();
         item = tree->GetNextChild(node, roleCookie)) {
      auto* roleData = static_cast<MyTreeItemData*>(tree->GetItemData(item));
      if (roleData && ItemKeyOf(*roleData).roleName == key.roleName) return item;
    }
  }
  return wxTreeItemId();
}

void MyFrame::EnableWebPageFor(const Lesson& lesson) {
  // The button is enabled only when the lesson has a page and the mode word is "on"; when it is
  // off, the remembered page is left as it was.
  const bool on = !lesson.GetWebPage().empty() && modeWord_ == "on";
  // The button opens the page of the lesson it was enabled for, whether it
  // was chosen in the local list, opened here or received from a member.
  if (on) webPage_ = ToStdString(lesson.GetWebPage());
  lessonPanel_->GetWebPageButton()->Enable(on);
}

// --- connection flow ---

bool MyFrame::LoginToServer() {
  LoginDlg dialog(this, wxID_ANY);
  dialog.SetPrompter(prompter_);
  if (loginPoster_) dialog.SetPoster(loginPoster_);
  const LoginOutcome outcome = RunLoginDialog(dialog);
  // Only cancelling stops the connection; a rejected login still returns true and goes on with the
  // name SessionUserName gives.
  if (outcome.cancelled) return false;
  state_.SetUserName(SessionUserName(outcome.accepted, ToStdString(outcome.userName)));
  state_.SetLoginName(ToStdString(outcome.userName));
  lessonPanel_->SetUserName(session_.userName);
  if (!outcome.accepted) {
    // The cause of the rejection is reported to the error lines and the status bar.
    state_.ReportError("Login to server failed: " + outcome.failureCause);
    ShowState();
  }
  WriteAppLogLine(" - ", " started");
  // The server address is kept only when the lesson server was checked; OnWebPage uses it to build
  // page addresses.
  if (outcome.lessonServerChecked) serverAddress_ = ToStdString(outcome.serverAddress);
  return true;
}

void MyFrame::StartLocalSession(const std::string& userName, const std::string& lessonPath, const std::string& text4,
                                const std::string& text5, const std::string& text6) {
  state_.SetUserName(userName);
  state_.SetLoginName(userName);
  lessonPath_ = lessonPath;
  // The command line's further values are kept as given; nothing here reads them.
  text4_ = text4;
  text5_ = text5;
  text6_ = text6;
  lessonPanel_->SetUserName(session_.userName);
  WriteAppLogLine(" - ", " started");
}

void MyFrame::OpenConnection() {
  // Each connection starts clean: no received context, no tree, no active lessons.
  receivedContext_.clear();
  if (!rolePanel_->IsTreeEmpty()) rolePanel_->ResetTree();
  service_->ClearActiveLessons();
  if (!session_.localMode)
    lessonPanel_->LoadLocalLessonList();
  else
    lessonPanel_->LoadLessonListFromFolder(ToWxString(LessonFolder()));
  // The reloaded list has no selection and the tree no lesson: no page.
  lessonPanel_->GetWebPageButton()->Disable();
  state_.SetFieldText(MainWindowState::Progress, "Connecting...");
  state_.SetFieldText(MainWindowState::Welcome, "");
  state_.OpenSession();
  state_.SetFirstUserAdded(false);
  state_.SetMemberCount(0);
  ShowState();
  lessonPanel_->GetCloseButton()->Disable();
  // Open stays enabled only if a lesson row is still selected after the list reload.
  if (lessonPanel_->GetSelectedLesson() != wxNOT_FOUND) lessonPanel_->GetOpenButton()->Enable();
  // A role still held is given back ("RoleFree"), then the record is clean.
  roles_->OnOpenConnection();
  ShowTitle();
  cscw::Command login = MainWindowState::LoginCommand(session_.userName);
  // The login goes through the layer; the connection's progress comes back as events.
  layer_.PostCommand(login);
}

void MyFrame::ShowTitle() {
  // The user's own name while the session is open; the program's name alone
  // after a disconnection.
  const std::string user = session_.loggedIn ? session_.loginName : std::string();
  // An interface chosen by the user names the host in the title instead of the detected host
  // address.
  const std::string host = chosenAddress_.empty() ? HostAddress() : chosenAddress_;
  SetTitle(ToWxString(MainWindowTitle(user, host)));
  // The error window names the same user and host after its own name.
  const std::string suffix = MainWindowTitle(user, host).substr(std::string(kMainWindowTitle).size());
  errorWindow_->SetTitle(ToWxString("Errors" + suffix));
}

void MyFrame::JoinOrCreateGroup() {
  // The state turns the group's presence into either a join or a create command and records which
  // one was sent.
  cscw::Command command = state_.JoinOrCreateGroup(lower_->IsGroupPresent(kAppGroupName));
  ShowState();
  layer_.PostCommand(command);
}

void MyFrame::DisconnectSession() {
  // A held role is freed everywhere by its "RoleDisconnect" coming back from
  // the group; without members the group is gone and nothing comes back, so
  // the role table is reset here.
  roles_->OnDisconnect(state_.MemberCount() > 0);
  state_.CloseSession();
  state_.SetOwnGroupCreated(false);
  state_.SetConnectEnabled(true);
  state_.SetDisconnectEnabled(false);
  menuBar_->Enable(ID_MENU_CLOSE_LESSON, false);
  lessonPanel_->GetCloseButton()->Disable();
  ShowState();
  // The logout is posted after the local state is closed, so the menus are already in offline
  // state when it goes out.
  layer_.PostCommand(0, "Logout", "", "", "QD", 0);
}

// --- lessons ---

void MyFrame::OpenLessonLocally(const LessonPtr& lesson) {
  // Only one lesson at a time in local mode: refused while a role file is held or the tree holds
  // any node.
  if (!roles_->Held().fileText.empty() || !rolePanel_->IsTreeEmpty()) {
    Inform(
        "Impossible to open another lesson.\n If you want to change lesson close first the lesson previously opened.",
        kAboutCaption);
    return;
  }
  const std::string path = FilePathOf(*lesson);
  roles_->SetHeldFileText(path);
  lesson->SetStatus(ToWxString(session_.userName));
  // A lesson already active under this user's key is not added twice; the tree node is built for
  // the last entry of the active list.
  if (!FindActiveLesson(*service_, session_.LessonKey(path))) service_->AddActiveLesson(lesson);
  const LessonList& active = service_->GetActiveLessons();
  rolePanel_->AddLessonNode(active.size() - 1);
  EnableWebPageFor(*active.back());
  WriteAppLogLine(" - ", " Local Mode: OpenLesson " + roles_->Held().fileText);
  lessonPanel_->GetOpenButton()->Disable();
}

void MyFrame::OpenReceivedLesson(const std::string& path, const std::string& owner) {
  const std::string name = session_.LessonKey(path);
  // A lesson that is active for some owner but not for this one is loaded as a copy; if "a" is
  // active from owner A and arrives from B, copy is true.
  const bool copy = FindActiveLesson(*service_, name) && !FindActiveLesson(*service_, name, owner);
  LessonPtr lesson = service_->LoadLesson(ToWxString(name), ToWxString(owner), copy);
  // A failed load only reports on the status bar; nothing is added to the tree.
  if (!lesson) {
    state_.SetFieldText(MainWindowState::Progress, "Opening Lesson error!");
    ShowState();
  } else {
    service_->AddActiveLesson(lesson);
    rolePanel_->AddLessonNode(service_->GetActiveLessons().size() - 1);
    EnableWebPageFor(*lesson);
  }
  // Open stays disabled after a receive, whether the load succeeded or not.
  lessonPanel_->GetOpenButton()->Disable();
}

void MyFrame::RefreshRoleTree() {
  rolePanel_->ResetTree();
  // The lesson nodes stand in the order of the active list; the role
  // messages rely on it.
  for (size_t i = 0; i < service_->GetActiveLessons().size(); ++i) rolePanel_->AddLessonNode(i);
  // A rebuilt tree has no selected lesson, so no page is offered.
  lessonPanel_->GetWebPageButton()->Disable();
}

bool MyFrame::IsSingleActiveLesson(const std::string& fileName) const {
  // Only the part after the last separator is compared, so "x/a.les" and "y/a.les" count as the
  // same name, giving a count of 2 and false.
  const std::string name = AfterLastSeparator(fileName);
  int count = 0;
  for (const LessonPtr& lesson : service_->GetActiveLessons())
    if (AfterLastSeparator(FilePathOf(*lesson)) == name) ++count;
  return count < 2;
}

void MyFrame::CloseLesson(const LessonPtr& lesson) {
  const CloseQuestion question = DecideCloseQuestion(*lesson, session_.userName, roles_->Held().lessonId);
  // After a refusal the close controls are enabled again, so the user can try once more later.
  if (question == CloseQuestion::Refuse) {
    Inform(kCloseRefusedText, kCloseCaption);
    menuBar_->Enable(ID_MENU_CLOSE_LESSON, true);
    lessonPanel_->GetCloseButton()->Enable();
    return;
  }
  const bool yes = AskYesNo(kCloseQuestionText, kCloseCaption);
  if (!yes) {
    // A No keeps the close controls enabled only for the all-free case; in the other cases they
    // stay as they were.
    if (question == CloseQuestion::AskAllFree) {
      menuBar_->Enable(ID_MENU_CLOSE_LESSON, true);
      lessonPanel_->GetCloseButton()->Enable();
    }
    return;
  }
  // Logged in, the removal is only requested: the lesson leaves the active list when
  // OnRemoveFromContext reports it. Offline it is removed at once.
  if (session_.loggedIn) {
    cscw::Command remove = RemoveFromContextCommand(FilePathOf(*lesson), session_.userName);
    layer_.PostCommand(remove);
    state_.SetFieldText(MainWindowState::Progress, "Removing file...");
    ShowState();
  } else {
    service_->RemoveActiveLesson(lesson->GetID(), lesson->GetStatus());
    rolePanel_->ResetTree();
  }
  if (question == CloseQuestion::AskAllFree && !session_.loggedIn) lessonPanel_->GetWebPageButton()->Disable();
  if (question == CloseQuestion::AskOwnRole || !session_.loggedIn) {
    lessonPanel_->SetLessonInfo("");
    lessonPanel_->SetLessonInfoEditable(false);
  }
  // Whatever was answered to the removal, the held role is released and the lesson controls end
  // disabled.
  roles_->ClearHeldRole();
  const int row = lessonPanel_->GetSelectedLesson();
  if (row != wxNOT_FOUND) lessonPanel_->SetLessonSelection(row, false);
  lessonPanel_->GetOpenButton()->Disable();
  lessonPanel_->GetCloseButton()->Disable();
  menuBar_->Enable(ID_MENU_CLOSE_LESSON, false);
}

bool MyFrame::DownloadRoleMaterial(const std::string& address, const std::string& fileName,
                                   const std::string& parameters, const std::string& userName,
                                   const std::string& roleName) {
  // Without a location nothing is fetched; the status bar says so and false tells the caller that
  // nothing was downloaded.
  if (address.empty()) {
    state_.SetFieldText(MainWindowState::Progress, kNoLocationText);
    ShowState();
    return false;
  }
  const FetchOutcome outcome = FetchLessonMaterial(this, *service_, ShownName(address), ShownName(fileName),
                                                   ToWxString(parameters), ToWxString(userName), ToWxString(roleName));
  // A successful fetch clears the Progress field; cancelling and failing each leave their own
  // text.
  state_.SetFieldText(MainWindowState::Progress, outcome == FetchOutcome::kDone        ? ""
                                                 : outcome == FetchOutcome::kCancelled ? kDownloadCancelledText
                                                                                       : kDownloadErrorText);
  ShowState();
  return outcome == FetchOutcome::kDone;
}

// --- window events ---

void MyFrame::SetMinSize(const wxSize& size) {
  wxFrame::SetMinSize(size);
  // Raising the minimum also enlarges the window when its content needs more room than the new
  // minimum.
  GrowToContent(this);
}

void MyFrame::OnQuit(wxCommandEvent& event) {
  event.Skip();
  // Close(true) forces the close, so no close handler can veto it.
  Close(true);
}

void MyFrame::OnConnect(wxCommandEvent&) {
  // Only what the menu offers (never in local mode).
  if (!state_.ConnectEnabled()) return;
  // A login dialog appears only when the session needs one; cancelling it leaves everything
  // unconnected.
  if (session_.NeedsLogin() && !LoginToServer()) return;
  OpenConnection();
}

void MyFrame::OnDisconnect(wxCommandEvent&) {
  if (!state_.DisconnectEnabled()) return;
  state_.SetFieldText(MainWindowState::Progress, "Disconnecting...");
  DisconnectSession();
  state_.SetFirstUserAdded(true);
  ShowState();
  ShowTitle();
  lessonPanel_->SetUserName(session_.ShownUserNameWhenOffline());
}

void MyFrame::OnLogFile(wxCommandEvent&) {
  // The viewer is null when construction stopped before step 17.
  if (!logViewer_) return;
  if (logViewer_->IsShown()) {
    logViewer_->Raise();
  } else {
    // The file is reloaded each time the viewer is shown, so it lists what was written since the
    // last showing.
    logViewer_->ReloadLogFile();
    // The first time beside this window, where the user looks, and not at
    // a fixed place over the windows of other clients on the display.
    if (!logViewerPlaced_) PlaceBesideOwner(logViewer_, this, 1);
    logViewerPlaced_ = true;
    KeepOnDisplay(logViewer_);
    logViewer_->Show();
  }
}

void MyFrame::OnErrorWindow(wxCommandEvent&) {
  // Placed beside the main window only the first time it is shown; after that it opens where the
  // user left it.
  if (!errorWindow_->IsShown() && !errorWindowPlaced_) {
    PlaceBesideOwner(errorWindow_, this, 2);
    errorWindowPlaced_ = true;
  }
  errorWindow_->Show(!errorWindow_->IsShown());
}

void MyFrame::OnAbout(wxCommandEvent&) { Inform("Orvanta Tirramel\nVer. 0.0.1", kAboutCaption); }

void MyFrame::OnLessonSelected(wxCommandEvent&) {
  const int row = lessonPanel_->GetSelectedLesson();
  const LessonList& local = service_->GetLocalLessons();
  // A selected row beyond the service's local list is ignored as well as no selection.
  if (row == wxNOT_FOUND || static_cast<size_t>(row) >= local.size()) return;
  const LessonPtr lesson = local[row];
  lessonPanel_->SetLessonInfo(lesson->GetNote());
  // Open is enabled only when the lesson is found in the local list under this user's name.
  const bool known = service_->FindLesson(local, lesson->GetDescription(), ToWxString(session_.userName)) != nullptr;
  lessonPanel_->GetOpenButton()->Enable(known);
  menuBar_->Enable(ID_MENU_OPEN_LESSON, known);
  menuBar_->Enable(ID_MENU_CLOSE_LESSON, false);
  const std::string key = session_.LessonKey(FilePathOf(*lesson));
  // Close is offered when the lesson is already active under this session's key.
  lessonPanel_->GetCloseButton()->Enable(FindActiveLesson(*service_, key) != nullptr);
  EnableWebPageFor(*lesson);
}

void MyFrame::OnOpenLesson(wxCommandEvent&) {
  const int row = lessonPanel_->GetSelectedLesson();
  const LessonList& local = service_->GetLocalLessons();
  if (row == wxNOT_FOUND || static_cast<size_t>(row) >= local.size()) return;
  const LessonPtr lesson = local[row];
  const std::string path = FilePathOf(*lesson);
  const bool active = FindActiveLesson(*service_, session_.LessonKey(path), session_.userName) != nullptr;
  if (session_.loggedIn && !active) {
    // The group's context keys its files by plain file name.
    if (!lower_->HasContextEntry(LessonFileName(path), session_.userName)) {
      cscw::Command add = AddToContextCommand(path);
      layer_.PostCommand(add);
      state_.SetFieldText(MainWindowState::Progress, "Sending file...");
    }
  }
  // Offline there is no group, so the lesson is opened here at once.
  if (!session_.loggedIn) OpenLessonLocally(lesson);
  menuBar_->Enable(ID_MENU_OPEN_LESSON, false);
  menuBar_->Enable(ID_MENU_CLOSE_LESSON, true);
  state_.SetFieldText(MainWindowState::Progress, "Open Lesson");
  ShowState();
}

void MyFrame::OnCloseLesson(wxCommandEvent&) {
  wxTreeCtrl* tree = rolePanel_->GetTreeCtrl();
  const wxTreeItemId item = tree->GetSelection();
  auto* data = item.IsOk() ? static_cast<MyTreeItemData*>(tree->GetItemData(item)) : nullptr;
  // An unselected item, or one without data or with no known lesson, closes nothing, but the menu
  // and status are still reset below.
  const LessonPtr lesson = data ? roles_->LessonOfItem(ItemKeyOf(*data)) : nullptr;
  if (lesson) {
    const CloseRequestDecision decision = DecideCloseRequest(session_.loggedIn, IsRoleHeld(), *lesson,
                                                             session_.userName);
    if (decision.request == CloseRequest::Close)
      CloseLesson(lesson);
    else
      Inform(decision.text, kOnCloseCaption);
  }
  menuBar_->Enable(ID_MENU_OPEN_LESSON, false);
  state_.SetFieldText(MainWindowState::Progress, "");
  ShowState();
}

void MyFrame::OnWebPage(wxCommandEvent&) {
  // WebPageAddress combines the remembered page with the server address.
  const std::string address = WebPageAddress(webPage_, serverAddress_);
  // A lesson file may come from any member: only web addresses go on.
  if (!IsWebAddress(address)) {
    state_.Refuse("Web page not opened: \"" + address + "\" is no http or https address");
    ShowState();
    return;
  }
  std::string error;
  // The opener ends at once when it cannot hand the page to a browser: that
  // failure is shown here too, not only on the terminal.
  const std::shared_ptr<FrameLink> link = link_;
  const auto ended = [link, address](int exitCode) {
    // Exit code 0 means the page was handed on; nothing is reported.
    if (exitCode == 0) return;
    link->Call([address, exitCode](MyFrame& frame) {
      // The status bar shows the cause whole; the error window has the rest.
      frame.state_.Refuse(WebPageOpenerCause(exitCode),
                          "Web page not opened: " + address + ": " + WebPageOpenerFailure(exitCode));
      frame.ShowState();
    });
  };
  // A failure to start the opener is reported at once; a later failure comes through the callback.
  if (!launcher_->StartWatched({"xdg-open", address}, &error, ended)) {
    state_.Refuse("Web page not opened: " + error);
    ShowState();
  }
}

void MyFrame::OnStartLesson(wxCommandEvent&) {
  const std::string downloadFolder = DownloadFolder();
  // The download folder is set again before each start, since DownloadRoleMaterial downloads into
  // it.
  service_->SetDownloadFolder(ToWxString(downloadFolder));
  const std::optional<RoleItemKey> item = roles_->RememberedItem();
  const LessonPtr lesson = item ? FindActiveLessonOfItem(*service_, *item) : nullptr;
  const Role* role = item ? FindRoleOfItem(lesson, *item) : nullptr;
  // The remembered role must still exist in an active lesson and in the tree; otherwise the user
  // is asked to select one.
  if (!role || !FindRoleItem(*item).IsOk()) {
    Inform(kSelectRoleText, kOnCloseCaption);
    return;
  }
  // Names on disk and addresses are UTF-8, as the server stores them and as
  // an archive's UTF-8-marked entries unpack.
  const std::string fileName = ToUtf8(role->GetFileName());
  const std::string location = ToUtf8(role->GetLocation());
  const std::string parameters = roles_->RoleParameters();
  // The role's file name comes from a peer: a name that is no plain file
  // name, or gives no plain folder name, gives no paths, and nothing is
  // fetched, written or started for it.
  const RoleMaterialPaths paths = MaterialPathsOf(downloadFolder, fileName);
  if (paths.folder.empty()) {
    wxLogError("Start lesson error: %s", ShownName(MaterialNameProblem(fileName)));
    return;
  }
  const auto exists = [&] { return LessonFileExists(paths.roleFile); };
  std::error_code ec;
  // symlink_status does not follow links, so a link named like the folder does not count as an
  // existing folder.
  const bool hadFolder = std::filesystem::is_directory(std::filesystem::symlink_status(paths.folder, ec));
  // The prompt depends on whether the role file exists, on the mode word and on the session's
  // mode: it either asks to download, informs, or says nothing.
  const StartPrompt prompt = DecideStartPrompt(exists(), modeWord_, session_.loggedIn, session_.localMode);
  bool fetched = false;
  bool downloaded = false;
  if (StartPromptAsks(prompt)) {
    fetched = AskYesNo(StartPromptText(prompt), StartPromptCaption(prompt));
    if (fetched) downloaded = DownloadRoleMaterial(location, fileName, parameters, session_.userName, item->roleName);
  } else if (prompt != StartPrompt::None) {
    Inform(StartPromptText(prompt), StartPromptCaption(prompt));
  }
  // A download that failed leaves no material folder of its own behind
  // with only "user.txt" in it: nothing would read it.
  if (fetched && !downloaded && !hadFolder) return;
  // The user file names the user, role, lesson and owner for the material; it is written even when
  // nothing was downloaded.
  const UserFileResult written = WriteUserFile(
      paths, UserFileText(session_.userName, item->roleName, item->lessonText, item->owner));
  if (written == UserFileResult::kFolderNotPlain) {
    wxLogError(kMaterialFolderNotPlainText, ShownName(std::filesystem::path(paths.folder).filename().string()));
    return;
  }
  // A download that succeeded but left no role file is logged, and nothing is started.
  if (downloaded && !exists())
    wxLogError("Start lesson error: the downloaded material holds no file \"%s\".", ShownName(fileName));
  // The lesson file is opened only when the role file is on disk, whether it was downloaded now or
  // earlier.
  if (exists()) {
    service_->OpenLessonFile(ToWxString(paths.roleFile), ToWxString(parameters), ToWxString(session_.userName),
                             ToWxString(item->roleName));
    state_.SetFieldText(MainWindowState::Progress, kLessonStartingText);
    ShowState();
  }
}

void MyFrame::OnRoleSelected(wxTreeEvent& event) {
  wxTreeCtrl* tree = rolePanel_->GetTreeCtrl();
  const wxTreeItemId item = event.GetItem();
  auto* data = item.IsOk() ? static_cast<MyTreeItemData*>(tree->GetItemData(item)) : nullptr;
  if (!data) return;
  // An item the user activates is the selected one; Close Lesson reads it.
  if (!tree->IsSelected(item)) tree->SelectItem(item);
  // The second argument is true when the item hangs directly under the root, that is when it is a
  // lesson node and not a role.
  roles_->OnRoleSelected(ItemKeyOf(*data), tree->GetItemParent(item) == rolePanel_->GetRootItem());
}

void MyFrame::OnSetNetworkInterface(wxCommandEvent& event) {
  const int32_t handle = event.GetInt();
  std::map<std::string, std::string> interfaces;
  // A handle the layer no longer knows, or an empty map, shows no dialog.
  if (!lower_->GetInterfaceMap(handle, &interfaces) || interfaces.empty()) return;
  const std::vector<std::string> choices = InterfaceChoices(interfaces);
  wxArrayString items;
  for (const std::string& choice : choices) items.Add(ToWxString(choice));
  // The dialog has no parent, so it is not tied to this window's position.
  wxSingleChoiceDialog dialog(nullptr, "Interfacce disponibili:", "Selezionare l'interfaccia di rete", items);
  dialog.ShowModal();
  // Cancel keeps the first choice; either way the handle goes back with the
  // answer, so the P2P layer releases the list.
  int selected = dialog.GetSelection();
  if (selected < 0 || static_cast<size_t>(selected) >= choices.size()) selected = 0;
  const std::string address = AddressOfChoice(choices[selected]);
  cscw::Command command = SetNetworkInterfaceCommand(address, handle);
  layer_.PostCommand(command);
  // The chosen address names the host in later titles; the title changes now only when logged in,
  // and otherwise at the next connection.
  chosenAddress_ = address;
  if (session_.loggedIn) ShowTitle();
}

}  // namespace quendra
