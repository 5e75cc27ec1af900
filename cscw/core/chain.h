#pragma once
// The two chains that join the layers of a stack.
//
// Commands go down a chain of CmdHandler links, events go up a chain of
// Handler links. CmdNotifierThread and EvtNotifierThread are links that may
// own a worker thread with a queue. Whether a notifier gets a worker is
// decided when it is built, by two process-wide start flags: the first
// command side and the first event side built after the flags were armed
// take them, so the application layer (built first) owns both workers of
// its stack. The lowest layer re-arms the flags (RearmStartFlags) at the end
// of its constructor, so the next stack built in the process gets its own.
//
// Ownership of event records: the chain never deletes a record that it is
// handed. A raiser builds its event as a local record, calls NotifyEvent and
// destroys the record afterwards. A threaded event side queues a heap copy
// (CopyEventToHeap) and frees it itself once the copy has travelled up to
// the top of the chain, whether a handler consumed it or not.
//
// Workers start only on request: StartCommandWorker / StartEventWorker,
// which the owner calls once it is fully built (Layer::StartWorkers does
// both). Items queued before that wait in the queue. Stop*Worker stops the
// worker between two items; items still queued are kept for a later start
// and freed with the notifier.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cscw/core/events.h"
#include "cscw/core/threads.h"

namespace cscw {

// --- process-wide start flags ---

// Arms both start flags: the next command side and the next event side
// that are built take a worker.
void RearmStartFlags();
bool CommandStartFlag();
bool EventStartFlag();

// --- plain links ---

class CmdHandler {
 public:
  CmdHandler() = default;
  virtual ~CmdHandler() { alive_->store(false); }
  CmdHandler(const CmdHandler&) = delete;
  CmdHandler& operator=(const CmdHandler&) = delete;

  // The next lower command handler (null: this is the bottom).
  void SetNext(CmdHandler* next) { next_.store(next); }
  CmdHandler* GetNext() const { return next_.load(); }

  // Build a Command (empty params, numbers 0, not consumed) and call the
  // Command form.
  virtual void HandleCommand(int32_t id, const std::string& name, const std::string& target,
                             const std::string& argument, const std::string& origin, int32_t value);
  // Execute on this layer; when not consumed, pass to the next lower
  // handler. A command that nobody consumes ends silently at the bottom.
  virtual void HandleCommand(Command& command);
  // This layer's own reaction (the command table of Invoker).
  virtual void Execute(Command& command) = 0;
  virtual void PostCommand(int32_t id, const std::string& name, const std::string& target, const std::string& argument,
                           const std::string& origin, int32_t value);
  // Same as HandleCommand.
  virtual void PostCommand(Command& command);

 protected:
  // False once this object is destroyed. A caller that runs a handler which
  // may destroy the object (delete this) holds a copy and checks it first.
  std::shared_ptr<std::atomic<bool>> CommandSideAlive() const { return alive_; }

 private:
  std::atomic<CmdHandler*> next_{nullptr};
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

class Handler {
 public:
  Handler() = default;
  virtual ~Handler() { alive_->store(false); }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // The next upper event handler (null: this is the top).
  void SetUpper(Handler* upper) { upper_.store(upper); }
  Handler* GetUpper() const { return upper_.load(); }

  // Dispatch on this layer; when not consumed, pass to the upper handler.
  // The record stays the caller's.
  virtual void HandleEvent(BaseEvent* event);
  // Pass to the upper handler without dispatching here: the way a layer
  // raises its own events. The record stays the caller's.
  virtual void NotifyEvent(BaseEvent* event);
  // This layer's own reaction (the event table of Dispatcher).
  virtual void Dispatch(BaseEvent* event) = 0;

 protected:
  // As CmdHandler::CommandSideAlive, for the event side.
  std::shared_ptr<std::atomic<bool>> EventSideAlive() const { return alive_; }

 private:
  std::atomic<Handler*> upper_{nullptr};
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Raises the InfoEvent "OnFatalError" (level "ERROR") through `raiser`'s
// NotifyEvent, so it starts at the layer above the raiser. For worker
// threads owned by a layer: call it from Thread::OnFatalError. Never throws;
// with no raiser, or when a handler throws, the text goes to stderr.
void RaiseFatalError(Handler* raiser, const std::string& text, const std::string& layer = "", int32_t clock = 0);

// --- notifiers ---

class CmdNotifierThread : public CmdHandler {
 public:
  // Takes the command start flag when it is armed: this side is threaded.
  CmdNotifierThread();
  // Stops the worker (if the owner did not) and frees queued commands.
  ~CmdNotifierThread() override;

  using CmdHandler::HandleCommand;
  using CmdHandler::PostCommand;
  // Threaded: a consumed command is dropped, any other is queued as a copy.
  // Not threaded: CmdHandler::HandleCommand.
  void HandleCommand(Command& command) override;
  // Threaded: a copy is queued, consumed or not. Not threaded:
  // CmdHandler::PostCommand.
  void PostCommand(Command& command) override;

  bool IsCommandThreaded() const { return threaded_; }
  // Starts the worker of a threaded side; no effect otherwise or when it
  // runs already. Call it once the owning object is fully built.
  void StartCommandWorker();
  // Stops the worker between two commands; a handler blocked in a stoppable
  // wait is woken. Call it before the owning object is torn down.
  void StopCommandWorker();
  size_t QueuedCommands() const;

  // Where the worker reports a handler's exception: an InfoEvent
  // "OnFatalError", level "ERROR", the exception's text, handed to
  // sink->HandleEvent (so the sink's own table sees it). Layer sets its own
  // event side. Without a sink the text goes to stderr.
  void SetFatalErrorSink(Handler* sink) { sink_.store(sink); }

 private:
  int RunWorker(Thread& worker);
  void Enqueue(const Command& command);

  const bool threaded_;
  mutable PlainMutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> queue_ GUARDED_BY(mutex_);
  std::atomic<Handler*> sink_{nullptr};
  std::unique_ptr<Thread> worker_;  // last: destroyed first
};

class EvtNotifierThread : public Handler {
 public:
  // Takes the event start flag when it is armed: this side is threaded.
  EvtNotifierThread();
  // Stops the worker (if the owner did not) and frees queued events.
  ~EvtNotifierThread() override;

  // Threaded: a heap copy of an event that is not consumed is queued; a
  // consumed one is ignored. Not threaded: Handler::HandleEvent.
  // Throws "Event not defined in the EvtNotifierThread!" for a record of
  // none of the four kinds; nothing is queued then.
  void HandleEvent(BaseEvent* event) override;
  // Threaded: a heap copy is queued and later passed up from here without
  // this layer's table seeing it. Not threaded: Handler::NotifyEvent.
  void NotifyEvent(BaseEvent* event) override;

  bool IsEventThreaded() const { return threaded_; }
  void StartEventWorker();
  void StopEventWorker();
  size_t QueuedEvents() const;

 private:
  struct Item {
    std::unique_ptr<BaseEvent> event;
    bool raised_here;  // queued by NotifyEvent: skips this layer's table
  };
  int RunWorker(Thread& worker);
  void Enqueue(const BaseEvent& event, bool raised_here);

  const bool threaded_;
  mutable PlainMutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_ GUARDED_BY(mutex_);
  std::unique_ptr<Thread> worker_;  // last: destroyed first
};

}  // namespace cscw
