/*
 * A StopSignal pairs an atomic flag with a nonblocking eventfd: Raise sets the flag and adds to
 * the eventfd counter, and Clear drains the counter and resets the flag. WaitFd and StoppableSleep
 * poll their own descriptor together with the calling thread's signal descriptor, which
 * SetCurrentStopSignal stores in a thread-local pointer. They check the flag before polling and
 * again after each wakeup, so a stop raised before or during the wait ends it.
 */
#include "cscw/core/stopsignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace cscw {

namespace {
thread_local StopSignal* t_current = nullptr;
}

StopSignal::StopSignal() {
  // With EFD_NONBLOCK, Clear's read loop ends as soon as the counter is zero instead of blocking.
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("StopSignal: eventfd failed");
}

StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}

void StopSignal::Raise() {
  // The flag is stored before the write, so a waiter woken by the descriptor already reads
  // Raised() as true.
  raised_.store(true, std::memory_order_release);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void StopSignal::Clear() {
  uint64_t value;
  // Each read returns the counter and resets it to zero; the next read fails and ends the loop.
  while (read(fd_, &value, sizeof value) > 0) {
  }
  raised_.store(false, std::memory_order_release);
}

StopSignal* CurrentStopSignal() { return t_current; }
void SetCurrentStopSignal(StopSignal* signal) { t_current = signal; }

WaitResult WaitFd(int fd, short events, int timeout_ms) {
  StopSignal* stop = t_current;
  if (stop && stop->Raised()) return WaitResult::Stopped;
  // With no signal, only the first entry is passed to poll.
  pollfd fds[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The remaining time is recomputed on every pass, so an EINTR retry does not extend the wait:
    // a 500 ms wait interrupted after 200 ms polls again for 300 ms.
    int wait = timeout_ms;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int n = poll(fds, stop ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Error;
    }
    if (stop && stop->Raised()) return WaitResult::Stopped;
    if (n == 0) return WaitResult::Timeout;
    // If poll woke only on the stop descriptor while the flag reads false, the loop polls again.
    if (fds[0].revents) return WaitResult::Ready;
  }
}

bool StoppableSleep(int milliseconds) {
  StopSignal* stop = t_current;
  if (!stop) {
    // A thread without a signal cannot be stopped, so it sleeps plainly and always returns true.
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return true;
  }
  if (stop->Raised()) return false;
  pollfd p{stop->fd(), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return !stop->Raised();
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (stop->Raised()) return false;
    // Any poll error other than EINTR ends the sleep early with true.
    if (n < 0 && errno != EINTR) return true;
  }
}

}  // namespace cscw
