// maxhost: runs a patch in the patching runtime.
//
//   maxhost [options] [PATCH [WORD...]]
//
// Loads the patch (its objects' externals are <class>.so files found in the
// folders given with --externals, then those in $MAXRT_EXTERNALS, then the
// "externals" folder beside this program, then the patch's own folder),
// with the words standing for #1, #2... in its lines. Every outlet output,
// console post and error, cursor change and changed-patch mark is printed
// as a line "<ms> <event>". Without a script the program runs in real time
// until it gets SIGINT or SIGTERM; with one it runs the script's lines and
// ends after the last (or on "quit"). SIGINT, SIGTERM and SIGHUP end it at
// any time (see SignalWatch).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/maxrt/host/script.h"
#include "platform/maxrt/include/maxrt_runtime.h"

namespace {

const char kUsage[] =
    "usage: maxhost [options] [PATCH [WORD...]]\n"
    "  -e, --externals DIR  folder of externals (<class>.so); may be repeated\n"
    "  -s, --script FILE    run the script lines of FILE ('-' for standard input)\n"
    "  -m, --manual         manual clock: time moves only by the script's 'wait'\n"
    "      --stay           keep running in real time after the script\n"
    "  -q, --quiet          print no events\n"
    "      --origin         first print \"origin MS\": time 0 of the events on the\n"
    "                       machine's monotonic clock (to compare processes)\n"
    "  -h, --help           this text\n";

struct Options {
  std::vector<std::string> externals;
  std::string script;
  bool manual = false;
  bool stay = false;
  bool quiet = false;
  bool origin = false;
  std::string patch;
  std::vector<std::string> words;
};

int Fail(const std::string& text) {
  std::fprintf(stderr, "maxhost: %s\n", text.c_str());
  return 1;
}

// Parses the command line; -1 to go on, else the exit code.
int ParseArgs(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "-e" || a == "--externals") {
      std::string v;
      if (!value(&v)) return Fail("--externals needs a folder"), 2;
      o->externals.push_back(v);
    } else if (a == "-s" || a == "--script") {
      if (!value(&o->script)) return Fail("--script needs a file"), 2;
    } else if (a == "-m" || a == "--manual") {
      o->manual = true;
    } else if (a == "--stay") {
      o->stay = true;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else if (a == "--origin") {
      o->origin = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--") {
      ++i;
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      break;
    }
  }
  if (i < argc) o->patch = argv[i++];
  for (; i < argc; ++i) o->words.push_back(argv[i]);
  if (o->patch.empty() && o->script.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (o->manual && o->stay) return Fail("--stay runs in real time; drop --manual"), 2;
  return -1;
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p.parent_path();
}

// Ends the program on SIGINT, SIGTERM and SIGHUP at any time. A watcher
// thread takes the signals: the first asks the main thread to end (it then
// frees the patch as after a script). When the main thread has not taken
// the request within kGrace (it is held up in an external or a file), and
// at a second signal, the program ends at once, killed by the signal.
//
// One instance, never destroyed: the watcher may still run while the
// process exits.
class SignalWatch {
 public:
  static constexpr int kGraceSeconds = 5;

  // Blocks the signals in this thread, and so in every thread started
  // after it; call before any other thread starts.
  void Start() {
    sigemptyset(&mask_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&mask_, sig);
    pthread_sigmask(SIG_BLOCK, &mask_, nullptr);
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([this] { Watch(); }).detach();
  }
  // Readable once an end was asked for.
  int fd() const { return fd_; }
  bool Asked() const { return asked_.load(); }
  // The main thread ends on the request.
  void Taken() { taken_.store(true); }

 private:
  void Watch() {
    for (;;) {
      siginfo_t si;
      const int sig = ::sigwaitinfo(&mask_, &si);
      if (sig < 0) continue;
      if (asked_.exchange(true)) EndNow(sig);
      const uint64_t one = 1;
      if (::write(fd_, &one, sizeof one) < 0) EndNow(sig);
      const timespec grace{kGraceSeconds, 0};
      int again;
      do again = ::sigtimedwait(&mask_, &si, &grace);
      while (again < 0 && errno == EINTR);
      if (again > 0) EndNow(again);
      if (!taken_.load()) EndNow(sig);
    }
  }
  [[noreturn]] static void EndNow(int sig) {
    static const char kText[] = "maxhost: ended by a signal\n";
    if (::write(2, kText, sizeof kText - 1) < 0) {
      // nothing more to say
    }
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }

  sigset_t mask_;
  int fd_ = -1;
  std::atomic<bool> asked_{false};
  std::atomic<bool> taken_{false};
};

SignalWatch g_signals;

// Reads script lines from a descriptor as they come.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool eof() const { return eof_; }
  // Reads what is there (blocking once); false at the end of input.
  bool Fill() {
    char buf[4096];
    ssize_t n;
    do n = ::read(fd_, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      eof_ = true;
      if (!pending_.empty()) {
        lines_.push_back(pending_);
        pending_.clear();
      }
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      lines_.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
    return true;
  }
  bool Next(std::string* line) {
    if (lines_.empty()) return false;
    *line = lines_.front();
    lines_.pop_front();
    return true;
  }
  // The next line, waiting for input when none is buffered; false at the
  // end of input or once an end is asked for.
  bool Wait(std::string* line) {
    for (;;) {
      if (Next(line)) return true;
      if (eof_ || g_signals.Asked()) return false;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {g_signals.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents & POLLIN) return false;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) Fill();
    }
  }

 private:
  int fd_;
  bool eof_ = false;
  std::string pending_;
  std::deque<std::string> lines_;
};

// Opens the script. A named pipe is opened without waiting for a writer
// (its lines are waited for like those of standard input).
int OpenScript(const std::string& name) {
  if (name == "-") return 0;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (int rc = ParseArgs(argc, argv, &opt); rc >= 0) return rc;

  g_signals.Start();  // before the runtime starts its threads
  ::signal(SIGPIPE, SIG_IGN);

  maxrt::Reset(opt.manual ? maxrt::ClockMode::Manual : maxrt::ClockMode::RealTime);
  maxrt::SetRecording(false);
  if (opt.origin) {
    std::printf("origin %.3f\n", maxrt::Origin());
    std::fflush(stdout);
  }
  if (!opt.quiet) {
    maxrt::SetEventListener([](const maxrt::Event& e) {
      std::string line = maxhost::FormatEvent(e) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    });
  }
  for (const auto& d : opt.externals) maxrt::AddSearchPath(d);
  if (const char* env = std::getenv("MAXRT_EXTERNALS")) {
    std::string s = env;
    size_t start = 0;
    while (start <= s.size()) {
      size_t colon = s.find(':', start);
      if (colon == std::string::npos) colon = s.size();
      if (colon > start) maxrt::AddSearchPath(s.substr(start, colon - start));
      start = colon + 1;
    }
  }
  if (auto f = ProgramFolder(); !f.empty()) maxrt::AddSearchPath(f / "externals");

  t_patcher* patcher = maxrt::NewPatcher();
  if (!opt.patch.empty()) {
    std::filesystem::path pp(opt.patch);
    maxrt::AddSearchPath(pp.has_parent_path() ? pp.parent_path() : std::filesystem::path("."));
    std::string err;
    if (!maxrt::LoadPatchFile(patcher, pp, opt.words, &err)) {
      maxrt::Shutdown();
      return Fail(err);
    }
  }

  maxhost::Script script(patcher, [](const std::string& s) {
    std::string line = s + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  int script_fd = -1;
  if (!opt.script.empty()) {
    script_fd = OpenScript(opt.script);
    if (script_fd < 0) {
      const int e = errno;
      maxrt::Shutdown();
      return Fail("cannot read " + opt.script + ": " + std::strerror(e));
    }
  }

  int rc = 0;
  long lineno = 0;
  bool stop = false;
  LineReader reader(script_fd);
  // A drag reads its mouse lines from the script, waiting for them.
  script.SetLineSource([&](std::string* line) {
    if (!reader.Wait(line)) return false;
    ++lineno;
    return true;
  });
  script.SetStopCheck([] { return g_signals.Asked(); });
  auto run_line = [&](const std::string& line) {
    ++lineno;
    std::string err;
    if (!script.Run(line, &err)) {
      // The line that failed is the last one taken (a drag takes its own).
      std::fprintf(stderr, "maxhost: %s:%ld: %s\n", opt.script == "-" ? "stdin" : opt.script.c_str(), lineno,
                   err.c_str());
      rc = 1;
      stop = true;
    }
    if (script.QuitRequested() || g_signals.Asked()) stop = true;
  };

  if (opt.manual) {
    maxrt::RunDeferred();
    std::string line;
    while (script_fd >= 0 && !stop && reader.Wait(&line)) run_line(line);
    if (!g_signals.Asked()) maxrt::RunDeferred();
  } else {
    const int wake = maxrt::WakeFd();
    while (!stop && !g_signals.Asked()) {
      maxrt::RunDeferred();
      if (script_fd >= 0 && reader.eof() && !opt.stay) break;
      pollfd fds[3];
      int n = 0;
      fds[n++] = {wake, POLLIN, 0};
      fds[n++] = {g_signals.fd(), POLLIN, 0};
      const bool reading = script_fd >= 0 && !reader.eof();
      if (reading) fds[n++] = {script_fd, POLLIN, 0};
      if (::poll(fds, static_cast<nfds_t>(n), -1) < 0 && errno != EINTR) break;
      if (reading && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        reader.Fill();
        std::string line;
        while (!stop && reader.Next(&line)) run_line(line);
      }
    }
  }
  if (g_signals.Asked()) g_signals.Taken();

  maxrt::Shutdown();
  if (script_fd > 0) ::close(script_fd);
  std::fflush(stdout);
  return rc;
}
