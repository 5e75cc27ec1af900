#include "quendra/app/myapplication.h"

#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/textfit.h"
#include "quendra/logic/screenplace.h"
#include "quendra/logic/windowtitle.h"

namespace quendra {

namespace {

std::vector<std::string> arguments;

// The log target while the toolkit starts: each error or warning as one
// line on standard error.
class StartupLog : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
    if (level > wxLOG_Warning) return;
    std::fprintf(stderr, "quendra: %s\n", static_cast<const char*>(text.utf8_str()));
    std::fflush(stderr);
  }
};

}  // namespace

MyApplication::~MyApplication() = default;

void MyApplication::SetArguments(int argc, char** argv) { arguments.assign(argv, argv + argc); }

int MyApplication::Run(int argc, char** argv) {
  SetArguments(argc, argv);
  // The toolkit deletes the target when it cannot start.
  wxLog::SetActiveTarget(new StartupLog);
  wxApp::SetInstance(new MyApplication);
  return wxEntry(argc, argv);
}

bool MyApplication::OnInit() {
  // The toolkit is up: from here on its messages are shown in windows.
  if (dynamic_cast<StartupLog*>(wxLog::GetActiveTarget())) delete wxLog::SetActiveTarget(nullptr);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return CreateMainFrame(static_cast<int>(arguments.size()), argv.data()) != nullptr;
}

MyFrame* MyApplication::CreateMainFrame(int argc, char** argv, const FrameOptions& options) {
  auto* frame = new MyFrame(kMainWindowTitle, wxDefaultPosition, wxSize(600, 480), wxDEFAULT_FRAME_STYLE, argc, argv,
                            options);
  if (!frame->IsBuilt()) {
    frame->Destroy();
    return nullptr;
  }
  frame->SetMinSize(wxSize(600, 480));
  // Several clients started together on one display (the classroom script
  // gives each its slot) open side by side or cascaded, not one over another;
  // side by side, each stays within its slot as its lesson tree widens.
  int slot = 0, count = 0;
  const char* text = std::getenv("QUENDRA_WINDOW_SLOT");
  const bool slotted = text && ParseWindowSlot(text, &slot, &count);
  const auto place = [frame, slotted, slot, count] {
    if (!slotted) {
      CentreOnDisplay(frame);
      return;
    }
    frame->GetRolePanel()->SetWidestWindow(PlaceInSlot(frame, slot, count));
  };
  place();
  SettleWhenFirstShown(frame, place);
  return frame;
}

}  // namespace quendra
