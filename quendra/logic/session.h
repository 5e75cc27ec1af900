#pragma once
// Session: who uses this client and how it is connected. The main window
// keeps the one record (in its MainWindowState); the role workflow reads the
// same record, so a change is seen everywhere at once and nothing is copied.
//
// GUI thread only, like the window state that holds it.
#include <string>

namespace quendra {

// The user name shown and logged while nobody has logged in.
extern const char* const kLocalUserName;

// The part of a path after its last '\' or '/'.
std::string AfterLastSeparator(const std::string& path);

struct Session {
  std::string userName;
  // The name the user logged in with, as typed (also when the school server
  // refused it): the window's title names it while the session is open.
  std::string loginName;
  bool localMode = false;
  bool loggedIn = false;
  bool offline = true;
  // The user name came with the command line: Connect asks for no login.
  bool userFromCommandLine = false;

  // Logged in and online (a connection opened, or the local mode's start).
  void Open();
  // Logged out and offline.
  void Close();
  // Connect first shows the login dialog.
  bool NeedsLogin() const { return !userFromCommandLine; }
  // The user name the window shows after a disconnection.
  std::string ShownUserNameWhenOffline() const;
  // The key an active lesson is found by from its path: in local mode the
  // file name after the last separator, else the path itself.
  std::string LessonKey(const std::string& path) const;
};

}  // namespace quendra
