/*
 * Holds the session flags and derives names and keys from them. Open and Close always set loggedIn
 * and offline together, as opposites.
 */
#include "quendra/logic/session.h"

namespace quendra {

const char* const kLocalUserName = "Local_Lesson";

std::string AfterLastSeparator(const std::string& path) {
  // Either separator counts: "C:\a/b.xml" gives "b.xml". With no separator the path is returned
  // whole.
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void Session::Open() {
  loggedIn = true;
  offline = false;
}

void Session::Close() {
  loggedIn = false;
  offline = true;
}

std::string Session::ShownUserNameWhenOffline() const { return userFromCommandLine ? userName : kLocalUserName; }

std::string Session::LessonKey(const std::string& path) const { return localMode ? AfterLastSeparator(path) : path; }

}  // namespace quendra
