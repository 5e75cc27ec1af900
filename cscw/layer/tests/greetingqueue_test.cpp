// The greeting queue of the CSCW layer: one pending greeting per peer, a
// bound, removal, a worker that ends with Stop and survives a failing greet.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cscw/core/stopsignal.h"
#include "cscw/layer/greetingqueue.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

constexpr auto kWait = std::chrono::seconds(60);  // detects hangs only

// A greet function that records each peer and holds the greeting of the
// peers named in `gates` until Open (or the worker's stop).
class Greeter {
 public:
  void Greet(const std::string& nickname) {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.push_back(nickname);
    changed_.notify_all();
    if (nickname == failing_) throw std::runtime_error("greeting failed");
    while (gates_.count(nickname) && !CurrentStopSignal()->Raised()) {
      lock.unlock();
      // Wakes on the worker's stop.
      WaitFd(CurrentStopSignal()->fd(), POLLIN, 5);
      lock.lock();
    }
    greeted_.push_back(nickname);
    changed_.notify_all();
  }
  void Gate(const std::string& nickname) {
    std::lock_guard<std::mutex> hold(mutex_);
    gates_.insert(nickname);
  }
  void Open(const std::string& nickname) {
    std::lock_guard<std::mutex> hold(mutex_);
    gates_.erase(nickname);
  }
  void Fail(const std::string& nickname) {
    std::lock_guard<std::mutex> hold(mutex_);
    failing_ = nickname;
  }
  bool WaitStarted(const std::string& nickname) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      for (const auto& n : started_)
        if (n == nickname) return true;
      return false;
    });
  }
  std::vector<std::string> Greeted() {
    std::lock_guard<std::mutex> hold(mutex_);
    return greeted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> gates_;
  std::string failing_;
  std::vector<std::string> started_;
  std::vector<std::string> greeted_;
};

// The process's thread count once it reaches `count` (bounded wait: a
// joined thread may leave the task list a moment later).
bool ThreadsReach(int count) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (testsupport::ThreadCount() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class GreetingQueueTest : public ::testing::Test {
 protected:
  Greeter greeter_;
  std::vector<std::string> fatal_;  // written by the worker, read after WaitIdle
  GreetingQueue queue_{[this](const std::string& n) { greeter_.Greet(n); },
                       [this](const std::string& text) { fatal_.push_back(text); }};
};

TEST_F(GreetingQueueTest, OnePendingGreetingPerPeerInOrderAndRemovedPeersAreDropped) {
  // The worker is held in the greeting of "gate" while the others queue.
  greeter_.Gate("gate");
  queue_.Start();
  ASSERT_TRUE(queue_.Add("gate"));
  ASSERT_TRUE(greeter_.WaitStarted("gate"));

  struct Step {
    enum { Add, Remove } op;
    const char* nickname;
    bool accepted;  // Add only
  } steps[] = {
      {Step::Add, "ann", true},     {Step::Add, "bob", true},
      {Step::Add, "ann", false},  // pending already
      {Step::Remove, "bob", false}, {Step::Add, "cid", true},
      {Step::Add, "gate", true},  // its greeting under way is not pending
      {Step::Add, "gate", false},   {Step::Remove, "nobody", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.nickname);
    if (s.op == Step::Add)
      EXPECT_EQ(queue_.Add(s.nickname), s.accepted);
    else
      queue_.Remove(s.nickname);
  }
  EXPECT_EQ(queue_.Pending(), 3u);

  greeter_.Open("gate");
  ASSERT_TRUE(queue_.WaitIdle(kWait));
  EXPECT_EQ(greeter_.Greeted(), (std::vector<std::string>{"gate", "ann", "cid", "gate"}));
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(GreetingQueueTest, QueueIsBounded) {
  // Not started: everything stays queued.
  for (std::size_t i = 0; i < GreetingQueue::kMaxPending; ++i) ASSERT_TRUE(queue_.Add("p" + std::to_string(i)));
  EXPECT_FALSE(queue_.Add("one-too-many"));
  EXPECT_EQ(queue_.Pending(), GreetingQueue::kMaxPending);
  queue_.Start();
  ASSERT_TRUE(queue_.WaitIdle(kWait));
  EXPECT_EQ(greeter_.Greeted().size(), GreetingQueue::kMaxPending);
}

TEST_F(GreetingQueueTest, StopWakesAGreetingUnderWayForgetsTheQueueAndLeavesNoThread) {
  // A runtime may add a thread of its own at the first thread start (a
  // sanitizer's): that start is behind us before counting.
  std::thread([] {}).join();
  const int threads = testsupport::ThreadCount();
  greeter_.Gate("stuck");
  queue_.Start();
  ASSERT_TRUE(queue_.Add("stuck"));
  ASSERT_TRUE(greeter_.WaitStarted("stuck"));
  ASSERT_TRUE(queue_.Add("later"));
  EXPECT_TRUE(ThreadsReach(threads + 1));

  queue_.Stop();  // returns once the held greeting has seen the stop
  EXPECT_TRUE(ThreadsReach(threads));
  EXPECT_EQ(queue_.Pending(), 0u);
  EXPECT_EQ(greeter_.Greeted(), std::vector<std::string>{"stuck"});

  // Queued while stopped, greeted after the next start.
  ASSERT_TRUE(queue_.Add("next"));
  queue_.Start();
  queue_.Start();  // a second start changes nothing
  ASSERT_TRUE(queue_.WaitIdle(kWait));
  EXPECT_EQ(greeter_.Greeted(), (std::vector<std::string>{"stuck", "next"}));
  EXPECT_TRUE(ThreadsReach(threads + 1));
  queue_.Stop();
  EXPECT_TRUE(ThreadsReach(threads));
}

TEST_F(GreetingQueueTest, FailingGreetingIsReportedAndTheNextPeerIsStillGreeted) {
  greeter_.Fail("bad");
  queue_.Start();
  ASSERT_TRUE(queue_.Add("bad"));
  ASSERT_TRUE(queue_.Add("good"));
  ASSERT_TRUE(queue_.WaitIdle(kWait));
  EXPECT_EQ(greeter_.Greeted(), std::vector<std::string>{"good"});
  EXPECT_EQ(fatal_, std::vector<std::string>{"greeting failed"});
}

}  // namespace

}  // namespace cscw
