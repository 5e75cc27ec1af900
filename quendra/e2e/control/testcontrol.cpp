/*
 * Lets a test drive a running main window through a command file and read the results from a
 * report file or stdout. A 20 ms timer reads newly appended lines of the form "tag verb arguments"
 * into a queue and works on it strictly in order. A command either finishes at once, fails, waits
 * for a modal dialog to appear, or posts events to the window. A posted command holds back all
 * later ones until a CallAfter queued behind its events has run. Each command ends with a "tag
 * DONE" or "tag FAILED why" line, and any data lines it produces carry the same tag.
 */
#include "quendra/e2e/control/testcontrol.h"

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cscw/log/logger.h"
#include "quendra/app/controlids.h"
#include "quendra/app/errorlogframe.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/logindlg.h"
#include "quendra/app/myframe.h"
#include "quendra/e2e/control/controlprompter.h"
#include "quendra/services/lesson.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

// Period of the timer: new commands are read, and waiting or posted ones rechecked, this often.
constexpr int kTickMs = 20;
// A command that waits for a dialog gives up after this long; tests wait
// far less for each step, so this only ends a forgotten command.
constexpr auto kWaitLimit = std::chrono::minutes(10);

// Splits on '|' and keeps empty fields: "anna|secret" gives {"anna", "secret"}, "a||b" gives three
// fields, and an empty text gives one empty field.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    fields.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

// Accepts only a whole base-10 number: "12" passes, while "" and "12x" fail and leave `id` as it
// was.
bool ParseId(const std::string& text, int* id) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return false;
  *id = static_cast<int>(value);
  return true;
}

// The modal dialog of type T that is up now, or null.
template <typename T>
T* ModalDialog() {
  // The first match in wxTopLevelWindows order wins; a non-modal dialog of the same type is passed
  // over.
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<T*>(w);
    if (dialog && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

// A button press as the toolkit reports it, queued to the button's handler
// chain (a dialog's Ok and Cancel end the dialog from there).
void QueueButtonPress(wxWindow* target, int id, wxObject* source) {
  // Queued rather than processed, so the command returns before the handler runs. wxQueueEvent
  // takes ownership of the heap copy made by Clone.
  wxCommandEvent press(wxEVT_BUTTON, id);
  press.SetEventObject(source);
  wxQueueEvent(target, press.Clone());
}

// Line breaks become spaces so that one value stays on one report line.
std::string TextOf(const wxString& text) {
  std::string out;
  for (char c : ToStdString(text)) out += c == '\n' ? ' ' : c;
  return out;
}

}  // namespace

TestControl::TestControl(MyFrame* frame, ControlPrompter& prompter, std::string commandFile,
                         const std::string& reportFile)
    : frame_(frame), prompter_(prompter), commandFile_(std::move(commandFile)), timer_(this) {
  // An empty report path sends reports to stdout; otherwise the file is opened for appending, so
  // earlier reports are kept.
  if (reportFile.empty()) {
    toStdout_ = true;
  } else {
    reportFile_.open(reportFile, std::ios::binary | std::ios::app);
  }
  Bind(wxEVT_TIMER, &TestControl::OnTick, this);
  timer_.Start(kTickMs);
  // Tag "-" marks that the control is listening; ticks begin once the event loop runs.
  Report("- READY");
}

// Stopping the timer keeps a pending tick from reaching the destroyed object.
TestControl::~TestControl() { timer_.Stop(); }

// Every line is flushed at once, so a test polling the report sees it without waiting for more
// output.
void TestControl::Report(const std::string& line) {
  if (toStdout_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  } else {
    reportFile_ << line << '\n';
    reportFile_.flush();
  }
}

// Reopens the file on each tick and reads only what was appended since `readPosition_`. A missing
// file is retried on the next tick. An unterminated last line stays in `partialLine_` until its
// newline arrives. "7 menu 6" gives tag "7", verb "menu" and arguments "6". A line without a space
// has an empty verb, which Run reports as an unknown command.
void TestControl::ReadNewLines() {
  std::ifstream in(commandFile_, std::ios::binary);
  if (!in) return;
  in.seekg(readPosition_);
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  readPosition_ += static_cast<std::streamoff>(chunk.size());
  partialLine_ += chunk;
  size_t end;
  while ((end = partialLine_.find('\n')) != std::string::npos) {
    std::string line = partialLine_.substr(0, end);
    partialLine_.erase(0, end + 1);
    if (line.empty()) continue;
    Pending command;
    const size_t blank = line.find(' ');
    command.tag = line.substr(0, blank);
    if (blank != std::string::npos) {
      const std::string rest = line.substr(blank + 1);
      const size_t second = rest.find(' ');
      command.verb = rest.substr(0, second);
      if (second != std::string::npos) command.arguments = rest.substr(second + 1);
    }
    // Start time for the kWaitLimit of commands that wait for a dialog.
    command.since = std::chrono::steady_clock::now();
    queue_.push_back(std::move(command));
  }
}

// Only the front command runs. The loop stops at a command that is posted but not yet settled, or
// still waiting, so later commands never overtake it.
void TestControl::OnTick(wxTimerEvent&) {
  ReadNewLines();
  while (!queue_.empty()) {
    Pending& command = queue_.front();
    std::string why;
    Outcome outcome = Outcome::Done;
    if (command.posted) {
      // Done once the window has handled what was posted for it.
      if (settled_ != command.tag) return;
    } else {
      // Once `frame_` no longer holds the window, every remaining command fails.
      outcome = frame_ ? Run(command, &why) : Outcome::Failed;
      if (!frame_ && why.empty()) why = "the main window is gone";
    }
    if (outcome == Outcome::Posted) {
      // Queued after the posted event: it runs once that event is handled
      // (or, when the handler shows a modal dialog, inside its loop).
      command.posted = true;
      // Queued after the posted events, so it runs only once they have been handled. Until then,
      // the tag check above keeps the command at the front.
      CallAfter([this, tag = command.tag] { settled_ = tag; });
      return;
    }
    if (outcome == Outcome::Wait) {
      // A waiting command is retried on every tick; after ten minutes it fails as, for example,
      // "gave up waiting: no login dialog".
      if (std::chrono::steady_clock::now() - command.since < kWaitLimit) return;
      why = "gave up waiting: " + why;
    }
    Report(command.tag + (outcome == Outcome::Done ? " DONE" : " FAILED " + why));
    queue_.pop_front();
  }
}

// Report verbs write their data lines at once, and the DONE line follows them. "answer" only fills
// the prompter's queue for a later question.
TestControl::Outcome TestControl::Run(const Pending& c, std::string* why) {
  if (c.verb == "menu") return PostMenu(c.arguments, why);
  if (c.verb == "button") return PressButton(c.arguments, why);
  if (c.verb == "select") return SelectLesson(c.arguments, why);
  if (c.verb == "activate") return ActivateItem(SplitFields(c.arguments), why);
  if (c.verb == "login") return FillLogin(SplitFields(c.arguments), false, why);
  if (c.verb == "login-cancel") return FillLogin({}, true, why);
  if (c.verb == "interface") return ChooseInterface(c.tag, c.arguments, false, why);
  if (c.verb == "interface-cancel") return ChooseInterface(c.tag, "", true, why);
  if (c.verb == "screenshot") return Screenshot(c.arguments, why);
  if (c.verb == "answer") {
    if (c.arguments != "yes" && c.arguments != "no") {
      *why = "answer yes or no";
      return Outcome::Failed;
    }
    prompter_.QueueAnswer(c.arguments == "yes");
    return Outcome::Done;
  }
  if (c.verb == "tree") {
    ReportTree(c.tag);
  } else if (c.verb == "status") {
    ReportStatus(c.tag);
  } else if (c.verb == "state") {
    ReportState(c.tag);
  } else if (c.verb == "log") {
    ReportLog(c.tag);
  } else if (c.verb == "quit") {
    // Goes through the Exit menu entry, so the same checks as for any menu choice apply.
    return PostMenu(std::to_string(ID_MENU_EXIT), why);
  } else {
    *why = "unknown command " + c.verb;
    return Outcome::Failed;
  }
  return Outcome::Done;
}

TestControl::Outcome TestControl::PostMenu(const std::string& idText, std::string* why) {
  int id = 0;
  if (!ParseId(idText, &id)) {
    *why = "no menu id: " + idText;
    return Outcome::Failed;
  }
  wxMenuItem* item = frame_->GetMenuBar() ? frame_->GetMenuBar()->FindItem(id) : nullptr;
  // ID_SET_NETWORK_INTERFACE may be posted without a menu item being found; every other id needs
  // one.
  if (id != ID_SET_NETWORK_INTERFACE && !item) {
    *why = "no menu item " + idText;
    return Outcome::Failed;
  }
  // A user cannot choose a greyed-out entry.
  if (item && !item->IsEnabled()) {
    *why = "menu item " + idText + " is disabled";
    return Outcome::Failed;
  }
  // Sent to the frame as a menu choice from it, not through the menu itself.
  wxCommandEvent choice(wxEVT_MENU, id);
  choice.SetEventObject(frame_.get());
  wxQueueEvent(frame_.get(), choice.Clone());
  return Outcome::Posted;
}

TestControl::Outcome TestControl::PressButton(const std::string& idText, std::string* why) {
  int id = 0;
  // The button is looked up by id among the frame's descendants, and a window with that id that is
  // not a button counts as missing.
  auto* button = ParseId(idText, &id) ? dynamic_cast<wxButton*>(frame_->FindWindow(id)) : nullptr;
  if (!button) {
    *why = "no button " + idText;
    return Outcome::Failed;
  }
  if (!button->IsEnabled()) {
    *why = "button " + idText + " is disabled";
    return Outcome::Failed;
  }
  QueueButtonPress(button, id, button);
  return Outcome::Posted;
}

TestControl::Outcome TestControl::SelectLesson(const std::string& description, std::string* why) {
  wxListBox* list = frame_->GetLessonPanel()->GetLessonList();
  // Case-sensitive match of the whole row text; the first matching row is used.
  const int row = list->FindString(ToWxString(description), true);
  if (row == wxNOT_FOUND) {
    *why = "no lesson row " + description;
    return Outcome::Failed;
  }
  // SetSelection sends no event, so the selection event is queued by hand, as a click would send
  // it.
  list->SetSelection(row);
  wxCommandEvent selected(wxEVT_LISTBOX, list->GetId());
  selected.SetEventObject(list);
  selected.SetInt(row);
  selected.SetString(list->GetString(row));
  wxQueueEvent(list, selected.Clone());
  return Outcome::Posted;
}

// Fields are lesson|owner|role. With no role or an empty one, the lesson node itself is activated.
TestControl::Outcome TestControl::ActivateItem(const std::vector<std::string>& fields, std::string* why) {
  if (fields.size() < 2) {
    *why = "activate <lesson>|<owner>|<role>";
    return Outcome::Failed;
  }
  const std::string role = fields.size() > 2 ? fields[2] : "";
  LessonRolePanel* panel = frame_->GetRolePanel();
  wxTreeCtrl* tree = panel->GetTreeCtrl();
  wxTreeItemIdValue lessonCookie;
  for (wxTreeItemId node = tree->GetFirstChild(panel->GetRootItem(), lessonCookie); node.IsOk();
       node = tree->GetNextChild(panel->GetRootItem(), lessonCookie)) {
    auto* data = static_cast<MyTreeItemData*>(tree->GetItemData(node));
    if (!data || ToStdString(data->GetLessonText()) != fields[0] || ToStdString(data->GetLessonOwner()) != fields[1])
      continue;
    // Starting with the lesson node when no role is given skips the role search, whose loop runs
    // only while no target is set.
    wxTreeItemId target = role.empty() ? node : wxTreeItemId();
    wxTreeItemIdValue roleCookie;
    for (wxTreeItemId item = tree->GetFirstChild(node, roleCookie); item.IsOk() && !target.IsOk();
         item = tree->GetNextChild(node, roleCookie)) {
      auto* roleData = static_cast<MyTreeItemData*>(tree->GetItemData(item));
      if (roleData && ToStdString(roleData->GetRoleName()) == role) target = item;
    }
    // Only the first node matching lesson and owner is searched, so a missing role there fails the
    // command.
    if (!target.IsOk()) break;
    // A double-click selects the item, then activates it.
    tree->SelectItem(target);
    wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, tree, target);
    wxQueueEvent(tree, activated.Clone());
    return Outcome::Posted;
  }
  *why = "no tree item " + fields[0] + "|" + fields[1] + "|" + role;
  return Outcome::Failed;
}

// Waits, rather than failing, while the dialog is not yet up, since the menu command that opens it
// settles only inside the dialog's own loop.
TestControl::Outcome TestControl::FillLogin(const std::vector<std::string>& fields, bool cancel, std::string* why) {
  LoginDlg* dialog = ModalDialog<LoginDlg>();
  if (!dialog) {
    *why = "no login dialog";
    return Outcome::Wait;
  }
  if (cancel) {
    QueueButtonPress(dialog, wxID_CANCEL, dialog->FindWindow(wxID_CANCEL));
    return Outcome::Posted;
  }
  if (fields.size() < 2) {
    *why = "login <user>|<password>[|<server>[|lessonserver]]";
    return Outcome::Failed;
  }
  const char* names[] = {"ID_M_USERNAME", "ID_M_PASSWORD", "ID_M_SERVERADDRESS"};
  // The user and password are always set, and the server only when a third field is given.
  // ChangeValue sends no text event.
  for (size_t i = 0; i < std::min<size_t>(3, fields.size()); ++i) {
    auto* box = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName(names[i], dialog));
    if (!box) {
      *why = std::string("no field ") + names[i];
      return Outcome::Failed;
    }
    box->ChangeValue(ToWxString(fields[i]));
  }
  auto* check = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName("ID_CHECKBOX", dialog));
  // The check box is cleared unless the fourth field is exactly "lessonserver", so "anna|secret"
  // also clears it.
  if (check) check->SetValue(fields.size() > 3 && fields[3] == "lessonserver");
  QueueButtonPress(dialog, wxID_OK, dialog->FindWindow(wxID_OK));
  return Outcome::Posted;
}

TestControl::Outcome TestControl::ChooseInterface(const std::string& tag, const std::string& indexText, bool cancel,
                                                  std::string* why) {
  auto* dialog = ModalDialog<wxSingleChoiceDialog>();
  if (!dialog) {
    *why = "no choice dialog";
    return Outcome::Wait;
  }
  if (cancel) {
    QueueButtonPress(dialog, wxID_CANCEL, dialog->FindWindow(wxID_CANCEL));
    return Outcome::Posted;
  }
  int index = 0;
  if (!ParseId(indexText, &index) || index < 0) {
    *why = "interface <row>";
    return Outcome::Failed;
  }
  wxListBox* list = nullptr;
  // The first list box among the dialog's children is taken to hold the choices.
  for (wxWindow* child : dialog->GetChildren())
    if (!list) list = dynamic_cast<wxListBox*>(child);
  if (!list || index >= static_cast<int>(list->GetCount())) {
    *why = "no row " + indexText + " in the choice dialog";
    return Outcome::Failed;
  }
  // Every row is reported, so the test sees the whole offer. With two rows, "interface 2" fails
  // before anything is reported.
  for (unsigned i = 0; i < list->GetCount(); ++i) Report(tag + " CHOICE " + TextOf(list->GetString(i)));
  dialog->SetSelection(index);
  QueueButtonPress(dialog, wxID_OK, dialog->FindWindow(wxID_OK));
  return Outcome::Posted;
}

// Writes one LESSON line for each top-level node and one ROLE line for each of its children. Item
// data that is missing leaves its fields empty.
void TestControl::ReportTree(const std::string& tag) {
  LessonRolePanel* panel = frame_->GetRolePanel();
  wxTreeCtrl* tree = panel->GetTreeCtrl();
  wxTreeItemIdValue lessonCookie;
  for (wxTreeItemId node = tree->GetFirstChild(panel->GetRootItem(), lessonCookie); node.IsOk();
       node = tree->GetNextChild(panel->GetRootItem(), lessonCookie)) {
    auto* data = static_cast<MyTreeItemData*>(tree->GetItemData(node));
    const std::string lesson = data ? ToStdString(data->GetLessonText()) : "";
    const std::string owner = data ? ToStdString(data->GetLessonOwner()) : "";
    Report(tag + " LESSON " + lesson + "|" + owner + "|" + TextOf(tree->GetItemText(node)));
    wxTreeItemIdValue roleCookie;
    for (wxTreeItemId item = tree->GetFirstChild(node, roleCookie); item.IsOk();
         item = tree->GetNextChild(node, roleCookie)) {
      auto* roleData = static_cast<MyTreeItemData*>(tree->GetItemData(item));
      const std::string role = roleData ? ToStdString(roleData->GetRoleName()) : "";
      // The colour is written as "#RRGGBB", so the test can tell rows shown in different colours
      // apart.
      Report(tag + " ROLE " + lesson + "|" + owner + "|" + role + "|" + TextOf(tree->GetItemText(item)) + "|" +
             ToStdString(tree->GetItemTextColour(item).GetAsString(wxC2S_HTML_SYNTAX)));
    }
  }
}

void TestControl::ReportStatus(const std::string& tag) {
  wxStatusBar* bar = frame_->GetStatusBar();
  // One line for each field, with its index. Nothing is written when there is no status bar.
  for (int i = 0; bar && i < bar->GetFieldsCount(); ++i)
    Report(tag + " STATUS " + std::to_string(i) + "|" + TextOf(bar->GetStatusText(i)));
}

void TestControl::ReportState(const std::string& tag) {
  LessonPanel* lessons = frame_->GetLessonPanel();
  Report(tag + " USER " + TextOf(lessons->GetUserNameBox()->GetValue()));
  wxListBox* list = lessons->GetLessonList();
  for (unsigned i = 0; i < list->GetCount(); ++i) Report(tag + " LESSONS " + TextOf(list->GetString(i)));
  for (int id : {ID_OPEN_LESSON, ID_CLOSE_LESSON, ID_START_LESSON, ID_WEB_PAGE}) {
    wxWindow* button = frame_->FindWindow(id);
    // A button that cannot be found is reported as disabled ("0").
    Report(tag + " ENABLED " + std::to_string(id) + " " + (button && button->IsEnabled() ? "1" : "0"));
  }
  wxMenuBar* menus = frame_->GetMenuBar();
  for (int id : {ID_MENU_CONNECT, ID_MENU_DISCONNECT, ID_MENU_OPEN_LESSON, ID_MENU_CLOSE_LESSON})
    Report(tag + " ENABLED " + std::to_string(id) + " " + (menus && menus->IsEnabled(id) ? "1" : "0"));
}

void TestControl::ReportLog(const std::string& tag) {
  if (cscw::Logger* logger = frame_->GetLogger()) {
    // The log file is read from its start, so each call reports the whole log again.
    std::ifstream in(logger->GetFileName(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) Report(tag + " LOG " + line);
  }
  if (ErrorLogFrame* errors = frame_->GetErrorWindow()) {
    const wxString text = errors->GetTextCtrl()->GetValue();
    for (const wxString& line : wxSplit(text, '\n', '\0'))
      if (!line.empty()) Report(tag + " ERRORS " + ToStdString(line));
  }
}

// Copies the window's screen area into a PNG at `path`. `Update` paints what is pending first, so
// the copy shows current content.
TestControl::Outcome TestControl::Screenshot(const std::string& path, std::string* why) {
  frame_->Update();
  // The window's area of the screen, menus and status bar included; the
  // private X server has no window manager, so there is no title bar.
  const wxRect area = frame_->GetScreenRect();
  wxBitmap bitmap(area.width, area.height, 24);
  {
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
  }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  if (!bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
    *why = "cannot write " + path;
    return Outcome::Failed;
  }
  return Outcome::Done;
}

}  // namespace quendra
