#pragma once
// Starting the user's role: which question or message comes first, where
// the role's material and "user.txt" lie, and what "user.txt" says.
#include <string>

namespace quendra {

enum class StartPrompt {
  AskDownload,       // material missing: "You don't have this lesson. ..."
  Disconnected,      // missing and not logged in to the school server
  LocalGroup,        // missing in local mode with downloads off
  AskDownloadAgain,  // present: "Do you want to dowload lesson from server?"
  None
};
// `mode` is the mode word ("on" lets the client download).
StartPrompt DecideStartPrompt(bool fileExists, const std::string& mode, bool loggedIn, bool localMode);
// The text and caption for a prompt (empty for None).
std::string StartPromptText(StartPrompt prompt);
std::string StartPromptCaption(StartPrompt prompt);
// The prompts that are Yes/No questions.
bool StartPromptAsks(StartPrompt prompt);

// Where a role's material lies under the download folder: its own folder
// (the file name up to its last '.'), the role's file in it and "user.txt".
// All empty when the file name or its folder name is not a plain name
// (MaterialNameProblem tells why).
struct RoleMaterialPaths {
  std::string folder;
  std::string roleFile;
  std::string userFile;
};
RoleMaterialPaths MaterialPathsOf(const std::string& downloadFolder, const std::string& fileName);

// The three lines of "user.txt". A value holding a line break (a lesson's
// Description, a role or a user name that a peer chose) would add lines that
// the patch reads as its own: every line break becomes a blank.
std::string UserFileText(const std::string& userName, const std::string& roleName, const std::string& lessonText,
                         const std::string& owner);

enum class UserFileResult {
  kWritten,
  kFolderNotPlain,  // the material folder is a link or no folder: refused
  kFailed           // could not be written (a full disk, say)
};
// Makes the folder when missing (failure ignored) and writes the file anew,
// through a temporary file beside it that is renamed over it, so that a link
// named "user.txt" is replaced rather than followed. A material folder that
// is a symbolic link (or anything but a folder) is refused, as a download
// refuses it.
UserFileResult WriteUserFile(const RoleMaterialPaths& paths, const std::string& text);

extern const char* const kSelectRoleText;
extern const char* const kNoLocationText;
extern const char* const kDownloadErrorText;
extern const char* const kDownloadCancelledText;
extern const char* const kLessonStartingText;
extern const char* const kMaterialFolderNotPlainText;

}  // namespace quendra
