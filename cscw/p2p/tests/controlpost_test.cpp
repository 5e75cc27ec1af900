// The control post's helpers against many busy hosts: a host holds a
// helper for one attempt at a time, and a host that takes no connection
// loses what waits for it, so a refusal to an honest host waits for at
// most one attempt per other host, never for their whole queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cscw/p2p/controlpost.h"

namespace cscw {

namespace {

constexpr uint32_t kHonest = 0xFFFF;

TEST(ControlPost, BusyHostsCostAnHonestHostOneAttemptEach) {
  struct Case {
    const char* name;
    bool reached;     // the busy hosts take their connections
    int hosts;        // busy hosts
    int perHost;      // records queued for each
    int maxAttempts;  // attempts to busy hosts before the honest record goes
    int total;        // attempts to busy hosts in all
  };
  const int helpers = static_cast<int>(ControlPost::kHelpers);
  const Case cases[] = {
      // Forty tarpitting addresses: one attempt each, then their queues go.
      {"hosts that take no connection", false, 40, 5, 40, 40},
      // Hosts that take every record, twice as many as there are helpers:
      // the honest record goes after about one turn of each (a helper that
      // sent whole queues would send four queues of ten first).
      {"hosts that take every connection", true, 2 * helpers, 10, 3 * helpers, 20 * helpers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::latch open(1);  // nothing is sent until every record is posted
    std::atomic<int> attempts{0};
    std::atomic<int> beforeHonest{-1};
    std::mutex m;
    std::condition_variable honestGone;
    std::map<uint32_t, std::vector<int>> order;  // records sent, per host

    ControlPost post;
    for (int h = 0; h < c.hosts; ++h) {
      for (int r = 0; r < c.perHost; ++r) {
        const uint32_t host = static_cast<uint32_t>(h + 1);
        ASSERT_TRUE(post.Post(host, [&, host, r] {
          open.wait();
          ++attempts;
          std::unique_lock<std::mutex> lock(m);
          order[host].push_back(r);
          // A busy host's attempt lasts until the honest record has gone
          // (or a moment): the other helpers cannot run ahead meanwhile.
          honestGone.wait_for(lock, std::chrono::milliseconds(50), [&] { return beforeHonest.load() >= 0; });
          return c.reached;
        }));
      }
    }
    ASSERT_TRUE(post.Post(kHonest, [&] {
      open.wait();
      {
        std::lock_guard<std::mutex> lock(m);
        beforeHonest = attempts.load();
      }
      honestGone.notify_all();
      return true;
    }));
    open.count_down();
    // Waits for the post to run dry (bounded only to catch a hang).
    for (int i = 0; i < 600000 && post.Pending() > 0; ++i) std::this_thread::yield();
    ASSERT_EQ(0u, post.Pending());
    std::lock_guard<std::mutex> lock(m);
    EXPECT_GE(beforeHonest.load(), 0);
    EXPECT_LE(beforeHonest.load(), c.maxAttempts);
    EXPECT_EQ(attempts.load(), c.total);
    // Each host's records went in posting order.
    for (const auto& [host, sent] : order)
      for (size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1], sent[i]) << "host " << host;
  }
}

// Forty silent hosts, each attempt lasting one connect limit: the attempts
// run side by side, so an honest record that comes after all of them waits
// a couple of connect limits (seconds), not forty (the limit is 1 s).
TEST(ControlPost, FortySilentHostsDelayAnHonestRecordByTwoConnectLimits) {
  constexpr int kSilent = 40;
  std::mutex m;
  std::condition_variable cv;
  int limit = 0;                 // connect limits run out so far
  std::map<int, int> startedIn;  // attempts started, per limit
  int honestAfter = -1;          // limits run out before the honest record went
  bool over = false;             // the test has its answer: no attempt waits any more
  ControlPost post;
  for (int h = 0; h < kSilent; ++h) {
    ASSERT_TRUE(post.Post(static_cast<uint32_t>(h + 1), [&] {
      std::unique_lock<std::mutex> lock(m);
      const int mine = limit;
      ++startedIn[mine];
      cv.notify_all();
      cv.wait(lock, [&] { return over || limit > mine; });  // the connect limit
      return false;
    }));
  }
  ASSERT_TRUE(post.Post(kHonest, [&] {
    std::lock_guard<std::mutex> lock(m);
    honestAfter = limit;
    cv.notify_all();
    return true;
  }));
  // The clock: a limit runs out once every helper is waiting on one, or
  // once every attempt left is waiting.
  const int helpers = static_cast<int>(ControlPost::kHelpers);
  std::unique_lock<std::mutex> lock(m);
  for (int step = 0; honestAfter < 0 && step < 60000; ++step) {
    cv.wait_for(lock, std::chrono::milliseconds(10));
    const int waiting = startedIn[limit];
    if (honestAfter < 0 && waiting > 0 && (waiting == helpers || post.Pending() == static_cast<size_t>(waiting))) {
      ++limit;
      cv.notify_all();
    }
  }
  over = true;  // frees the silent hosts still waiting and those after them
  cv.notify_all();
  const int after = honestAfter;
  lock.unlock();
  ASSERT_GE(after, 0);
  EXPECT_LE(after, 2);
}

}  // namespace

}  // namespace cscw
