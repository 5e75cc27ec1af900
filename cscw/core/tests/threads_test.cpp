// Thread start gate and cooperative stop, re-entrant Mutex, Semaphore,
// GuardedValue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A thread that runs a given body and tells when it has entered it.
class BodyThread : public Thread {
 public:
  explicit BodyThread(std::function<int()> body) : body_(std::move(body)) {}
  ~BodyThread() override { Stop(); }

  std::future<void> Entered() { return entered_.get_future(); }
  int runs() const { return runs_.load(); }
  std::string fatal() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return fatal_;
  }

 protected:
  int run() override {
    ++runs_;
    if (!announced_.exchange(true)) entered_.set_value();
    return body_();
  }
  void OnFatalError(const std::string& text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    fatal_ = text;
  }

 private:
  std::function<int()> body_;
  std::promise<void> entered_;
  std::atomic<bool> announced_{false};
  std::atomic<int> runs_{0};
  mutable std::mutex mutex_;
  std::string fatal_;
};

bool Ready(std::future<void>& f) { return f.wait_for(10s) == std::future_status::ready; }

TEST(Threads, StartCreatesAndRunsANewThread) {
  std::promise<void> done;
  BodyThread t([&] {
    done.set_value();
    return 5;
  });
  EXPECT_FALSE(t.IsCreated());
  t.Start();
  EXPECT_TRUE(t.IsCreated());
  EXPECT_EQ(t.SuspendCount(), 0);
  auto f = done.get_future();
  ASSERT_TRUE(Ready(f));
  t.Stop();
  EXPECT_EQ(t.ExitCode(), 5);
  EXPECT_FALSE(t.IsCreated());
  EXPECT_EQ(t.SuspendCount(), -1);
}

TEST(Threads, CreateHoldsTheBodyUntilStart) {
  std::atomic<bool> ran{false};
  std::promise<void> done;
  BodyThread t([&] {
    ran = true;
    done.set_value();
    return 0;
  });
  t.Create();
  EXPECT_TRUE(t.IsCreated());
  EXPECT_EQ(t.SuspendCount(), 1);
  std::this_thread::sleep_for(50ms);  // only to give a wrongly open gate a chance
  EXPECT_FALSE(ran.load());
  t.Start();
  EXPECT_EQ(t.SuspendCount(), 0);
  t.Start();  // on a running thread the count stays 0
  EXPECT_EQ(t.SuspendCount(), 0);
  auto f = done.get_future();
  ASSERT_TRUE(Ready(f));
  EXPECT_TRUE(ran.load());
}

TEST(Threads, StopOfAHeldThreadNeverRunsIt) {
  BodyThread t([] { return 1; });
  t.Create();
  t.Stop();
  EXPECT_EQ(t.runs(), 0);
  EXPECT_FALSE(t.IsCreated());
}

TEST(Threads, SuspendKeepsACreatedThreadHeld) {
  std::atomic<bool> ran{false};
  BodyThread t([&] {
    ran = true;
    return 0;
  });
  t.Create();
  t.Suspend();
  EXPECT_EQ(t.SuspendCount(), 2);
  t.Start();
  EXPECT_EQ(t.SuspendCount(), 1);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(ran.load());
  t.Stop();
  EXPECT_FALSE(ran.load());
}

// A blocking operation and how it must report that it was woken by Stop.
struct BlockingCase {
  const char* name;
  std::function<bool(int fd)> block;  // returns true when woken by the stop
  int socket_type;                    // 0: no socket, else SOCK_DGRAM or SOCK_STREAM
};

int LoopbackSocket(int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (type == SOCK_STREAM && listen(fd, 4) != 0) return -1;
  return fd;
}

TEST(Threads, StopWakesEveryBlockingWait) {
  Semaphore sem;
  const std::vector<BlockingCase> cases = {
      {"sleep", [](int) { return !Thread::Sleep(60000); }, 0},
      {"alertable sleep", [](int) { return !Thread::Sleep(60000, true); }, 0},
      {"semaphore", [&](int) { return !sem.Wait(); }, 0},
      {"udp receive",
       [](int fd) {
         if (WaitFd(fd, POLLIN, -1) != WaitResult::Stopped) return false;
         char b[16];
         return recv(fd, b, sizeof b, MSG_DONTWAIT) < 0;  // nothing arrived
       },
       SOCK_DGRAM},
      {"accept", [](int fd) { return WaitFd(fd, POLLIN, -1) == WaitResult::Stopped; }, SOCK_STREAM},
      {"socketpair receive", [](int fd) { return WaitFd(fd, POLLIN, 60000) == WaitResult::Stopped; }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1, other = -1;
    if (c.socket_type > 0) {
      fd = LoopbackSocket(c.socket_type);
      ASSERT_GE(fd, 0);
    } else if (c.socket_type < 0) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      fd = sv[0];
      other = sv[1];
    }
    std::atomic<bool> woken{false};
    BodyThread t([&] {
      woken = c.block(fd);
      return 0;
    });
    auto entered = t.Entered();
    t.Start();
    ASSERT_TRUE(Ready(entered));
    std::this_thread::sleep_for(20ms);  // let it settle into the wait; not needed for correctness
    auto begin = Clock::now();
    t.Stop();
    auto took = Clock::now() - begin;
    EXPECT_LT(took, 1s) << "Stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(woken.load());
    EXPECT_FALSE(t.IsCreated());
    if (fd >= 0) close(fd);
    if (other >= 0) close(other);
  }
}

// A worker whose socket is shut down by its OnStop hook.
class ReceiverThread : public Thread {
 public:
  explicit ReceiverThread(int fd) : fd_(fd) {}
  ~ReceiverThread() override { Stop(); }
  std::atomic<ssize_t> result{1};
  std::atomic<bool> receiving{false};

 protected:
  int run() override {
    char b[16];
    receiving = true;                    // a shutdown from here on ends the receive
    result = recv(fd_, b, sizeof b, 0);  // plain blocking receive
    return 0;
  }
  void OnStop() override { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

TEST(Threads, OnStopMayShutDownAPlainBlockingReceive) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ReceiverThread t(sv[0]);
  t.Start();
  for (auto limit = Clock::now() + 10s; !t.receiving && Clock::now() < limit;) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(t.receiving);
  auto begin = Clock::now();
  t.Stop();
  EXPECT_LT(Clock::now() - begin, 10s);  // a receive left blocked would never end
  EXPECT_EQ(t.result.load(), 0);         // end of stream after the shutdown
  close(sv[0]);
  close(sv[1]);
}

TEST(Threads, StopFromInsideMarksAndReturns) {
  std::promise<void> after;
  BodyThread* self = nullptr;
  BodyThread t([&] {
    self->Stop();                       // must not join itself
    bool slept = Thread::Sleep(60000);  // already stopped: returns at once
    after.set_value();
    return slept ? 1 : 2;
  });
  self = &t;
  t.Start();
  auto f = after.get_future();
  ASSERT_TRUE(Ready(f));
  EXPECT_FALSE(t.IsCreated());
  EXPECT_EQ(t.SuspendCount(), -1);
  t.Stop();  // joins the finished body
  EXPECT_EQ(t.ExitCode(), 2);
}

TEST(Threads, StartAfterStopRunsAgain) {
  std::atomic<int> wakes{0};
  BodyThread t([&] {
    while (Thread::Sleep(60000)) {
    }
    ++wakes;
    return 0;
  });
  for (int round = 1; round <= 3; ++round) {
    t.Start();
    EXPECT_TRUE(t.IsCreated());
    // Wait until this round's body is inside its sleep.
    for (auto limit = Clock::now() + 10s; t.runs() < round && Clock::now() < limit;) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(t.runs(), round);
    t.Stop();
    EXPECT_EQ(wakes.load(), round);
  }
}

TEST(Threads, ExceptionInBodyIsReportedNotFatal) {
  BodyThread t([]() -> int { throw std::runtime_error("worker broke"); });
  t.Start();
  for (auto limit = Clock::now() + 10s; t.fatal().empty() && Clock::now() < limit;) std::this_thread::sleep_for(1ms);
  t.Stop();
  EXPECT_EQ(t.fatal(), "worker broke");
  EXPECT_EQ(t.ExitCode(), 0);
}

// A worker that deletes itself from its own body is detached, not joined.
class SelfDeleting : public Thread {
 public:
  explicit SelfDeleting(std::promise<void>* gone) : gone_(gone) {}
  ~SelfDeleting() override { gone_->set_value(); }

 protected:
  int run() override {
    delete this;
    return 0;
  }

 private:
  std::promise<void>* gone_;
};

TEST(Threads, ThreadMayDeleteItselfFromItsBody) {
  std::promise<void> gone;
  auto f = gone.get_future();
  (new SelfDeleting(&gone))->Start();
  EXPECT_TRUE(Ready(f));
}

TEST(Threads, SleepOutsideAThreadIsPlain) {
  auto begin = Clock::now();
  EXPECT_TRUE(Thread::Sleep(20));
  EXPECT_GE(Clock::now() - begin, 15ms);
}

// The priority reaches the thread itself: its nice value is the process's
// lowered by the priority, set before the body runs and changed at once while
// it runs. Lowering a nice value needs privilege; raising it never does.
TEST(Threads, PriorityIsAppliedToTheRunningThread) {
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const bool privileged = geteuid() == 0;
  auto expected = [&](int priority) {
    const int wanted = std::clamp(-priority, -20, 19);
    return (wanted >= base || privileged) ? wanted : base;
  };
  auto ownNice = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
  struct Case {
    int atStart;
    int whileRunning;
  };
  const Case cases[] = {{1, -2}, {-3, 2}, {-1, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("priority " + std::to_string(c.atStart) + " then " + std::to_string(c.whileRunning));
    std::promise<int> atStart;
    std::atomic<bool> changed{false};
    std::atomic<int> later{0};
    BodyThread t([&] {
      atStart.set_value(ownNice());
      while (!changed.load()) Thread::Sleep(1);
      later.store(ownNice());
      return 0;
    });
    t.SetPriority(c.atStart);
    EXPECT_EQ(t.GetPriority(), c.atStart);
    t.Start();
    auto first = atStart.get_future();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), expected(c.atStart));
    t.SetPriority(c.whileRunning);
    changed.store(true);
    t.Stop();
    EXPECT_EQ(later.load(), expected(c.whileRunning));
  }
}

// These two take and give the re-entrant Mutex in ways the static lock
// analysis rejects on purpose (twice over, from a foreign thread).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif
TEST(Threads, MutexIsReentrantForItsOwner) {
  Mutex m;
  m.Lock();
  m.Lock();
  m.Unlock();
  // Still held once: another thread cannot take it.
  std::atomic<bool> got{false};
  std::thread other([&] {
    m.Lock();
    got = true;
    m.Unlock();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load());
  m.Unlock();
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(Threads, MutexUnlockByAnotherThreadThrows) {
  Mutex m;
  m.Lock();
  std::string error;
  std::thread other([&] {
    try {
      m.Unlock();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  other.join();
  EXPECT_EQ(error, "Failure on releasing Mutex!");
  m.Unlock();  // the owner still holds it
  try {
    m.Unlock();  // now nobody owns it
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failure on releasing Mutex!");
  }
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

TEST(Threads, MutexExcludesConcurrentWriters) {
  Mutex m;
  long counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        std::lock_guard<Mutex> hold(m);
        std::lock_guard<Mutex> again(m);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(Threads, SemaphoreHoldsAtMostOneHundredUnits) {
  Semaphore s;
  for (int i = 0; i < 100; ++i) ASSERT_NO_THROW(s.Signal()) << i;
  try {
    s.Signal();
    FAIL() << "101st signal accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failure on Semaphore, ReleaseSemaphore");
  }
  // One wait makes room for one more signal.
  EXPECT_TRUE(s.Wait());
  EXPECT_NO_THROW(s.Signal());
  EXPECT_THROW(s.Signal(), std::runtime_error);
}

TEST(Threads, SemaphoreHandsEachUnitToOneWaiter) {
  Semaphore s;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      for (int k = 0; k < 50; ++k)
        if (s.Wait()) ++taken;
    });
  for (int k = 0; k < 200; ++k) {
    for (;;) {
      try {
        s.Signal();
        break;
      } catch (const std::runtime_error&) {
        std::this_thread::yield();  // full: the waiters catch up
      }
    }
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(taken.load(), 200);
}

TEST(Threads, GuardedValueReturnsIndependentCopies) {
  GuardedValue<std::string> nick;
  EXPECT_EQ(nick.Get(), "");
  nick.Set("anna");
  std::string copy = nick.Get();
  copy += "-changed";
  EXPECT_EQ(nick.Get(), "anna");

  GuardedValue<uint16_t> offset;
  EXPECT_EQ(offset.Get(), 0);
  offset.Set(3);
  EXPECT_EQ(offset.Get(), 3);
}

TEST(Threads, GuardedValueIsReadWhole) {
  GuardedValue<std::string> v(std::string(64, 'a'));
  std::atomic<bool> torn{false};
  std::thread writer([&] {
    for (int i = 0; i < 5000; ++i) v.Set(std::string(64, i % 2 ? 'b' : 'a'));
  });
  std::thread reader([&] {
    for (int i = 0; i < 5000; ++i) {
      std::string s = v.Get();
      if (s != std::string(64, 'a') && s != std::string(64, 'b')) torn = true;
    }
  });
  writer.join();
  reader.join();
  EXPECT_FALSE(torn.load());
}

}  // namespace

}  // namespace cscw
