/*
 * Creates those of the client's working folders that are missing at start, skipping any that
 * already exist as folders.
 */
#include "quendra/logic/lessonfolders.h"

#include <sys/stat.h>

namespace quendra {

namespace {
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::vector<std::string> CreateLessonFolders(const std::string& installFolder) {
  std::vector<std::string> created;
  for (const std::string& folder :
       {std::string("Lesson"), std::string("Patch"), std::string("Archive"), std::string("Log"), installFolder}) {
    // A path that exists as a plain file is not a folder, so mkdir is tried on it and fails.
    if (folder.empty() || IsFolder(folder)) continue;
    if (mkdir(folder.c_str(), 0777) == 0) created.push_back(folder);
  }
  return created;
}

}  // namespace quendra
