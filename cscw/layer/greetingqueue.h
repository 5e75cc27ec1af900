#pragma once
// The greetings of new peers, sent by a worker of the CSCW layer.
//
// A new peer is reported on the P2P layer's pulse thread. Greeting it means
// sending to it, and a send to a peer that does not take connections takes
// seconds of attempts; on the pulse thread that would hold up the discovery
// of every other peer. So the layer only queues the peer's nickname here and
// this queue's worker greets it (the `greet` function the owner gives: it
// sends what the layer greets a peer with, in its order).
//
// The queue holds at most one greeting per peer and at most kMaxPending in
// all (beyond that a new peer is not greeted by this side: its own greeting
// still reaches this side, whose answer tells it the group). A peer removed
// before its greeting went out is dropped from the queue.
//
// Life cycle: built with its owner, no thread yet. Start runs the worker
// (the owner calls it when it logs in), Stop ends it and forgets what is
// still queued (at logout and before the owner is torn down); a greeting
// under way is woken through the worker's stop signal. Add and Remove may be
// called from any thread at any time; while the worker is stopped the
// greetings wait in the queue.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cscw/core/threads.h"

namespace cscw {

class GreetingQueue {
 public:
  static constexpr std::size_t kMaxPending = 256;
  using Greet = std::function<void(const std::string& nickname)>;
  // Where the worker reports a greeting that threw.
  using Fatal = std::function<void(const std::string& text)>;

  GreetingQueue(Greet greet, Fatal fatal);
  ~GreetingQueue();
  GreetingQueue(const GreetingQueue&) = delete;
  GreetingQueue& operator=(const GreetingQueue&) = delete;

  // Starts the worker; nothing when it runs already.
  void Start();
  // Ends the worker (waiting for a greeting under way, which its stop
  // signal wakes) and empties the queue.
  void Stop();

  // Queues a greeting for the peer; false when one is pending already or
  // the queue is full.
  bool Add(const std::string& nickname);
  // Drops the peer's pending greeting, if any.
  void Remove(const std::string& nickname);

  std::size_t Pending() const;
  // Waits until nothing is queued and no greeting is under way (for tests
  // that bring a stack to rest). False on the time limit.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  class Worker;
  // The worker's loop: greets one peer after another until stopped.
  void Run();
  void Quit();

  const Greet greet_;
  const Fatal fatal_;
  PlainMutex lifeMutex_;  // Start and Stop, one at a time
  mutable PlainMutex mutex_;
  std::condition_variable wake_;  // the worker: work or stop
  std::condition_variable idle_;  // WaitIdle
  std::deque<std::string> queue_ GUARDED_BY(mutex_);
  bool busy_ GUARDED_BY(mutex_) = false;  // a greeting is under way
  bool quit_ GUARDED_BY(mutex_) = false;
  std::unique_ptr<Worker> worker_ GUARDED_BY(lifeMutex_);  // last: destroyed first
};

}  // namespace cscw
