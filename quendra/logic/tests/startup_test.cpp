// Start-up pieces: the command line, the lesson folder, the working folders
// and the application log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "quendra/logic/applogline.h"
#include "quendra/logic/commandline.h"
#include "quendra/logic/lessonfolders.h"
#include "quendra/services/logrecord.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

// Runs in a temporary working folder and goes back afterwards.
class InTempFolder : public ::testing::Test {
 protected:
  // The old folder is read before the change so TearDown can return to it. The working folder is
  // process-wide, so every relative path in these tests lands inside dir.
  void SetUp() override {
    old = fs::current_path();
    fs::current_path(dir.path());
  }
  // Runs before the members are destroyed, so dir is no longer the working folder when it goes.
  void TearDown() override { fs::current_path(old); }
  testsupport::TempDir dir;
  fs::path old;
};

// The arguments follow the program name. In the last case, text4 is the fourth argument ("a") and
// text6 the sixth ("c"); the seventh is not read. With no arguments localMode stays false and
// modeWord is "on".
TEST(CommandLineParse, ModesAndArguments) {
  struct Case {
    std::vector<const char*> args;
    bool local;
    std::string mode, user, folder, t4, t6;
  } cases[] = {
      {{}, false, "on", "", "", "", ""},
      {{"off"}, true, "off", "", "", "", ""},
      {{"on", ""}, true, "on", "", "", "", ""},
      {{"on", "", "/lessons"}, true, "on", "", "/lessons", "", ""},
      {{"off", "anna", "/lessons", "a", "b", "c", "ignored"}, true, "off", "anna", "/lessons", "a", "c"},
  };
  for (const Case& c : cases) {
    // argv[0] is the program name, as main would receive it. The const_cast only fits Parse's
    // char** parameter; the literals are read, not written.
    std::vector<char*> argv{const_cast<char*>("quendra")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // argc counts argv[0], so {"off"} gives argc 2.
    CommandLine line = CommandLine::Parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.local, line.localMode) << c.args.size();
    EXPECT_EQ(c.mode, line.modeWord);
    EXPECT_EQ(c.user, line.userName);
    EXPECT_EQ(c.folder, line.lessonFolder);
    EXPECT_EQ(c.t4, line.text4);
    EXPECT_EQ(c.t6, line.text6);
  }
}

// The result is absolute and ends in exactly one '/'. Repeated slashes, "." and ".." are removed,
// a folder that does not exist is still accepted, and empty stays empty.
TEST_F(InTempFolder, LessonFolderBecomesAbsoluteAndNormal) {
  fs::create_directories("Lessons/my lesson");
  const std::string here = fs::current_path().string();
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"", ""},
      {"Lessons/my lesson", here + "/Lessons/my lesson/"},
      {"Lessons/my lesson/", here + "/Lessons/my lesson/"},
      {"Lessons//my lesson///", here + "/Lessons/my lesson/"},
      {"./Lessons/../Lessons/my lesson", here + "/Lessons/my lesson/"},
      {here + "/Lessons", here + "/Lessons/"},
      {"missing/folder", here + "/missing/folder/"},
      {"/", "/"},
  };
  // The root "/" keeps its single slash rather than gaining a second.
  for (const Case& c : cases) EXPECT_EQ(c.expected, NormaliseLessonFolder(c.given)) << c.given;
}

// CreateLessonFolders reports what it made. It always makes the four working folders in the
// working folder, but makes the install folder only when its parent already exists.
TEST_F(InTempFolder, WorkingFoldersAreCreatedOnceAndOnlyTheLastLevel) {
  const std::string install = (dir.path() / "Programs/Orvanta/").string();
  auto created = CreateLessonFolders(install);
  EXPECT_EQ((std::vector<std::string>{"Lesson", "Patch", "Archive", "Log"}), created);  // no parent "Programs"
  for (const char* f : {"Lesson", "Patch", "Archive", "Log"}) EXPECT_TRUE(fs::is_directory(f)) << f;
  // "Programs" is missing, so not even "Programs/Orvanta" is made; only a last level is ever
  // created.
  EXPECT_FALSE(fs::exists(install));

  fs::create_directory(dir.path() / "Programs");
  created = CreateLessonFolders(install);
  // The four working folders are left from the first call, so only the install folder is new.
  EXPECT_EQ(std::vector<std::string>{install}, created);
  // A call with everything in place reports nothing, so callers can run it at each start.
  EXPECT_TRUE(CreateLessonFolders(install).empty());  // all there: nothing to do
}

// A plain file named "Log" is neither replaced nor reported; the other three folders are still
// made.
TEST_F(InTempFolder, LogAsAFileIsLeftAlone) {
  std::ofstream("Log") << "not a folder";
  // An empty install path adds no install folder to the list.
  auto created = CreateLessonFolders("");
  EXPECT_EQ((std::vector<std::string>{"Lesson", "Patch", "Archive"}), created);
  EXPECT_TRUE(fs::is_regular_file("Log"));
}

TEST(AppLogLine, ElevenFieldsReadBackByTheLogReader) {
  struct Case {
    std::string user, role, text;
    std::string expectUser, expectRole, expectMessage;
  } cases[] = {
      {"anna", " - ", " started", "anna", " - ", "QD started"},
      {"Disconnected:_anna", " - ", " started", "Disconnected:_anna", " - ", "QD started"},
      {"anna", "", " Local Mode:  Lesson/duet.xml RoleRelease", "anna", "",
       "QD Local Mode:  Lesson/duet.xml RoleRelease"},
      {"an|na", "Vio|la", " a|b", "an/na", "Vio/la", "QD a/b"},
      {"anna\nbob", "Viola\r\n", " two\nlines", "anna bob", "Viola  ", "QD two lines"},
      {"J\xf6rg", "Fl\xf6te", " \xe8", "J\xf6rg", "Fl\xf6te", "QD \xe8"},
  };
  // Each field must keep the layout. '|' becomes '/', and '\n' and '\r' each become a space
  // ("Viola\r\n" gives "Viola" with two spaces). Bytes above 0x7F pass unchanged, and the text
  // gets "QD" in front.
  for (const Case& c : cases) {
    const std::string line = FormatAppLogLine(c.user, kAppGroupName, c.role, c.text, "05/03/2008-09:07:02");
    // Eleven fields mean exactly ten separators; a '|' left inside a value would add an eleventh.
    EXPECT_EQ(10, std::count(line.begin(), line.end(), '|')) << line;
    EXPECT_EQ(std::string::npos, line.find('\n'));
    // The line is read back by the log reader, so the fields must land in the reader's positions,
    // not only count right.
    LogRecord r = LogRecord::Parse(ToWxString(line));
    EXPECT_EQ("APP ", ToStdString(r.GetField(LogRecord::Layer)));
    EXPECT_EQ("05/03/2008-09:07:02", ToStdString(r.GetField(LogRecord::DateTime)));
    EXPECT_EQ(" - ", ToStdString(r.GetField(LogRecord::IPPort)));
    EXPECT_EQ(" - ", ToStdString(r.GetField(LogRecord::UserID)));
    EXPECT_EQ(c.expectUser, ToStdString(r.GetField(LogRecord::Username)));
    EXPECT_EQ("QD_Group", ToStdString(r.GetField(LogRecord::Group)));
    EXPECT_EQ(c.expectRole, ToStdString(r.GetField(LogRecord::Role)));
    EXPECT_EQ("QD_Tool", ToStdString(r.GetField(LogRecord::Tool)));
    EXPECT_EQ(" - ", ToStdString(r.GetField(LogRecord::CMD)));
    EXPECT_EQ(" - ", ToStdString(r.GetField(LogRecord::ACMD)));
    EXPECT_EQ(c.expectMessage, ToStdString(r.GetField(LogRecord::Message)));
  }
  // The whole line for the plain case, in field order: layer, date-time, IP/port, user ID, user,
  // group, role, tool, CMD, ACMD and message.
  EXPECT_EQ("APP |05/03/2008-09:07:02| - | - |anna|QD_Group| - |QD_Tool| - | - |QD started",
            FormatAppLogLine("anna", "QD_Group", " - ", " started", "05/03/2008-09:07:02"));
}

}  // namespace

}  // namespace quendra
