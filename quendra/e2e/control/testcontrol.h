#pragma once
// TestControl: drives a main window the way a user would, for tests that run
// the whole client as a process. It exists only in the test program
// quendra_e2e; the release program has nothing of it.
//
// Owns: a timer on the GUI thread, the read position in the command file and
// the commands read but not yet done. It does not own the window (a weak
// reference: once the window is gone, commands fail) nor the prompter.
//
// Life cycle: built after the main window; every tick reads the complete
// lines appended to the command file and runs them in order. A command
// that waits for a modal dialog (login, interface choice) stays first in
// line until the dialog is up; the timer keeps ticking inside the dialog's
// modal loop. Actions that may open a dialog are posted as events, never
// run inside the tick, so no tick ever runs inside another.
//
// Command lines: "<tag> <verb> <arguments>", fields of the arguments
// separated by '|'. Each answer line starts with the tag; the last one is
// "<tag> DONE" or "<tag> FAILED <why>"; for an action, DONE comes once the
// window has handled the event (a handler showing a modal dialog counts as
// handled once the dialog is up). Lines the client raises by itself
// (questions and messages through the prompter) start with "-".
//   menu <id>                     the menu item with this id
//   button <id>                   the button with this id is pressed
//   select <lesson description>   the row of the local lesson list
//   activate <lesson>|<owner>|<role>   double-click on a role item (no role:
//                                 the lesson node)
//   login <user>|<password>[|<server>[|lessonserver]]   fills the modal
//                                 login dialog (once it is up; without a
//                                 server, its address stays as shown) and
//                                 presses Ok
//   login-cancel                  presses the login dialog's Exit
//   interface <index>             CHOICE <row> for every row of the interface
//                                 dialog (once it is up), then picks one, Ok
//   interface-cancel              cancels the interface dialog
//   answer yes|no                 the answer to the next question
//   tree                          LESSON <text>|<owner>|<item text>, then
//                                 ROLE <lesson>|<owner>|<role>|<item text>|<colour>
//   status                        STATUS <field>|<text> for every field
//   state                         USER <name box>, LESSONS <row> per row,
//                                 ENABLED <id> 0|1 for buttons and menus
//   log                           LOG <line> of the log file, ERRORS <line>
//                                 of the error window
//   screenshot <file.png>         what the window shows, as a PNG file
//   quit                          the Exit menu item
#include <wx/event.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace quendra {

class ControlPrompter;
class MyFrame;

class TestControl : public wxEvtHandler {
 public:
  // Reads commands from `commandFile` and appends answers to `reportFile`
  // (standard output when it is empty).
  TestControl(MyFrame* frame, ControlPrompter& prompter, std::string commandFile, const std::string& reportFile);
  ~TestControl() override;

  // One report line (prompter lines start with "-").
  void Report(const std::string& line);

 private:
  struct Pending {
    std::string tag, verb, arguments;
    std::chrono::steady_clock::time_point since;
    bool posted = false;  // its event is queued to the window
  };
  // How the run of a command ended: done, failed, waiting for a dialog, or
  // an event posted (done once the window has handled it).
  enum class Outcome { Done, Failed, Wait, Posted };

  void OnTick(wxTimerEvent& event);
  void ReadNewLines();
  Outcome Run(const Pending& command, std::string* why);

  Outcome PostMenu(const std::string& id, std::string* why);
  Outcome PressButton(const std::string& id, std::string* why);
  Outcome SelectLesson(const std::string& description, std::string* why);
  Outcome ActivateItem(const std::vector<std::string>& fields, std::string* why);
  Outcome FillLogin(const std::vector<std::string>& fields, bool cancel, std::string* why);
  Outcome ChooseInterface(const std::string& tag, const std::string& index, bool cancel, std::string* why);
  void ReportTree(const std::string& tag);
  void ReportStatus(const std::string& tag);
  void ReportState(const std::string& tag);
  void ReportLog(const std::string& tag);
  Outcome Screenshot(const std::string& path, std::string* why);

  wxWeakRef<MyFrame> frame_;
  ControlPrompter& prompter_;
  std::string commandFile_;
  std::ofstream reportFile_;
  bool toStdout_ = false;
  std::streamoff readPosition_ = 0;
  std::string partialLine_;
  std::deque<Pending> queue_;
  std::string settled_;  // the last command whose posted event was handled
  wxTimer timer_;
};

}  // namespace quendra
