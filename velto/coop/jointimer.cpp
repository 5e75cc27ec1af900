/*
 * Runs at most one delayed action on a worker thread of its own. Arm and Cancel replace or clear
 * the action under mutex_ and wake the worker. Run waits on wake_ until the action is due, takes
 * it out and calls it with the lock released. Start and Stop, serialised by lifeMutex_, create or
 * stop the worker; the worker's OnStop calls Quit, which ends Run's loop.
 */
#include "velto/coop/jointimer.h"

#include <utility>

#include "cscw/core/stopsignal.h"

namespace velto {

class JoinTimer::Worker : public cscw::Thread {
 public:
  explicit Worker(JoinTimer& timer) : timer_(timer) {}
  ~Worker() override { Stop(); }

 protected:
  int run() override {
    timer_.Run();
    return 0;
  }
  void OnStop() override { timer_.Quit(); }
  void OnFatalError(const std::string& text) override {
    if (timer_.fatal_) timer_.fatal_(text);
  }

 private:
  JoinTimer& timer_;
};

JoinTimer::JoinTimer(Fatal fatal) : fatal_(std::move(fatal)) {}

JoinTimer::~JoinTimer() { Stop(); }

void JoinTimer::Start() {
  cscw::PlainLock life(lifeMutex_);
  if (worker_ && worker_->IsCreated()) return;
  {
    cscw::PlainLock hold(mutex_);
    // quit_ is cleared before the worker starts, so a timer that was stopped can be started again.
    quit_ = false;
  }
  if (!worker_) worker_ = std::make_unique<Worker>(*this);
  worker_->Start();
}

void JoinTimer::Stop() {
  cscw::PlainLock life(lifeMutex_);
  if (worker_) worker_->Stop();
  cscw::PlainLock hold(mutex_);
  action_ = nullptr;
}

void JoinTimer::Quit() {
  cscw::PlainLock hold(mutex_);
  quit_ = true;
  wake_.notify_all();
}

void JoinTimer::Arm(std::chrono::milliseconds delay, Action action) {
  cscw::PlainLock hold(mutex_);
  action_ = std::move(action);
  due_ = std::chrono::steady_clock::now() + delay;
  wake_.notify_all();
}

void JoinTimer::Cancel() {
  cscw::PlainLock hold(mutex_);
  action_ = nullptr;
  wake_.notify_all();
}

bool JoinTimer::Pending() const {
  cscw::PlainLock hold(mutex_);
  return action_ != nullptr || running_;
}

void JoinTimer::Run() {
  const cscw::StopSignal* stop = cscw::CurrentStopSignal();
  cscw::PlainLock lock(mutex_);
  while (!quit_ && !(stop && stop->Raised())) {
    if (!action_) {
      wake_.wait(lock.native());
      continue;
    }
    if (std::chrono::steady_clock::now() < due_) {
      wake_.wait_until(lock.native(), due_);
      continue;
    }
    // The action is moved out before unlocking. An Arm made while it runs therefore sets the next
    // action instead of being lost, and running_ keeps Pending true until it returns.
    Action action = std::move(action_);
    action_ = nullptr;
    running_ = true;
    lock.unlock();
    cscw::RunPass([&] { action(); },
                  [this](const std::string& text) {
                    if (fatal_) fatal_(text);
                  });
    lock.lock();
    running_ = false;
  }
}

}  // namespace velto
