// Entry point of the window tests. Like every test main it refuses to run
// outside a network namespace that the test run made; then it starts the
// toolkit on the X server that tools/xvfb-run-test provides, keeps an event
// loop active for the tests to pump, and shuts the toolkit down at the end.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include <cstdio>

#include "tools/testsupport/gui/guitestsupport.h"
#include "tools/testsupport/testsupport.h"

namespace {
class GuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::PrepareTestRun(argc, argv)) return 2;
  const bool listing = testsupport::IsListingRun(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();

  guitest::InstallWarningCollectors();
  wxApp::SetInstance(new GuiTestApp);
  // Closing the last window must not end anything: the tests go on.
  wxTheApp->SetExitOnFrameDelete(false);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) {
    std::fprintf(stderr, "cannot start the window toolkit (is DISPLAY set? run through tools/xvfb-run-test)\n");
    return 2;
  }
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();
  int status;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    status = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}
