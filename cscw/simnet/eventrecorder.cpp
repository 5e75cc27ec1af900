/*
 * Records seen events in one list and keeps two progress counters, all under one mutex, with one
 * condition variable notified on each Record and each Reached so every waiter checks again.
 * Readers get copies of the list. A waiter also matches events recorded before it started waiting.
 */
#include "cscw/simnet/eventrecorder.h"

namespace cscw {

void EventRecorder::Record(SeenEvent seen) {
  PlainLock hold(mutex_);
  events_.push_back(std::move(seen));
  changed_.notify_all();
}

std::vector<SeenEvent> EventRecorder::Events() const {
  PlainLock hold(mutex_);
  return events_;
}

std::vector<SeenEvent> EventRecorder::Events(const std::string& name) const {
  PlainLock hold(mutex_);
  std::vector<SeenEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> EventRecorder::Infos() const {
  std::vector<std::string> texts;
  for (const auto& e : Events("OnInfoMessage")) texts.push_back(e.text);
  return texts;
}

void EventRecorder::Clear() {
  PlainLock hold(mutex_);
  events_.clear();
}

bool EventRecorder::WaitForEvent(const std::string& name, const std::function<bool(const SeenEvent&)>& match,
                                 std::chrono::milliseconds timeout) {
  PlainLock lock(mutex_);
  return changed_.wait_for(lock.native(), timeout, [&]() REQUIRES(mutex_) {
    for (const auto& e : events_)
      if (e.name == name && (!match || match(e))) return true;
    return false;
  });
}

// The condition runs without the lock held, so it may itself call Events. The loop wakes on a
// notification or every 20 ms, and it ends only after a wait that timed out past the deadline,
// followed by one last check.
bool EventRecorder::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    PlainLock lock(mutex_);
    if (changed_.wait_for(lock.native(), std::chrono::milliseconds(20)) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return condition();
    }
  }
}

int64_t EventRecorder::NextToken() {
  PlainLock hold(mutex_);
  // The first token is one above the counter's initial value.
  return ++nextToken_;
}

void EventRecorder::Reached(Worker worker, int64_t token) {
  PlainLock hold(mutex_);
  int64_t& done = worker == Worker::Command ? commandsDone_ : eventsDone_;
  // The counter only rises: reporting token 5 after token 7 leaves it at 7.
  if (token > done) done = token;
  changed_.notify_all();
}

bool EventRecorder::WaitReached(Worker worker, int64_t token, std::chrono::milliseconds timeout) {
  PlainLock lock(mutex_);
  // True once the worker has reported this token or any later one.
  return changed_.wait_for(lock.native(), timeout, [&]() REQUIRES(mutex_) {
    return (worker == Worker::Command ? commandsDone_ : eventsDone_) >= token;
  });
}

}  // namespace cscw
