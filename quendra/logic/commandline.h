#pragma once
// The client's command line and its lesson folder.
//
// No argument selects connected mode. With arguments, local mode: argument 1
// is the mode word, 2 the user name, 3 the lesson folder, 4 to 6 further
// texts; only those present are read, and any beyond the sixth are ignored.
#include <string>

namespace quendra {

struct CommandLine {
  bool localMode = false;
  int count = 0;                // arguments present, program name excluded
  std::string modeWord = "on";  // "on" in connected mode
  std::string userName;
  std::string lessonFolder;  // as given (not normalised)
  std::string text4, text5, text6;

  static CommandLine Parse(int argc, char** argv);
};

// The lesson folder as an absolute, normal path with one trailing '/':
// a relative path is taken from the working folder, "." and ".." parts and
// doubled separators go, and a trailing separator is not doubled. A folder
// that does not exist is normalised all the same. The empty text stays
// empty (the caller then uses the install folder).
std::string NormaliseLessonFolder(const std::string& folder);

}  // namespace quendra
