/*
 * Provides the main window's test bench. SetUp moves into a temporary folder and points
 * ProgramFiles at its "programs" subfolder. It then copies the sample lessons into the install
 * folder and into "Lesson". Start builds argv and creates the main frame with the recording lower
 * layer, the scripted prompter and the bench's login poster and launcher. It then takes the layer
 * that was just made, so Raise, RaiseMessage, CommandNames and AllPostedHandled need Start to have
 * run. StartConnected drives the login dialog through a DialogDriver, then replays the peer and
 * user events.
 */
#include "quendra/app/tests/frametest_helpers.h"

#include <wx/button.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "quendra/app/controlids.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/logindlg.h"

#include "quendra/services/texthelpers.h"

namespace quendra {

namespace fs = std::filesystem;

void FrameBench::SetUp() {
  GuiTest::SetUp();
  // The old working folder is saved here and restored in TearDown.
  oldFolder = fs::current_path();
  fs::current_path(dir.path());
  programFiles = std::make_unique<testsupport::ScopedEnv>("ProgramFiles", (dir.path() / "programs").string());
  fs::create_directories(InstallLessons());
  CopySampleLessons(InstallLessons());
  fs::create_directory(dir.path() / "Lesson");
  CopySampleLessons(dir.path() / "Lesson");
}

void FrameBench::TearDown() {
  GuiTest::TearDown();
  fs::current_path(oldFolder);
}

fs::path FrameBench::InstallLessons() const { return dir.path() / "programs" / "Orvanta" / "Cooperative Lessons"; }

void FrameBench::CopySampleLessons(const fs::path& folder, bool withSchema) {
  // Only the top level of the lessons folder is listed; subfolders are skipped by the next check.
  for (const auto& entry : fs::directory_iterator(testsupport::SourceDir() / "quendra" / "lessons")) {
    if (!entry.is_regular_file()) continue;  // the material of the sample lessons stays behind
    // With withSchema false, the .xsd schema files are left out.
    if (!withSchema && entry.path().extension() == ".xsd") continue;
    fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

size_t FrameBench::SampleLessonCount() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(testsupport::SourceDir() / "quendra" / "lessons"))
    if (entry.is_regular_file() && entry.path().extension() == ".xml") ++count;
  return count;
}

MyFrame* FrameBench::Start(const std::vector<std::string>& args) {
  std::vector<std::string> all{"quendra"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into `all`, which outlives the CreateMainFrame call.
  for (std::string& a : all) argv.push_back(a.data());
  // A null entry ends argv by convention; argc, from all.size(), leaves it out.
  argv.push_back(nullptr);
  FrameOptions options;
  options.lowerLayer = RecordingLowerLayer::Factory();
  options.prompter = &prompter;
  options.loginPoster = loginPoster;
  options.launcher = launcher;
  options.programFolder = (dir.path() / "program").string();
  MyFrame* frame = MyApplication::CreateMainFrame(static_cast<int>(all.size()), argv.data(), options);
  // Last is read right after creation, so `lower` is the layer the factory made for this frame.
  lower = RecordingLowerLayer::Last();
  return frame;
}

std::string FrameBench::StatusText(MyFrame* frame, int field) {
  return ToStdString(frame->GetStatusBar()->GetStatusText(field));
}

void FrameBench::Post(MyFrame* frame, wxEventType type, int id) {
  auto* event = new wxCommandEvent(type, id);
  // The event is queued, not handled here; the queue takes the heap event and it runs on the next
  // event processing.
  wxQueueEvent(frame, event);
}

namespace {
// Depth-first search returning the first item whose text starts with `text`: "Lesson" matches
// "Lesson 2" before any deeper item.
wxTreeItemId FindItem(wxTreeCtrl* tree, const wxTreeItemId& parent, const std::string& text) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk();
       item = tree->GetNextChild(parent, cookie)) {
    if (ToStdString(tree->GetItemText(item)).rfind(text, 0) == 0) return item;
    if (wxTreeItemId inner = FindItem(tree, item, text); inner.IsOk()) return inner;
  }
  return wxTreeItemId();
}
}  // namespace

bool FrameBench::Activate(MyFrame* frame, const std::string& text) {
  wxTreeCtrl* tree = frame->GetRolePanel()->GetTreeCtrl();
  const wxTreeItemId item = FindItem(tree, frame->GetRolePanel()->GetRootItem(), text);
  if (!item.IsOk()) return false;
  wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, tree, item);
  // Processed synchronously, so the activation's effects are visible once Activate returns.
  tree->GetEventHandler()->ProcessEvent(event);
  return true;
}

void FrameBench::Raise(const std::string& name, const std::string& text, const std::string& text2, int32_t value) {
  cscw::StatusEvent event(name, "", 0, "CSCW-GM", text, text2, value);
  lower->Replay(event);
}

void FrameBench::RaiseMessage(const std::string& source, const std::string& text) {
  cscw::MessageEvent event("OnExtMessage", source, text, 0, "CSCW-GM", 0);
  lower->Replay(event);
}

bool FrameBench::AllPostedHandled(MyFrame* frame) {
  guitest::Flush();
  // Pending window events are flushed first, so commands they post are counted before the wait.
  return lower->WaitUntilHandled(frame->CommandSide(), 20 * guitest::SlowdownFactor());
}

std::vector<std::string> FrameBench::CommandNames() const {
  std::vector<std::string> names;
  for (const cscw::Command& command : lower->CommandsSeen()) names.push_back(command.name);
  return names;
}

void Press(wxDialog& dialog, int id) {
  wxWindow* button = dialog.FindWindow(id);
  wxCommandEvent click(wxEVT_BUTTON, id);
  // When no button has that id, the dialog itself is both the event's object and its handler.
  click.SetEventObject(button ? button : &dialog);
  (button ? button : &dialog)->GetEventHandler()->ProcessEvent(click);
}

std::function<void(LoginDlg&)> TypeLogin(const std::string& user, const std::string& password) {
  return [=](LoginDlg& dialog) {
    dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName("ID_M_USERNAME", &dialog))->SetValue(user);
    dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName("ID_M_PASSWORD", &dialog))->SetValue(password);
    Press(dialog, wxID_OK);
  };
}

MyFrame* FrameBench::StartConnected(const std::string& user) {
  // Without a poster set by the test, login always gets the answer 200.
  if (!loginPoster) loginPoster = [](const LoginRequest&, TransferMonitor*) { return 200L; };
  MyFrame* frame = Start({});
  if (!frame) return nullptr;
  {
    // The driver lives only in this block; the modal login dialog is opened during the menu event
    // and answered by the driver's timer within that call.
    DialogDriver<LoginDlg> driver({TypeLogin(user, "pw")});
    wxCommandEvent connect(wxEVT_MENU, ID_MENU_CONNECT);
    frame->ProcessWindowEvent(connect);
  }
  Raise("OnPeerConnected");
  Raise("OnUserAdded", user);
  const bool ready = guitest::RunUntil(
      [&] { return lower->CommandsSeen().size() >= 2 && StatusText(frame, 3) == "1"; });
  EXPECT_TRUE(ready);
  return frame;
}

}  // namespace quendra
