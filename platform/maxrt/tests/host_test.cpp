// The host program, run as the runtime would be: a patch, words, a script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fixture.h"
#include "script.h"
#include "testsupport.h"

extern char** environ;

namespace maxrt_test {
namespace {

using ::testing::HasSubstr;

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs maxhost with the arguments, feeding it the input on stdin.
Result RunHost(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> all = {MAXHOST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = -1;
  Result r;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_EQ(rc, 0);
  ::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  bool in_open = true;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open_outputs = 2;
  bool hung = false;
  while (open_outputs > 0) {
    if (in_open && written == input.size()) {
      ::close(in[1]);
      in_open = false;
    }
    fds[2].fd = in_open ? in[1] : -1;
    if (::poll(fds, 3, 60000) <= 0) {  // a hang shows as a failure below
      hung = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
    if (in_open && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n <= 0) written = input.size();
      else written += static_cast<size_t>(n);
    }
  }
  if (in_open) ::close(in[1]);
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  if (hung) {
    ADD_FAILURE() << "maxhost gave no output for 60 s";
    ::kill(pid, SIGKILL);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

class MaxrtHost : public ::testing::Test {
 protected:
  std::string WritePatch(const std::string& text) {
    const auto file = dir_.path() / "lesson.pat";
    std::ofstream(file) << text;
    return file.string();
  }
  testsupport::TempDir dir_;
};

TEST_F(MaxrtHost, RunsAScriptOnTheManualClockAndPrintsTimedEvents) {
  const std::string patch = WritePatch(
      "#P newobj 10 20 80 20 maxrttest #1;\n"
      "#P user maxrttest 40 50 30 20 box1;\n");
  const std::string script =
      "# a comment\n"
      "send 0 1 int 7\n"
      "send box1 0 order\n"
      "send 0 0 delay 10 1\n"
      "send 0 0 nosuch 1\n"
      "wait 25\n"
      "assist 1 out 1\n"
      "#P newobj 0 0 5 5 maxrttest;\n"
      "save -\n";
  Result r = RunHost({"--manual", "--externals", MAXRT_TEST_EXTERNALS, "--script", "-", patch,
                      "User Name: ann"},
                     script);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0 post maxrttest loaded\n"
            "0 out 0 0 int 7 1\n"
            "0 out 1 1 int 1\n"
            "0 out 1 0 int 2\n"
            "0 out 1 0 float 2.5\n"
            "0 out 0 1 anything nosuch 1 0\n"
            "10 out 0 0 fired tag 1 10\n"
            "assist 1 out 1 events\n"
            "#P newobj 10 20 80 20 maxrttest User\\ Name:\\ ann;\n"
            "#P user maxrttest 40 50 30 20 box1;\n"
            "#P newobj 0 0 5 5 maxrttest;\n"
            "25 post maxrttest freed\n"
            "25 post maxrttest freed\n"
            "25 post maxrttest freed\n");
}

TEST_F(MaxrtHost, RealTimeScriptWaitsForDelayedCalls) {
  const std::string patch = WritePatch("#P newobj 0 0 9 9 maxrttest;\n");
  Result r = RunHost({"-q", "-e", MAXRT_TEST_EXTERNALS, "-s", "-", patch},
                     "send 0 0 delay 20 4\nwait 10\nsave -\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "#P newobj 0 0 9 9 maxrttest;\n");  // events off, answers still shown
  r = RunHost({"-e", MAXRT_TEST_EXTERNALS, "-s", "-", patch}, "send 0 0 delay 20 4\nwait 1000\n");
  EXPECT_THAT(r.out, HasSubstr(" out 0 0 fired tag 4 "));
}

TEST_F(MaxrtHost, BadPatchOrScriptLineEndsWithItsLineNumber) {
  const std::string patch = WritePatch("#P newobj 0 0 9 9 maxrttest;\n#P newobj 0 0 9 9;\n");
  Result r = RunHost({"-m", "-e", MAXRT_TEST_EXTERNALS, patch}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("lesson.pat:2: newobj takes"));

  const std::string good = WritePatch("#P newobj 0 0 9 9 maxrttest;\n");
  r = RunHost({"-m", "-e", MAXRT_TEST_EXTERNALS, "-s", "-", good}, "send 0 0 bang\nfly away\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("stdin:2: unknown command \"fly\""));
  EXPECT_THAT(r.out, HasSubstr("0 out 0 0 bang\n"));
}

TEST_F(MaxrtHost, APatchThatIsNoRegularFileIsRefusedAtOnce) {
  const auto pipe = dir_.path() / "pipe.pat";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& patch : {pipe.string(), dir_.str()}) {
    Result r = RunHost({"-m", "-e", MAXRT_TEST_EXTERNALS, patch}, "");
    EXPECT_EQ(r.status, 1) << patch;
    EXPECT_THAT(r.err, HasSubstr("cannot read " + patch + ": not a regular file"));
  }
}

TEST_F(MaxrtHost, CommandLineErrorsShowTheUsage) {
  Result r = RunHost({}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("usage: maxhost"));
  r = RunHost({"--bogus", "x.pat"}, "");
  EXPECT_EQ(r.status, 2);
}

TEST(MaxrtScript, CommandsCheckTheirArguments) {
  maxrt::Reset(maxrt::ClockMode::Manual);
  maxrt::ClearSearchPaths();
  maxrt::AddSearchPath(MAXRT_TEST_EXTERNALS);
  t_patcher* p = maxrt::NewPatcher();
  std::vector<std::string> printed;
  maxhost::Script s(p, [&](const std::string& line) { printed.push_back(line); });
  const struct {
    const char* line;
    bool ok;
    const char* error;
  } cases[] = {
      {"", true, ""},
      {"   # note", true, ""},
      {"#P user maxrttest 1 2 30 20 named;", true, ""},
      {"send named 1 int 3", true, ""},
      {"send 9 0 bang", false, "no object 9"},
      {"send nobody 0 bang", false, "no object is bound to \"nobody\""},
      {"wait", false, "usage: wait MS"},
      {"wait soon", false, "numbers expected"},
      {"window 0 5", false, "window sizes run from 1 to 10000"},
      {"window 100 80", true, ""},
      {"drag 1 1", false, "no drag is tracked"},
      {"click named 5 6", true, ""},
      {"drag 7 8", true, ""},
      {"release 9 9", true, ""},
      {"select named 1", true, ""},
      {"assist named sideways 0", false, "usage: assist"},
      {"png named " , false, "usage: png OBJ FILE"},
      {"quit", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string err;
    EXPECT_EQ(s.Run(c.line, &err), c.ok) << err;
    if (!c.ok) {
      EXPECT_THAT(err, HasSubstr(c.error));
    }
  }
  EXPECT_TRUE(s.QuitRequested());
  t_box* b = maxrt::AsBox(maxrt::FindBound(gensym("named")));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->b_state & BOX_SELECTED, 0);
  maxrt::Shutdown();
}

}  // namespace
}  // namespace maxrt_test
