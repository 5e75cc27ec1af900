#include "cscw/p2p/sendpool.h"

#include <algorithm>

#include "cscw/core/stopsignal.h"

namespace cscw {

struct SendPool::Batch {
  size_t left = 0;  // jobs handed to helpers and not ended yet
  std::condition_variable ended;
};

SendPool::SendPool(size_t helpers, StopSignal& stop) : helperCount_(helpers), stop_(stop) {}

SendPool::~SendPool() { Stop(); }

void SendPool::Stop() {
  std::vector<std::thread> helpers;
  {
    PlainLock hold(mutex_);
    ending_ = true;
    helpers.swap(helpers_);
  }
  wake_.notify_all();
  for (auto& helper : helpers) helper.join();
  PlainLock hold(mutex_);
  ending_ = false;
}

void SendPool::Start() {
  PlainLock hold(mutex_);
  if (!ending_) StartHelpers();
}

void SendPool::RunJob(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // The job reports through what it captured; nothing may leave a helper.
  }
}

void SendPool::StartHelpers() {
  // Under the lock.
  while (helpers_.size() < helperCount_) helpers_.emplace_back([this] { HelperLoop(); });
}

void SendPool::HelperLoop() {
  SetCurrentStopSignal(&stop_);
  PlainLock lock(mutex_);
  for (;;) {
    wake_.wait(lock.native(), [&]() REQUIRES(mutex_) { return ending_ || !queue_.empty(); });
    if (queue_.empty()) break;  // ending, nothing left to run
    auto [job, batch] = queue_.front();
    queue_.pop_front();
    lock.unlock();
    RunJob(*job);
    lock.lock();
    if (--batch->left == 0) batch->ended.notify_all();
  }
  SetCurrentStopSignal(nullptr);
}

void SendPool::Run(std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return;
  Batch batch;
  bool queued = false;
  {
    PlainLock hold(mutex_);
    if (!ending_ && helperCount_ > 0 && jobs.size() > 1) {
      StartHelpers();
      for (size_t i = 1; i < jobs.size(); ++i) queue_.emplace_back(&jobs[i], &batch);
      batch.left = jobs.size() - 1;
      queued = true;
    }
  }
  if (!queued) {
    for (auto& job : jobs) RunJob(job);
    return;
  }
  wake_.notify_all();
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
