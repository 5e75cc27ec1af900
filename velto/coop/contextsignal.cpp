/*
 * One mutex guards the expected name and both flags; Done with the expected name, or Abort, sets a
 * flag and wakes Wait through the condition variable. Wait then disarms, so a Done arriving
 * afterwards is ignored until the next Expect.
 */
#include "velto/coop/contextsignal.h"

namespace velto {

void ContextSignal::Begin() {
  cscw::PlainLock hold(mutex_);
  aborted_ = false;
}

void ContextSignal::Expect(const std::string& name) {
  cscw::PlainLock hold(mutex_);
  expected_ = name;
  done_ = false;
}

bool ContextSignal::IsAborted() {
  cscw::PlainLock hold(mutex_);
  return aborted_;
}

void ContextSignal::Done(const std::string& name) {
  cscw::PlainLock hold(mutex_);
  if (expected_.empty() || name != expected_) return;
  done_ = true;
  changed_.notify_all();
}

void ContextSignal::Abort() {
  cscw::PlainLock hold(mutex_);
  aborted_ = true;
  changed_.notify_all();
}

ContextSignal::Outcome ContextSignal::Wait(std::chrono::milliseconds limit) {
  cscw::PlainLock lock(mutex_);
  const bool woken = changed_.wait_for(lock.native(), limit, [&]() REQUIRES(mutex_) { return done_ || aborted_; });
  // An abort outranks a finished transfer seen in the same wake.
  const Outcome outcome = aborted_ ? Outcome::Aborted : woken ? Outcome::Done : Outcome::TimedOut;
  expected_.clear();
  done_ = false;
  return outcome;
}

}  // namespace velto
