// Discovery between p2pnode processes on loopback.
//
//   tools/netns-run bench_discovery [instances] [burst]   (1 to 10, default 10)
//
// Starts the instances (nicknames node0, node1, ...), each with USERPROFILE
// set to a temporary folder so their trace logs land there, sends "connect"
// to all of them within a fraction of a cycle and time-stamps every line
// they print. By default the connects are paced: each goes out as soon as
// the instance before has answered its own, a few milliseconds each. An
// instance takes the first offset whose ports it finds free, and the claim
// holds only inside its own process, so processes connecting in the same
// instant can take the same offset; "burst" sends every connect at once
// anyway and shows what happens then. Prints, for every ordered pair (A hears B), the time from A's
// connect to A's "OnAddPeer" for B, the time from each connect to the own
// "OnPeerConnected", and how long the whole mesh took.
//
// Baseline, measured in the same run: the pulse cycle itself. A raw UDP
// socket bound to the broadcast address at the pulse port of one offset
// receives every instance's "sensing " broadcasts there (unicast answers to
// an instance on that offset still go to the instance alone); the interval
// between two successive pulses of one sender is one cycle. Discovery times
// are also given in cycles, and checked against the target: every pair found
// within two cycles of the later of its two connects.
//
// Refuses to run when any interface but loopback has an address. Every
// instance is told to quit at the end and killed if it has not gone within
// a few seconds; the run is bounded to well under 30 s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cscw/p2p/explorer.h"
#include "cscw/p2p/porttable.h"
#include "cscw/p2p/servicehost.h"
#include "tools/testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadyTimeout = std::chrono::seconds(5);
constexpr auto kMeshTimeout = std::chrono::seconds(12);  // about eleven cycles
constexpr auto kQuitTimeout = std::chrono::seconds(5);
// The offset whose pulse port the baseline listens on.
constexpr int kBaselineOffset = cscw::kPortOffsets - 1;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// True when no interface but loopback has an address: a namespace of our own.
bool OnlyLoopback(std::string* offending) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ok = true;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    ok = false;
    *offending = a->ifa_name;
    break;
  }
  freeifaddrs(list);
  return ok;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

struct Stats {
  size_t count = 0;
  double min = 0, median = 0, max = 0;
};

Stats Summarise(std::vector<double> values) {
  Stats s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  const size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

// One p2pnode process and what it printed.
struct Node {
  std::string nickname;
  pid_t pid = -1;
  int in = -1;          // its standard input
  int out = -1;         // its standard output
  std::string pending;  // an unfinished line
  bool ready = false;
  bool bye = false;
  bool connectWritten = false;
  Clock::time_point connectSent{};
  std::optional<Clock::time_point> connectReturned;
  bool connectOk = false;
  int offset = -1;
  std::optional<Clock::time_point> peerConnected;
  std::map<std::string, Clock::time_point> added;  // first "OnAddPeer" per nickname
  int addEvents = 0;
  std::vector<std::string> errors;  // ERROR-level events
  std::optional<int> status;        // wait status once reaped
};

// The instances; whatever still runs when this goes is killed and reaped.
class Fleet {
 public:
  explicit Fleet(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~Fleet() {
    for (Node& n : nodes_) {
      if (n.pid > 0 && !n.status) {
        kill(n.pid, SIGKILL);
        int status = 0;
        while (waitpid(n.pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      if (n.in >= 0) close(n.in);
      if (n.out >= 0) close(n.out);
    }
  }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  std::vector<Node>& nodes() { return nodes_; }

  bool Start(const std::string& nickname) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return false;
    }
    const std::string errPath = (folder_ / (nickname + ".stderr")).string();
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    pid_t pid = err < 0 ? -1 : fork();
    if (pid == 0) {
      // The instance dies with the benchmark, whatever ends it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      dup2(err, 2);
      execl(P2PNODE_PATH, P2PNODE_PATH, nickname.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (err >= 0) close(err);
    if (pid < 0) {
      close(toChild[1]);
      close(fromChild[0]);
      return false;
    }
    Node node;
    node.nickname = nickname;
    node.pid = pid;
    node.in = toChild[1];
    node.out = fromChild[0];
    nodes_.push_back(std::move(node));
    return true;
  }

  std::string StderrOf(const Node& n) const {
    std::ifstream file(folder_ / (n.nickname + ".stderr"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path folder_;
  std::vector<Node> nodes_;
};

bool SendLine(Node& n, const std::string& line) {
  if (n.in < 0) return false;
  const std::string data = line + "\n";
  return write(n.in, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void HandleLine(Node& n, const std::string& line, Clock::time_point at) {
  if (line == "READY") {
    n.ready = true;
    return;
  }
  if (line == "BYE") {
    n.bye = true;
    return;
  }
  std::vector<std::string> f = SplitTabs(line);
  if (f.size() == 2 && f[0] == "CONNECT") {
    if (!n.connectReturned) n.connectReturned = at;
    n.connectOk = f[1] == "1";
    return;
  }
  if (f.size() < 4 || f[0] != "EVENT") return;
  const std::string& name = f[1];
  const std::string& source = f[3];
  if (name == "OnPeerConnected" && source == n.nickname) {
    if (!n.peerConnected) n.peerConnected = at;
  } else if (name == "OnAddPeer") {
    ++n.addEvents;
    n.added.emplace(source, at);
  } else if (name == "OnDebugMessage" && f.size() >= 6) {
    static const std::string kOffset = "PeerManager, port offset: ";
    if (f[5].compare(0, kOffset.size(), kOffset) == 0) n.offset = std::atoi(f[5].c_str() + kOffset.size());
  } else if (f.size() >= 6 && f[4] == "ERROR") {
    n.errors.push_back(name + ": " + f[5]);
  }
}

// The baseline listener and the "sensing " pulses it heard, per sender offset.
struct PulseProbe {
  int fd = -1;
  uint16_t tempesterBase = 0;
  std::map<int, std::vector<Clock::time_point>> sensing;
  std::map<int, std::string> nicknames;
  bool recording = true;

  ~PulseProbe() {
    if (fd >= 0) close(fd);
  }

  bool Open(uint16_t port) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Bound to the broadcast address, not the wildcard: it shares the port
    // with an instance on this offset without taking that instance's
    // unicast "hereIam " answers.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(0x7FFFFFFF);  // 127.255.255.255
    return bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }

  void Drain(Clock::time_point at) {
    for (;;) {
      uint8_t data[cscw::pulse::kSize + 1];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return;
      std::string nickname;
      if (!recording || cscw::pulse::Parse(data, static_cast<size_t>(n), &nickname) != cscw::pulse::Kind::Sensing)
        continue;
      const int offset = static_cast<int>(ntohs(from.sin_port)) - tempesterBase;
      sensing[offset].push_back(at);
      nicknames[offset] = nickname;
    }
  }

  std::vector<double> Intervals() const {
    std::vector<double> out;
    for (const auto& [offset, times] : sensing)
      for (size_t i = 1; i < times.size(); ++i) out.push_back(Ms(times[i] - times[i - 1]));
    return out;
  }
};

// Reads whatever the instances and the probe have until `done` holds or the
// deadline passes. Returns whether `done` held.
template <typename Done>
bool Pump(Fleet& fleet, PulseProbe& probe, Clock::time_point deadline, Done done) {
  std::vector<Node>& nodes = fleet.nodes();
  for (;;) {
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::vector<pollfd> fds;
    std::vector<Node*> owners;
    for (Node& n : nodes) {
      if (n.out < 0) continue;
      fds.push_back({n.out, POLLIN, 0});
      owners.push_back(&n);
    }
    fds.push_back({probe.fd, POLLIN, 0});
    const int wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    int ready = poll(fds.data(), fds.size(), std::max(wait, 1));
    const auto at = Clock::now();
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return false;
    }
    if (fds.back().revents & POLLIN) probe.Drain(at);
    for (size_t i = 0; i < owners.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Node& n = *owners[i];
      char buffer[4096];
      ssize_t got = read(n.out, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(n.out);
        n.out = -1;
        continue;
      }
      n.pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = n.pending.find('\n')) != std::string::npos) {
        HandleLine(n, n.pending.substr(0, end), at);
        n.pending.erase(0, end + 1);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string offending;
  if (!OnlyLoopback(&offending)) {
    std::fprintf(stderr,
                 "%s: interface %s has an address; run it in a namespace of its own: tools/netns-run %s "
                 "[instances]\n",
                 argv[0], offending.c_str(), argv[0]);
    return 2;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 10;
  const bool burst = argc > 2 && std::strcmp(argv[2], "burst") == 0;
  if (count < 1 || count > cscw::kPortOffsets || (argc > 2 && !burst)) {
    std::fprintf(stderr, "usage: %s [instances 1-%d] [burst]\n", argv[0], cscw::kPortOffsets);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  const cscw::P2PProfile profile = cscw::P2PProfile::Client();
  testsupport::TempDir profileDir;
  testsupport::ScopedEnv userProfile("USERPROFILE", profileDir.str());

  PulseProbe probe;
  probe.tempesterBase = profile.tempesterPort;
  const uint16_t probePort = cscw::OffsetPort(profile.transponderPort, kBaselineOffset);
  if (!probe.Open(probePort)) {
    std::perror("baseline socket");
    return 2;
  }

  const auto begin = Clock::now();
  Fleet fleet(profileDir.path());
  for (int i = 0; i < count; ++i) {
    if (!fleet.Start("node" + std::to_string(i))) {
      std::perror("starting p2pnode");
      return 2;
    }
  }
  std::vector<Node>& nodes = fleet.nodes();
  auto allReady = [&] { return std::all_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.ready; }); };
  if (!Pump(fleet, probe, Clock::now() + kReadyTimeout, allReady)) {
    std::fprintf(stderr, "not every instance printed READY within %lld s\n",
                 static_cast<long long>(kReadyTimeout.count()));
    return 1;
  }

  // Paced: each "connect" goes out as soon as the one before has returned.
  // Burst: all in one go.
  size_t nextConnect = 0;
  auto connectDue = [&] {
    while (nextConnect < nodes.size() && (burst || nextConnect == 0 || nodes[nextConnect - 1].connectReturned)) {
      Node& n = nodes[nextConnect++];
      n.connectSent = Clock::now();
      n.connectWritten = true;
      if (!SendLine(n, "connect")) std::fprintf(stderr, "%s: connect not written\n", n.nickname.c_str());
    }
  };
  connectDue();
  const auto firstConnect = nodes.front().connectSent;

  auto meshDone = [&] {
    connectDue();
    if (nextConnect < nodes.size()) return false;
    for (const Node& n : nodes) {
      if (!n.peerConnected) return false;
      for (const Node& other : nodes)
        if (&other != &n && !n.added.count(other.nickname)) return false;
    }
    // At least two cycles of the baseline.
    return probe.Intervals().size() >= 2;
  };
  const bool complete = Pump(fleet, probe, firstConnect + kMeshTimeout, meshDone);
  probe.recording = false;
  const auto measured = Clock::now();
  Clock::time_point lastConnect = firstConnect;
  for (const Node& n : nodes)
    if (n.connectSent > lastConnect) lastConnect = n.connectSent;

  // ---------------------------------------------------------------- baseline
  const Stats cycle = Summarise(probe.Intervals());
  const double nominal = 1000.0 + 10.0 * (cscw::kPortOffsets - 1);
  std::printf("bench_discovery: %d p2pnode instances on loopback, %s connects written within %.1f ms\n", count,
              burst ? "burst:" : "paced:", Ms(lastConnect - firstConnect));
  std::printf("\nbaseline: pulse cycle, interval between successive \"sensing \" pulses of one sender at port %u\n",
              static_cast<unsigned>(probePort));
  if (cycle.count == 0) {
    std::printf("  no interval measured (fewer than two pulses of any sender)\n");
  } else {
    std::printf(
        "  median %.1f ms, min %.1f ms, max %.1f ms over %zu intervals of %zu senders "
        "(nominal %.0f ms: 1000 ms sleep + %d x 10 ms between sends)\n",
        cycle.median, cycle.min, cycle.max, cycle.count, probe.sensing.size(), nominal, cscw::kPortOffsets - 1);
  }
  const double cycleMs = cycle.count ? cycle.median : nominal;
  auto cycles = [&](double ms) { return ms / cycleMs; };

  // ---------------------------------------------------------------- per node
  std::printf("\nper instance: offset, connect call, connect -> own \"OnPeerConnected\"\n");
  std::vector<double> connectedTimes;
  std::map<int, int> offsetUse;
  for (const Node& n : nodes) {
    ++offsetUse[n.offset];
    std::printf("  %-7s offset %2d  ", n.nickname.c_str(), n.offset);
    if (!n.connectWritten)
      std::printf("connect never sent (the one before never answered)\n");
    else if (n.connectReturned)
      std::printf("connect %s in %7.1f ms  ", n.connectOk ? "ok    " : "FAILED",
                  Ms(*n.connectReturned - n.connectSent));
    else
      std::printf("connect never answered       ");
    if (!n.connectWritten) {
      continue;
    } else if (n.peerConnected) {
      const double ms = Ms(*n.peerConnected - n.connectSent);
      connectedTimes.push_back(ms);
      std::printf("OnPeerConnected after %7.1f ms = %.2f cycles\n", ms, cycles(ms));
    } else {
      std::printf("no OnPeerConnected\n");
    }
  }
  for (const auto& [offset, uses] : offsetUse)
    if (uses > 1) std::printf("  WARNING: %d instances report port offset %d\n", uses, offset);
  const Stats connected = Summarise(connectedTimes);
  if (connected.count)
    std::printf("  OnPeerConnected: min %.1f / median %.1f / max %.1f ms = %.2f / %.2f / %.2f cycles\n", connected.min,
                connected.median, connected.max, cycles(connected.min), cycles(connected.median),
                cycles(connected.max));

  // ---------------------------------------------------------------- pairs
  std::vector<double> fromOwn, fromLater;
  std::vector<std::string> missing, late, slow;
  int duplicates = 0;
  std::optional<Clock::time_point> lastEvent;
  if (count > 1) {
    std::printf("\nA hears B: ms from A's connect to A's \"OnAddPeer\" for B (row A, column B; - missing)\n%8s", "");
    for (const Node& b : nodes) std::printf(" %7s", b.nickname.c_str());
    std::printf("\n");
  }
  for (const Node& a : nodes) {
    if (count > 1) std::printf("  %-6s", a.nickname.c_str());
    duplicates += a.addEvents - static_cast<int>(a.added.size());
    for (const Node& b : nodes) {
      if (count == 1) continue;
      if (&a == &b) {
        std::printf(" %7s", "");
        continue;
      }
      auto it = a.added.find(b.nickname);
      if (it == a.added.end()) {
        std::printf(" %7s", "-");
        missing.push_back(a.nickname + " hears " + b.nickname);
        continue;
      }
      const double own = Ms(it->second - a.connectSent);
      const double later = Ms(it->second - std::max(a.connectSent, b.connectSent));
      fromOwn.push_back(own);
      fromLater.push_back(later);
      if (later > 2 * cycleMs)
        late.push_back(a.nickname + " hears " + b.nickname);
      else if (later > 1.5 * cycleMs)
        slow.push_back(a.nickname + " hears " + b.nickname);
      if (!lastEvent || it->second > *lastEvent) lastEvent = it->second;
      std::printf(" %7.1f", own);
    }
    if (count > 1) std::printf("\n");
  }
  const int pairs = count * (count - 1);
  if (count > 1) {
    const Stats own = Summarise(fromOwn);
    const Stats later = Summarise(fromLater);
    std::printf("\npairs found: %zu of %d%s\n", own.count, pairs, duplicates ? " (some reported more than once!)" : "");
    if (own.count) {
      std::printf("  from A's connect:          min %7.1f / median %7.1f / max %7.1f ms = %.2f / %.2f / %.2f cycles\n",
                  own.min, own.median, own.max, cycles(own.min), cycles(own.median), cycles(own.max));
      std::printf("  from the later connect:    min %7.1f / median %7.1f / max %7.1f ms = %.2f / %.2f / %.2f cycles\n",
                  later.min, later.median, later.max, cycles(later.min), cycles(later.median), cycles(later.max));
    }
    for (const std::string& m : missing) std::printf("  missing: %s\n", m.c_str());
    if (!slow.empty()) {
      std::printf("  between 1.5 and 2 cycles after the later connect:");
      for (const std::string& l : slow) std::printf(" %s;", l.c_str());
      std::printf("\n");
    }
    for (const std::string& l : late) std::printf("  later than two cycles: %s\n", l.c_str());
  }
  const bool target = missing.empty() && late.empty();
  std::printf("every pair within two cycles (%.1f ms) of the later connect: %s\n", 2 * cycleMs, target ? "yes" : "NO");
  std::optional<Clock::time_point> lastConnected;
  for (const Node& n : nodes)
    if (n.peerConnected && (!lastConnected || *n.peerConnected > *lastConnected)) lastConnected = n.peerConnected;
  if (complete) {
    if (lastEvent) {
      const double mesh = Ms(*lastEvent - firstConnect);
      std::printf("whole mesh (first connect to last OnAddPeer): %.1f ms = %.2f cycles\n", mesh, cycles(mesh));
    }
    if (lastConnected) {
      const double all = Ms(*lastConnected - firstConnect);
      std::printf("first connect to last OnPeerConnected: %.1f ms = %.2f cycles\n", all, cycles(all));
    }
  } else {
    std::printf("whole mesh: not complete within %lld s\n", static_cast<long long>(kMeshTimeout.count()));
  }

  // ---------------------------------------------------------------- shutdown
  const auto quitSent = Clock::now();
  for (Node& n : nodes) {
    SendLine(n, "quit");
    close(n.in);
    n.in = -1;
  }
  auto allGone = [&] { return std::all_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.out < 0; }); };
  Pump(fleet, probe, quitSent + kQuitTimeout, allGone);
  const auto reapBy = quitSent + kQuitTimeout;
  int killed = 0, unclean = 0;
  for (Node& n : nodes) {
    int status = 0;
    for (;;) {
      pid_t r = waitpid(n.pid, &status, WNOHANG);
      if (r == n.pid) break;
      if (r < 0 && errno != EINTR) break;
      if (Clock::now() >= reapBy) {
        kill(n.pid, SIGKILL);
        ++killed;
        while (waitpid(n.pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    n.status = status;
    if (!n.bye || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++unclean;
  }
  std::printf("\nshutdown: %d quit cleanly in %.1f ms, %d killed after %lld s\n", count - unclean,
              Ms(Clock::now() - quitSent), killed, static_cast<long long>(kQuitTimeout.count()));

  int errorCount = 0;
  for (const Node& n : nodes) {
    for (const std::string& e : n.errors)
      if (errorCount++ < 10) std::printf("  error event at %s: %s\n", n.nickname.c_str(), e.c_str());
    const std::string err = fleet.StderrOf(n);
    if (!err.empty()) std::printf("  stderr of %s: %s\n", n.nickname.c_str(), err.c_str());
  }
  if (errorCount) std::printf("  %d error events in all\n", errorCount);
  std::printf("run time %.1f s (measurement ended %.1f s after the first connect)\n", Ms(Clock::now() - begin) / 1000,
              Ms(measured - firstConnect) / 1000);
  return target && complete ? 0 : 1;
}
