#pragma once
// EventRecorder: what a recording top layer of a test stack keeps. It owns
// one locked list of the events that reached the top (flattened into
// SeenEvent) and the marks of the sync requests: a caller takes a token,
// sends it down (a command) or up (an event) through a worker, and waits
// until the worker has reached it. Lives as long as its layer; every call
// may come from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/threads.h"
#include "cscw/simnet/seenevent.h"

namespace cscw {

class EventRecorder {
 public:
  enum class Worker { Command, Event };

  void Record(SeenEvent seen);
  std::vector<SeenEvent> Events() const;
  std::vector<SeenEvent> Events(const std::string& name) const;
  // Texts of the "OnInfoMessage" events, in order.
  std::vector<std::string> Infos() const;
  void Clear();

  // Waits until an event of that name (and matching `match`, when given)
  // has been recorded.
  bool WaitForEvent(const std::string& name, const std::function<bool(const SeenEvent&)>& match,
                    std::chrono::milliseconds timeout);
  // Waits until `condition` holds; it is tested after every recorded event
  // and at least every few milliseconds (it may hang on state that no
  // event announces).
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  // Sync marks.
  int64_t NextToken();
  void Reached(Worker worker, int64_t token);
  bool WaitReached(Worker worker, int64_t token, std::chrono::milliseconds timeout);

 private:
  mutable PlainMutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenEvent> events_ GUARDED_BY(mutex_);
  int64_t nextToken_ GUARDED_BY(mutex_) = 0;
  int64_t commandsDone_ GUARDED_BY(mutex_) = 0;
  int64_t eventsDone_ GUARDED_BY(mutex_) = 0;
};

}  // namespace cscw
