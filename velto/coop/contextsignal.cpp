#include "contextsignal.h"

namespace velto {

void ContextSignal::Begin() {
  std::lock_guard<std::mutex> hold(mutex_);
  aborted_ = false;
}

void ContextSignal::Expect(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  expected_ = name;
  done_ = false;
}

bool ContextSignal::IsAborted() {
  std::lock_guard<std::mutex> hold(mutex_);
  return aborted_;
}

void ContextSignal::Done(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (expected_.empty() || name != expected_) return;
  done_ = true;
  changed_.notify_all();
}

void ContextSignal::Abort() {
  std::lock_guard<std::mutex> hold(mutex_);
  aborted_ = true;
  changed_.notify_all();
}

ContextSignal::Outcome ContextSignal::Wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool woken = changed_.wait_for(lock, limit, [&] { return done_ || aborted_; });
  const Outcome outcome = aborted_ ? Outcome::Aborted : woken ? Outcome::Done : Outcome::TimedOut;
  expected_.clear();
  done_ = false;
  return outcome;
}

}  // namespace velto
