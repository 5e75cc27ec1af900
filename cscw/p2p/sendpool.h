#pragma once
// A set of helper threads that run one caller's batch of jobs side by side:
// Run hands every job but the first to a helper, runs the first on the
// calling thread and returns when all of them have ended.
//
// Each job goes to an idle helper of its own, woken alone (no helper waits
// for another to take the pool's lock first); when every helper is busy and
// fewer than the most allowed run, one more starts, so a batch of n jobs
// runs n at a time up to that bound. Beyond it a job waits for the first
// helper to finish, or for the caller.
//
// The first helpers start with Start or the first batch; those started for a
// batch stay for the next ones. All end in Stop or the destructor.
// Each helper takes the given stop signal as its own, so every wait inside a
// job (sockets, polls) also wakes when the owner raises that signal. A job
// that throws is caught and counted as ended; jobs report their outcome
// through what they capture.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

class StopSignal;

class SendPool {
 public:
  // `helpers` threads at first, `maxHelpers` at most; `stop` outlives the
  // pool.
  SendPool(size_t helpers, size_t maxHelpers, StopSignal& stop);
  // A fixed number of helpers.
  SendPool(size_t helpers, StopSignal& stop) : SendPool(helpers, helpers, stop) {}
  ~SendPool();
  SendPool(const SendPool&) = delete;
  SendPool& operator=(const SendPool&) = delete;

  // Starts the first helpers now (an owner does it when it starts);
  // nothing when they run already.
  void Start();
  // Runs the jobs, at most maxHelpers + 1 at a time, and waits for all.
  void Run(std::vector<std::function<void()>>& jobs);
  // Ends and joins the helpers (a batch still running is waited for).
  void Stop();
  // Helpers running now (for tests).
  size_t Helpers();

 private:
  struct Batch;
  struct Helper;
  using Queued = std::pair<std::function<void()>*, Batch*>;
  // Starts helpers until there are `count` (under the lock).
  void StartHelpers(size_t count) REQUIRES(mutex_);
  // An idle helper, started when none is idle and the bound allows; null
  // when all are busy.
  Helper* IdleHelper() REQUIRES(mutex_);
  void HelperLoop(Helper& self);
  // Counts the job as ended; the next queued job, if any, for the same
  // thread (under the lock).
  bool EndJob(Batch& batch, Queued* next) REQUIRES(mutex_);
  static void RunJob(std::function<void()>& job);

  const size_t startCount_;
  const size_t maxCount_;
  StopSignal& stop_;
  PlainMutex mutex_;
  std::deque<Queued> queue_ GUARDED_BY(mutex_);  // jobs that found every helper busy
  std::vector<std::unique_ptr<Helper>> helpers_ GUARDED_BY(mutex_);
  bool ending_ GUARDED_BY(mutex_) = false;
};

}  // namespace cscw
