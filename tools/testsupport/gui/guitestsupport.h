#pragma once
// Helpers of the window tests, which run under a private X server
// (tools/xvfb-run-test) with the toolkit initialised by the GUI test main.
//
// The test body runs on the GUI thread. Work that other threads hand over
// (CallAfter, posted events) is carried out only while the test pumps the
// event loop, with RunUntil or Flush.
//
// Warnings of the toolkit (GLib/GTK criticals and warnings, wx assertion
// failures) are collected for the whole run; GuiTest fails a test during
// which a wx assertion failed or any warning came from a thread other than
// the GUI thread.
#include <gtest/gtest.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// How much longer the waits of a test may take in this build: 1, or more
// under the sanitizers.
int SlowdownFactor();

// Pumps the event loop until `done` holds or `limit` (times the slowdown
// factor) has passed; true when it held.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Handles whatever is pending now (events, CallAfter calls, idle work).
void Flush();

// Called once by the GUI test main, before the toolkit starts.
void InstallWarningCollectors();

// Warnings gathered since the last call, oldest first.
std::vector<std::string> TakeToolkitWarnings();

// Writes what the window shows on screen as a PNG file; false on failure.
bool SaveWindowPicture(wxWindow* window, const std::string& path);

// The folder for pictures and other files a test run keeps (the build
// folder's "test-output"), created when missing.
std::string OutputFolder();

// Base fixture of window tests: fails the test on the warnings above and
// destroys every top-level window the test left behind.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace guitest
