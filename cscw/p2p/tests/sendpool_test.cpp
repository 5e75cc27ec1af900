// The helper pool behind sending to several peers: every job of a batch runs
// exactly once and the batch has ended when Run returns, with or without
// helpers, with more jobs than helpers, with a job that throws, and after a
// Stop.
#include <gtest/gtest.h>

#include <atomic>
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
