// The shell stand-ins: command texts to argument vectors, the classes file,
// and starting a process whose words reach it unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/shell/classesroot.h"
#include "platform/shell/commandline.h"
#include "platform/shell/processlauncher.h"
#include "tools/testsupport/testsupport.h"

namespace shell {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

// The file holds a blank, ';', '$(...)' and both quote signs, so any splitting, re-quoting or
// expansion of it would change the expected words.
TEST(CommandArguments, FileTakesThePlaceholderWhole) {
  const std::string file = "/p/a b;$(x)'\".doc";
  struct Case {
    std::string command;
    Words words;
  };
  // The cases show that %i and %c drop out without making a word, that "" keeps an empty word,
  // that single quotes keep blanks while a run of blanks splits once, that "%%" becomes '%', and
  // that an empty command gives no words at all, not even the file.
  const Case cases[] = {
      {"\"/usr/bin/viewer\" \"%1\"", {"/usr/bin/viewer", file}},
      {"viewer %s", {"viewer", file}},
      {"viewer --file=%f --new", {"viewer", "--file=" + file, "--new"}},
      {"viewer %U %i %c", {"viewer", file}},
      {"viewer \"\" %F", {"viewer", "", file}},
      {"'/opt/my app/run'   -x", {"/opt/my app/run", "-x", file}},
      {"run 100%% %1", {"run", "100%", file}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandArguments(c.command, file), c.words) << c.command;
}

// Names that a shell would read as code, and plain names (UTF-8 letters
// included).
TEST(CommandArguments, ShellSyntaxInNames) {
  // clang-format off
  const std::pair<std::string, bool> names[] = {
      {"quartet/quartet.txt", false}, {"a-b_c.d+e,f@g%h=i/x.txt", false},
      {"\xC3\xA9t\xC3\xA9/\xCE\xA9.txt", false}, {"y;$(touch PWNED).sh1", true},
      {"a b.txt", true}, {"a`b`.txt", true}, {"a'b.txt", true}, {"a\nb.txt", true},
      {"*.txt", true}, {"a|b.txt", true}, {"a&b.txt", true}, {"~x.txt", true},
  };
  // clang-format on
  for (const auto& [name, syntax] : names) EXPECT_EQ(HasShellSyntax(name), syntax) << name;
}

TEST(ClassesRoot, FileKeysAreFoundWithoutRegardToCase) {
  testsupport::TempDir dir;
  const fs::path path = dir.path() / "classes";
  // The comment line and the blank line are skipped, the command value keeps its own '=', and the
  // padded last line lists a key with an empty value.
  std::ofstream(path) << "# the patch runtime\n"
                         "\n"
                         ".pat = Max Collectives\n"
                         "Max Collectives\\shell\\open\\command = \"/opt/rt\" \"%1\" x=y\n"
                         "  .empty  \n";
  const FileClassesRoot root(path.string());
  // The type-name key exists only through the keys below it, a truncated name does not match a
  // longer key, and a path beyond the deepest listed key does not exist.
  const std::pair<std::string, bool> keys[] = {
      {".pat", true},
      {".PAT", true},
      {"max collectives\\shell", true},
      {"Max Collectives", true},
      {"Max Coll", false},
      {".empty", true},
      {".mxb", false},
      {"Max Collectives\\shell\\open\\command\\more", false},
  };
  for (const auto& [key, exists] : keys) EXPECT_EQ(root.KeyExists(key), exists) << key;
  EXPECT_EQ(root.DefaultValue(".pat"), "Max Collectives");
  EXPECT_EQ(root.DefaultValue("MAX COLLECTIVES\\SHELL\\OPEN\\COMMAND"), "\"/opt/rt\" \"%1\" x=y");
  EXPECT_EQ(root.DefaultValue(".empty"), "");
  // A key that exists only through the keys below it has no default value.
  EXPECT_EQ(root.DefaultValue("Max Collectives\\shell"), std::nullopt);
  // A file that is not there gives an empty table.
  EXPECT_FALSE(FileClassesRoot((dir.path() / "none").string()).KeyExists(".pat"));

  // Keys below a key are found past siblings that sort between them.
  MemoryClassesRoot siblings;
  siblings.Set(".pat\\shell.bak", "old");
  siblings.Set(".pat\\shell-2", "");
  siblings.Set(".pat\\shell\\open\\command", "\"/opt/rt\" \"%1\"");
  siblings.Set(".mxb\\shell.bak", "old");
  const std::pair<std::string, bool> below[] = {
      {".pat\\shell", true}, {".PAT\\Shell\\open", true}, {".pat", true}, {".mxb\\shell", false},
      {".mxb", true},        {".pat\\she", false},
  };
  for (const auto& [key, exists] : below) EXPECT_EQ(siblings.KeyExists(key), exists) << key;

  // With XDG_CONFIG_HOME set to an absolute path, DefaultPath builds on it.
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(FileClassesRoot::DefaultPath(), "/cfg/quendra/classes");
}

TEST(SpawnLauncher, WordsReachTheProgramUnchanged) {
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "argv.txt";
  const fs::path program = dir.path() / "record";
  // The script writes each argument on its own line to a temporary file and then moves it to out,
  // so out appears only once it is complete, which the wait below relies on.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                            "mv \"$0.tmp\" \""
                         << out.string() << "\"\n";
  // owner_all makes the script executable, so Start runs it directly through its #! line.
  fs::permissions(program, fs::perms::owner_all);

  // Each word after the program holds something a shell would read as syntax; each should still
  // come back as one unchanged line.
  const Words words = {program.string(), "a b", "c;d", "$(touch x)", "'q'", "\"", "*"};
  SpawnLauncher launcher;
  std::string error;
  ASSERT_TRUE(launcher.Start(words, &error)) << error;
  // Start does not wait, so the test polls for the output file for up to 60 seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  Words seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, Words(words.begin() + 1, words.end()));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));

  // A program that cannot be found fails at spawning and sets the error text, while an empty
  // vector is refused before any spawn.
  EXPECT_FALSE(launcher.Start({(dir.path() / "missing").string()}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(launcher.Start({}, &error));
}

// A watcher hears how each program ended: its exit code, or 128 plus the
// signal that ended it.
TEST(SpawnLauncher, WatcherHearsTheExitCode) {
  // The last case's shell sends SIGTERM to itself, so the watcher hears 128 + 15.
  const std::pair<Words, int> cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
  };
  for (const auto& [words, code] : cases) {
    SCOPED_TRACE(words.back());
    // The watcher runs on the launcher's thread, so heard is guarded by the mutex, and wait_for's
    // predicate also covers a notify that came before the wait began.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> heard;
    SpawnLauncher launcher;
    std::string error;
    ASSERT_TRUE(launcher.StartWatched(words, &error, [&](int exitCode) {
      std::lock_guard<std::mutex> hold(mutex);
      heard = exitCode;
      changed.notify_all();
    })) << error;
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return heard.has_value(); }));
    EXPECT_EQ(code, *heard);
  }
}

}  // namespace

}  // namespace shell
