// The run command's checks that come before anything is set up or built:
// a display that does not answer, and a second session on the folders of
// one that runs.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace {

struct ShellRun {
  int status = -1;
  std::string output;  // standard output and error
};

ShellRun RunShell(const std::string& command) {
  ShellRun run;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A display that names no server is told at once, before set-up and build
// (which would print their own lines).
TEST(RunCommand, DisplayThatDoesNotAnswerIsToldFirst) {
  const std::string script = (testsupport::SourceDir() / "scripts" / "run-quendra.sh").string();
  // A display number far from those of the tests' private servers.
  const ShellRun run = RunShell("env -u WAYLAND_DISPLAY DISPLAY=:29999 bash " + Quoted(script));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("the display :29999 does not answer"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("run-quendra: first build"), std::string::npos) << run.output;
}

// A session refuses to start in the folder of a session that runs: it
// would share its client's folders and rebuild the server folder it serves.
TEST(RunCommand, SecondSessionOnTheSameFoldersIsRefused) {
  testsupport::TempDir dir;
  const std::filesystem::path folder = dir.path() / "session";
  std::filesystem::create_directories(folder);
  const int held = open((folder / ".running").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);  // the running session's lock
  const std::string script = (testsupport::SourceDir() / "scripts" / "quendra-session.sh").string();
  const ShellRun run = RunShell("bash " + Quoted(script) + " --build " + Quoted(testsupport::BinaryDir().string()) +
                                " --program /bin/true --folder " + Quoted(folder.string()));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("a session already runs in " + folder.string()), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "school")) << "the running session's server folder was touched";
  close(held);
}

}  // namespace

}  // namespace quendra
