// Ten synchronising instances in one process, on loopback at offsets 0 to 9,
// each with a raw clock of its own (the machine's clock shifted by a
// different amount, one of them close to the wrap-around). After they have
// converged, prints the largest pairwise difference of their synchronised
// clocks, all read against one common reference instant.
//
//   tools/netns-run bench_clock [rounds]      (rounds defaults to 3)
//
// With CLOCK_BENCH_VERBOSE=1 it also prints the debug text of every
// measurement of the rounds.
//
// Two ways of converging are measured: rounds in which one instance at a
// time measures all the others (no measurement waits behind another), and
// free-running periodic rounds of every instance at once. Run inside a kit
// of tools/hostkit.sh (HOSTKIT set, two hosts or more), it also measures two
// instances on two hosts joined by veth:
//
//   tools/netns-run tools/hostkit.sh with 2 bench_clock [rounds]
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cscw/p2p/peersynchro.h"
#include "cscw/testsupport/fakehost.h"
#include "tools/testsupport/testsupport.h"

namespace {

constexpr int kInstances = 10;
constexpr int64_t kSecond = 1000000;

struct Instance {
  std::unique_ptr<cscw::FakeHost> host;
  std::shared_ptr<std::atomic<int64_t>> shift = std::make_shared<std::atomic<int64_t>>(0);
  std::unique_ptr<cscw::PeerSynchro> synchro;
};

// The synchronised clock of an instance at the reference instant `ref` of
// the machine's clock: low 32 bits of its raw clock then, plus its offset.
uint32_t ClockAt(const Instance& in, int64_t ref) {
  return static_cast<uint32_t>(ref + in.shift->load()) + static_cast<uint32_t>(in.synchro->GetOffset());
}

// Largest pairwise difference, in microseconds, of all synchronised clocks at
// one reference instant (wrapped differences, taken against instance 0).
int64_t Spread(const std::vector<Instance>& all) {
  const int64_t ref = cscw::GetMicroseconds();
  int64_t lo = 0, hi = 0;
  const uint32_t base = ClockAt(all[0], ref);
  for (const Instance& in : all) {
    const int64_t d = static_cast<int32_t>(ClockAt(in, ref) - base);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return hi - lo;
}

size_t DebugCount(const Instance& in) { return in.host->EventCount("OnDebugMessage"); }

// Runs `work` on a thread that has entered host `host` of the kit: sockets
// and threads made there live in that host's network namespace.
bool OnKitHost(const std::string& kit, int host, const std::function<void()>& work) {
  bool ok = false;
  std::thread([&] {
    const std::string path = "/run/netns/" + kit + "-h" + std::to_string(host);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (ok) work();
  }).join();
  return ok;
}

// Two instances on hosts 1 and 2 of the kit, their raw clocks far apart;
// each measures the other in turn. The spread after the rounds in us, or -1.
int64_t TwoHostSpread(const std::string& kit, int rounds, std::mt19937_64& random) {
  std::vector<Instance> pair(2);
  for (int h = 0; h < 2; ++h) {
    Instance& in = pair[h];
    in.shift->store(static_cast<int64_t>(random() % (1000 * kSecond)));
    const std::string address = "198.18.0." + std::to_string(h + 1);
    const bool entered = OnKitHost(kit, h + 1, [&] {
      in.host = std::make_unique<cscw::FakeHost>(0, inet_addr(address.c_str()));
      auto shift = in.shift;
      in.synchro = std::make_unique<cscw::PeerSynchro>(*in.host,
                                                       [shift] { return cscw::GetMicroseconds() + shift->load(); });
      in.synchro->Start();
    });
    if (!entered) return -1;
  }
  pair[0].host->PutPeer(pair[1].host->Key(), "b");
  pair[1].host->PutPeer(pair[0].host->Key(), "a");
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < 2; ++i) {
      const size_t before = DebugCount(pair[i]);
      pair[i].synchro->SyncWithPeer(pair[1 - i].host->Key());
      if (!pair[i].host->WaitUntil([&] { return DebugCount(pair[i]) >= before + 1; }, 60000)) return -1;
    }
  const int64_t spread = Spread(pair);
  for (Instance& in : pair) in.synchro->Stop();
  return spread;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::NetworkIsIsolated()) {
    std::fprintf(stderr, "run it in a namespace of its own: tools/netns-run %s [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::vector<Instance> all(kInstances);
  std::mt19937_64 random(20240611);
  for (int i = 0; i < kInstances; ++i) {
    Instance& in = all[i];
    in.host = std::make_unique<cscw::FakeHost>(static_cast<uint16_t>(i));
    in.shift->store(static_cast<int64_t>(random() % (1000 * kSecond)));
    auto shift = in.shift;
    in.synchro = std::make_unique<cscw::PeerSynchro>(*in.host,
                                                     [shift] { return cscw::GetMicroseconds() + shift->load(); });
  }
  for (Instance& in : all)
    for (int j = 0; j < kInstances; ++j)
      in.host->PutPeer(all[j].host->Key(), std::string(1, static_cast<char>('a' + j)));

  // Start them, then let each appear to have run for a different time: up to
  // a minute, and instance 3 for just under 2^31 us, so its clock wraps
  // to negative values during the run and the others must follow it there.
  for (int i = 0; i < kInstances; ++i) {
    all[i].synchro->Start();
    const int64_t ran = i == 3 ? int64_t{INT32_MAX} - kSecond : static_cast<int64_t>(random() % (60 * kSecond));
    all[i].shift->fetch_add(ran);
  }
  std::printf("10 instances, raw clocks shifted apart, one clock 1 s before the wrap-around\n");
  std::printf("spread before synchronising: %lld us\n", static_cast<long long>(Spread(all)));

  // One instance at a time measures all the others.
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < kInstances; ++i) {
      const size_t before = DebugCount(all[i]);
      for (int j = 0; j < kInstances; ++j)
        if (j != i) all[i].synchro->SyncWithPeer(all[j].host->Key());
      if (!all[i].host->WaitUntil([&] { return DebugCount(all[i]) >= before + kInstances - 1; }, 60000)) {
        std::fprintf(stderr, "instance %d did not finish its round\n", i);
        return 1;
      }
    }
    std::printf("after round %d, one instance at a time: spread %lld us\n", r + 1, static_cast<long long>(Spread(all)));
  }
  const char* verbose = std::getenv("CLOCK_BENCH_VERBOSE");
  if (verbose && *verbose)
    for (const Instance& in : all)
      for (const cscw::InfoEvent& e : in.host->Infos("OnDebugMessage")) std::printf("%s\n", e.text.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t sequential = Spread(all);

  // Every instance measures every other one each 200 ms, all at once.
  for (Instance& in : all) in.synchro->SetPeriod(200);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (Instance& in : all) in.synchro->SetPeriod(cscw::SynchroServer::kDefaultPeriodMs);
  // Let measurements under way finish.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t concurrent = Spread(all);

  size_t errors = 0;
  for (const Instance& in : all) errors += in.host->EventCount("OnConnectionError");
  for (Instance& in : all) in.synchro->Stop();

  const char* kit = std::getenv("HOSTKIT");
  int64_t twoHosts = -1;
  if (kit && *kit) {
    // Several samples: the spread of each after its own rounds.
    std::vector<int64_t> samples;
    for (int s = 0; s < 5; ++s) {
      const int64_t one = TwoHostSpread(kit, rounds, random);
      if (one < 0) {
        std::fprintf(stderr, "two hosts of kit %s: a measurement did not complete\n", kit);
        return 1;
      }
      samples.push_back(one);
    }
    std::sort(samples.begin(), samples.end());
    twoHosts = samples[samples.size() / 2];
    std::printf("two hosts over veth, 5 samples:");
    for (int64_t v : samples) std::printf(" %lld", static_cast<long long>(v));
    std::printf(" us\n");
  }

  std::printf("\n%-48s %10s\n", "largest pairwise difference after convergence", "us");
  std::printf("%-48s %10lld   (%d rounds, %.1f s)\n", "rounds one instance at a time",
              static_cast<long long>(sequential), rounds, seconds);
  std::printf("%-48s %10lld\n", "periodic rounds of all instances at once (3 s)", static_cast<long long>(concurrent));
  if (twoHosts >= 0)
    std::printf("%-48s %10lld   (median of 5)\n", "two hosts over veth", static_cast<long long>(twoHosts));
  std::printf("connection errors reported: %zu\n", errors);
  // The goal is an absolute spread; there is no baseline to divide by.
  const int64_t worst = std::max(sequential, concurrent);
  const std::string veth = twoHosts >= 0 ? " (veth pair " + std::to_string(twoHosts) + " us)" : "";
  std::printf("RESULT\tclock: largest pairwise difference, 10 instances\t%lld us%s\t-\t-\t5 us or less\t%s\n",
              static_cast<long long>(worst), veth.c_str(), worst <= 5 ? "met" : "not met");
  return 0;
}
