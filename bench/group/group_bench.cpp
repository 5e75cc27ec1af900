// Latency of a group message on loopback: the time from "SendExtMessage" at
// one member to "OnExtMessage" at the last of the other members, for groups
// of 2, 5 and 10 stacks (application layer, CSCW layer, real P2P layer;
// port offsets 0 to 9), beside the round trip of a raw frame pair between
// two P2P layers measured in the same run.
//
//   tools/netns-run bench_group [rounds]     (rounds defaults to 50)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/events.h"
#include "cscw/core/layer.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/layer/cscwpeer.h"
#include "cscw/p2p/peermanager.h"
#include "cscw/simnet/simapp.h"
#include "tools/testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
// Builds real stacks on loopback and times how long a group message takes to reach every other
// member, then times raw ping and pong frames between two bare P2P layers for comparison. For each
// group size, main runs GroupLatency and then RawRoundTrips, each filling a vector of per-round
// milliseconds that Summarise turns into median, mean, p90 and max. GroupLatency logs in an
// administrator who creates the group, then logs in and admits each further member one at a time
// before timing any message. RawTop objects record announced peers and received pongs under a
// mutex and wake waiters through a condition variable. Every wait is bounded by kWait, and a
// timeout ends the run with a message rather than hanging.
constexpr std::chrono::seconds kWait{60};

struct Figures {
  double median = 0, mean = 0, p90 = 0, max = 0;
};

Figures Summarise(std::vector<double> ms) {
  Figures f;
  // An empty sample yields all zeros instead of indexing an empty vector.
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  // For an even count this takes the upper middle value rather than averaging two: 50 samples give
  // index 25, the 26th smallest.
  f.median = ms[ms.size() / 2];
  for (double v : ms) f.mean += v;
  f.mean /= static_cast<double>(ms.size());
  // The p90 index is size*9/10, so 50 samples give index 45 and a single sample gives index 0.
  f.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  f.max = ms.back();
  return f;
}

std::string Format(const char* format, double a, double b) {
  char text[64];
  // snprintf truncates anything past 63 characters, so the formats passed here are kept short.
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- Raw frames: two P2P layers, one answers "ping" with "pong".

class Names : public cscw::DecisionHandler {
 public:
  explicit Names(std::string name) : name_(std::move(name)) {}
  std::string ChooseNickname(const std::string&) override { return name_; }

 private:
  std::string name_;
};

// Counts pongs and remembers the sources of OnAddPeer events; when it receives "ping", it replies
// "pong" through pm.
class RawTop : public cscw::Handler {
 public:
  cscw::PeerManager* pm = nullptr;

  void Dispatch(cscw::BaseEvent* event) override {
    if (event->name == "OnAddPeer") {
      std::lock_guard<std::mutex> hold(mutex_);
      // The event source is the nickname that WaitPeer later searches for.
      peers_.push_back(event->source);
      changed_.notify_all();
    } else if (event->name == "OnMsgRcv") {
      auto* m = dynamic_cast<cscw::MessageEvent*>(event);
      if (!m) return;
      if (m->message == "ping") {
        // The reply is sent outside the lock, which is only taken to update shared state.
        pm->SendToPeer(m->source, "pong");
      } else if (m->message == "pong") {
        std::lock_guard<std::mutex> hold(mutex_);
        ++pongs_;
        changed_.notify_all();
      }
    }
  }
  bool WaitPeer(const std::string& nickname) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait,
                             [&] { return std::find(peers_.begin(), peers_.end(), nickname) != peers_.end(); });
  }
  // The count is cumulative over the whole run, so the caller passes the number of pongs expected
  // so far.
  bool WaitPongs(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return pongs_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> peers_;
  int pongs_ = 0;
};

bool RawRoundTrips(int rounds, std::vector<double>* ms) {
  RawTop topA, topB;
  Names nameA("benchping"), nameB("benchpong");
  auto a = std::make_unique<cscw::PeerManager>(&topA);
  auto b = std::make_unique<cscw::PeerManager>(&topB);
  // pm must be set before Connect, because a ping can only be answered through it.
  topA.pm = a.get();
  topB.pm = b.get();
  // The decision handlers supply the nicknames that SendToPeer and WaitPeer use as peer keys.
  a->SetDecisionHandler(&nameA);
  b->SetDecisionHandler(&nameB);
  a->Connect(true);
  b->Connect(true);
  // Both sides must see each other before the first ping, or the send would have no peer to reach.
  bool ok = topA.WaitPeer("benchpong") && topB.WaitPeer("benchping");
  for (int i = 0; ok && i < rounds; ++i) {
    const auto t0 = Clock::now();
    a->SendToPeer("benchpong", "ping");
    ok = topA.WaitPongs(i + 1);
    // A round that timed out is still recorded, but ok turns false, which ends the loop and fails
    // the call.
    ms->push_back(Ms(Clock::now() - t0));
  }
  a->Disconnect();
  b->Disconnect();
  return ok;
}

// ---- A group of stacks.

bool Failed(const std::string& step) {
  std::fprintf(stderr, "%s did not complete\n", step.c_str());
  return false;
}

bool GroupLatency(int size, int rounds, std::vector<double>* ms) {
  std::vector<std::unique_ptr<cscw::SimApp>> apps;
  for (int i = 0; i < size; ++i) apps.push_back(std::make_unique<cscw::SimApp>(cscw::DefaultP2PLinkFactory()));
  cscw::SimApp& admin = *apps[0];
  admin.Login("user0");
  // The administrator must be connected before it can create the group.
  if (!admin.WaitForEvent("OnPeerConnected", {}, kWait)) return Failed("the administrator's login");
  admin.Post("CreateGroup", "QD_Group");
  if (!admin.WaitForEvent("OnGroupJoined", {}, kWait)) return Failed("the group's creation");
  for (int i = 1; i < size; ++i) {
    cscw::SimApp& j = *apps[i];
    j.Login("user" + std::to_string(i));
    // A member can only join once it has heard of the group, so each join waits for that
    // announcement.
    if (!j.WaitForEvent(
            "OnGroupCreated", [](const cscw::SeenEvent& e) { return e.text == "QD_Group"; }, kWait))
      return Failed("member " + std::to_string(i) + " hearing of the group");
    j.Post("JoinGroup", "QD_Group");
    if (!j.WaitForEvent("OnGroupJoined", {}, kWait)) {
      // The manager's state is printed to show where the join stopped.
      std::fprintf(stderr, "join %d failed in state %d\n", i, j.cscw().Manager().GetState());
      return false;
    }
  }
  // Messages go from the member admitted last (no special role).
  cscw::SimApp& sender = *apps.back();
  for (int r = 0; r < rounds; ++r) {
    const std::string text = "bench " + std::to_string(r);
    const auto match = [&](const cscw::SeenEvent& e) { return e.message == text; };
    const auto t0 = Clock::now();
    sender.Post("SendExtMessage", text);
    // Members are awaited in order, but messages keep arriving while earlier members are awaited,
    // so the clock stops when the last member to report has the message.
    for (size_t m = 0; m < apps.size(); ++m) {
      if (apps[m].get() == &sender) continue;
      if (!apps[m]->WaitForEvent("OnExtMessage", match, kWait))
        return Failed("message " + std::to_string(r) + " reaching member " + std::to_string(m));
    }
    ms->push_back(Ms(Clock::now() - t0));
  }
  for (auto& app : apps) app->Post("Logout");
  for (auto& app : apps) app->SyncCommands();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::NetworkIsIsolated()) {
    std::fprintf(stderr, "run it in a namespace of its own: tools/netns-run %s [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  testsupport::TempDir profile;  // the P2P layer's trace log
  testsupport::ScopedEnv env("USERPROFILE", profile.str());

  std::printf("group message latency on loopback, %d messages per group, milliseconds\n", rounds);
  std::printf("%-28s %9s %9s %9s %9s\n", "", "median", "mean", "p90", "max");
  std::string result;
  // The raw round trip is measured again for each size, after that group's stacks have been
  // destroyed.
  for (int size : {2, 5, 10}) {
    std::vector<double> group, raw;
    if (!GroupLatency(size, rounds, &group)) {
      std::fprintf(stderr, "group of %d: a step did not complete\n", size);
      return 1;
    }
    if (!RawRoundTrips(rounds, &raw)) {
      std::fprintf(stderr, "raw frames: no answer\n");
      return 1;
    }
    const Figures g = Summarise(group);
    const Figures r = Summarise(raw);
    std::printf("%-28s %9.3f %9.3f %9.3f %9.3f\n", ("EXT to all, group of " + std::to_string(size)).c_str(), g.median,
                g.mean, g.p90, g.max);
    std::printf("%-28s %9.3f %9.3f %9.3f %9.3f\n", "  raw frame round trip", r.median, r.mean, r.p90, r.max);
    // Only the ten-member group is checked against the goal and produces the tab-separated RESULT
    // line.
    if (size == 10) {
      // Goal: the median within 2x of the raw round trip, the p90 within 3x of its p90.
      const double medianRatio = g.median / r.median;
      const double p90Ratio = g.p90 / r.p90;
      const bool met = medianRatio <= 2.0 && p90Ratio <= 3.0;
      std::printf("ratio to the raw round trip: median %.2fx, p90 %.2fx (goal: 2x or less, p90 within 3x: %s)\n",
                  medianRatio, p90Ratio, met ? "met" : "not met");
      result = std::string("RESULT\tgroup message to all, 10 members, against one raw frame round trip\t") +
               Format("%.3f ms (p90 %.3f)", g.median, g.p90) + "\t" + Format("%.3f ms (p90 %.3f)", r.median, r.p90) +
               "\t" + Format("%.2fx (p90 %.2fx)", medianRatio, p90Ratio) + "\t2x or less, p90 within 3x\t" +
               (met ? "met" : "not met");
    }
  }
  std::printf("%s\n", result.c_str());
  return 0;
}
