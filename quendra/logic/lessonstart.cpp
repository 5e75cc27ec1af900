/*
 * Decides which question or message opens the start of a role, gives each prompt its text and
 * caption, lays out the role's material paths under the download folder, and writes "user.txt"
 * there. DecideStartPrompt picks the prompt, and StartPromptText, StartPromptCaption and
 * StartPromptAsks describe it for a message box. MaterialPathsOf yields the paths that
 * WriteUserFile needs, and UserFileText builds the text it writes.
 */
#include "quendra/logic/lessonstart.h"

#include <unistd.h>

#include <filesystem>

#include "quendra/services/materialnames.h"
#include "quendra/services/newfile.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

const char* const kSelectRoleText = "Select the right role";
const char* const kNoLocationText = "Lesson path not specified, select another role.";
const char* const kDownloadErrorText = "Download lesson error!";
const char* const kDownloadCancelledText = "Download lesson cancelled.";
const char* const kLessonStartingText = "Lesson starting...";
// The "%s" is a printf-style slot for the material folder's path.
const char* const kMaterialFolderNotPlainText =
    "Start lesson error: the material folder \"%s\" is a link or no folder; \"user.txt\" is not written there and "
    "the lesson is not started.";

// A missing file with mode "on" is handled first, so by the third test the file exists. Examples:
// (false, "on", false, true) gives None; (false, "off", -, true) gives LocalGroup; (true, "on",
// true, false) gives AskDownloadAgain. Any other mode word gives None.
StartPrompt DecideStartPrompt(bool fileExists, const std::string& mode, bool loggedIn, bool localMode) {
  if (!fileExists && mode == "on") {
    if (loggedIn) return StartPrompt::AskDownload;
    return localMode ? StartPrompt::None : StartPrompt::Disconnected;
  }
  if (!fileExists && mode == "off" && localMode) return StartPrompt::LocalGroup;
  if (loggedIn && mode == "on" && !localMode) return StartPrompt::AskDownloadAgain;
  return StartPrompt::None;
}

std::string StartPromptText(StartPrompt prompt) {
  switch (prompt) {
    case StartPrompt::AskDownload: return "You don't have this lesson. Do you want to dowload it from server?";
    case StartPrompt::Disconnected:
      return "You can't partecipate to the cooperative lesson .\n You are disconnected from the School "
             "Server.\n You have to connect to the School Server to download this lesson";
    case StartPrompt::LocalGroup:
      return "You don't have this lesson on your PC and you can't download it from the School Server:\n "
             "You are working on the local group.";
    case StartPrompt::AskDownloadAgain: return "Do you want to dowload lesson from server?";
    case StartPrompt::None: break;
  }
  return "";
}

std::string StartPromptCaption(StartPrompt prompt) {
  if (prompt == StartPrompt::None) return "";
  // Only the two Yes/No prompts are captioned "Question"; Disconnected and LocalGroup are plain
  // messages.
  return StartPromptAsks(prompt) ? "Question" : "About Quendra";
}

bool StartPromptAsks(StartPrompt prompt) {
  return prompt == StartPrompt::AskDownload || prompt == StartPrompt::AskDownloadAgain;
}

RoleMaterialPaths MaterialPathsOf(const std::string& downloadFolder, const std::string& fileName) {
  // The name comes from a lesson file that a peer may have sent.
  if (!MaterialNameProblem(fileName).empty()) return {};
  // A refused name gives three empty paths, so callers must check the result before writing
  // anything.
  const std::string folder = downloadFolder + "/" + MaterialBaseName(fileName);
  return {folder, folder + "/" + fileName, folder + "/user.txt"};
}

std::string UserFileText(const std::string& userName, const std::string& roleName, const std::string& lessonText,
                         const std::string& owner) {
  // Example: "ann", "Teacher", "L1", "bob" gives "name ann\nrole Teacher\ngroup L1:bob\n".
  return "name " + SingleLine(userName) + "\nrole " + SingleLine(roleName) + "\ngroup " + SingleLine(lessonText) + ":" +
         SingleLine(owner) + "\n";
}

UserFileResult WriteUserFile(const RoleMaterialPaths& paths, const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(paths.folder, ec);
  // The creation error is ignored because this check decides. symlink_status does not follow
  // links, so a link to a folder is refused too.
  if (!fs::is_directory(fs::symlink_status(paths.folder, ec))) return UserFileResult::kFolderNotPlain;
  std::string temp;
  // The temporary file lies in the same folder, so the rename below stays on one file system and
  // replaces "user.txt" in one step.
  const int fd = CreateUniqueFile(paths.folder, ".user.txt.", &temp);
  if (fd < 0) return UserFileResult::kFailed;
  bool ok = true;
  // Partial writes continue from `done`; a write returning 0 or -1 ends the loop as a failure.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (ok) fs::rename(temp, paths.userFile, ec);
  // On any failure the temporary file is removed and "user.txt" keeps its earlier content.
  if (!ok || ec) {
    fs::remove(temp, ec);
    return UserFileResult::kFailed;
  }
  return UserFileResult::kWritten;
}

}  // namespace quendra
