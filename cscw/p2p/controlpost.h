#pragma once
// ControlPost: sends stream control records off the calling thread.
//
// The stream-transfer control thread must never wait on a peer: a peer whose
// stream port drops connection attempts costs each record a connect time-out.
// Records posted here go out on a few helper threads; the records to one
// host address (whatever the port) go one after another in posting order,
// and different hosts go side by side. A helper sends one record and then
// takes the next host that waits, so no host holds a helper for more than
// one connection attempt at a time; a host that did not take the
// connection loses the records still queued for it at once. So a host (or
// many) that does not accept connections costs the others at most one
// attempt each, and a record waits at most about one connect limit for each
// kHelpers such hosts ahead of it (forty cost about three). Each host holds
// at most kMaxQueuedPerDestination records waiting; beyond that a record is
// dropped (the peer's offer then simply waits out its lifetime there).
//
// Life cycle: helpers start with the first record that finds none idle, up
// to kHelpers, and end after kIdleExitMs without work; Stop wakes a send
// that waits (it fails), drops what is still queued and joins them. Posting
// after Stop starts again.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cscw/core/stopsignal.h"
#include "cscw/core/threads.h"

namespace cscw {

class ControlPost {
 public:
  // Helpers mostly wait on connect attempts, not the processor: enough of
  // them that a subnet's worth of silent hosts delays an honest record by
  // seconds, not minutes.
  static constexpr size_t kHelpers = 16;
  static constexpr size_t kMaxQueuedPerDestination = 32;
  // A helper with nothing to do for this long ends.
  static constexpr int kIdleExitMs = 2000;

  // One send; it reports its own failures and returns false when the host
  // did not take the connection.
  using Job = std::function<bool()>;

  ControlPost() = default;
  ~ControlPost();
  ControlPost(const ControlPost&) = delete;
  ControlPost& operator=(const ControlPost&) = delete;

  // Queues `job` for the host `address` (network order); false when that
  // host's queue is full and the job was dropped.
  bool Post(uint32_t address, Job job);
  // Wakes the helpers' waits, drops the queued jobs and joins the helpers.
  void Stop();
  // Jobs queued or running, for tests.
  size_t Pending();

 private:
  using Destination = uint32_t;  // host address
  void HelperLoop();

  PlainMutex mutex_;
  std::condition_variable wake_;
  std::map<Destination, std::deque<Job>> queues_ GUARDED_BY(mutex_);
  std::deque<Destination> ready_ GUARDED_BY(mutex_);  // destinations with jobs and no helper on them
  std::set<Destination> busy_ GUARDED_BY(mutex_);     // destinations a helper is sending to
  std::vector<std::thread> helpers_ GUARDED_BY(mutex_);
  // Helpers that went idle and are ending: joined by the next Post or Stop,
  // so that no thread outlives Stop.
  std::vector<std::thread> exited_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  size_t running_ GUARDED_BY(mutex_) = 0;
  bool ending_ GUARDED_BY(mutex_) = false;
  StopSignal stop_;
};

}  // namespace cscw
