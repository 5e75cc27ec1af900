#pragma once
// MyApplication: the client's application object. It builds the main
// window from the command line; a window whose construction stopped early
// (no lesson schema, "Log" not a folder) is destroyed, and the program then
// ends with a non-zero status, since nothing may run without a window.
#include <wx/app.h>

#include <string>
#include <vector>

#include "myframe.h"

class MyApplication : public wxApp {
 public:
  ~MyApplication() override;
  bool OnInit() override;

  // The command line as the process received it, byte for byte (the
  // toolkit's own copy went through the locale). Set before the toolkit runs.
  static void SetArguments(int argc, char** argv);

  // Builds and shows the main window: title "Orvanta - Tirramel", size and
  // minimum size 600 by 480, centred. Null when construction stopped early
  // (the window is then already destroyed).
  static MyFrame* CreateMainFrame(int argc, char** argv, const FrameOptions& options = FrameOptions());
};
