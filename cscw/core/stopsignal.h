#pragma once
// Cooperative stopping of worker threads.
//
// Every worker thread has a StopSignal: a flag plus an eventfd. Each blocking
// wait of the thread (sockets, sleeps, semaphores) also waits on that
// descriptor, so asking a thread to stop wakes it wherever it blocks. Code
// that blocks finds the calling thread's signal through CurrentStopSignal();
// outside a worker thread it is null and waits are plain.
#include <atomic>

namespace cscw {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();  // set the flag and wake every wait on fd()
  void Clear();  // reset before a thread runs again
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> raised_{false};
};

// The signal of the calling thread, or null when it is not a worker thread.
StopSignal* CurrentStopSignal();
void SetCurrentStopSignal(StopSignal* signal);

// Result of WaitFd.
enum class WaitResult { Ready, Timeout, Stopped, Error };

// Waits until `fd` has one of `events` (POLLIN, POLLOUT) or the calling
// thread is asked to stop. timeout_ms < 0 waits without limit.
WaitResult WaitFd(int fd, short events, int timeout_ms);

// Sleeps, waking early when the calling thread is asked to stop.
// Returns false when woken by a stop.
bool StoppableSleep(int milliseconds);

}  // namespace cscw
