#pragma once
// A small fixed set of helper threads that run one caller's batch of jobs
// side by side: Run hands every job but the first to a helper, runs the
// first on the calling thread and returns when all of them have ended.
//
// The helpers start with Start or the first batch, and end in Stop or the
// destructor.
// Each helper takes the given stop signal as its own, so every wait inside a
// job (sockets, polls) also wakes when the owner raises that signal. A job
// that throws is caught and counted as ended; jobs report their outcome
// through what they capture.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

class StopSignal;

class SendPool {
 public:
  // `helpers` threads at most; `stop` outlives the pool.
  SendPool(size_t helpers, StopSignal& stop);
  ~SendPool();
  SendPool(const SendPool&) = delete;
  SendPool& operator=(const SendPool&) = delete;

  // Starts the helpers now (an owner does it when it starts, so its thread
  // count does not change later); nothing when they run already.
  void Start();
  // Runs the jobs, at most helpers + 1 at a time, and waits for all.
  void Run(std::vector<std::function<void()>>& jobs);
  // Ends and joins the helpers (a batch still running is waited for).
  void Stop();

 private:
  struct Batch;
  void StartHelpers() REQUIRES(mutex_);
  void HelperLoop();
  static void RunJob(std::function<void()>& job);

  const size_t helperCount_;
  StopSignal& stop_;
  PlainMutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::function<void()>*, Batch*>> queue_ GUARDED_BY(mutex_);
  std::vector<std::thread> helpers_ GUARDED_BY(mutex_);
  bool ending_ GUARDED_BY(mutex_) = false;
};

}  // namespace cscw
