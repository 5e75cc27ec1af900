#pragma once
// The administrator's wait for one context file offered to a joiner.
//
// Expect(name) arms it for the file's transfer name; Done(name) (its
// transfer was sent or refused) and Abort() (the joiner is gone, the layer
// stops) wake the wait. Every wait has a limit, so a join never hangs on a
// file that nobody answers.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "cscw/core/threads.h"

namespace velto {

class ContextSignal {
 public:
  enum class Outcome { Done, Aborted, TimedOut };

  // Starts a join request: forgets an earlier abort.
  void Begin();
  void Expect(const std::string& name);
  // Wakes the wait when `name` is the file expected.
  void Done(const std::string& name);
  // Wakes the wait, and ends every later one at once until Begin.
  void Abort();
  bool IsAborted();
  Outcome Wait(std::chrono::milliseconds limit);

 private:
  cscw::PlainMutex mutex_;
  std::condition_variable changed_;
  std::string expected_ GUARDED_BY(mutex_);
  bool done_ GUARDED_BY(mutex_) = false;
  bool aborted_ GUARDED_BY(mutex_) = false;
};

}  // namespace velto
