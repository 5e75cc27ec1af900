// Delayed calls, the low-priority queue and queue elements, on the manual
// clock and in real time.
#include <poll.h>
#include <pthread.h>

#include <chrono>
#include <thread>

#include "platform/maxrt/tests/fixture.h"

namespace maxrt_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ASSERT_TRUE inside this helper returns only from Send on failure, so a failed send is reported
// but the test body goes on.
class MaxrtScheduler : public MaxrtRuntime {
 protected:
  void Send(const std::string& msg) {
    std::string err;
    ASSERT_TRUE(maxrt::SendText(x_, 0, msg, &err)) << err;
  }
  t_object* x_ = nullptr;
};

TEST_F(MaxrtScheduler, ManualClockFiresDelayedCallsInTimeOrder) {
  x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  maxrt::Advance(100);  // the clock need not start at 0
  // At clock 100 these fall due at 130, 110, 120, 110 and 95, and of the two due at 110, tag 2 is
  // sent before tag 4.
  for (const char* m : {"delay 30 1", "delay 10 2", "delay 20 3", "delay 10 4", "delay -5 5"}) Send(m);
  // Scheduling alone runs nothing; calls fire only while the clock is advanced.
  EXPECT_THAT(Lines(), IsEmpty());
  maxrt::Advance(15);
  // "fired" carries the tag (the atom given to schedule_delay, copied by the
  // scheduler) and the clock when the call ran.
  const auto events = maxrt::TakeEvents();
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(e.ToLine());
  // Advancing to 115 runs every call due by then: the negative delay fires at the clock it was
  // sent on, 100, not 95, and the two calls due at 110 keep their send order.
  EXPECT_THAT(lines, ElementsAre("out 0 0 fired tag 5 100", "out 0 0 fired tag 2 110", "out 0 0 fired tag 4 110"));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].time, 110);
  // The clock ends where the advance took it, although the last call ran at 110.
  EXPECT_EQ(maxrt::Now(), 115);
  maxrt::Advance(15);
  // A call due exactly at the new clock, 130, still fires within the advance.
  EXPECT_THAT(Lines(), ElementsAre("out 0 0 fired tag 3 120", "out 0 0 fired tag 1 130"));
  EXPECT_EQ(gettime(), 130);
}

TEST_F(MaxrtScheduler, DeferredCallsWaitForTheMainLoop) {
  x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  Send("defer 7");
  Send("defer 8");
  // Deferred calls do not run while the clock advances; only RunDeferred runs them, and it returns
  // how many ran.
  maxrt::Advance(50);
  EXPECT_THAT(Lines(), IsEmpty());
  EXPECT_EQ(maxrt::RunDeferred(), 2u);
  const std::string tid = std::to_string(static_cast<long>(pthread_self()));
  EXPECT_THAT(Lines(), ElementsAre("out 0 0 deferred 7 " + tid, "out 0 0 deferred 8 " + tid));
}

TEST_F(MaxrtScheduler, QueueElementSetFiveTimesRunsOnce) {
  x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  Send("redraw 5");
  // Five sets before a run give a single run, and running clears the element, so the next
  // RunDeferred finds nothing.
  EXPECT_EQ(maxrt::RunDeferred(), 1u);
  EXPECT_THAT(Lines(), ElementsAre("out 0 1 redrawn 1"));
  EXPECT_EQ(maxrt::RunDeferred(), 0u);
  Send("redraw 1");
  Send("redraw 2");
  EXPECT_EQ(maxrt::RunDeferred(), 1u);
  // Two more sends again give one run; the number after "redrawn" went from 1 to 2 across the two
  // runs.
  EXPECT_THAT(Lines(), ElementsAre("out 0 1 redrawn 2"));
}

TEST_F(MaxrtScheduler, FreeingAnObjectWithdrawsItsPendingCalls) {
  x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  Send("delay 10 1");
  Send("defer 2");
  Send("redraw 1");
  freeobject(x_);
  maxrt::Advance(20);
  // Neither the advance nor RunDeferred runs the withdrawn delayed call, deferred call or element,
  // so the object's free message is the only line.
  EXPECT_EQ(maxrt::RunDeferred(), 0u);
  EXPECT_THAT(Lines(), ElementsAre("post maxrttest freed"));
}

class MaxrtRealTime : public MaxrtScheduler {
 protected:
  // Starts the runtime on the real-time clock, so delays elapse on their own while the main loop
  // runs.
  void SetUp() override { Start(maxrt::ClockMode::RealTime); }

  // Runs the main loop until n "fired" or "deferred" events came.
  std::vector<maxrt::Event> Collect(size_t n) {
    std::vector<maxrt::Event> got;
    maxrt::RunMainLoopUntil(
        [&] {
          for (auto& e : maxrt::TakeEvents())
            if (e.kind == maxrt::Event::Kind::Outlet) got.push_back(e);
          return got.size() >= n;
        },
        10000);
    return got;
  }
};

TEST_F(MaxrtRealTime, DelayedCallsFireCloseToTheirTime) {
  x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  const double sent = maxrt::Now();
  const long delays[] = {60, 20, 100, 0};
  for (int i = 0; i < 4; ++i) Send("delay " + std::to_string(delays[i]) + " " + std::to_string(i));
  const auto got = Collect(4);
  ASSERT_EQ(got.size(), 4u);
  // Due 60, 20, 100 and 0 ms after sending, the tags fire in the order 3, 1, 0, 2.
  const long order[] = {3, 1, 0, 2};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].atoms.size(), 3u);
    const long tag = got[i].atoms[1].a_w.w_long;
    EXPECT_EQ(tag, order[i]);
    // Lateness is measured from the clock read before the first send, so it also includes the time
    // the sends took; it must stay under 50 ms.
    const double late = got[i].time - (sent + static_cast<double>(delays[tag]));
    std::printf("delay %ld ms fired %.3f ms late\n", delays[tag], late);
    EXPECT_GE(late, 0.0);
    EXPECT_LT(late, 50.0);
  }
}

TEST_F(MaxrtRealTime, DeferredCallsFromAnotherThreadRunOnTheMainLoop) {
  x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  std::thread worker([this] {
    std::string err;
    maxrt::SendText(x_, 0, "defer 5", &err);
  });
  worker.join();
  pollfd p{maxrt::WakeFd(), POLLIN, 0};
  // A readable wake descriptor shows the worker's send already signalled the loop, before Collect
  // runs it.
  EXPECT_EQ(::poll(&p, 1, 5000), 1);  // the queue wakes the main loop
  const auto got = Collect(1);
  ASSERT_EQ(got.size(), 1u);
  // The call ran on this test thread, which runs the main loop, not on the worker that sent it.
  EXPECT_EQ(got[0].ToLine(), "out 0 0 deferred 5 " + std::to_string(static_cast<long>(pthread_self())));
}

TEST_F(MaxrtRealTime, LockoutHoldsBackTheScheduler) {
  x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  const long prev = lockout_set(1);
  EXPECT_EQ(prev, 0);
  Send("delay 0 1");
  // Nothing may fire while the lockout is held; give the scheduler time to try.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_THAT(Lines(), IsEmpty());
  lockout_set(prev);
  // Restoring the previous lockout value lets the held-back call fire.
  EXPECT_EQ(Collect(1).size(), 1u);
}

}  // namespace
}  // namespace maxrt_test
