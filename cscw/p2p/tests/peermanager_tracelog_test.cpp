// The trace log: its place, its records, and appends from several writers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "cscw/p2p/tracelog.h"
#include "cscw/testsupport/hubtest.h"

namespace cscw {

using namespace hubtest;

namespace {}  // namespace

TEST(PeerManagerTraceLog, Records) {
  // A sent record is the offset, "   >> ", the key, "   >> ", the text and CR LF.
  EXPECT_EQ("0   >> 10.0.0.2:1   >> hello\r\n", tracelog::SentRecord(0, "10.0.0.2:1", "hello"));
  // A received record is indented by 30 spaces and uses "<<" markers.
  EXPECT_EQ(std::string(30, ' ') + "1 <<   10.0.0.2:0 <<   hi\r\n", tracelog::ReceivedRecord(1, "10.0.0.2:0", "hi"));
  // A text with line breaks is written as it is, in text mode.
  EXPECT_EQ("2   >>    >> a\r\nb\r\n", tracelog::SentRecord(2, "", "a\nb"));

  // With TZ set to UTC and tzset called, the time text does not depend on the machine's time zone.
  testsupport::ScopedEnv tz("TZ", "UTC");
  tzset();
  // 2026-12-12 17:25:14 UTC was a Saturday; 2026-12-05 has a one-digit day.
  EXPECT_EQ("Sat Dec 12 17:25:14 2026", tracelog::TimeText(1797096314));
  // A one-digit day is padded with a space, not a zero.
  EXPECT_EQ("Sat Dec  5 08:03:09 2026", tracelog::TimeText(1796457789));
  // A connection record is CR LF, the offset, the tag, the time text, then two CR LF.
  EXPECT_EQ("\r\n0 STA Sat Dec 12 17:25:14 2026\r\n\r\n", tracelog::ConnectionRecord(0, " STA ", 1797096314));
  EXPECT_EQ("\r\n3 END Sat Dec 12 17:25:14 2026\r\n\r\n", tracelog::ConnectionRecord(3, " END ", 1797096314));
}

TEST(PeerManagerTraceLog, Folder) {
  testsupport::TempDir home;
  {
    testsupport::ScopedEnv profile("USERPROFILE", "/somewhere/profile");
    // With USERPROFILE set, the path goes under its Desktop folder without checking that the
    // folder exists.
    EXPECT_EQ(std::filesystem::path("/somewhere/profile/Desktop/p2p_trace_log.txt"), tracelog::FilePath());
  }
  testsupport::ScopedEnv profile("USERPROFILE", "");
  // ScopedEnv restores the variable afterwards, and unsetenv makes it absent for the rest of this
  // test.
  unsetenv("USERPROFILE");
  testsupport::ScopedEnv homeEnv("HOME", home.str());
  // Without USERPROFILE the folder comes from HOME; its Desktop subfolder is used only once it
  // exists.
  EXPECT_EQ(home.path(), tracelog::Folder());  // no Desktop folder
  std::filesystem::create_directory(home.path() / "Desktop");
  EXPECT_EQ(home.path() / "Desktop", tracelog::Folder());
}

TEST(PeerManagerTraceLog, OpenWhileAnyStackLives) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  auto first = std::make_unique<Stack>("one");
  auto second = std::make_unique<Stack>("two");
  EXPECT_TRUE(tracelog::IsOpen());
  first.reset();
  EXPECT_TRUE(tracelog::IsOpen());
  // The log stays open while any stack lives, so this write goes into the file.
  tracelog::Sent(0, "k", "still written");
  second.reset();
  EXPECT_FALSE(tracelog::IsOpen());
  tracelog::Sent(0, "k", "not written");
  // The file holds only that one record: creating the stacks wrote nothing, and the write after
  // the last stack was gone was dropped.
  EXPECT_EQ("0   >> k   >> still written\r\n", ReadFile(tracelog::FilePath()));
}

TEST(PeerManagerTraceLog, ConnectMessageDisconnect) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  Stack stack("writer");
  ASSERT_TRUE(stack.pm->Connect(true));
  stack.pm->Peers().AddOrRefresh("10.0.0.2:1", "far");
  // The peer cannot be reached, yet the sent record is still expected in the log.
  stack.pm->SendToPeer("far", "text one");  // unreachable here; the record is written anyway
  stack.pm->Disconnect();
  const std::string log = ReadFile(tracelog::FilePath());
  // The first CR LF ends the STA record and the last begins the END record, so this text shows the
  // sent record lying between them.
  const std::string sent = "\r\n0   >> 10.0.0.2:1   >> text one\r\n\r\n0 END ";
  // Position 0 means the STA record opens the file.
  EXPECT_EQ(0u, log.find("\r\n0 STA ")) << log;
  EXPECT_NE(std::string::npos, log.find(sent)) << log;
}

// Two processes append at once: every record stays whole.
TEST(PeerManagerTraceLog, AppendsOfTwoProcessesStayWhole) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  const int kRecords = 400;
  // Each record is 2000 to 2006 copies of one letter per writer, so two writers writing at once
  // would show up as mixed letters.
  auto text = [](int writer, int i) { return std::string(2000 + i % 7, static_cast<char>('a' + writer)); };
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      tracelog::Acquire();
      for (int i = 0; i < kRecords; ++i) tracelog::Sent(writer, "127.0.0.1:" + std::to_string(i % 10), text(writer, i));
      tracelog::Release();
      // _exit ends the child without running atexit handlers or static destructors inherited from
      // the test process.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Records repeat: text depends on i % 7 and the key on i % 10, so i and i + 70 give the same
  // record, which is why multisets are compared.
  std::multiset<std::string> expected;
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kRecords; ++i)
      expected.insert(tracelog::SentRecord(writer, "127.0.0.1:" + std::to_string(i % 10), text(writer, i)));
  std::multiset<std::string> found;
  const std::string log = ReadFile(tracelog::FilePath());
  size_t start = 0;
  // The texts contain no line breaks, so splitting at each CR LF yields whole records; interleaved
  // writes would leave pieces that match no expected record.
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    // Trailing bytes without a closing CR LF fail the test.
    ASSERT_NE(std::string::npos, end);
    found.insert(log.substr(start, end + 2 - start));
    start = end + 2;
  }
  EXPECT_EQ(expected, found);
}

}  // namespace cscw
