#pragma once
// The main window's test bench: a temporary working folder with the sample
// lessons in "Lesson", an install folder ($ProgramFiles) that holds them too,
// a recording prompter and a recording lower layer in place of the network.
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quendra/app/myapplication.h"
#include "quendra/logic/recordinglowerlayer.h"
#include "quendra/logic/scriptedprompter.h"
#include "tools/testsupport/gui/guitestsupport.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

class FrameBench : public guitest::GuiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the main window with these arguments (program name added);
  // null when construction stopped early.
  MyFrame* Start(const std::vector<std::string>& args);
  // The lesson folder inside the install folder.
  std::filesystem::path InstallLessons() const;
  // Copies the shipped schema and sample lessons into `folder`.
  static void CopySampleLessons(const std::filesystem::path& folder, bool withSchema = true);
  // How many sample lessons are shipped.
  static size_t SampleLessonCount();
  // Status field i of the frame's status bar.
  static std::string StatusText(MyFrame* frame, int field);

  // Builds the window in connected mode and connects as `user` through the
  // login dialog (accepted), then answers with "OnPeerConnected" and the
  // user's "OnUserAdded"; returns when "Login" and "CreateGroup" went down.
  MyFrame* StartConnected(const std::string& user);
  // Posts a window event to the frame as a click or a menu choice would.
  static void Post(MyFrame* frame, wxEventType type, int id);
  // Activates the tree item whose text starts with `text` (lesson or role).
  static bool Activate(MyFrame* frame, const std::string& text);
  // Raises a status event or a group message at the window, as the layers
  // below do.
  void Raise(const std::string& name, const std::string& text = "", const std::string& text2 = "", int32_t value = 0);
  void RaiseMessage(const std::string& source, const std::string& text);
  // The commands the window posted, by name.
  std::vector<std::string> CommandNames() const;
  // Handles the window's pending events, then waits until its command
  // worker has handled every command posted so far: a command sent by
  // mistake has reached the recorder once this returns true.
  bool AllPostedHandled(MyFrame* frame);

  // What Start gives the window besides the recording layer and prompter.
  std::function<long(const LoginRequest&, TransferMonitor*)> loginPoster;
  shell::ProcessLauncher* launcher = nullptr;

  testsupport::TempDir dir;
  std::filesystem::path oldFolder;
  std::unique_ptr<testsupport::ScopedEnv> programFiles;
  ScriptedPrompter prompter;
  RecordingLowerLayer* lower = nullptr;
};

// Answers the modal dialogs of type T as they come up: each showing takes
// the next action, which fills the dialog and presses one of its buttons.
// Looks on a timer (which also fires inside the dialogs' own loops) until
// the actions are used up or the driver goes.
template <typename T>
class DialogDriver {
 public:
  using Action = std::function<void(T&)>;
  explicit DialogDriver(std::vector<Action> actions) : looker_(std::move(actions)) { looker_.Start(10); }
  size_t Answered() const { return looker_.next; }

 private:
  struct Looker : wxTimer {
    explicit Looker(std::vector<Action> a) : actions(std::move(a)) {}
    void Notify() override {
      if (next >= actions.size()) {
        Stop();
        return;
      }
      for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<T*>(w);
        if (dialog && dialog->IsShown() && dialog->IsModal()) {
          actions[next++](*dialog);
          return;
        }
      }
    }
    std::vector<Action> actions;
    size_t next = 0;
  };
  Looker looker_;
};

// Presses the button `id` of a dialog as a click does.
void Press(wxDialog& dialog, int id);

class LoginDlg;
// A login dialog answer: the name and password typed, then Ok.
std::function<void(LoginDlg&)> TypeLogin(const std::string& user, const std::string& password);

}  // namespace quendra
