/*
 * Tests fileLogger against real temporary folders: the stem built from a creation time, the level
 * threshold of Logger and fileLogger, how SetDirectory trims, creates and refuses paths, and what
 * reaches disk. Most write tests build the logger in an inner scope and read the file only after
 * that scope ends, because a background writer writes the lines and only the destructor waits for
 * it. RecordingLogger tests the base class's threshold rule without any file writing.
 */
#include "cscw/log/filelogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace fs = std::filesystem;

namespace {

// Only the six fields that MakeStem reads are set and the rest stay zero; nothing normalises them,
// so the values go straight into the stem.
std::tm Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// A file that does not exist opens as a failed stream, so the result is an empty vector rather
// than an error; getline drops each '\n'.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- File name

TEST(LoggerFileName, StemFromCreationTime) {
  struct Case {
    std::tm time;
    std::string stem;
  };
  // Each month is stored zero-based and each year as an offset from 1900, so 2008-10-05 goes in as
  // tm_mon 9 and tm_year 108 and must still come out as 05102008.
  const std::vector<Case> cases = {
      {Local(2008, 10, 5, 9, 4, 7), "05102008_090407"},
      {Local(2008, 3, 5, 9, 7, 2), "05032008_090702"},
      {Local(1999, 12, 31, 23, 59, 59), "31121999_235959"},
      {Local(2024, 1, 1, 0, 0, 0), "01012024_000000"},
      {Local(2010, 11, 12, 10, 10, 10), "12112010_101010"},
      {Local(999, 2, 9, 1, 2, 3), "09020999_010203"},  // the year always has four digits
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(fileLogger::MakeStem(c.time), c.stem);
    fileLogger logger(c.time);
    // Before SetDirectory the folder is the default ".", so the name starts with "./".
    EXPECT_EQ(logger.GetFileName(), "./" + c.stem + ".log");
    ASSERT_TRUE(logger.SetDirectory(dir.str()));
    EXPECT_EQ(logger.GetFileName(), dir.str() + "/" + c.stem + ".log");
  }
}

TEST(LoggerFileName, DefaultUsesTheLocalTimeOfCreation) {
  // Builds the expected stem the way the default constructor does, from localtime_r of
  // time(nullptr).
  auto stemNow = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fileLogger::MakeStem(local);
  };
  std::string before, after, name;
  // Retry when the clock crosses a second during construction.
  for (int attempt = 0; attempt < 5; ++attempt) {
    before = stemNow();
    fileLogger logger;
    name = logger.GetFileName();
    after = stemNow();
    // Equal stems before and after mean the construction fell inside one second, so the logger's
    // stem must be that one.
    if (before == after) break;
  }
  // Five crossings in a row fail here instead of comparing against the wrong second.
  ASSERT_EQ(before, after);
  EXPECT_EQ(name, "./" + before + ".log");
}

// ---- Level threshold

// Records what reaches Write, to check the level rule of the sink itself.
class RecordingLogger : public Logger {
 public:
  bool SetDirectory(const std::string&) override { return true; }
  std::string GetDirectory() override { return "."; }
  std::string GetFileName() override { return ""; }
  void Write(const std::string& text) override { written.push_back(text); }
  int GetLevel() override { return level; }
  void SetLevel(int l) override { level = l; }
  int level = 6;
  std::vector<std::string> written;
};

void WriteEveryLevel(Logger& logger) {
  logger.WriteLevel0("0");
  logger.WriteLevel1("1");
  logger.WriteLevel2("2");
  logger.WriteLevel3("3");
  logger.WriteLevel4("4");
  logger.WriteLevel6("6");
}

// Each threshold lists the levels that pass, those not below it; threshold 5 keeps only "6"
// because there is no WriteLevel5.
const std::vector<std::pair<int, std::vector<std::string>>> kThresholdCases = {
    {0, {"0", "1", "2", "3", "4", "6"}},
    {1, {"1", "2", "3", "4", "6"}},
    {2, {"2", "3", "4", "6"}},
    {3, {"3", "4", "6"}},
    {4, {"4", "6"}},
    {5, {"6"}},
    {6, {"6"}},
};

TEST(LoggerLevel, ThresholdTable) {
  for (const auto& [threshold, expected] : kThresholdCases) {
    SCOPED_TRACE("threshold " + std::to_string(threshold));
    RecordingLogger logger;
    logger.SetLevel(threshold);
    WriteEveryLevel(logger);
    logger.Write("plain");  // Write ignores the threshold
    auto all = expected;
    all.push_back("plain");
    EXPECT_EQ(logger.written, all);
  }
}

TEST(LoggerLevel, FileLoggerWritesByThreshold) {
  testsupport::TempDir dir;
  int second = 0;
  for (const auto& [threshold, expected] : kThresholdCases) {
    SCOPED_TRACE("threshold " + std::to_string(threshold));
    std::string file;
    {
      // second++ gives each case its own creation second and so its own file, from 12:00:00 for
      // threshold 0 to 12:00:06 for threshold 6; a shared stem would append every case to one
      // file.
      fileLogger logger(Local(2020, 6, 1, 12, 0, second++));
      ASSERT_TRUE(logger.SetDirectory(dir.str()));
      logger.SetLevel(threshold);
      EXPECT_EQ(logger.GetLevel(), threshold);
      WriteEveryLevel(logger);
      file = logger.GetFileName();
    }
    // Read after the inner scope ends, because the destructor is what waits for the writer.
    EXPECT_EQ(ReadLines(file), expected);
  }
}

TEST(LoggerLevel, DefaultAndOutOfRange) {
  fileLogger logger(Local(2020, 6, 1, 12, 0, 0));
  EXPECT_EQ(logger.GetLevel(), 6);
  struct Case {
    int set, expected;
  };
  // The cases run in order and each depends on the one before: 7 and -1 are out of range and leave
  // 1, 100 leaves 0, and 6 and 5 are stored as given.
  const std::vector<Case> cases = {{1, 1}, {7, 1}, {-1, 1}, {0, 0}, {100, 0}, {6, 6}, {5, 5}};
  for (const auto& c : cases) {
    logger.SetLevel(c.set);
    EXPECT_EQ(logger.GetLevel(), c.expected) << "after SetLevel(" << c.set << ")";
  }
}

// ---- Folder

class LoggerDirectory : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // A fixed creation time keeps the stem independent of the clock; gtest builds a fresh fixture,
  // folder and logger, for each test.
  fileLogger logger{Local(2020, 6, 1, 12, 0, 0)};
};

TEST_F(LoggerDirectory, TrailingSeparatorsAreDropped) {
  const std::string d = dir.str();
  // Mixed runs such as "/\\/" are stripped one character at a time until a non-separator is
  // reached, so all five paths give d.
  const std::vector<std::string> paths = {d, d + "/", d + "///", d + "\\", d + "/\\/"};
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(logger.SetDirectory(p));
    EXPECT_EQ(logger.GetDirectory(), d);
  }
}

TEST_F(LoggerDirectory, MissingFolderIsCreated) {
  const std::string sub = dir.str() + "/Log";
  testing::internal::CaptureStdout();
  // The trailing '/' is dropped before the note is printed, so the message and the stored folder
  // both name sub without it.
  EXPECT_TRUE(logger.SetDirectory(sub + "/"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The directory '" + sub + "' doesn't exist.\nCreating the directory '" + sub + "'...\n");
  EXPECT_TRUE(fs::is_directory(sub));
  EXPECT_EQ(logger.GetDirectory(), sub);
}

TEST_F(LoggerDirectory, RefusedPathsKeepTheFolder) {
  ASSERT_TRUE(logger.SetDirectory(dir.str()));
  const std::string file = dir.str() + "/plain.txt";
  std::ofstream(file) << "x";
  struct Case {
    std::string path, output;
  };
  // Every refused path must leave the folder set by the ASSERT above; the empty and separator-only
  // paths are refused before any filesystem check, so they print nothing.
  const std::vector<Case> cases = {
      {file, "The path you chosen already exist but it isn't a directory!\n"},
      // Only one level is created: a folder whose parent is missing fails.
      {dir.str() + "/no/such", "The directory '" + dir.str() + "/no/such' doesn't exist.\nCreating the directory '" +
                                   dir.str() + "/no/such'...\n"},
      {"", ""},
      {"///", ""},
      {"\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path '" + c.path + "'");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(logger.SetDirectory(c.path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(logger.GetDirectory(), dir.str());
  }
  // The failed one-level create must not have made the missing parent either.
  EXPECT_FALSE(fs::exists(dir.str() + "/no"));
}

// ---- Writing

TEST(LoggerWrite, OneLinePerWriteInOrder) {
  testsupport::TempDir dir;
  std::string file;
  {
    fileLogger logger(Local(2021, 2, 3, 4, 5, 6));
    ASSERT_TRUE(logger.SetDirectory(dir.str()));
    file = logger.GetFileName();
    logger.Write("first line");
    logger.Write("");  // adds no line
    logger.Write("APP |05/03/2008-09:07:02| - |x");
    // Bytes that are not valid UTF-8 come back unchanged, because the writer passes text to fwrite
    // with no conversion.
    logger.Write("\xB7 latin-1 \xE9");
  }
  EXPECT_EQ(ReadLines(file),
            (std::vector<std::string>{"first line", "APP |05/03/2008-09:07:02| - |x", "\xB7 latin-1 \xE9"}));
}

TEST(LoggerWrite, NoFileWithoutALine) {
  testsupport::TempDir dir;
  std::string file;
  {
    fileLogger logger(Local(2021, 2, 3, 4, 5, 6));
    ASSERT_TRUE(logger.SetDirectory(dir.str()));
    file = logger.GetFileName();
    logger.Write("");
    // At the default threshold 6 WriteLevel0 is dropped, and the writer skips the empty text
    // before any fopen, so no file is created.
    logger.WriteLevel0("dropped");
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(LoggerWrite, DestructionWritesEveryQueuedLine) {
  testsupport::TempDir dir;
  // A large count makes it likely that lines are still queued at destruction, so Finish must drain
  // them in order.
  constexpr int kLines = 20000;
  std::string file;
  {
    fileLogger logger(Local(2021, 2, 3, 4, 5, 6));
    ASSERT_TRUE(logger.SetDirectory(dir.str()));
    file = logger.GetFileName();
    for (int i = 0; i < kLines; ++i) logger.Write("line " + std::to_string(i));
  }
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], "line " + std::to_string(i));
}

TEST(LoggerWrite, LinesFromSeveralThreadsAllPresent) {
  testsupport::TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::string file;
  {
    fileLogger logger(Local(2021, 2, 3, 4, 5, 6));
    ASSERT_TRUE(logger.SetDirectory(dir.str()));
    file = logger.GetFileName();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kLines; ++i) {
          const std::string text = "t" + std::to_string(t) + " " + std::to_string(i);
          // Odd i go through Write and even i through WriteLevel6, which also writes at the
          // default threshold 6, so every line is expected.
          if (i % 2)
            logger.Write(text);
          else
            logger.WriteLevel6(text);
        }
      });
    for (auto& th : threads) th.join();
  }
  // Every line once, and each thread's lines in the order it wrote them.
  std::map<int, int> next;
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
    // Lines from different threads may interleave in any way; only each thread's own order is
    // checked, through its per-thread counter.
    ASSERT_EQ(i, next[t]++) << line;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST(LoggerWrite, LoggersOfTheSameSecondShareTheFile) {
  testsupport::TempDir dir;
  const std::tm created = Local(2022, 7, 8, 9, 10, 11);
  // Identical creation times give identical stems and paths, and the writer opens in append mode,
  // so the second logger adds to the first one's file.
  auto a = std::make_unique<fileLogger>(created);
  auto b = std::make_unique<fileLogger>(created);
  ASSERT_TRUE(a->SetDirectory(dir.str()));
  ASSERT_TRUE(b->SetDirectory(dir.str()));
  ASSERT_EQ(a->GetFileName(), b->GetFileName());
  a->Write("from a");
  // Destroying a writes "from a" before b queues its line, which fixes the expected order.
  a.reset();
  b->Write("from b");
  const std::string file = b->GetFileName();
  b.reset();
  EXPECT_EQ(ReadLines(file), (std::vector<std::string>{"from a", "from b"}));
}

TEST(LoggerWrite, FolderChangeAffectsLaterLinesOnly) {
  testsupport::TempDir one, two;
  std::string first, second;
  {
    fileLogger logger(Local(2022, 7, 8, 9, 10, 11));
    ASSERT_TRUE(logger.SetDirectory(one.str()));
    first = logger.GetFileName();
    logger.Write("a");
    // Each record carries the folder read at its Write, so "a" stays in the first folder after the
    // change.
    ASSERT_TRUE(logger.SetDirectory(two.str()));
    second = logger.GetFileName();
    logger.Write("b");
  }
  EXPECT_EQ(ReadLines(first), std::vector<std::string>{"a"});
  EXPECT_EQ(ReadLines(second), std::vector<std::string>{"b"});
}

// A line that cannot be written is lost, and only that line: the writer goes
// on, nothing lands under another name, and the next folder gets its lines.
TEST(LoggerWrite, UnwritableFileLosesLinesQuietly) {
  testsupport::TempDir dir, next;
  std::string file, later;
  {
    fileLogger logger(Local(2022, 7, 8, 9, 10, 11));
    ASSERT_TRUE(logger.SetDirectory(dir.str()));
    file = logger.GetFileName();
    // fopen fails on a path that is a folder, so the writer drops "lost" and goes on to the next
    // record.
    fs::create_directory(file);  // the log file's name is taken by a folder
    logger.Write("lost");
    ASSERT_TRUE(logger.SetDirectory(next.str()));
    later = logger.GetFileName();
    logger.Write("kept");
  }
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(fs::is_empty(file));
  // The only entry is the blocking folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadLines(later), std::vector<std::string>{"kept"});
}

TEST(LoggerWrite, WriterThreadEndsWithTheLogger) {
  // A first logger lets a sanitizer start its own helper thread beforehand.
  { fileLogger warmUp(Local(2022, 7, 8, 9, 10, 11)); }
  const int before = testsupport::ThreadCount();
  {
    fileLogger logger(Local(2022, 7, 8, 9, 10, 11));
    // The constructor has started the writer, which adds exactly one thread.
    EXPECT_EQ(testsupport::ThreadCount(), before + 1);
  }
  // A joined thread can still be counted in /proc for a moment after the
  // join returns; one that was never joined stays counted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 5 ms and gives up after 60 s, so a leaked thread shows up as a failed check rather
  // than a hang.
  while (testsupport::ThreadCount() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(testsupport::ThreadCount(), before);
}

}  // namespace

}  // namespace cscw
