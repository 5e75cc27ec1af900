/*
 * Sends greetings on one worker thread. Add appends a nickname to a deque under mutex_ and wakes
 * the worker; Run takes names from the front one at a time, sets busy_, releases the lock and
 * calls the owner's greet function. Start and Stop hold lifeMutex_. Start resets quit_ before the
 * thread starts, so the same Worker can run again after a Stop. Stop ends the thread (its OnStop
 * sets quit_ through Quit) and then drops what is still queued. Remove, Run and Stop signal idle_
 * for WaitIdle.
 */
#include "cscw/layer/greetingqueue.h"

#include <algorithm>
#include <utility>

#include "cscw/core/stopsignal.h"
#include "cscw/core/threads.h"

namespace cscw {

class GreetingQueue::Worker : public Thread {
 public:
  explicit Worker(GreetingQueue& queue) : queue_(queue) {}
  ~Worker() override { Stop(); }

 protected:
  int run() override {
    queue_.Run();
    return 0;
  }
  void OnStop() override { queue_.Quit(); }
  void OnFatalError(const std::string& text) override {
    if (queue_.fatal_) queue_.fatal_(text);
  }

 private:
  GreetingQueue& queue_;
};

GreetingQueue::GreetingQueue(Greet greet, Fatal fatal) : greet_(std::move(greet)), fatal_(std::move(fatal)) {}

GreetingQueue::~GreetingQueue() { Stop(); }

void GreetingQueue::Start() {
  PlainLock life(lifeMutex_);
  // When the worker's thread is created already, nothing happens; otherwise the Worker is built
  // once and started, also after a Stop.
  if (worker_ && worker_->IsCreated()) return;
  {
    PlainLock hold(mutex_);
    quit_ = false;
  }
  if (!worker_) worker_ = std::make_unique<Worker>(*this);
  worker_->Start();
}

void GreetingQueue::Stop() {
  PlainLock life(lifeMutex_);
  if (worker_) worker_->Stop();
  PlainLock hold(mutex_);
  queue_.clear();
  idle_.notify_all();
}

void GreetingQueue::Quit() {
  PlainLock hold(mutex_);
  quit_ = true;
  wake_.notify_all();
}

bool GreetingQueue::Add(const std::string& nickname) {
  PlainLock hold(mutex_);
  if (queue_.size() >= kMaxPending || std::find(queue_.begin(), queue_.end(), nickname) != queue_.end()) return false;
  queue_.push_back(nickname);
  wake_.notify_one();
  return true;
}

void GreetingQueue::Remove(const std::string& nickname) {
  PlainLock hold(mutex_);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), nickname), queue_.end());
  if (queue_.empty() && !busy_) idle_.notify_all();
}

std::size_t GreetingQueue::Pending() const {
  PlainLock hold(mutex_);
  return queue_.size();
}

bool GreetingQueue::WaitIdle(std::chrono::milliseconds timeout) {
  PlainLock lock(mutex_);
  return idle_.wait_for(lock.native(), timeout, [this]() REQUIRES(mutex_) { return queue_.empty() && !busy_; });
}

void GreetingQueue::Run() {
  // Stop raises the worker's signal before it sets quit_: a greeting that
  // ends on the signal is the last one.
  const StopSignal* stop = CurrentStopSignal();
  PlainLock lock(mutex_);
  while (!quit_ && !(stop && stop->Raised())) {
    if (queue_.empty()) {
      wake_.wait(lock.native());
      continue;
    }
    const std::string nickname = std::move(queue_.front());
    queue_.pop_front();
    // busy_ stays true while the lock is released, so WaitIdle cannot report rest between the pop
    // and the end of the greeting.
    busy_ = true;
    lock.unlock();
    // A greeting that fails is reported; the next peer is still greeted.
    RunPass([&] { greet_(nickname); },
            [this](const std::string& text) {
              if (fatal_) fatal_(text);
            });
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace cscw
