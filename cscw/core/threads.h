#pragma once
// Threads, re-entrant mutexes, counting semaphores and guarded values.
//
// Thread wraps std::thread behind a start gate: Create makes the thread but
// holds it before its body ("created suspended"); Start opens the gate.
// Stopping is cooperative. Each Thread has a StopSignal (stopsignal.h) that
// the body installs as the calling thread's signal, so every blocking wait
// made through WaitFd, Thread::Sleep or Semaphore::Wait wakes when the thread
// is stopped. Stop raises the signal, calls the OnStop hook (where a worker
// shuts its sockets down) and joins. Nothing is ever killed by force.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cscw/core/stopsignal.h"
#include "cscw/core/threadsafety.h"

namespace cscw {

class Thread {
 public:
  Thread();
  // Stops the thread when it still runs. A derived class whose run or OnStop
  // touches its own members must call Stop in its own destructor: by the
  // time this destructor runs, the derived part is gone.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates the thread held before its body, applies a non-zero priority
  // and sets the suspend count to 1. Does nothing when already created.
  // Throws std::runtime_error("Failure on creating Thread!") when the system
  // refuses a thread.
  void Create();
  // Creates the thread when needed, then decrements the suspend count
  // (never below 0); at 0 the body runs. Start after Stop runs run() again
  // on a new thread.
  void Start();
  // Increments the suspend count. Only a thread that has not entered its
  // body yet is held; a running body is never paused from outside.
  void Suspend();
  // Raises the stop signal, calls OnStop, waits until the body has ended,
  // then marks the thread not created (suspend count -1). Called from the
  // thread itself it only raises the signal and marks it; the body's waits
  // then return at once and the body is expected to return. Safe to call on
  // a thread that never ran or has stopped already.
  void Stop();

  // Stores the priority (0 = system default, 1 = above normal, ...) and
  // applies it at once when the thread runs. On Linux this is the thread's
  // nice value lowered by `priority`, best effort: refused without privilege.
  void SetPriority(int priority);
  int GetPriority() const { return priority_.load(); }

  bool IsCreated() const { return created_.load(); }
  int SuspendCount() const { return suspend_count_.load(); }
  // The kernel thread id, 0 until the body has started.
  unsigned ThreadId() const;
  // The value returned by run (0 when run threw or never ran).
  int ExitCode() const;
  // True once Stop was called for the current run.
  bool StopRequested() const;
  // True while the body is executing (between gate and end of run).
  bool IsRunning() const;

  // Sleeps on the calling thread. The sleep of a Thread body ends early when
  // its Thread is stopped; the result is then false. `alertable` has no
  // further effect here.
  static bool Sleep(int milliseconds, bool alertable = false);

 protected:
  // The thread body; its result becomes the exit code.
  virtual int run() { return 0; }
  // Called by Stop (on the stopping thread) after the stop signal is
  // raised and before the join: shut down sockets and wake private waits.
  virtual void OnStop() {}
  // Called on the thread when run throws; the exception never leaves the
  // thread. The default writes the text to stderr. Workers that belong to a
  // layer override it to raise "OnFatalError" (see RaiseFatalError, chain.h).
  virtual void OnFatalError(const std::string& text);

 private:
  struct State;
  static void Body(Thread* self, std::shared_ptr<State> state);
  void JoinIfFinished();

  std::shared_ptr<State> state_;
  std::thread thread_;
  std::atomic<int> priority_{0};
  std::atomic<bool> created_{false};
  std::atomic<int> suspend_count_{-1};
};

// Re-entrant mutex. Lock may be repeated by the owning thread; each Lock
// needs its Unlock. Unlock by a thread that does not own the mutex throws
// std::runtime_error("Failure on releasing Mutex!"). lock/unlock make it
// usable with std::unique_lock; MutexLock holds it for a scope in a way the
// thread-safety analysis sees.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched by the owner only
};

// Holds a Mutex from construction to the end of its scope; unlock and lock
// let a caller step out of the lock for a call that must run without it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

 private:
  std::unique_lock<Mutex> lock_;
};

// A plain, non-re-entrant mutex (std::mutex) that the thread-safety analysis
// knows as a lock. Held through PlainLock.
class CAPABILITY("mutex") PlainMutex {
 public:
  PlainMutex() = default;
  PlainMutex(const PlainMutex&) = delete;
  PlainMutex& operator=(const PlainMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class PlainLock;
  std::mutex mutex_;
};

// Holds a PlainMutex for a scope (std::unique_lock underneath). A
// std::condition_variable waits on native(): the wait gives the mutex up and
// takes it again before it returns, so the analysis may go on treating it
// as held. A predicate that reads guarded members is marked
// `[&]() REQUIRES(mutex) { ... }`.
class SCOPED_CAPABILITY PlainLock {
 public:
  explicit PlainLock(PlainMutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~PlainLock() RELEASE() {}
  PlainLock(const PlainLock&) = delete;
  PlainLock& operator=(const PlainLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Counting semaphore, initial count 0, at most kMaxCount units pending.
class Semaphore {
 public:
  static constexpr int kMaxCount = 100;

  // Throws std::runtime_error("Failure on creating Semaphore!").
  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits without time limit for one unit and takes it: true. When the
  // calling Thread is stopped before a unit arrives, returns false at once
  // and takes nothing; a caller that gets false must return from its body.
  // Outside a Thread body it only returns true. A failing wait throws
  // std::runtime_error("Failure on Semaphore, WaitForSingleObject").
  bool Wait();
  // Adds one unit. With kMaxCount units already pending it throws
  // std::runtime_error("Failure on Semaphore, ReleaseSemaphore") and adds
  // nothing.
  void Signal();

 private:
  int fd_ = -1;
  PlainMutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;  // units signalled and not yet taken
};

// A value with its own mutex, read and written whole.
template <class T>
class GuardedValue {
 public:
  GuardedValue() = default;
  explicit GuardedValue(T value) : value_(std::move(value)) {}

  T Get() const {
    MutexLock hold(mutex_);
    return value_;
  }
  void Set(const T& value) {
    MutexLock hold(mutex_);
    value_ = value;
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

// Runs one pass of a worker's loop. An exception that leaves the pass goes to
// `fatal` as its text (one thrown there in turn is dropped), so the loop goes
// on with its next pass: a failing handler above never ends a service.
template <class Pass, class Fatal>
void RunPass(Pass&& pass, Fatal&& fatal) noexcept {
  std::string failure;
  try {
    pass();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  try {
    fatal(failure);
  } catch (...) {
  }
}

}  // namespace cscw
