#pragma once
// MyApplication: the client's application object. It builds the main
// window from the command line; a window whose construction stopped early
// (no lesson schema, "Log" not a folder) is destroyed, and the program then
// ends with a non-zero status, since nothing may run without a window. So
// does a start without a display: the toolkit's reason goes to standard
// error as one line.
#include <wx/app.h>

#include <string>
#include <vector>

#include "quendra/app/myframe.h"

namespace quendra {

class MyApplication : public wxApp {
 public:
  ~MyApplication() override;
  bool OnInit() override;

  // The command line as the process received it, byte for byte (the
  // toolkit's own copy went through the locale). Set before the toolkit runs.
  static void SetArguments(int argc, char** argv);

  // The program: runs the toolkit with this application object on the
  // command line and returns the process's exit status. Until the toolkit
  // is up, its errors go to standard error, one line each ("quendra: " and
  // the text): without a display they could not be shown in a window, and
  // trying would stop the process.
  static int Run(int argc, char** argv);

  // Builds and shows the main window: title "Orvanta - Tirramel", size and
  // minimum size 600 by 480, centred. Null when construction stopped early
  // (the window is then already destroyed).
  static MyFrame* CreateMainFrame(int argc, char** argv, const FrameOptions& options = FrameOptions());
};

}  // namespace quendra
