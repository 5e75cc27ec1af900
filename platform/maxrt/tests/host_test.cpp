// The host program, run as the runtime would be: a patch, words, a script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "platform/maxrt/host/script.h"
#include "platform/maxrt/tests/fixture.h"
#include "tools/testsupport/testsupport.h"

// Passed to posix_spawn so that the host runs with the test's own environment.
extern char** environ;

namespace maxrt_test {
namespace {

using ::testing::HasSubstr;

// What one finished host run left behind; status stays -1 until the host is reaped, then holds the
// exit code or 128 plus the signal that ended it.
struct Result {
  int status = -1;
  std::string out, err;
};

// A maxhost process with pipes on its standard input, output and error.
struct Spawned {
  // Stays -1 if posix_spawn does not fill it.
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // this side's ends
};

// Builds argv with MAXHOST_PATH as its first entry, then starts the host with three pipes. The
// pipes are made O_CLOEXEC so that the original descriptors vanish at exec. Only the copies that
// adddup2 places on 0, 1 and 2 in the child stay open there.
Spawned SpawnHost(const std::vector<std::string>& args) {
  std::vector<std::string> all = {MAXHOST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must stay alive until posix_spawn has run.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Index 0 of each pair is the read end and index 1 the write end; the child reads in[0] and
  // writes out[1] and err[1].
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the child before exec, so only the child's descriptors 0, 1 and 2 are
  // replaced.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  Spawned spawned;
  // argv[0] is a full path; posix_spawn, unlike posix_spawnp, does no PATH lookup.
  EXPECT_EQ(posix_spawn(&spawned.pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // With the child's ends closed above, the test sees end of file on out and err only when the
  // host closes them. The host sees end of input once the test closes in.
  spawned.in = in[1];
  spawned.out = out[0];
  spawned.err = err[0];
  // A host that ends early must not kill the test's writes.
  ::signal(SIGPIPE, SIG_IGN);
  return spawned;
}

// Runs maxhost with the arguments, feeding it the input on stdin.
Result RunHost(const std::vector<std::string>& args, const std::string& input) {
  // Drives stdin, stdout and stderr from one poll loop, so a host that fills an output pipe while
  // the test is still writing cannot stall the test. The loop ends when both outputs reach end of
  // file.
  const Spawned host = SpawnHost(args);
  const pid_t pid = host.pid;
  Result r;
  // Bytes of input already accepted by the pipe.
  size_t written = 0;
  bool in_open = true;
  // Entries 0 and 1 are read ends and entry 2 is the write end of the host's stdin; revents is
  // refilled by each poll.
  pollfd fds[3] = {{host.out, POLLIN, 0}, {host.err, POLLIN, 0}, {host.in, POLLOUT, 0}};
  // Counts stdout and stderr that have not yet reached end of file.
  int open_outputs = 2;
  bool hung = false;
  while (open_outputs > 0) {
    // Closing stdin once all input is sent gives the host end of file; with empty input this
    // happens before the first poll.
    if (in_open && written == input.size()) {
      ::close(host.in);
      in_open = false;
    }
    // poll skips an entry with a negative descriptor, so a closed stdin is no longer watched.
    fds[2].fd = in_open ? host.in : -1;
    // A timeout (0) and a poll error (-1) both count as a hang.
    if (::poll(fds, 3, 60000) <= 0) {  // a hang shows as a failure below
      hung = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is watched too, because a closed writer can be reported by POLLHUP alone; the read
      // then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of file or a read error both retire that output for good.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
    // POLLERR or POLLHUP means the host closed its stdin. The write then fails, with EPIPE since
    // SIGPIPE is ignored, and the rest of the input is dropped.
    if (in_open && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(host.in, input.data() + written, input.size() - written);
      // A short write only advances written. For example, 10000 bytes of which 4096 are taken
      // leave 5904 bytes for the next round.
      if (n <= 0)
        written = input.size();
      else
        written += static_cast<size_t>(n);
    }
  }
  // Only reached with stdin still open after a hang.
  if (in_open) ::close(host.in);
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  // The host is killed before waitpid, so a hung host cannot block the test forever.
  if (hung) {
    ADD_FAILURE() << "maxhost gave no output for 60 s";
    ::kill(pid, SIGKILL);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // For example, a host ended by SIGTERM (15) gives 143, the value the signal cases expect.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// maxhost running with its standard input kept open: the test writes
// script lines, waits for what it prints and sends it signals.
class LiveHost {
 public:
  // Keeps the three pipe ends and returns at once; the host runs until Wait or the destructor.
  explicit LiveHost(const std::vector<std::string>& args) {
    const Spawned host = SpawnHost(args);
    pid_ = host.pid;
    in_ = host.in;
    fds_[0] = host.out;
    fds_[1] = host.err;
  }
  // A status of -1 means Wait never reaped the host, so only then is it killed and reaped here.
  ~LiveHost() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, fds_[0], fds_[1]})
      if (fd >= 0) ::close(fd);
  }
  // The whole text must go out in one write; a short write fails the test.
  void Write(const std::string& text) {
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Signal(int sig) { EXPECT_EQ(::kill(pid_, sig), 0); }
  // Reads its output until it holds text; false after 60 s or at its end.
  bool WaitForOutput(const std::string& text) {
    // Searches stdout only; stderr is collected along the way but never matched.
    while (out_.find(text) == std::string::npos)
      if (!ReadSome()) return false;
    return true;
  }
  // Waits for its end (60 s at most, then it is killed): the exit code, or
  // 128 + the signal that ended it.
  int Wait() {
    // Reads until both outputs are closed or 60 s pass with no output.
    while (ReadSome()) {
    }
    // An output still open means the loop ended on a timeout rather than at the host's end.
    if (fds_[0] >= 0 || fds_[1] >= 0) {
      ADD_FAILURE() << "maxhost still runs";
      ::kill(pid_, SIGKILL);
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    // Recording the status also tells the destructor that the process is already reaped.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One read of either output; false when both are closed or nothing came
  // for 60 s.
  bool ReadSome() {
    // Closed outputs carry -1 and are skipped by poll.
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    // A timeout or an error ends the reading, as at the host's end.
    if (::poll(p, 2, 60000) <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP alone also leads to the read that finds end of file.
      if (fds_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds_[i], buf, sizeof buf);
      if (n <= 0) {
        ::close(fds_[i]);
        fds_[i] = -1;
      } else {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      }
    }
    // Returns true even when this round only found end of file; the next call then sees both
    // outputs closed.
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  // Index 0 is stdout and index 1 is stderr; each becomes -1 once closed.
  int fds_[2] = {-1, -1};
  int status_ = -1;
  std::string out_, err_;
};

// Gives each test its own temporary directory, removed with the fixture.
class MaxrtHost : public ::testing::Test {
 protected:
  // Every call writes the same lesson.pat and replaces the earlier text; the returned path is what
  // the host is given.
  std::string WritePatch(const std::string& text) {
    const auto file = dir_.path() / "lesson.pat";
    std::ofstream(file) << text;
    return file.string();
  }
  testsupport::TempDir dir_;
};

// On the manual clock each event line starts with the clock time. The delay of 10 fires at 10 once
// wait 25 moves the clock to 25. The three objects, two from the patch and one from the script's
// #P line, are freed at 25 when the script ends.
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
  // The word after the patch fills #1; the save shows it with its blanks escaped.
  Result r = RunHost({"--manual", "--externals", MAXRT_TEST_EXTERNALS, "--script", "-", patch, "User Name: ann"},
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
  // The short options stand for the long ones above; here the wait of 10 ends before the delay of
  // 20 fires.
  Result r = RunHost({"-q", "-e", MAXRT_TEST_EXTERNALS, "-s", "-", patch}, "send 0 0 delay 20 4\nwait 10\nsave -\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "#P newobj 0 0 9 9 maxrttest;\n");  // events off, answers still shown
  // On the real clock the time of the fired event varies, so only the rest of the line is matched.
  r = RunHost({"-e", MAXRT_TEST_EXTERNALS, "-s", "-", patch}, "send 0 0 delay 20 4\nwait 1000\n");
  EXPECT_THAT(r.out, HasSubstr(" out 0 0 fired tag 4 "));
}

TEST_F(MaxrtHost, BadPatchOrScriptLineEndsWithItsLineNumber) {
  const std::string patch = WritePatch("#P newobj 0 0 9 9 maxrttest;\n#P newobj 0 0 9 9;\n");
  Result r = RunHost({"-m", "-e", MAXRT_TEST_EXTERNALS, patch}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("lesson.pat:2: newobj takes"));

  // This overwrites lesson.pat, which the run above has already read.
  const std::string good = WritePatch("#P newobj 0 0 9 9 maxrttest;\n");
  r = RunHost({"-m", "-e", MAXRT_TEST_EXTERNALS, "-s", "-", good}, "send 0 0 bang\nfly away\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("stdin:2: unknown command \"fly\""));
  // The output of the good first line is still printed before the error.
  EXPECT_THAT(r.out, HasSubstr("0 out 0 0 bang\n"));
}

TEST_F(MaxrtHost, APatchThatIsNoRegularFileIsRefusedAtOnce) {
  const auto pipe = dir_.path() / "pipe.pat";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The FIFO and the temporary directory itself are two kinds of file that are not regular.
  for (const std::string& patch : {pipe.string(), dir_.str()}) {
    Result r = RunHost({"-m", "-e", MAXRT_TEST_EXTERNALS, patch}, "");
    EXPECT_EQ(r.status, 1) << patch;
    EXPECT_THAT(r.err, HasSubstr("cannot read " + patch + ": not a regular file"));
  }
}

TEST_F(MaxrtHost, AClickTakesTheScriptsMouseLinesUpToTheRelease) {
  const std::string patch = WritePatch("#P user maxrttest 40 50 30 20 box;\n");
  // The same drag is run on the manual clock and with --stay.
  for (const char* clock : {"--manual", "--stay"}) {
    SCOPED_TRACE(clock);
    LiveHost host({clock, "-e", MAXRT_TEST_EXTERNALS, "-s", "-", patch});
    // The drag waits for its lines as they come.
    host.Write("click box 45 60\ndrag 47 58\n");
    // Waiting here shows that the drag handled its first line before the release was even written.
    ASSERT_TRUE(host.WaitForOutput(" out 0 1 drag 47 58 1\n")) << host.out();
    // The comment line inside the drag is skipped and does not end it.
    host.Write("# the button is still held\nrelease 50 55\nsend box 0 bang\nquit\n");
    EXPECT_EQ(host.Wait(), 0) << host.err();
    const std::string out = host.out();
    // Comparing the positions of the three lines checks their order: click, then release, then
    // bang.
    const size_t click = out.find(" out 0 1 click 45 60 0\n"), release = out.find(" out 0 1 drag 50 55 0\n"),
                 bang = out.find(" out 0 0 bang\n");
    EXPECT_NE(click, std::string::npos) << out;
    EXPECT_NE(release, std::string::npos) << out;
    EXPECT_NE(bang, std::string::npos) << out;
    EXPECT_LT(click, release);
    EXPECT_LT(release, bang);
  }
  // A line other than a mouse line ends the drag there and fails with its number.
  Result r = RunHost({"-m", "-e", MAXRT_TEST_EXTERNALS, "-s", "-", patch},
                     "click box 45 60\ndrag 47 58\nsend box 0 bang\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("stdin:3: a drag takes"));
  // The send line ends the drag, so it is released at its last position, 47 58, with 0.
  EXPECT_THAT(r.out, HasSubstr("0 out 0 1 drag 47 58 0\n"));
}

// SIGTERM and SIGINT end maxhost whatever it does: waiting for script
// lines, for a drag's next mouse line or for a pipe's writer, the patch is
// freed as after a script; held up in an external, it ends at once (killed
// by the signal) once the main thread has not taken the request within
// its grace time.
TEST_F(MaxrtHost, SignalsEndItWhileItWaitsOrIsHeldUp) {
  const std::string patch = WritePatch("#P user maxrttest 40 50 30 20 box;\n");
  const auto pipe = dir_.path() / "script.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Each case gives the host's arguments and input, the text that shows it reached the state under
  // test, the signal to send, and the expected status and freed post.
  const struct {
    const char* trace;
    std::vector<std::string> args;  // before the patch
    const char* input;
    const char* printed;  // then the signal
    int sig;
    int status;
    bool freed;  // the patch was freed
  } cases[] = {
      {"reading the script, manual clock", {"-m", "-s", "-"}, "send box 0 bang\n", " out 0 0 bang\n", SIGTERM, 0, true},
      {"reading the script, real time", {"-s", "-"}, "send box 0 bang\n", " out 0 0 bang\n", SIGINT, 0, true},
      {"running without a script", {}, "", " post maxrttest loaded\n", SIGTERM, 0, true},
      {"in a drag", {"-m", "-s", "-"}, "click box 45 60\n", " out 0 1 click 45 60 0\n", SIGINT, 0, true},
      {"a pipe without a writer", {"-m", "-s", pipe.string()}, "", " post maxrttest loaded\n", SIGTERM, 0, true},
      {"held up in an external",
       {"-m", "-s", "-"},
       "send box 0 hold 600000\n",
       " post holding\n",
       SIGTERM,
       128 + SIGTERM,
       false},
  };
  // Each case starts its own host; its arguments are the case's own, then -e with the externals
  // folder, then the patch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::vector<std::string> args = c.args;
    for (const char* a : {"-e", MAXRT_TEST_EXTERNALS}) args.push_back(a);
    args.push_back(patch);
    LiveHost host(args);
    host.Write(c.input);
    // The signal is only sent once the host has printed the case's text, so it arrives in the
    // intended state.
    ASSERT_TRUE(host.WaitForOutput(c.printed)) << host.out() << host.err();
    host.Signal(c.sig);
    EXPECT_EQ(host.Wait(), c.status) << host.err();
    EXPECT_EQ(host.out().find(" post maxrttest freed\n") != std::string::npos, c.freed) << host.out();
  }
}

// With no arguments, and with an unknown option, the host exits with 2.
TEST_F(MaxrtHost, CommandLineErrorsShowTheUsage) {
  Result r = RunHost({}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("usage: maxhost"));
  r = RunHost({"--bogus", "x.pat"}, "");
  EXPECT_EQ(r.status, 2);
}

// Runs script lines in process against one Script, in order, so state carries over from case to
// case. The object named by the #P line serves the later sends. The click with no line source ends
// its drag at once, so the drag and release after it fail. select is checked on the box at the
// end.
TEST(MaxrtScript, CommandsCheckTheirArguments) {
  maxrt::Reset(maxrt::ClockMode::Manual);
  maxrt::ClearSearchPaths();
  maxrt::AddSearchPath(MAXRT_TEST_EXTERNALS);
  t_patcher* p = maxrt::NewPatcher();
  std::vector<std::string> printed;
  // The printer only collects what the commands print; nothing here checks it.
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
      {"click named 5 6", true, ""},  // no line source: its drag ends at once
      {"drag 7 8", false, "no drag is tracked"},
      {"release 9 9", false, "no drag is tracked"},
      {"select named 1", true, ""},
      {"assist named sideways 0", false, "usage: assist"},
      {"png named ", false, "usage: png OBJ FILE"},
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

// A click's drag takes the mouse lines that follow it up to the release;
// any other line there ends the drag and fails.
TEST(MaxrtScript, AClickTakesItsDragLinesUpToTheRelease) {
  // Each case feeds the lines after a click through a line source. It records the drag events that
  // follow the click's own event, and how many lines were left unread.
  const struct {
    std::vector<std::string> lines;  // after the click
    bool ok;
    std::vector<std::string> events;  // after the click's own
    size_t left;                      // lines not taken by the click
  } cases[] = {
      {{"drag 7 8", "", "  # between", "drag 9 10", "release 11 12", "send named 0 bang"},
       true,
       {"drag 7 8 1", "drag 9 10 1", "drag 11 12 0"},
       1},
      {{"release 3 4"}, true, {"drag 3 4 0"}, 0},
      {{"drag 7 8"}, true, {"drag 7 8 1", "drag 7 8 0"}, 0},  // the script ends: released there
      {{}, true, {"drag 5 6 0"}, 0},
      {{"drag 7 8", "send named 0 bang", "release 1 1"}, false, {"drag 7 8 1", "drag 7 8 0"}, 1},
      {{"drag 7"}, false, {"drag 5 6 0"}, 0},
  };
  // A fresh runtime per case, so no drag or object leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    maxrt::Reset(maxrt::ClockMode::Manual);
    maxrt::ClearSearchPaths();
    maxrt::AddSearchPath(MAXRT_TEST_EXTERNALS);
    t_patcher* p = maxrt::NewPatcher();
    maxhost::Script s(p, [](const std::string&) {});
    std::deque<std::string> rest(c.lines.begin(), c.lines.end());
    // The source hands out one line per call and reports false once the deque is empty, which the
    // drag takes as the end of the script.
    s.SetLineSource([&rest](std::string* line) {
      if (rest.empty()) return false;
      *line = rest.front();
      rest.pop_front();
      return true;
    });
    std::string err;
    ASSERT_TRUE(s.Run("#P user maxrttest 1 2 30 20 named;", &err)) << err;
    maxrt::TakeEvents();
    EXPECT_EQ(s.Run("click named 5 6", &err), c.ok) << err;
    if (!c.ok) {
      EXPECT_THAT(err, HasSubstr("a drag takes \"drag H V\" and \"release H V\""));
    }
    std::vector<std::string> events;
    for (const auto& e : maxrt::TakeEvents()) events.push_back(e.ToLine());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "out 0 1 click 5 6 0");
    events.erase(events.begin());
    // Cuts each event down to the part from "drag" on, dropping its outlet prefix.
    for (auto& e : events) e = e.substr(e.find("drag"));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(rest.size(), c.left);
  }
  maxrt::Shutdown();
}

}  // namespace
}  // namespace maxrt_test
