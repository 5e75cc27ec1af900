#pragma once
// PatchHost: one maxhost process on a host of the several-hosts kit
// (tools/hostkit.sh), running a velto patch in real time and driven through
// its script input. It owns the process (killed when still running at the
// end) and keeps every line it printed. maxhost runs with --origin, so each
// event's time can be turned into the machine's monotonic clock, which the
// kit's hosts share: firing times of different hosts compare directly.
// Used by the hosts test and the firing-spread benchmark.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cscw/testsupport/hubtest.h"

namespace patchhosts {

// The machine's monotonic clock in ms (the clock maxhost's origin is on).
inline double MonotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One event line of maxhost: "<ms> <event>".
struct EventLine {
  double ms = 0;
  std::string event;
};

inline std::optional<EventLine> ParseEventLine(const std::string& line) {
  const size_t blank = line.find(' ');
  if (blank == std::string::npos || blank == 0) return std::nullopt;
  char* end = nullptr;
  const double ms = std::strtod(line.c_str(), &end);
  if (end != line.c_str() + blank) return std::nullopt;
  return EventLine{ms, line.substr(blank + 1)};
}

class PatchHost {
 public:
  // Starts maxhost on host `host` of `kit` with the patch and its words.
  PatchHost(const std::string& kit, int host, const std::string& maxhost, const std::string& externals,
            const std::string& patch, const std::vector<std::string>& words)
      : name_(kit + "-h" + std::to_string(host)) {
    std::vector<std::string> argv = {"ip", "netns",   "exec", name_, maxhost, "--origin",
                                     "-e", externals, "-s",   "-",   patch};
    argv.insert(argv.end(), words.begin(), words.end());
    child_ = std::make_unique<hubtest::Child>(argv);
  }

  const std::string& name() const { return name_; }
  hubtest::Child& child() { return *child_; }

  // Waits for the origin line; false when maxhost did not start.
  bool Started(int timeoutMs) {
    std::string line;
    if (!child_->WaitLine([](const std::string& l) { return l.rfind("origin ", 0) == 0; }, timeoutMs, &line))
      return false;
    origin_ = std::strtod(line.c_str() + 7, nullptr);
    return true;
  }

  // One script line ("send 0 1 ALL hello x", "quit").
  void Send(const std::string& line) { child_->Send(line); }

  // The number of event lines that are exactly `event`.
  size_t Count(const std::string& event) const {
    return child_->CountLines([&](const std::string& l) {
      auto e = ParseEventLine(l);
      return e && e->event == event;
    });
  }

  // Waits for the `nth` (from 1) event line that is exactly `event`; gives
  // its time on the machine's monotonic clock.
  std::optional<double> Wait(const std::string& event, int timeoutMs, size_t nth = 1) {
    size_t seen = 0;
    std::string line;
    auto match = [&](const std::string& l) {
      auto e = ParseEventLine(l);
      return e && e->event == event && ++seen == nth;
    };
    if (!child_->WaitLine(match, timeoutMs, &line)) return std::nullopt;
    return origin_ + ParseEventLine(line)->ms;
  }

  // Ends maxhost through its script; true when it ended with status 0.
  bool Quit() {
    Send("quit");
    child_->CloseInput();
    const int status = child_->Wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string name_;
  std::unique_ptr<hubtest::Child> child_;
  double origin_ = 0;
};

}  // namespace patchhosts
