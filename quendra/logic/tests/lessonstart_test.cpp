/*
 * Checks how a lesson is started. DecideStartPrompt picks a prompt from whether the material
 * exists, a mode string, login and local mode, and each prompt has its caption and text.
 * MaterialPathsOf places role material in a folder named after the file's base name and refuses
 * unusable names. UserFileText builds the three-line user file, and WriteUserFile writes it into
 * that folder, reporting why it refuses. Tests that touch the disk work under a fresh temporary
 * folder that is removed before and after.
 */
#include "quendra/logic/lessonstart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quendra {

namespace {
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

// In this table, with the material missing and mode "on", a logged-in user is asked to download, a
// logged-out remote user is told it is disconnected and a logged-out local user gets nothing. Mode
// "off" prompts only the logged-out local user, and an unknown mode prompts nothing. With the
// material present, only a logged-in remote user in mode "on" is asked again.
TEST(LessonStartTest, PromptByFileModeLoginAndPlace) {
  struct Case {
    bool exists;
    const char* mode;
    bool loggedIn;
    bool local;
    StartPrompt prompt;
  } cases[] = {
      {false, "on", true, false, StartPrompt::AskDownload}, {false, "on", false, false, StartPrompt::Disconnected},
      {false, "on", false, true, StartPrompt::None},        {false, "on", true, true, StartPrompt::AskDownload},
      {false, "off", false, true, StartPrompt::LocalGroup}, {false, "off", true, false, StartPrompt::None},
      {false, "maybe", true, true, StartPrompt::None},      {true, "on", true, false, StartPrompt::AskDownloadAgain},
      {true, "on", true, true, StartPrompt::None},          {true, "on", false, false, StartPrompt::None},
      {true, "off", true, false, StartPrompt::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecideStartPrompt(c.exists, c.mode, c.loggedIn, c.local), c.prompt)
        << c.exists << c.mode << c.loggedIn << c.local;
  EXPECT_EQ(StartPromptCaption(StartPrompt::Disconnected), "About Quendra");
  EXPECT_EQ(StartPromptCaption(StartPrompt::AskDownload), "Question");
  EXPECT_EQ(StartPromptText(StartPrompt::AskDownloadAgain), "Do you want to dowload lesson from server?");
}

// The folder takes the file name without its last extension, so "a.b.pat" lies in "a.b" and
// "noext" keeps its whole name. Names with a parent step in either separator, absolute names,
// empty or dot-only names and names whose base is empty or "..", as "...pat", give an empty role
// path.
TEST(LessonStartTest, MaterialLiesInTheFolderOfItsBaseName) {
  struct Case {
    const char* file;
    const char* roleFile;  // empty: refused
  } cases[] = {
      {"quartet.pat", "/x/Patch/quartet/quartet.pat"},
      {"a.b.pat", "/x/Patch/a.b/a.b.pat"},
      {"noext", "/x/Patch/noext/noext"},
      {"../evil.pat", ""},
      {"..\\evil.pat", ""},
      {"..", ""},
      {"", ""},
      {"...", ""},
      {"...pat", ""},
      {".pat", ""},
      {"/abs.pat", ""},
  };
  for (const auto& c : cases) {
    const RoleMaterialPaths p = MaterialPathsOf("/x/Patch", c.file);
    EXPECT_EQ(p.roleFile, c.roleFile) << c.file;
  }
  EXPECT_EQ(MaterialPathsOf("/x/Patch", "quartet.pat").userFile, "/x/Patch/quartet/user.txt");
}

TEST(LessonStartTest, UserFileIsWrittenAnewWithThreeLines) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "lessonstart_userfile";
  // Cleared first so files left by a run that stopped midway can't change the results.
  std::filesystem::remove_all(dir);
  const RoleMaterialPaths p = MaterialPathsOf(dir.string(), "quartet.pat");
  // The first write creates the missing folder. The shorter second write must replace all 500
  // bytes, and the exact comparison below shows it, since any leftover would trail the three
  // lines.
  ASSERT_EQ(WriteUserFile(p, std::string(500, 'x')), UserFileResult::kWritten);
  ASSERT_EQ(WriteUserFile(p, UserFileText("anna", "Violin", "Quartet", "bob")), UserFileResult::kWritten);
  EXPECT_EQ(ReadAll(p.userFile), "name anna\nrole Violin\ngroup Quartet:bob\n");
  // Here the material folder would lie under the regular file written above, which is reported as
  // not plain.
  EXPECT_EQ(WriteUserFile(MaterialPathsOf((dir / "quartet" / "user.txt").string(), "q.pat"), "x"),
            UserFileResult::kFolderNotPlain);
  std::filesystem::remove_all(dir);
}

// Values that a peer chose never add lines: each line break becomes a blank.
TEST(LessonStartTest, LineBreaksInTheValuesAddNoLines) {
  // The second row shows that a "\r\n" pair turns into a single blank, while "\r", "\v", "\f" and
  // the byte 0x85 each turn into one blank.
  struct Case {
    const char *user, *role, *lesson, *owner;
    const char* text;
  } cases[] = {
      {"anna", "Violin", "Quartet\nname mallory\nrole Conductor", "bob",
       "name anna\nrole Violin\ngroup Quartet name mallory role Conductor:bob\n"},
      {"anna", "Violin", "Quartet\r\nrole Conductor", "bob",
       "name anna\nrole Violin\ngroup Quartet role Conductor:bob\n"},
      {"anna", "Violin\rname mallory", "Quartet", "bob\vx\fy",
       "name anna\nrole Violin name mallory\ngroup Quartet:bob x y\n"},
      {"anna\x85role Conductor", "Violin", "Quartet", "bob",
       "name anna role Conductor\nrole Violin\ngroup Quartet:bob\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserFileText(c.user, c.role, c.lesson, c.owner), c.text) << c.lesson;
}

// A material folder that is a link is refused, wherever it points; a link
// named "user.txt" is replaced, and what it pointed at stays as it was.
TEST(LessonStartTest, UserFileIsNeverWrittenThroughALink) {
  namespace fs = std::filesystem;
  const auto dir = fs::path(testing::TempDir()) / "lessonstart_links";
  fs::remove_all(dir);
  fs::create_directories(dir / "Patch" / "real");
  fs::create_directories(dir / "elsewhere");
  // One link leads out of the material root and one leads to a real folder inside it. Both are
  // refused, and so is the plain file below, named where a folder is expected.
  fs::create_directory_symlink(dir / "elsewhere", dir / "Patch" / "away");
  fs::create_directory_symlink(dir / "Patch" / "real", dir / "Patch" / "near");
  std::ofstream(dir / "Patch" / "file") << "a file\n";
  std::ofstream(dir / "elsewhere" / "target.txt") << "kept\n";
  fs::create_directories(dir / "Patch" / "linked");
  fs::create_symlink(dir / "elsewhere" / "target.txt", dir / "Patch" / "linked" / "user.txt");
  struct Case {
    const char* file;
    UserFileResult result;
  } cases[] = {
      {"away.pat", UserFileResult::kFolderNotPlain},
      {"near.pat", UserFileResult::kFolderNotPlain},
      {"file.pat", UserFileResult::kFolderNotPlain},
      {"linked.pat", UserFileResult::kWritten},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteUserFile(MaterialPathsOf((dir / "Patch").string(), c.file), "name anna\n"), c.result) << c.file;
  EXPECT_EQ(ReadAll(dir / "elsewhere" / "target.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "user.txt"));
  EXPECT_FALSE(fs::exists(dir / "Patch" / "real" / "user.txt"));
  // symlink_status looks at the entry itself, so this shows the link was replaced by a regular
  // file rather than written through.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Patch" / "linked" / "user.txt")));
  EXPECT_EQ(ReadAll(dir / "Patch" / "linked" / "user.txt"), "name anna\n");
  fs::remove_all(dir);
}

}  // namespace quendra
