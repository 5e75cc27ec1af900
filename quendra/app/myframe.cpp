#include "myframe.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <cstdio>

#include "applogline.h"
#include "commandline.h"
#include "controlids.h"
#include "distributelessonservice.h"
#include "errorlogframe.h"
#include "connectionsteps.h"
#include "filelogger.h"
#include "groupmanager.h"
#include "cscwpeer.h"
#include "lessonfolders.h"
#include "lessonpanel.h"
#include "lessonrolepanel.h"
#include "mylogframe.h"
#include "roleview.h"
#include "roleworkflow.h"
#include "texthelpers.h"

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
  void PostRoleMessage(const std::string& text) override {
    Command c = RoleMessageCommand(text);
    f_.layer_.PostCommand(c);
  }
  void ShowRole(const Lesson& lesson, const Role& role) override {
    wxTreeCtrl* tree = f_.rolePanel_->GetTreeCtrl();
    wxTreeItemIdValue lessonCookie;
    for (wxTreeItemId node = tree->GetFirstChild(f_.rolePanel_->GetRootItem(), lessonCookie); node.IsOk();
         node = tree->GetNextChild(f_.rolePanel_->GetRootItem(), lessonCookie)) {
      auto* data = static_cast<MyTreeItemData*>(tree->GetItemData(node));
      if (!data || data->GetLessonText() != lesson.GetDescription() || data->GetLessonOwner() != lesson.GetStatus())
        continue;
      wxTreeItemIdValue roleCookie;
      for (wxTreeItemId item = tree->GetFirstChild(node, roleCookie); item.IsOk();
           item = tree->GetNextChild(node, roleCookie)) {
        auto* roleData = static_cast<MyTreeItemData*>(tree->GetItemData(item));
        if (!roleData || roleData->GetRoleName() != role.GetRoleName()) continue;
        tree->SetItemText(item, LessonRolePanel::RoleNodeText(role));
        tree->SetItemTextColour(item, LessonRolePanel::RoleNodeColour(role));
        return;
      }
    }
  }
  bool TreeEmpty() const override { return f_.rolePanel_->IsTreeEmpty(); }
  void ResetTree() override { f_.rolePanel_->ResetTree(); }
  void EnableStart(bool on) override { f_.rolePanel_->GetStartButton()->Enable(on); }
  void EnableClose(bool on) override {
    f_.menuBar_->Enable(ID_MENU_CLOSE_LESSON, on);
    f_.lessonPanel_->GetCloseButton()->Enable(on);
  }
  void SetStatus(const std::string& text) override {
    f_.state_.SetFieldText(MainWindowState::Progress, text);
    f_.ShowState();
  }
  void Inform(const std::string& text, const std::string& caption) override {
    f_.Ask().Inform(ToWxString(text), ToWxString(caption));
  }
  void LogLine(const std::string& role, const std::string& text) override { f_.WriteAppLogLine(role, text); }

 private:
  MyFrame& f_;
};


// clang-format on

namespace {

// The 32 by 32 window icon: a blue square with a white note head and stem.
wxIcon MakeIcon() {
  wxBitmap bitmap(32, 32, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxColour(0, 79, 223)));
  dc.Clear();
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.SetPen(*wxWHITE_PEN);
  dc.DrawEllipse(7, 19, 12, 9);
  dc.DrawRectangle(17, 5, 2, 19);
  dc.SelectObject(wxNullBitmap);
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

const char* const kLocalUserName = "Local_Lesson";

}  // namespace

MyFrame::MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size, long style, int argc, char** argv,
                 const FrameOptions& options)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, style, "frame"), layer_(this) {
  const CommandLine line = CommandLine::Parse(argc, argv);
  prompter_ = options.prompter;
  if (!prompter_) {
    ownPrompter_ = std::make_unique<WxPrompter>();
    prompter_ = ownPrompter_.get();
  }

  // 2. The layer's event table.
  RegisterEvents();

  // 3. Nothing remembered yet.
  rememberedRoleItem_ = wxTreeItemId();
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
  localMode_ = line.localMode;
  state_.SetLocalMode(localMode_);
  BuildMenus();

  // 8. Status bar.
  statusBar_ = CreateStatusBar(MainWindowState::kFieldCount, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  const int widths[MainWindowState::kFieldCount] = {-1, 280, 75, 47};
  statusBar_->SetStatusWidths(MainWindowState::kFieldCount, widths);

  // 9. Sizers and the content panel.
  auto* grid = new wxGridSizer(1, 1, 0, 0);
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);

  // 10. Mode.
  if (!localMode_) {
    modeWord_ = "on";
  } else {
    modeWord_ = line.modeWord;
    lessonPath_ = line.count >= 3 ? NormaliseLessonFolder(line.lessonFolder) : "";
  }

  // 11. The layer below, fed by this layer's command side.
  LowerLayerFactory factory = options.lowerLayer ? options.lowerLayer : CooperativeStackFactory();
  lower_ = factory(&layer_);
  layer_.SetNext(&lower_->Commands());

  // 12. Lesson service.
  service_ = std::make_unique<DistributeLessonService>(localMode_, ToWxString(lessonPath_));

  // 13. Where the group context's files go.
  if (!localMode_) {
    lower_->SetContextFolder("Lesson");
    loggedIn_ = false;
    offline_ = true;
  } else {
    if (lessonPath_.empty()) lessonPath_ = ToStdString(InstallFolder());
    lower_->SetContextFolder(lessonPath_);
  }

  // 14. Panels and layout.
  lessonPanel_ = new LessonPanel(service_.get(), panel, wxDefaultPosition, wxDefaultSize, localMode_,
                                 ToWxString(lessonPath_));
  rolePanel_ = new LessonRolePanel(service_.get(), panel, wxDefaultPosition, wxDefaultSize);
  roleView_ = std::make_unique<FrameRoleView>(*this);
  roles_ = std::make_unique<RoleWorkflow>(*service_, *roleView_);
  roles_->SetNicknameOfUser([this](const std::string& user) {
    CSCWPeer* peer = lower_ ? lower_->Peer() : nullptr;
    return peer ? peer->Manager().GetMemberNickname(user) : std::string();
  });
  row->Add(lessonPanel_, 1, wxEXPAND | wxALL, 5);
  row->Add(rolePanel_, 1, wxEXPAND | wxALL, 5);
  panel->SetSizer(row);
  row->Fit(panel);
  grid->Add(panel, 1, wxEXPAND, 0);
  SetSizer(grid);
  Layout();

  // 15. Without the schema there is nothing to show.
  if (!lessonPanel_->IsLessonListLoaded()) {
    ReportStartFailure(lessonPath_ + "Impossible to find the lesson schema into the Folder: Lesson",
                       "Opening Lesson error!");
    return;
  }

  // 16. Welcome.
  state_.ShowWelcome();
  ShowState();

  // 17. The log viewer, hidden until the Log File menu.
  logViewer_ = new MyLogFrame(this, "Orvanta - Log File", wxPoint(550, 270), wxSize(600, 630),
                              wxDEFAULT_FRAME_STYLE & ~wxCLIP_CHILDREN);
  logViewer_->Hide();

  // 18. Log file.
  logger_ = std::make_unique<fileLogger>();
  logger_->SetDirectory("Log");
  logger_->SetLevel(1);
  if (!logger_->SetDirectory("Log")) {
    ReportStartFailure("\"Log\" is not a folder: the log file cannot be written. Remove or rename it.",
                       "Opening Log error!");
    return;
  }
  logViewer_->SetLogFileName(ToWxString(logger_->GetFileName()));

  // 19. Buttons wait for a lesson; show the window.
  state_.SetFirstUserAdded(false);
  lessonPanel_->GetCloseButton()->Disable();
  lessonPanel_->GetOpenButton()->Disable();
  rolePanel_->GetStartButton()->Disable();
  lessonPanel_->GetWebPageButton()->Disable();
  state_.SetOwnGroupCreated(false);
  roleHeld_ = false;
  Show();

  // 20. Local mode: the command line's user and lesson folder.
  userName_.clear();
  if (localMode_) {
    std::string path = lessonPath_;
    if (line.count >= 3) path = NormaliseLessonFolder(line.lessonFolder);
    StartLocalSession(line.userName, path, line.text4, line.text5, line.text6);
    userFromCommandLine_ = true;
    loggedIn_ = true;
    offline_ = false;
  }

  // 21. Without a user name nothing is sent.
  if (userName_.empty()) {
    userFromCommandLine_ = false;
    userName_ = kLocalUserName;
    state_.SetUserName(userName_);
  } else {
    OpenConnection();
  }

  // 22.
  lessonPanel_->SetUserName(userName_);

  built_ = true;
  layer_.StartWorkers();
}

MyFrame::~MyFrame() {
  // No layer handler runs from here on, and none hands work to this window.
  layer_.StopWorkers();
  receivedContext_.clear();
  if (loggedIn_ && lower_) {
    // The command worker is stopped: the logout goes down on this thread.
    Command logout = MainWindowState::LogoutCommand();
    lower_->Commands().HandleCommand(logout);
  }
  layer_.SetNext(nullptr);
  lower_.reset();
  service_.reset();
  logger_.reset();
  // The windows (error window, panels, log viewer) go with this frame.
}

void MyFrame::RegisterEvents() {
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
  menuBar_->Append(connectionMenu_, "&Connection");
  menuBar_->Append(logMenu_, "Lo&g");
  menuBar_->Append(helpMenu_, "&Help");
  SetMenuBar(menuBar_);
  menuBar_->Enable(ID_MENU_CONNECT, state_.ConnectEnabled());
  menuBar_->Enable(ID_MENU_DISCONNECT, false);
  menuBar_->Enable(ID_MENU_OPEN_LESSON, false);
  menuBar_->Enable(ID_MENU_CLOSE_LESSON, false);
}

void MyFrame::CreateLessonFolders() { ::CreateLessonFolders(ToStdString(InstallFolder())); }

std::string MyFrame::FormatAppLogLine(const std::string& userName, const std::string& group,
                                      const std::string& role, const std::string& text) const {
  return ::FormatAppLogLine(userName, group, role, text, GetDateTimeString());
}

void MyFrame::WriteAppLogLine(const std::string& role, const std::string& text) {
  if (logger_) logger_->WriteLevel1(FormatAppLogLine(userName_, kAppGroupName, role, text));
}

void MyFrame::ReportStartFailure(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "quendra: %s\n", text.c_str());
  Ask().Inform(ToWxString(text), ToWxString(caption));
}

Prompter& MyFrame::Ask() { return *prompter_; }

void MyFrame::SyncRoleFlags() {
  roles_->SetUserName(userName_);
  roles_->SetLoggedIn(loggedIn_);
  roles_->SetOffline(offline_);
  roles_->SetLocalMode(localMode_);
}


void MyFrame::OnGuiThread(std::function<void()> work) { CallAfter(std::move(work)); }

void MyFrame::ShowState() {
  for (int i = 0; i < MainWindowState::kFieldCount; ++i) {
    const wxString text = ToWxString(state_.FieldText(i));
    if (statusBar_->GetStatusText(i) != text) statusBar_->SetStatusText(text, i);
  }
  menuBar_->Enable(ID_MENU_CONNECT, state_.ConnectEnabled());
  menuBar_->Enable(ID_MENU_DISCONNECT, state_.DisconnectEnabled());
  for (const std::string& line : state_.TakeErrorLines()) errorWindow_->AppendLine(line);
}

// --- layer event handlers: copy on the event worker, act on the GUI thread ---

void MyFrame::OnConnectionError(InfoEvent* event) {
  OnGuiThread([this, level = event->level, text = event->text] {
    state_.OnConnectionError(level, text);
    ShowState();
  });
}

void MyFrame::OnCommunicationError(InfoEvent* event) {
  OnGuiThread([this, level = event->level, text = event->text] {
    state_.OnCommunicationError(level, text);
    ShowState();
  });
}

void MyFrame::OnDebugMessage(InfoEvent* event) {
  OnGuiThread([this, level = event->level, text = event->text] {
    state_.OnMessage(level, text);
    ShowState();
  });
}

void MyFrame::OnInfoMessage(InfoEvent* event) { OnDebugMessage(event); }

void MyFrame::OnFatalError(InfoEvent* event) { OnDebugMessage(event); }

void MyFrame::OnPeerConnected(StatusEvent*) {
  OnGuiThread([this] {
    state_.OnPeerConnected();
    ShowState();
    JoinOrCreateGroup();
  });
}

void MyFrame::OnPeerDisconnected(StatusEvent*) {
  OnGuiThread([this] {
    state_.OnPeerDisconnected();
    ShowState();
  });
}

void MyFrame::OnSelectNetworkIntrface(StatusEvent* event) {
  // The interface map stays with the P2P layer; its handle travels in the
  // posted event.
  wxCommandEvent choice(wxEVT_MENU, ID_SET_NETWORK_INTERFACE);
  choice.SetInt(event->value);
  wxQueueEvent(this, choice.Clone());
}

void MyFrame::OnGroupCreated(StatusEvent* event) {
  OnGuiThread([this, name = event->text] {
    state_.OnGroupCreated(name);
    ShowState();
  });
}

void MyFrame::OnGroupRemoved(StatusEvent*) {
  OnGuiThread([this] {
    state_.OnGroupRemoved();
    ShowState();
  });
}

void MyFrame::OnUserAdded(StatusEvent* event) {
  OnGuiThread([this, user = event->text] {
    state_.OnUserAdded(user);
    ShowState();
  });
}

void MyFrame::OnUserRemoved(StatusEvent* event) {
  OnGuiThread([this, user = event->text] {
    state_.OnUserRemoved(user);
    ShowState();
  });
}

void MyFrame::OnJoinError(StatusEvent* event) {
  OnGuiThread([this, code = event->text] {
    state_.OnJoinError(code);
    ShowState();
  });
}

void MyFrame::OnAddToContext(StatusEvent* event) {
  // The lesson workflow opens the received lesson; the list of received
  // files is kept here for it.
  OnGuiThread([this, file = event->text, owner = event->text2] { receivedContext_.emplace_back(file, owner); });
}

// Entry points of the lesson and role workflow.
void MyFrame::OnRemoveFromContext(StatusEvent*) {}
void MyFrame::OnExtMessage(MessageEvent* event) {
  // Role messages are applied on the GUI thread in the order they came, like
  // the user's own selections.
  OnGuiThread([this, text = event->message, source = event->source] {
    SyncRoleFlags();
    roles_->OnRoleMessage(text, source);
  });
}


void MyFrame::OnUnnamedEvent(StatusEvent*) {}
void MyFrame::OnGroupJoined(StatusEvent*) {}
void MyFrame::OnExtCommand(MessageEvent*) {}
void MyFrame::OnValidationRequest(MessageEvent*) {}

// --- connection flow ---

bool MyFrame::LoginToServer() {
  // The login dialog belongs to the web access; without it no login runs.
  return false;
}

void MyFrame::StartLocalSession(const std::string& userName, const std::string& lessonPath,
                                const std::string& text4, const std::string& text5, const std::string& text6) {
  userName_ = userName;
  state_.SetUserName(userName_);
  lessonPath_ = lessonPath;
  text4_ = text4;
  text5_ = text5;
  text6_ = text6;
  lessonPanel_->SetUserName(userName_);
  WriteAppLogLine(" - ", " started");
}

void MyFrame::OpenConnection() {
  receivedContext_.clear();
  if (!rolePanel_->IsTreeEmpty()) rolePanel_->ResetTree();
  service_->ClearActiveLessons();
  if (!localMode_) {
    lessonPanel_->LoadLocalLessonList();
  } else {
    const std::string folder = lessonPath_.empty() ? ToStdString(InstallFolder()) : lessonPath_;
    lessonPanel_->LoadLessonListFromFolder(ToWxString(folder));
  }
  state_.SetFieldText(MainWindowState::Progress, "Connecting...");
  state_.SetFieldText(MainWindowState::Welcome, "");
  offline_ = false;
  loggedIn_ = true;
  state_.SetFirstUserAdded(false);
  state_.SetMemberCount(0);
  ShowState();
  lessonPanel_->GetCloseButton()->Disable();
  if (lessonPanel_->GetSelectedLesson() != wxNOT_FOUND) lessonPanel_->GetOpenButton()->Enable();
  roleHeld_ = false;
  rememberedRoleItem_ = wxTreeItemId();
  Command login = MainWindowState::LoginCommand(userName_);
  layer_.PostCommand(login);
}

void MyFrame::JoinOrCreateGroup() {
  Command command = state_.JoinOrCreateGroup(lower_->IsGroupPresent(kAppGroupName));
  ShowState();
  layer_.PostCommand(command);
}

void MyFrame::DisconnectSession() {
  if (!roleHeld_) {
    rolePanel_->ResetTree();
    service_->ClearActiveLessons();
  }
  offline_ = true;
  loggedIn_ = false;
  state_.SetOwnGroupCreated(false);
  roleHeld_ = false;
  state_.SetConnectEnabled(true);
  state_.SetDisconnectEnabled(false);
  menuBar_->Enable(ID_MENU_CLOSE_LESSON, false);
  lessonPanel_->GetCloseButton()->Disable();
  ShowState();
  layer_.PostCommand(0, "Logout", "", "", "QD", 0);
}

// --- window events ---

void MyFrame::OnQuit(wxCommandEvent& event) {
  event.Skip();
  Close(true);
}

void MyFrame::OnConnect(wxCommandEvent&) {
  if (!userFromCommandLine_ && !LoginToServer()) return;
  OpenConnection();
}

void MyFrame::OnDisconnect(wxCommandEvent&) {
  state_.SetFieldText(MainWindowState::Progress, "Disconnecting...");
  DisconnectSession();
  state_.SetFirstUserAdded(true);
  offline_ = true;
  loggedIn_ = false;
  lessonPanel_->SetUserName(userFromCommandLine_ ? userName_ : kLocalUserName);
}

void MyFrame::OnLogFile(wxCommandEvent&) {
  if (!logViewer_) return;
  if (logViewer_->IsShown()) {
    logViewer_->Raise();
  } else {
    logViewer_->ReloadLogFile();
    logViewer_->Show();
  }
}

void MyFrame::OnErrorWindow(wxCommandEvent&) { errorWindow_->Show(!errorWindow_->IsShown()); }

void MyFrame::OnAbout(wxCommandEvent&) {
  Ask().Inform("Orvanta Tirramel\nVer. 0.0.1", "About Quendra");
}

// Entry points of the lesson workflow and the network-interface choice.
void MyFrame::OnOpenLesson(wxCommandEvent&) {}
void MyFrame::OnCloseLesson(wxCommandEvent&) {}
void MyFrame::OnStartLesson(wxCommandEvent&) {}
void MyFrame::OnWebPage(wxCommandEvent&) {}
void MyFrame::OnLessonSelected(wxCommandEvent&) {}
void MyFrame::OnRoleSelected(wxTreeEvent& event) {
  wxTreeCtrl* tree = rolePanel_->GetTreeCtrl();
  const wxTreeItemId item = event.GetItem();
  auto* data = item.IsOk() ? static_cast<MyTreeItemData*>(tree->GetItemData(item)) : nullptr;
  if (!data) return;
  SyncRoleFlags();
  const RoleItemKey key{ToStdString(data->GetLessonText()), ToStdString(data->GetLessonOwner()),
                        ToStdString(data->GetRoleName())};
  roles_->OnRoleSelected(key, tree->GetItemParent(item) == rolePanel_->GetRootItem());
  roleParameters_ = roles_->RoleParameters();
}

void MyFrame::OnSetNetworkInterface(wxCommandEvent&) {}
