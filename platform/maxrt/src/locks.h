// Lock annotations for clang's thread-safety analysis (-Wthread-safety) and
// the mutexes the runtime keeps its shared state under.
//
// A member marked MAXRT_GUARDED_BY(mu) read or written without mu held, or a
// function marked MAXRT_REQUIRES(mu) called without it, is reported at
// compile time. On other compilers the macros expand to nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define MAXRT_TSA(x) __attribute__((x))
#else
#define MAXRT_TSA(x)
#endif

#define MAXRT_CAPABILITY(x) MAXRT_TSA(capability(x))
#define MAXRT_SCOPED_CAPABILITY MAXRT_TSA(scoped_lockable)
#define MAXRT_GUARDED_BY(x) MAXRT_TSA(guarded_by(x))
#define MAXRT_REQUIRES(...) MAXRT_TSA(requires_capability(__VA_ARGS__))
#define MAXRT_ACQUIRE(...) MAXRT_TSA(acquire_capability(__VA_ARGS__))
#define MAXRT_RELEASE(...) MAXRT_TSA(release_capability(__VA_ARGS__))
#define MAXRT_NO_THREAD_SAFETY_ANALYSIS MAXRT_TSA(no_thread_safety_analysis)

namespace maxrt::detail {

template <class Native>
class MaxLock;

// A std::mutex or std::recursive_mutex that the analysis knows as a lock.
// The recursive one may be taken again by its owner in a nested call; the
// analysis only sees one function at a time, so that stays allowed.
template <class Native>
class MAXRT_CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() MAXRT_ACQUIRE() { native_.lock(); }
  void unlock() MAXRT_RELEASE() { native_.unlock(); }

 private:
  friend class MaxLock<Native>;
  Native native_;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a mutex for a scope (std::unique_lock underneath); unlock and lock
// step out of it and back. A condition variable waits on native(): the wait
// gives the mutex up and takes it again before it returns, so the analysis
// may go on treating it as held.
template <class Native>
class MAXRT_SCOPED_CAPABILITY MaxLock {
 public:
  explicit MaxLock(BasicMutex<Native>& mutex) MAXRT_ACQUIRE(mutex) : lock_(mutex.native_) {}
  ~MaxLock() MAXRT_RELEASE() {}
  MaxLock(const MaxLock&) = delete;
  MaxLock& operator=(const MaxLock&) = delete;

  void lock() MAXRT_ACQUIRE() { lock_.lock(); }
  void unlock() MAXRT_RELEASE() { lock_.unlock(); }
  std::unique_lock<Native>& native() { return lock_; }

 private:
  std::unique_lock<Native> lock_;
};

}  // namespace maxrt::detail
