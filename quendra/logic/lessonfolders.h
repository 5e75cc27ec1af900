#pragma once
// The client's working folders: "Lesson", "Patch", "Archive" and "Log" in
// the working folder, and the install folder itself.
#include <string>
#include <vector>

namespace quendra {

// Creates each of the four working folders (relative to the working folder)
// and `installFolder` when it does not exist as a folder. Only the last level
// is created (mode 0777 less the umask); failures are ignored. Returns the
// folders it created, for the tests.
std::vector<std::string> CreateLessonFolders(const std::string& installFolder);

}  // namespace quendra
