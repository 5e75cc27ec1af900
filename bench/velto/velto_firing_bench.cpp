// Firing spread of timed commands: three hosts of the several-hosts kit each
// run maxhost with the sample velto patch (roles A, B and none); the hosts
// take turns sending timed commands of 500 ms to every member, and for each
// command the bench takes the moments its three Commands outlets gave it,
// on the machine's monotonic clock that the kit's hosts share (maxhost
// --origin). The spread of one command is its latest moment minus its
// earliest. Beside it, in the same run, the clock spread: a probe stack
// (veltonode) on each host, on the same network, reports its synchronised
// clock's offset from the shared clock; the spread is the largest offset
// minus the smallest, read before, between and after the commands.
//
//   tools/netns-run build/bench/velto/bench_velto_firing [commands]   (100)
//
// It needs root in its namespace (it builds the kit with ip netns).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cscw/testsupport/hubtest.h"
#include "velto/testsupport/patchhosts.h"

namespace {

using patchhosts::PatchHost;

constexpr int kWaitMs = 60000;
constexpr double kGoalMs = 1.0;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

// A veltonode logged in on a kit host: reports its clock offset.
class Probe {
 public:
  Probe(const std::string& kit, int host, const std::string& user)
      : child_({"ip", "netns", "exec", kit + "-h" + std::to_string(host), VELTONODE_PATH}) {
    child_.WaitLine(hubtest::Exactly("READY"), kWaitMs);
    Ask("login " + user);
  }
  ~Probe() { child_.Send("quit"); }
  // The offset in µs, or nothing when the probe did not answer.
  std::optional<long> Offset() {
    const size_t before = child_.CountLines([](const std::string& l) { return l.rfind("CLOCK\t", 0) == 0; });
    Ask("clock");
    long value = 0;
    size_t seen = 0;
    for (const auto& l : child_.Lines())
      if (l.rfind("CLOCK\t", 0) == 0 && ++seen > before) value = std::strtol(l.c_str() + 6, nullptr, 10);
    if (seen <= before) return std::nullopt;
    return value;
  }

 private:
  void Ask(const std::string& line) {
    const std::string word = line.substr(0, line.find(' '));
    const size_t before = child_.CountLines(hubtest::Exactly("OK\t" + word));
    child_.Send(line);
    size_t seen = 0;
    child_.WaitLine([&](const std::string& l) { return l == "OK\t" + word && ++seen > before; }, kWaitMs);
  }
  hubtest::Child child_;
};

// The clock spread of the probes now, in ms.
std::optional<double> ClockSpread(std::vector<std::unique_ptr<Probe>>& probes) {
  std::vector<long> offsets;
  for (auto& p : probes) {
    auto o = p->Offset();
    if (!o) return std::nullopt;
    offsets.push_back(*o);
  }
  // Offsets are 32-bit wrapped: compare them against the first.
  std::vector<double> rel;
  for (long o : offsets)
    rel.push_back(static_cast<int32_t>(static_cast<uint32_t>(o) - static_cast<uint32_t>(offsets[0])) / 1000.0);
  return *std::max_element(rel.begin(), rel.end()) - *std::min_element(rel.begin(), rel.end());
}

}  // namespace

int main(int argc, char** argv) {
  const int commands = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const std::string hostkit = hubtest::HostkitPath();
  const std::string kit = "bvf" + std::to_string(getpid());
  if (hubtest::Shell(hostkit + " up " + kit + " 3") != 0) {
    std::fprintf(stderr, "bench_velto_firing: the kit could not be built (run it in tools/netns-run)\n");
    return 1;
  }
  int rc = 0;
  {
    const std::string patches = SAMPLE_PATCHES;
    std::vector<std::unique_ptr<PatchHost>> hosts;
    const char* users[] = {"anna", "ben", "carl"};
    const char* roles[] = {"A", "B", ""};
    for (int i = 0; i < 3; ++i) {
      const std::string role = roles[i];
      hosts.push_back(std::make_unique<PatchHost>(
          kit, i + 1, MAXHOST_PATH, VELTO_EXTERNALS,
          patches + (role.empty() ? "/velto_listener.pat" : "/velto_player.pat"),
          std::vector<std::string>{"G3", std::string("User Name: ") + users[i], "Role: " + role}));
      if (!hosts.back()->Started(kWaitMs) || !hosts.back()->Wait("out 0 2 int " + std::to_string(i + 1), kWaitMs)) {
        std::fprintf(stderr, "bench_velto_firing: host %d did not join\n", i + 1);
        rc = 1;
        break;
      }
    }
    for (size_t i = 0; rc == 0 && i < hosts.size(); ++i)
      if (!hosts[i]->Wait("out 0 2 int 3", kWaitMs)) rc = 1;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; rc == 0 && i < 3; ++i)
      probes.push_back(std::make_unique<Probe>(kit, i + 1, std::string("probe") + users[i]));

    std::vector<double> firing, clock;
    auto readClock = [&] {
      if (auto s = ClockSpread(probes)) clock.push_back(*s);
    };
    // The probes' clocks settle first (a new peer is measured at once, then
    // every period); the readings that count start after that.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::optional<double> s; rc == 0 && std::chrono::steady_clock::now() < settle;
         std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
      s = ClockSpread(probes);
      if (s && *s < 0.1) break;
    }
    if (rc == 0) readClock();
    for (int k = 0; rc == 0 && k < commands; ++k) {
      const std::string text = "c" + std::to_string(k);
      hosts[static_cast<size_t>(k % 3)]->Send("send 0 0 ALL 500 " + text);
      // The next command leaves while this one waits: the commands overlap
      // as a patch's cues would.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (k % 10 == 9) readClock();
    }
    for (int k = 0; rc == 0 && k < commands; ++k) {
      const std::string event = "out 0 0 c" + std::to_string(k);
      std::vector<double> at;
      for (auto& h : hosts) {
        auto t = h->Wait(event, kWaitMs);
        if (!t) {
          std::fprintf(stderr, "bench_velto_firing: %s never fired command %d\n", h->name().c_str(), k);
          rc = 1;
          break;
        }
        at.push_back(*t);
      }
      if (rc == 0) firing.push_back(*std::max_element(at.begin(), at.end()) - *std::min_element(at.begin(), at.end()));
    }
    if (rc == 0) readClock();

    if (rc == 0) {
      const double fMed = Percentile(firing, 0.5), f90 = Percentile(firing, 0.9), fMax = Percentile(firing, 1.0);
      const double cMed = Percentile(clock, 0.5), cMax = Percentile(clock, 1.0);
      std::printf("timed commands: %d of 500 ms to all, senders in turn, on 3 kit hosts\n", commands);
      std::printf("firing spread (ms):  median %.3f  90%% %.3f  max %.3f\n", fMed, f90, fMax);
      std::printf("clock spread (ms):   median %.3f  max %.3f  (%zu readings of 3 probe stacks)\n", cMed, cMax,
                  clock.size());
      std::printf("firing spread against clock spread (medians): %s\n",
                  cMed > 0 ? (std::to_string(fMed / cMed) + "x").c_str() : "clock spread 0");
      char line[256];
      std::snprintf(line, sizeof line,
                    "RESULT\tvelto: firing spread of timed commands, 3 hosts (90%%)\t%.3f ms\t%.3f ms clock\t%.2f\t"
                    "under %.0f ms\t%s\n",
                    f90, cMed, cMed > 0 ? f90 / cMed : 0.0, kGoalMs, f90 < kGoalMs ? "met" : "not met");
      std::fputs(line, stdout);
    }
    for (auto& h : hosts) h->Quit();
  }
  hubtest::Shell(hostkit + " down " + kit);
  return rc;
}
