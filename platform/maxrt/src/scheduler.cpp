// The scheduler clock, delayed calls, the low-priority queue, queue
// elements, the lockout and the main loop.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>

#include "platform/maxrt/src/rt.h"

namespace maxrt::detail {
namespace {

// Copies the atoms so that the queued call owns them after the caller's array is gone; a null
// array or a count of zero or less gives an empty vector.
std::vector<t_atom> CopyAtoms(long argc, const t_atom* argv) {
  std::vector<t_atom> v;
  if (argc > 0 && argv) v.assign(argv, argv + argc);
  return v;
}

// Real-time clock in ms since r.start; for example, 1.5 s after start it gives 1500.0.
double RealNow(const Runtime& r) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r.start).count();
}

// Adds 1 to the eventfd counter so that a poll on WakeFd reports it readable, and notifies dcv so
// that a RunMainLoopUntil wait returns early.
void Wake(Runtime& r) {
  if (r.wake_fd >= 0) {
    uint64_t one = 1;
    ssize_t n = ::write(r.wake_fd, &one, sizeof one);
    (void)n;
  }
  r.dcv.notify_all();
}

// One read of an eventfd returns the counter and resets it to zero, so any number of earlier wakes
// are cleared at once; the descriptor is nonblocking, so this returns at once when nothing is
// pending.
void Drain(Runtime& r) {
  if (r.wake_fd >= 0) {
    uint64_t v;
    ssize_t n = ::read(r.wake_fd, &v, sizeof v);
    (void)n;
  }
}

void PushDeferred(Deferred d) {
  Runtime& r = R();
  {
    MaxLock g(r.dmu);
    r.deferred.push_back(std::move(d));
  }
  Wake(r);
}

// Runs one due delayed call; the caller holds big. False when none is due.
bool RunOneTimed(Runtime& r, double limit) {
  // The call is moved out and erased under qmu but run after qmu is released, so the callback can
  // schedule further delays without deadlocking. In manual mode the clock first moves to the
  // call's due time: with limit 100 and a call due at 40, the callback sees manual_now 40.
  std::function<void()> call;
  {
    MaxLock g(r.qmu);
    if (r.timed.empty()) return false;
    auto it = r.timed.begin();
    if (it->first.due > limit) return false;
    if (r.mode == ClockMode::Manual && it->first.due > r.manual_now) r.manual_now = it->first.due;
    call = std::move(it->second.call);
    r.timed.erase(it);
  }
  call();
  return true;
}

// Keeps qmu except while a call runs, and sleeps until the queue is non-empty or its earliest due
// time; each continue re-checks the stop flag and the queue head, so an earlier entry added
// meanwhile is picked up.
void SchedulerThread() {
  Runtime& r = R();
  MaxLock lk(r.qmu);
  while (!r.sched_stop) {
    if (r.timed.empty()) {
      r.qcv.wait(lk.native());
      continue;
    }
    const double due = r.timed.begin()->first.due;
    const double now = RealNow(r);
    if (due > now) {
      r.qcv.wait_until(lk.native(), r.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double, std::milli>(due)));
      continue;
    }
    // Take big before the call leaves the queue, so that an object freed
    // meanwhile has cancelled it.
    lk.unlock();
    {
      MaxLock g(r.big);
      // This may run nothing if the entry was cancelled meanwhile; the loop just looks again.
      RunOneTimed(r, RealNow(r));
    }
    lk.lock();
  }
}

// Whether lockout_set holds big on this thread: 0 or 1.
thread_local long tl_lockout = 0;

}  // namespace

double NowLocked() {
  Runtime& r = R();
  MaxLock g(r.qmu);
  return r.mode == ClockMode::RealTime ? RealNow(r) : r.manual_now;
}

void CancelFor(void* ob) {
  Runtime& r = R();
  {
    MaxLock g(r.qmu);
    for (auto it = r.timed.begin(); it != r.timed.end();) it = it->second.ob == ob ? r.timed.erase(it) : std::next(it);
  }
  MaxLock g(r.dmu);
  // Queue element entries of ob are kept; only qelem_unset and qelem_free remove them.
  for (auto it = r.deferred.begin(); it != r.deferred.end();)
    it = (it->ob == ob && !it->qelem) ? r.deferred.erase(it) : it + 1;
}

void EnsureWakeFd() {
  Runtime& r = R();
  MaxLock g(r.dmu);
  if (r.wake_fd < 0) r.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void StartScheduler() {
  Runtime& r = R();
  EnsureWakeFd();
  // Manual mode never starts a thread; there, time moves only through Advance.
  if (r.mode != ClockMode::RealTime || r.sched.joinable()) return;
  {
    MaxLock g(r.qmu);
    r.sched_stop = false;
  }
  r.sched = std::thread(SchedulerThread);
}

void StopScheduler() {
  Runtime& r = R();
  {
    MaxLock g(r.qmu);
    r.sched_stop = true;
  }
  r.qcv.notify_all();
  if (r.sched.joinable()) r.sched.join();
}

void ClearQueues() {
  Runtime& r = R();
  {
    MaxLock g(r.qmu);
    r.timed.clear();
  }
  MaxLock g(r.dmu);
  r.deferred.clear();
  // Clears the set flags because their queue entries are gone; a flag left set would make
  // qelem_set refuse to queue the element again.
  for (t_qelem* q : r.qelems) q->set = false;
}

void ScheduleBoxUpdate(t_box* b) {
  t_object* x = &b->b_ob;
  Deferred d;
  d.ob = x;
  d.call = [x] { maxrt::Update(x); };
  PushDeferred(std::move(d));
}

}  // namespace maxrt::detail

using namespace maxrt::detail;
using maxrt::ClockMode;

extern "C" {

// A null fn does nothing and a negative delay counts as 0. seq breaks ties: two calls due at 15
// with seq 3 and 4 run in that order.
void schedule_delay(void* ob, t_atomfn fn, long delay, t_symbol* s, long argc, t_atom* argv) {
  if (!fn) return;
  Runtime& r = R();
  std::vector<t_atom> atoms = CopyAtoms(argc, argv);
  Timed t;
  t.ob = ob;
  t.call = [ob, fn, s, atoms]() mutable {
    fn(ob, s, static_cast<long>(atoms.size()), atoms.empty() ? nullptr : atoms.data());
  };
  const double d = delay < 0 ? 0 : static_cast<double>(delay);
  {
    MaxLock g(r.qmu);
    t.due = (r.mode == ClockMode::RealTime ? RealNow(r) : r.manual_now) + d;
    t.seq = r.next_seq++;
    TimedKey key{t.due, t.seq};
    r.timed.emplace(key, std::move(t));
  }
  r.qcv.notify_all();
}

void defer_low(void* ob, t_atomfn fn, t_symbol* s, long argc, t_atom* argv) {
  if (!fn) return;
  std::vector<t_atom> atoms = CopyAtoms(argc, argv);
  Deferred d;
  d.ob = ob;
  d.call = [ob, fn, s, atoms]() mutable {
    fn(ob, s, static_cast<long>(atoms.size()), atoms.empty() ? nullptr : atoms.data());
  };
  PushDeferred(std::move(d));
}

// Truncates toward minus infinity, so 12.9 ms gives 12.
long gettime(void) { return static_cast<long>(std::floor(NowLocked())); }

// Holds big from one call to the next on the calling thread, which the
// analysis cannot follow.
long lockout_set(long state) MAXRT_NO_THREAD_SAFETY_ANALYSIS {
  Runtime& r = R();
  const long prev = tl_lockout;
  // Sets do not nest: after several sets, one unset releases big.
  if (state && !prev) r.big.lock();
  if (!state && prev) r.big.unlock();
  tl_lockout = state ? 1 : 0;
  return prev;
}

t_qelem* qelem_new(void* obj, t_qfn fn) {
  Runtime& r = R();
  auto* q = new qelem;
  q->obj = obj;
  q->fn = fn;
  MaxLock g(r.dmu);
  r.qelems.insert(q);
  return q;
}

void qelem_set(t_qelem* q) {
  Runtime& r = R();
  {
    MaxLock g(r.dmu);
    // Setting an element that is already set adds no second entry, so many sets before the queue
    // runs give a single call.
    if (!q || !r.qelems.count(q) || q->set) return;
    q->set = true;
    Deferred d;
    d.ob = q->obj;
    d.qelem = q;
    r.deferred.push_back(std::move(d));
  }
  Wake(r);
}

void qelem_unset(t_qelem* q) {
  Runtime& r = R();
  MaxLock g(r.dmu);
  if (!q || !r.qelems.count(q)) return;
  q->set = false;
  for (auto it = r.deferred.begin(); it != r.deferred.end();) it = it->qelem == q ? r.deferred.erase(it) : it + 1;
}

void qelem_free(t_qelem* q) {
  Runtime& r = R();
  MaxLock g(r.dmu);
  if (!q || !r.qelems.erase(q)) return;
  for (auto it = r.deferred.begin(); it != r.deferred.end();) it = it->qelem == q ? r.deferred.erase(it) : it + 1;
  delete q;
}

}  // extern "C"

namespace maxrt {

ClockMode Mode() { return detail::R().mode; }

double Now() { return NowLocked(); }

// Time of start since the epoch of steady_clock in ms, not wall-clock time.
double Origin() { return std::chrono::duration<double, std::milli>(R().start.time_since_epoch()).count(); }

void Advance(double ms) {
  Runtime& r = R();
  MaxLock g(r.big);
  if (r.mode != ClockMode::Manual) return;
  double target;
  {
    MaxLock q(r.qmu);
    target = r.manual_now + (ms > 0 ? ms : 0);
  }
  // Runs every call due by target in order, including calls that callbacks add within that range,
  // then sets the clock to target; with calls at 20 and 70, Advance(50) from 0 runs the first and
  // leaves the second.
  while (RunOneTimed(r, target)) {
  }
  MaxLock q(r.qmu);
  r.manual_now = target;
}

size_t RunDeferred() {
  Runtime& r = R();
  // Drained before the loop, so a wake that arrives during the loop stays pending for the poller.
  Drain(r);
  size_t ran = 0;
  for (;;) {
    // big is taken for each entry and released between entries, so the scheduler thread can run in
    // between; entries pushed during the loop also run.
    MaxLock g(r.big);
    Deferred d;
    t_qfn qfn = nullptr;
    void* qobj = nullptr;
    {
      MaxLock q(r.dmu);
      if (r.deferred.empty()) break;
      d = std::move(r.deferred.front());
      r.deferred.pop_front();
      if (d.qelem) {
        // Cleared before the call, so the function can set its element again for a later run.
        d.qelem->set = false;
        qfn = d.qelem->fn;
        qobj = d.qelem->obj;
      }
    }
    if (d.qelem) {
      if (qfn) qfn(qobj);
    } else if (d.call) {
      d.call();
    }
    ++ran;
  }
  return ran;
}

void RunMainLoopFor(double ms) {
  Runtime& r = R();
  if (r.mode == ClockMode::Manual) {
    Advance(ms);
    RunDeferred();
    return;
  }
  RunMainLoopUntil([] { return false; }, ms);
}

bool RunMainLoopUntil(const std::function<bool()>& pred, double timeout_ms) {
  Runtime& r = R();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double, std::milli>(timeout_ms));
  for (;;) {
    RunDeferred();
    // The predicate is checked at least once, even with a timeout of zero.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MaxLock lk(r.dmu);
    // Wake at least every few ms so that the predicate sees outlet events.
    r.dcv.wait_until(lk.native(), std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                     [&r]() MAXRT_REQUIRES(r.dmu) { return !r.deferred.empty(); });
  }
}

// A descriptor that an outside poll loop can watch and then answer with RunDeferred.
int WakeFd() {
  detail::EnsureWakeFd();
  return detail::R().wake_fd;
}

}  // namespace maxrt
