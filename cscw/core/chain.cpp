/*
 * Carries commands down and events up the layer chains, either on the calling thread or through a
 * worker that drains a queue. A plain CmdHandler or Handler runs its own table (Execute or
 * Dispatch) and then calls the next link. It stops when the record was consumed, or when the link
 * was destroyed meanwhile, which a copy of its alive flag taken before the call reveals. A
 * notifier that took its start flag at construction instead copies each record into a
 * mutex-guarded deque. Its worker swaps out the whole deque, delivers the batch in order through
 * the base-class chain, and puts undelivered items back in front when asked to stop; handler
 * exceptions become an "OnFatalError" InfoEvent or a line on stderr.
 */
#include "cscw/core/chain.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

namespace cscw {

namespace {
// Both start true, so the first command side and the first event side built in the process take a
// worker; each constructor exchanges its flag to false.
std::atomic<bool> g_command_start{true};
std::atomic<bool> g_event_start{true};

// An empty what() and a non-std exception both give "unknown exception", so a report never carries
// empty text.
std::string TextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what()[0] ? e.what() : "unknown exception";
  } catch (...) {
    return "unknown exception";
  }
}

void ToStderr(const std::string& text) { std::fprintf(stderr, "OnFatalError: %s\n", text.c_str()); }

// Hands "OnFatalError" to sink->HandleEvent; falls back to stderr.
void ReportToSink(Handler* sink, const std::string& text) {
  if (!sink) {
    ToStderr(text);
    return;
  }
  // Only reached from catch blocks of the worker loops, so a throwing sink must not escape; its
  // failure falls back to stderr.
  try {
    InfoEvent fatal("OnFatalError", "ERROR", text, 0, "", 0);
    sink->HandleEvent(&fatal);
  } catch (...) {
    ToStderr(text);
  }
}
}  // namespace

void RearmStartFlags() {
  g_command_start.store(true);
  g_event_start.store(true);
}
bool CommandStartFlag() { return g_command_start.load(); }
bool EventStartFlag() { return g_event_start.load(); }

// --- CmdHandler ---

void CmdHandler::HandleCommand(int32_t id, const std::string& name, const std::string& target,
                               const std::string& argument, const std::string& origin, int32_t value) {
  Command command(id, name, target, argument, origin, value);
  HandleCommand(command);
}

void CmdHandler::HandleCommand(Command& command) {
  // Copied before Execute: if Execute deletes this handler, the member is gone, but the copy keeps
  // the flag readable and shows false, so GetNext is never read from a dead object.
  const auto alive = alive_;
  Execute(command);
  if (command.consumed || !alive->load()) return;  // consumed, or this handler destroyed by it
  if (CmdHandler* next = GetNext()) next->HandleCommand(command);
}

void CmdHandler::PostCommand(int32_t id, const std::string& name, const std::string& target,
                             const std::string& argument, const std::string& origin, int32_t value) {
  Command command(id, name, target, argument, origin, value);
  PostCommand(command);
}

// Qualified call: a derived override of HandleCommand is bypassed, so a plain link runs a posted
// command synchronously.
void CmdHandler::PostCommand(Command& command) { CmdHandler::HandleCommand(command); }

// --- Handler ---

void Handler::HandleEvent(BaseEvent* event) {
  if (!event) return;
  const auto alive = alive_;
  Dispatch(event);
  if (event->consumed || !alive->load()) return;  // consumed, or this handler destroyed by it
  if (Handler* upper = GetUpper()) upper->HandleEvent(event);
}

// Skips Dispatch here; the upper link's HandleEvent dispatches and forwards as usual.
void Handler::NotifyEvent(BaseEvent* event) {
  if (!event) return;
  if (Handler* upper = GetUpper()) upper->HandleEvent(event);
}

// Goes through NotifyEvent, so a threaded upper side queues a heap copy and the local record can
// be destroyed on return.
void RaiseFatalError(Handler* raiser, const std::string& text, const std::string& layer, int32_t clock) {
  if (!raiser) {
    ToStderr(text);
    return;
  }
  try {
    InfoEvent fatal("OnFatalError", "ERROR", text, clock, layer, 0);
    raiser->NotifyEvent(&fatal);
  } catch (...) {
    ToStderr(text);
  }
}

namespace {

// The worker thread of a threaded notifier: runs the notifier's loop and,
// when stopped, wakes the loop's wait on the notifier's queue.
class NotifierWorker : public Thread {
 public:
  NotifierWorker(std::function<int(Thread&)> body, PlainMutex& mutex, std::condition_variable& wake)
      : body_(std::move(body)), mutex_(mutex), wake_(wake) {}
  ~NotifierWorker() override { Stop(); }

 protected:
  int run() override { return body_(*this); }
  // Notifying under the queue mutex means a worker between its predicate check and its wait cannot
  // miss the wake.
  void OnStop() override {
    PlainLock hold(mutex_);
    wake_.notify_all();
  }

 private:
  std::function<int(Thread&)> body_;
  PlainMutex& mutex_;
  std::condition_variable& wake_;
};

}  // namespace

// --- CmdNotifierThread ---

CmdNotifierThread::CmdNotifierThread() : threaded_(g_command_start.exchange(false)) {
  // The body calls back into this object, which is why the worker is started only later by
  // StartCommandWorker.
  if (threaded_) worker_ = std::make_unique<NotifierWorker>([this](Thread& w) { return RunWorker(w); }, mutex_, wake_);
}

CmdNotifierThread::~CmdNotifierThread() { StopCommandWorker(); }

void CmdNotifierThread::StartCommandWorker() {
  // The IsCreated test makes a repeated start call a no-op.
  if (worker_ && !worker_->IsCreated()) worker_->Start();
}

void CmdNotifierThread::StopCommandWorker() {
  if (worker_) worker_->Stop();
}

size_t CmdNotifierThread::QueuedCommands() const {
  PlainLock hold(mutex_);
  return queue_.size();
}

void CmdNotifierThread::Enqueue(const Command& command) {
  PlainLock hold(mutex_);
  queue_.push_back(command);
  wake_.notify_one();
}

void CmdNotifierThread::HandleCommand(Command& command) {
  if (!threaded_) {
    CmdHandler::HandleCommand(command);
    return;
  }
  // A consumed command is dropped here, while PostCommand below queues it regardless.
  if (command.consumed) return;
  Enqueue(command);
}

void CmdNotifierThread::PostCommand(Command& command) {
  if (!threaded_) {
    CmdHandler::PostCommand(command);
    return;
  }
  Enqueue(command);
}

int CmdNotifierThread::RunWorker(Thread& worker) {
  // Held here: a handler may destroy this object (and the worker with it);
  // then nothing of either is touched again.
  const std::shared_ptr<std::atomic<bool>> alive = CommandSideAlive();
  for (;;) {
    std::deque<Command> batch;
    {
      PlainLock lock(mutex_);
      wake_.wait(lock.native(), [&]() REQUIRES(mutex_) { return !queue_.empty() || worker.StopRequested(); });
      // Stop wins over a non-empty queue: the items stay queued for a later start.
      if (worker.StopRequested()) return 0;
      batch.swap(queue_);  // the whole batch, in queue order
    }
    while (!batch.empty()) {
      if (worker.StopRequested()) {
        // Keep what was not delivered for a later start.
        PlainLock hold(mutex_);
        // Example: a batch of 5 with 2 delivered puts the other 3 before anything enqueued
        // meanwhile, so the delivery order is kept.
        queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        return 0;
      }
      Command command = std::move(batch.front());
      batch.pop_front();
      try {
        // Qualified call: runs this layer's Execute and passes on synchronously; the override
        // would only queue the command again.
        CmdHandler::HandleCommand(command);
      } catch (...) {
        // If the handler destroyed this object, sink_ is gone with it, so nothing is reported.
        if (!alive->load()) return 0;
        ReportToSink(sink_.load(), TextOf(std::current_exception()));
      }
      if (!alive->load()) return 0;
    }
  }
}

// --- EvtNotifierThread ---

EvtNotifierThread::EvtNotifierThread() : threaded_(g_event_start.exchange(false)) {
  if (threaded_) worker_ = std::make_unique<NotifierWorker>([this](Thread& w) { return RunWorker(w); }, mutex_, wake_);
}

EvtNotifierThread::~EvtNotifierThread() { StopEventWorker(); }

void EvtNotifierThread::StartEventWorker() {
  if (worker_ && !worker_->IsCreated()) worker_->Start();
}

void EvtNotifierThread::StopEventWorker() {
  if (worker_) worker_->Stop();
}

size_t EvtNotifierThread::QueuedEvents() const {
  PlainLock hold(mutex_);
  return queue_.size();
}

void EvtNotifierThread::Enqueue(const BaseEvent& event, bool raised_here) {
  // The copy is made before locking, so allocation stays out of the critical section.
  Item item{CopyEventToHeap(event), raised_here};  // may throw; nothing queued then
  PlainLock hold(mutex_);
  queue_.push_back(std::move(item));
  wake_.notify_one();
}

void EvtNotifierThread::HandleEvent(BaseEvent* event) {
  if (!threaded_) {
    Handler::HandleEvent(event);
    return;
  }
  // A consumed event is ignored, while NotifyEvent queues one regardless.
  if (!event || event->consumed) return;
  Enqueue(*event, false);
}

void EvtNotifierThread::NotifyEvent(BaseEvent* event) {
  if (!threaded_) {
    Handler::NotifyEvent(event);
    return;
  }
  if (!event) return;
  Enqueue(*event, true);
}

int EvtNotifierThread::RunWorker(Thread& worker) {
  // As on the command side: a handler may destroy this object.
  const std::shared_ptr<std::atomic<bool>> alive = EventSideAlive();
  for (;;) {
    std::deque<Item> batch;
    {
      PlainLock lock(mutex_);
      wake_.wait(lock.native(), [&]() REQUIRES(mutex_) { return !queue_.empty() || worker.StopRequested(); });
      if (worker.StopRequested()) return 0;
      batch.swap(queue_);
    }
    while (!batch.empty()) {
      if (worker.StopRequested()) {
        PlainLock hold(mutex_);
        queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        return 0;
      }
      Item item = std::move(batch.front());
      batch.pop_front();
      try {
        // A raised_here item skips this layer's Dispatch, as NotifyEvent does on a side without a
        // worker.
        if (item.raised_here)
          Handler::NotifyEvent(item.event.get());
        else
          Handler::HandleEvent(item.event.get());
      } catch (...) {
        // ReportToSink(this) goes through the virtual HandleEvent, so on this threaded side the
        // report is queued and later dispatched by this same worker.
        const std::string text = TextOf(std::current_exception());
        // A failing "OnFatalError" handler is not fed its own report again.
        if (item.event->name == "OnFatalError" || !alive->load())
          ToStderr(text);
        else
          ReportToSink(this, text);
      }
      if (!alive->load()) return 0;
      // item.event is freed here: the copy has passed the top of the chain.
    }
  }
}

}  // namespace cscw
