#include "cscw/p2p/controlpost.h"

#include <algorithm>
#include <chrono>

namespace cscw {

ControlPost::~ControlPost() { Stop(); }

bool ControlPost::Post(uint32_t address, Job job) {
  std::vector<std::thread> exited;
  {
    PlainLock hold(mutex_);
    if (ending_) return false;
    const Destination to = address;
    auto& queue = queues_[to];
    if (queue.size() >= kMaxQueuedPerDestination) return false;
    exited.swap(exited_);
    queue.push_back(std::move(job));
    // A destination in service keeps its own order: its helper takes the
    // job after the one it is sending.
    if (queue.size() == 1 && !busy_.count(to)) ready_.push_back(to);
    // Each idle helper takes one waiting destination; one more is started
    // for a destination that would otherwise wait behind another.
    if (ready_.size() > idle_ && helpers_.size() < kHelpers) {
      if (helpers_.empty()) stop_.Clear();
      helpers_.emplace_back([this] { HelperLoop(); });
      ++idle_;  // counted idle until it takes its first job
    }
  }
  wake_.notify_one();
  for (auto& helper : exited) helper.join();
  return true;
}

void ControlPost::HelperLoop() {
  SetCurrentStopSignal(&stop_);
  PlainLock lock(mutex_);
  for (;;) {
    if (!wake_.wait_for(lock.native(), std::chrono::milliseconds(kIdleExitMs),
                        [&]() REQUIRES(mutex_) { return ending_ || !ready_.empty(); })) {
      // Idle a while: the helper goes, so a burst leaves no threads behind.
      auto self = std::find_if(helpers_.begin(), helpers_.end(),
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
      if (self != helpers_.end()) {
        exited_.push_back(std::move(*self));
        helpers_.erase(self);
        --idle_;
        lock.unlock();  // nothing of this object is touched from here on
        SetCurrentStopSignal(nullptr);
        return;
      }
      continue;
    }
    if (ending_) break;
    const Destination to = ready_.front();
    ready_.pop_front();
    busy_.insert(to);
    --idle_;
    auto it = queues_.find(to);
    if (!ending_ && it != queues_.end() && !it->second.empty()) {
      Job job = std::move(it->second.front());
      it->second.pop_front();
      ++running_;
      lock.unlock();
      bool reached = true;
      try {
        reached = job();
      } catch (...) {
        // A job reports its own failures; nothing may leave a helper.
      }
      job = nullptr;
      lock.lock();
      --running_;
      it = queues_.find(to);
      // A host that took no connection gets nothing more of what waits.
      if (!reached && it != queues_.end()) it->second.clear();
    }
    busy_.erase(to);
    // One attempt per turn: the host waits behind the others for its next.
    if (it != queues_.end() && it->second.empty())
      queues_.erase(it);
    else if (it != queues_.end() && !ending_)
      ready_.push_back(to);
    ++idle_;
  }
  SetCurrentStopSignal(nullptr);
}

void ControlPost::Stop() {
  std::vector<std::thread> helpers;
  {
    PlainLock hold(mutex_);
    ending_ = true;
    helpers.swap(helpers_);
    for (auto& helper : exited_) helpers.push_back(std::move(helper));
    exited_.clear();
  }
  stop_.Raise();
  wake_.notify_all();
  for (auto& helper : helpers) helper.join();
  PlainLock hold(mutex_);
  queues_.clear();
  ready_.clear();
  busy_.clear();
  idle_ = 0;
  running_ = 0;
  ending_ = false;
}

size_t ControlPost::Pending() {
  PlainLock hold(mutex_);
  size_t count = running_;
  for (const auto& [to, queue] : queues_) count += queue.size();
  return count;
}

}  // namespace cscw
