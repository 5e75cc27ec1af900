#include "cscw/p2p/sendpool.h"

#include <algorithm>

#include "cscw/core/stopsignal.h"

namespace cscw {

struct SendPool::Batch {
  size_t left = 0;  // jobs handed to helpers and not ended yet
  std::condition_variable ended;
};

// One helper thread. Run gives it a job (under the pool's lock, while it is
// idle) and then wakes it through `go`; the helper reads the job after that
// wake, so the job needs no lock of its own.
struct SendPool::Helper {
  std::counting_semaphore<> go{0};
  Queued job{nullptr, nullptr};
  bool busy = false;  // under the pool's lock
  std::atomic<bool> quit{false};
  std::thread thread;
};

SendPool::SendPool(size_t helpers, size_t maxHelpers, StopSignal& stop)
    : startCount_(std::min(helpers, maxHelpers)), maxCount_(maxHelpers), stop_(stop) {}

SendPool::~SendPool() { Stop(); }

void SendPool::Stop() {
  std::vector<std::unique_ptr<Helper>> helpers;
  {
    PlainLock hold(mutex_);
    ending_ = true;
    helpers.swap(helpers_);
  }
  // A helper still in a batch ends its jobs first, then sees the quit.
  for (auto& helper : helpers) {
    helper->quit = true;
    helper->go.release();
  }
  for (auto& helper : helpers) helper->thread.join();
  PlainLock hold(mutex_);
  ending_ = false;
}

void SendPool::Start() {
  PlainLock hold(mutex_);
  if (!ending_) StartHelpers(startCount_);
}

size_t SendPool::Helpers() {
  PlainLock hold(mutex_);
  return helpers_.size();
}

void SendPool::RunJob(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // The job reports through what it captured; nothing may leave a helper.
  }
}

void SendPool::StartHelpers(size_t count) {
  while (helpers_.size() < count) {
    auto helper = std::make_unique<Helper>();
    Helper& self = *helper;
    helper->thread = std::thread([this, &self] { HelperLoop(self); });
    helpers_.push_back(std::move(helper));
  }
}

SendPool::Helper* SendPool::IdleHelper() {
  for (auto& helper : helpers_)
    if (!helper->busy) return helper.get();
  if (helpers_.size() >= maxCount_) return nullptr;
  StartHelpers(helpers_.size() + 1);
  return helpers_.back().get();
}

bool SendPool::EndJob(Batch& batch, Queued* next) {
  if (--batch.left == 0) batch.ended.notify_all();
  if (queue_.empty()) return false;
  *next = queue_.front();
  queue_.pop_front();
  return true;
}

void SendPool::HelperLoop(Helper& self) {
  SetCurrentStopSignal(&stop_);
  for (;;) {
    self.go.acquire();
    Queued job = self.job;
    self.job = {nullptr, nullptr};
    if (!job.first) {
      if (self.quit.load()) break;
      continue;
    }
    for (;;) {
      RunJob(*job.first);
      PlainLock hold(mutex_);
      if (!EndJob(*job.second, &job)) {
        self.busy = false;
        break;
      }
    }
  }
  SetCurrentStopSignal(nullptr);
}

void SendPool::Run(std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return;
  Batch batch;
  bool handed = false;
  {
    PlainLock hold(mutex_);
    if (!ending_ && maxCount_ > 0 && jobs.size() > 1) {
      StartHelpers(startCount_);
      batch.left = jobs.size() - 1;
      for (size_t i = 1; i < jobs.size(); ++i) {
        Helper* helper = IdleHelper();
        if (!helper) {
          queue_.emplace_back(&jobs[i], &batch);
          continue;
        }
        helper->busy = true;
        helper->job = {&jobs[i], &batch};
        // Woken under the lock: Stop cannot take the helper away meanwhile.
        helper->go.release();
      }
      handed = true;
    }
  }
  if (!handed) {
    for (auto& job : jobs) RunJob(job);
    return;
  }
  RunJob(jobs[0]);
  PlainLock lock(mutex_);
  // Jobs that no helper has taken yet run here, so the batch never waits
  // on a helper that is busy elsewhere.
  while (batch.left > 0) {
    auto own = std::find_if(queue_.begin(), queue_.end(), [&](const auto& entry) { return entry.second == &batch; });
    if (own == queue_.end()) break;
    std::function<void()>* job = own->first;
    queue_.erase(own);
    --batch.left;
    lock.unlock();
    RunJob(*job);
    lock.lock();
  }
  batch.ended.wait(lock.native(), [&]() REQUIRES(mutex_) { return batch.left == 0; });
}

}  // namespace cscw
