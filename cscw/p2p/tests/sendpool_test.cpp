// The helper pool behind sending to several peers: every job of a batch runs
// exactly once and the batch has ended when Run returns, with or without
// helpers, with more jobs than helpers, with a job that throws, and after a
// Stop; a batch starts helpers up to the bound to run its jobs side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cscw/core/stopsignal.h"
#include "cscw/p2p/sendpool.h"

namespace cscw {

TEST(SendPoolTest, RunsEveryJobOnceBeforeRunReturns) {
  struct Case {
    size_t helpers;
    size_t jobs;
  };
  const Case cases[] = {{0, 1}, {0, 5}, {3, 1}, {3, 2}, {3, 4}, {3, 17}};
  StopSignal stop;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.helpers << " helpers, " << c.jobs << " jobs");
    SendPool pool(c.helpers, stop);
    for (int batch = 0; batch < 3; ++batch) {
      std::vector<int> runs(c.jobs, 0);  // each job touches its own element
      std::vector<std::function<void()>> jobs;
      for (size_t j = 0; j < c.jobs; ++j) jobs.emplace_back([&runs, j] { ++runs[j]; });
      pool.Run(jobs);
      EXPECT_EQ(runs, std::vector<int>(c.jobs, 1));
    }
  }
}

// A batch with more jobs than helpers started starts more, up to the bound,
// so that its jobs run side by side: every job here waits until as many as
// may run at once have begun (with a fixed set of helpers the later jobs
// would wait for a free one, and the batch would never get there). The
// helpers stay for the next batch and end with Stop.
TEST(SendPoolTest, StartsHelpersUpToTheBoundForABatch) {
  struct Case {
    size_t started;
    size_t most;
    size_t jobs;
  };
  const Case cases[] = {{0, 9, 10}, {2, 9, 10}, {7, 63, 10}, {1, 3, 10}, {4, 4, 3}};
  StopSignal stop;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.started << " started, " << c.most << " at most, " << c.jobs << " jobs");
    SendPool pool(c.started, c.most, stop);
    pool.Start();
    EXPECT_EQ(pool.Helpers(), c.started);
    const size_t together = std::min(c.jobs, c.most + 1);
    for (int batch = 0; batch < 2; ++batch) {
      std::atomic<size_t> begun{0};
      std::atomic<size_t> metAll{0};
      std::vector<std::function<void()>> jobs(c.jobs, [&] {
        const size_t mine = ++begun;
        // The first `together` jobs wait for each other; later ones (beyond
        // the bound) run once one of those has ended.
        if (mine > together) return;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (begun.load() < together && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        if (begun.load() >= together) ++metAll;
      });
      pool.Run(jobs);
      EXPECT_EQ(begun.load(), c.jobs);
      EXPECT_EQ(metAll.load(), together);
      EXPECT_EQ(pool.Helpers(), std::max(c.started, together - 1));
    }
    pool.Stop();
    EXPECT_EQ(pool.Helpers(), 0u);
  }
}

TEST(SendPoolTest, AThrowingJobEndsAndTheOthersStillRun) {
  StopSignal stop;
  SendPool pool(2, stop);
  std::atomic<int> ran{0};
  std::vector<std::function<void()>> jobs = {[&] { ++ran; }, [] { throw std::runtime_error("job"); }, [&] { ++ran; },
                                             [&] { ++ran; }};
  pool.Run(jobs);
  EXPECT_EQ(ran.load(), 3);
}

TEST(SendPoolTest, BatchesFromSeveralCallersAndAfterStop) {
  StopSignal stop;
  SendPool pool(2, stop);
  std::atomic<int> ran{0};
  auto caller = [&] {
    for (int b = 0; b < 50; ++b) {
      std::vector<std::function<void()>> jobs(5, [&] { ++ran; });
      pool.Run(jobs);
    }
  };
  std::thread one(caller), two(caller);
  one.join();
  two.join();
  EXPECT_EQ(ran.load(), 2 * 50 * 5);
  pool.Stop();
  std::vector<std::function<void()>> jobs(3, [&] { ++ran; });
  pool.Run(jobs);
  EXPECT_EQ(ran.load(), 2 * 50 * 5 + 3);
}

TEST(SendPoolTest, HelpersWaitOnTheGivenStopSignal) {
  StopSignal stop;
  SendPool pool(1, stop);
  std::atomic<bool> helperRan{false};
  std::atomic<bool> helperSeesIt{false};
  std::atomic<bool> callerSeesIt{true};
  std::vector<std::function<void()>> jobs = {[&] {
                                               // The caller's job: runs on the calling thread, which has no signal
                                               // of its own here. Waits until the helper's job has run.
                                               callerSeesIt = CurrentStopSignal() == &stop;
                                               while (!helperRan.load()) std::this_thread::yield();
                                             },
                                             [&] {
                                               helperSeesIt = CurrentStopSignal() == &stop;
                                               helperRan = true;
                                             }};
  pool.Run(jobs);
  EXPECT_TRUE(helperSeesIt.load());
  EXPECT_FALSE(callerSeesIt.load());
}

}  // namespace cscw
