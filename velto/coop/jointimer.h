#pragma once
// JoinTimer: the one pending action of a plug-in stack's join, run later on
// a worker of its own.
//
// The CSCW layer arms it when a join of the group its object asked for
// fails (a refusal, an administrator that went away) to try again after a
// back-off, and while a join waits for its answer, to give up on an answer
// that never comes. One action is armed at a time: arming again replaces
// it. The action runs on the timer's worker, never under the timer's lock,
// so it may arm the next one.
//
// Life cycle: built with its owner, no thread yet. Start runs the worker
// (at login), Stop ends it and forgets the armed action (at logout and
// before the owner is torn down; an action under way is waited for). Arm,
// Cancel and Pending may be called from any thread; an action armed while
// the worker is stopped waits for the next Start.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cscw/core/threads.h"

namespace velto {

class JoinTimer {
 public:
  using Action = std::function<void()>;
  using Fatal = std::function<void(const std::string& text)>;

  explicit JoinTimer(Fatal fatal);
  ~JoinTimer();
  JoinTimer(const JoinTimer&) = delete;
  JoinTimer& operator=(const JoinTimer&) = delete;

  void Start();
  void Stop();

  // Runs `action` after `delay`, in place of what was armed.
  void Arm(std::chrono::milliseconds delay, Action action);
  void Cancel();
  // An action is armed or running.
  bool Pending() const;

 private:
  class Worker;
  void Run();
  void Quit();

  const Fatal fatal_;
  cscw::PlainMutex lifeMutex_;
  mutable cscw::PlainMutex mutex_;
  std::condition_variable wake_;
  Action action_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point due_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
  bool quit_ GUARDED_BY(mutex_) = false;
  std::unique_ptr<Worker> worker_ GUARDED_BY(lifeMutex_);
};

}  // namespace velto
