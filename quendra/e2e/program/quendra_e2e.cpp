// quendra_e2e: the client program with a test control, for tests that run
// whole clients as processes (several clients on the hosts of the
// several-hosts kit, each under its own X server). The same application
// code as quendra; besides it, a TestControl reads commands from the file
// named by QUENDRA_TEST_CONTROL and writes its answers to the file named by
// QUENDRA_TEST_REPORT (standard output when unset), and questions are
// answered by the test through a ControlPrompter. Only the test tree builds
// this program.
#include <wx/app.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quendra/app/myapplication.h"
#include "quendra/e2e/control/controlprompter.h"
#include "quendra/e2e/control/testcontrol.h"

namespace quendra {

namespace {

std::vector<std::string> arguments;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class ControlledApplication : public wxApp {
 public:
  bool OnInit() override {
    const std::string commands = Env("QUENDRA_TEST_CONTROL");
    if (commands.empty()) {
      std::fprintf(stderr, "quendra_e2e: QUENDRA_TEST_CONTROL names no command file\n");
      return false;
    }
    // The window may ask before the control exists (a start-up problem):
    // those lines are kept and reported first.
    prompter_ = std::make_unique<ControlPrompter>([this](const std::string& line) {
      if (control_) {
        control_->Report("- " + line);
      } else {
        early_.push_back("- " + line);
      }
    });
    FrameOptions options;
    options.prompter = prompter_.get();
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    MyFrame* frame = MyApplication::CreateMainFrame(static_cast<int>(arguments.size()), argv.data(), options);
    if (!frame) {
      for (const std::string& line : early_) std::fprintf(stderr, "quendra_e2e: %s\n", line.c_str());
      return false;
    }
    control_ = std::make_unique<TestControl>(frame, *prompter_, commands, Env("QUENDRA_TEST_REPORT"));
    for (const std::string& line : early_) control_->Report(line);
    early_.clear();
    return true;
  }

  int OnExit() override {
    control_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<ControlPrompter> prompter_;
  std::unique_ptr<TestControl> control_;
  std::vector<std::string> early_;
};

}  // namespace
}  // namespace quendra

int main(int argc, char** argv) {
  quendra::arguments.assign(argv, argv + argc);
  wxApp::SetInstance(new quendra::ControlledApplication);
  return wxEntry(argc, argv);
}
