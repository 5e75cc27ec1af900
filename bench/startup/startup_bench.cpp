// Start-up of two clients, end to end.
//
//   tools/netns-run startup_bench [rounds]        (default 3)
//
// Each round makes a kit of three hosts: the school's web server (login
// page) on host 3, a quendra_e2e on hosts 1 and 2, each under its own X
// server. Both programs start at once; anna connects and logs in as soon as
// her window is up, ben as soon as anna's group exists (a second user joins
// a group that is there). Each then opens a lesson (anna the duet, ben the
// quartet) and takes a role in it. The figure is the time from starting
// both programs until both windows show both lessons with both choices:
// what two users wait before they can play together.
//
// Baseline, measured in the same run: the discovery cycle, the interval
// between two successive "sensing " pulses of one client, heard on host 3.
// The result is printed in seconds and in cycles (start-up / cycle).
//
// Refuses to run where a network that no test made is visible.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cscw/p2p/explorer.h"
#include "cscw/p2p/porttable.h"
#include "cscw/p2p/servicehost.h"
#include "quendra/e2e/kit/e2eclient.h"
#include "quendra/e2e/kit/kithosts.h"
#include "quendra/e2e/kit/reportlines.h"
#include "quendra/e2e/kit/schoolserver.h"
#include "tools/testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using quendra::e2e::E2eClient;
using quendra::e2e::Lines;
using namespace std::chrono_literals;

constexpr auto kLimit = 120s;  // any step longer than this is a hang

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Hears the clients' "sensing " pulses on the kit's broadcast address, on a
// host that runs no client, and keeps their times per sender.
class PulseListener {
 public:
  PulseListener(const quendra::e2e::KitHosts& kit, int host) {
    const uint16_t port = cscw::OffsetPort(cscw::P2PProfile::Client().transponderPort, 0);
    kit.InHost(host, [&] {
      fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(port);
      inet_pton(AF_INET, "198.18.0.255", &at.sin_addr);
      if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~PulseListener() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::vector<double> IntervalsMs() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<double> out;
    for (const auto& [sender, times] : pulses_)
      for (size_t i = 1; i < times.size(); ++i)
        out.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    return out;
  }

 private:
  void Read() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      uint8_t data[cscw::pulse::kSize + 1];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
      std::string nickname;
      if (n <= 0 || cscw::pulse::Parse(data, static_cast<size_t>(n), &nickname) != cscw::pulse::Kind::Sensing) continue;
      std::lock_guard<std::mutex> hold(mutex_);
      pulses_[from.sin_addr.s_addr].push_back(Clock::now());
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::map<uint32_t, std::vector<Clock::time_point>> pulses_;
};

struct Round {
  bool ok = false;
  std::string failure;
  double windows = 0;  // both control ready
  double total = 0;    // both show both lessons and choices
  std::vector<double> cycleMs;
};

bool Ok(const E2eClient::Answer& a, std::string* failure, const std::string& what) {
  if (!a.done && failure->empty()) *failure = what + ": " + a.failure;
  return a.done;
}

// One user's way: connect, log in, open a lesson, take a role, then wait
// for the other's. `before` runs before the connection (ben waits there for
// anna's group); `inGroup` is set once this window counts `members`.
bool Play(E2eClient& c, const quendra::e2e::SchoolServer& server, const std::string& password,
          const std::string& members, const std::string& lesson, const std::string& role, const Lines& final,
          const std::function<void()>& before, std::atomic<bool>& inGroup, std::string* failure) {
  auto field3 = [&](const Lines& l) { return quendra::e2e::StatusField(l, 3) == members; };
  if (!c.WaitReady()) return Ok({}, failure, c.Name() + " start");
  before();
  if (!Ok(c.Do("menu 2"), failure, c.Name() + " connect") ||
      !Ok(c.Do("login " + c.Name() + "|" + password + "|" + server.Url()), failure, c.Name() + " login"))
    return false;
  if (!c.Until("status", field3, kLimit)) return Ok({}, failure, c.Name() + " group");
  inGroup = true;
  if (!Ok(c.Do("select " + lesson), failure, c.Name() + " select") ||
      !Ok(c.Do("button 400"), failure, c.Name() + " open"))
    return false;
  const std::string mine = "LESSON " + lesson + "|" + c.Name() + "|";
  auto shown = [&](const Lines& l) {
    for (const std::string& line : l)
      if (line.rfind(mine, 0) == 0) return true;
    return false;
  };
  if (!c.Until("tree", shown, kLimit)) return Ok({}, failure, c.Name() + " lesson shown");
  if (!Ok(c.Do("activate " + lesson + "|" + c.Name() + "|" + role), failure, c.Name() + " role")) return false;
  auto both = [&](const Lines& l) {
    const Lines roles = quendra::e2e::RoleLines(l);
    for (const std::string& want : final)
      if (!quendra::e2e::HasLine(roles, want)) return false;
    return true;
  };
  return c.Until("tree", both, kLimit) || Ok({}, failure, c.Name() + " both choices");
}

Round RunRound() {
  Round r;
  quendra::e2e::KitHosts kit(3);
  testsupport::TempDir serverFolder;
  quendra::e2e::SchoolServer server(kit, 3, serverFolder.path(), {{"anna", "viola"}, {"ben", "cello"}});
  PulseListener pulses(kit, 3);
  if (!pulses.ok()) {
    r.failure = "cannot listen for pulses on host 3";
    return r;
  }
  E2eClient anna(kit, 1, "anna");
  E2eClient ben(kit, 2, "ben");
  const Lines final = {"Violin and Piano Duet|anna|Violin: BUSY anna", "String Quartet Rehearsal|ben|Cello: BUSY ben"};

  const auto start = Clock::now();
  anna.Launch();
  ben.Launch();
  std::atomic<bool> annaIn{false}, benIn{false};
  std::string annaFailure, benFailure;
  Clock::time_point annaReady, benReady, annaDone, benDone;
  bool annaOk = false, benOk = false;
  std::thread a([&] {
    annaOk = Play(
        anna, server, "viola", "1", "Violin and Piano Duet", "Violin", final, [&] { annaReady = Clock::now(); }, annaIn,
        &annaFailure);
    annaDone = Clock::now();
  });
  std::thread b([&] {
    benOk = Play(
        ben, server, "cello", "2", "String Quartet Rehearsal", "Cello", final,
        [&] {
          benReady = Clock::now();
          const auto end = Clock::now() + kLimit * quendra::e2e::Slowdown();
          while (!annaIn && Clock::now() < end) std::this_thread::sleep_for(5ms);
        },
        benIn, &benFailure);
    benDone = Clock::now();
  });
  a.join();
  b.join();
  r.ok = annaOk && benOk;
  r.failure = !annaFailure.empty() ? annaFailure : benFailure;
  r.windows = Seconds(std::max(annaReady, benReady) - start);
  r.total = Seconds(std::max(annaDone, benDone) - start);
  r.cycleMs = pulses.IntervalsMs();
  anna.Quit();
  ben.Quit();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::PrepareTestRun(argc, argv)) return 2;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1 || rounds > 20) {
    std::fprintf(stderr, "usage: %s [rounds 1-20]\n", argv[0]);
    return 2;
  }
  std::printf(
      "two clients on kit hosts, each under its own X server: from starting both programs\n"
      "until both windows show both lessons and both role choices\n\n");
  std::vector<double> totals, cycles;
  for (int i = 1; i <= rounds; ++i) {
    Round r;
    try {
      r = RunRound();
    } catch (const std::exception& e) {
      r.failure = e.what();
    }
    if (!r.ok) {
      std::printf("round %d: failed (%s)\n", i, r.failure.c_str());
      return 1;
    }
    std::printf("round %d: %6.2f s   (both windows up after %.2f s)\n", i, r.total, r.windows);
    std::fflush(stdout);
    totals.push_back(r.total);
    cycles.insert(cycles.end(), r.cycleMs.begin(), r.cycleMs.end());
  }
  const double cycle = Median(cycles) / 1000.0;
  std::printf(
      "\nbaseline: discovery cycle (interval between successive \"sensing \" pulses of one client,\n"
      "heard on the server's host): median %.3f s over %zu intervals\n",
      cycle, cycles.size());
  const double total = Median(totals);
  std::printf("start-up of two clients: median %.2f s (min %.2f, max %.2f) over %d rounds\n", total,
              *std::min_element(totals.begin(), totals.end()), *std::max_element(totals.begin(), totals.end()), rounds);
  if (cycle > 0) std::printf("ratio start-up / discovery cycle: %.2f\n", total / cycle);
  // No goal is set for this figure: it is shown beside the cycle.
  std::printf(
      "RESULT\tstart-up: two clients until each shows the other's lesson and role\t%.2f s\t%.3f s cycle\t"
      "%.2f\t-\t-\n",
      total, cycle, cycle > 0 ? total / cycle : 0.0);
  return 0;
}
