#include "quendra/logic/lessonstart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quendra {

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
  std::filesystem::remove_all(dir);
  const RoleMaterialPaths p = MaterialPathsOf(dir.string(), "quartet.pat");
  ASSERT_TRUE(WriteUserFile(p, std::string(500, 'x')));
  ASSERT_TRUE(WriteUserFile(p, UserFileText("anna", "Violin", "Quartet", "bob")));
  std::ifstream in(p.userFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "name anna\nrole Violin\ngroup Quartet:bob\n");
  EXPECT_FALSE(WriteUserFile(MaterialPathsOf((dir / "quartet" / "user.txt").string(), "q.pat"), "x"));
  std::filesystem::remove_all(dir);
}

}  // namespace quendra
