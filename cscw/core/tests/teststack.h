/*
 * Builds a three-layer chain of Layer subclasses for tests, in which each layer registers handlers
 * by name and records every event or command it receives into one shared Journal. Top's
 * constructor registers its handlers and then creates Mid, which creates Bottom. Each layer is
 * linked to the one above through SetUpper and to the one below through SetNext. Because of this
 * nesting, Bottom calls StartWorkers first, then Mid, then Top, unless Top is told not to start.
 * Each record holds the handling thread's id and the address of the object the handler got, so
 * tests can check which thread ran a handler and whether it saw the caller's object or a copy.
 * Journal guards its list with a mutex and signals a condition variable on each addition, so tests
 * can block until an expected entry arrives.
 */
#pragma once
// A three-layer stack for the chain and layer tests: Top (built first, owns
// both workers), Mid and Bottom (re-arms the start flags), each recording
// what reaches its tables.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cscw/core/layer.h"

namespace cscw {

namespace teststack {

// One journal entry, filled by a handler at the moment it runs.
struct Seen {
  std::string layer;
  std::string what;  // event or command name
  std::thread::id thread;
  const void* record;  // address of the record the handler got
  int value;
};

class Journal {
 public:
  void Add(Seen s) {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.push_back(std::move(s));
    // Every waiter is notified, so each WaitFor rechecks its own layer, name and count.
    changed_.notify_all();
  }
  // Waits (generously, to catch hangs) until an entry of `layer`/`what` is in.
  bool WaitFor(const std::string& layer, const std::string& what, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is rechecked under the lock after each wake, so spurious wakeups cannot end
    // the wait early; the call returns false only if ten seconds pass before the count is reached.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return CountLocked(layer, what) >= count; });
  }
  int Count(const std::string& layer, const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    return CountLocked(layer, what);
  }
  std::vector<Seen> Entries(const std::string& layer, const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.layer == layer && s.what == what) out.push_back(s);
    return out;
  }

 private:
  // The caller must already hold mutex_; both Count and the WaitFor predicate call this with the
  // lock held.
  int CountLocked(const std::string& layer, const std::string& what) const {
    int n = 0;
    for (const auto& s : seen_)
      if (s.layer == layer && s.what == what) ++n;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

// Takes both start flags, so that layers built next stay unthreaded.
inline void DisarmStartFlags() {
  // Taker is built only for its side effect after the re-arm and never calls StartWorkers; it is
  // destroyed when the function returns.
  struct Taker : Layer<Taker> {};
  RearmStartFlags();
  Taker taker;
}

class Bottom : public Layer<Bottom> {
 public:
  Bottom(Journal& j, Handler* upper) : j_(j) {
    RegisterEvent("OnStatus", &Bottom::OnStatus);
    // Mid also registers MidCmd, so tests can see which of the two layers receives it.
    RegisterCommand("MidCmd", &Bottom::OnCommand);
    RegisterCommand("BottomCmd", &Bottom::OnCommand);
    SetUpper(upper);
    RearmStartFlags();
    StartWorkers();
  }
  ~Bottom() override { StopWorkers(); }

  // Passes the address of the caller's own event, so the caller must keep it alive while
  // NotifyEvent uses it.
  void Raise(BaseEvent& e) { NotifyEvent(&e); }

 private:
  void OnStatus(StatusEvent* e) { j_.Add({"bottom", e->name, std::this_thread::get_id(), e, e->value}); }
  void OnCommand(Command& c) {
    j_.Add({"bottom", c.name, std::this_thread::get_id(), &c, c.value});
    c.consumed = true;
  }
  Journal& j_;
};

class Mid : public Layer<Mid> {
 public:
  Mid(Journal& j, Handler* upper) : j_(j) {
    RegisterEvent("OnStatus", &Mid::OnStatus);
    RegisterEvent("OnConsume", &Mid::OnConsume);
    RegisterCommand("MidCmd", &Mid::OnCommand);
    RegisterCommand("PassCmd", &Mid::OnPass);
    SetUpper(upper);
    bottom_ = std::make_unique<Bottom>(j, this);
    SetNext(bottom_.get());
    StartWorkers();
  }
  // The destructor body runs before members are destroyed, so Mid's workers stop before bottom_
  // and Bottom's workers are torn down.
  ~Mid() override { StopWorkers(); }
  Bottom& bottom() { return *bottom_; }

 private:
  void OnStatus(StatusEvent* e) { j_.Add({"mid", e->name, std::this_thread::get_id(), e, e->value}); }
  // Top also registers OnConsume, so tests can see whether an event marked consumed here still
  // reaches Top.
  void OnConsume(StatusEvent* e) {
    j_.Add({"mid", e->name, std::this_thread::get_id(), e, e->value});
    e->consumed = true;
  }
  void OnCommand(Command& c) {
    j_.Add({"mid", c.name, std::this_thread::get_id(), &c, c.value});
    c.consumed = true;
  }
  void OnPass(Command& c) { j_.Add({"mid", c.name, std::this_thread::get_id(), &c, c.value}); }  // not consumed
  Journal& j_;
  std::unique_ptr<Bottom> bottom_;
};

class Top : public Layer<Top> {
 public:
  explicit Top(Journal& j, bool start = true) : j_(j) {
    RegisterEvent("OnStatus", &Top::OnStatus);
    // Three event names share one handler, so journal entries are told apart by the event name
    // they record.
    RegisterEvent("OnConsume", &Top::OnStatus);
    RegisterEvent("OnSync", &Top::OnStatus);
    RegisterEvent("OnMessage", &Top::OnMessage);
    RegisterEvent("OnFatalError", &Top::OnFatal);
    RegisterEvent("OnThrow", &Top::OnThrow);
    RegisterCommand("TopCmd", &Top::OnCommand);
    RegisterCommand("Sync", &Top::OnCommand);
    RegisterCommand("Throw", &Top::OnThrowCommand);
    RegisterCommand("Requeue", &Top::OnRequeue);
    mid_ = std::make_unique<Mid>(j, this);
    SetNext(mid_.get());
    if (start) StartWorkers();
  }
  ~Top() override { StopWorkers(); }
  Mid& mid() { return *mid_; }
  Bottom& bottom() { return mid_->bottom(); }

  // Public so that tests can lock it while reading fatal_texts, which OnFatal writes from
  // whichever thread runs the handler.
  std::mutex fatal_mutex;
  std::vector<std::string> fatal_texts;

 private:
  void OnStatus(StatusEvent* e) { j_.Add({"top", e->name, std::this_thread::get_id(), e, e->value}); }
  void OnMessage(MessageEvent* e) { j_.Add({"top", e->name, std::this_thread::get_id(), e, e->number}); }
  void OnFatal(InfoEvent* e) {
    {
      std::lock_guard<std::mutex> hold(fatal_mutex);
      // The text is stored as "level: text", for example "ERROR: boom".
      fatal_texts.push_back(e->level + ": " + e->text);
    }
    j_.Add({"top", e->name, std::this_thread::get_id(), e, e->value});
    // The second throw happens only for this exact text, which lets tests cover a fatal handler
    // that fails as well.
    if (e->text == "fatal handler throws too") throw std::runtime_error("again");
  }
  void OnThrow(StatusEvent* e) { throw std::runtime_error(e->text); }
  void OnCommand(Command& c) {
    j_.Add({"top", c.name, std::this_thread::get_id(), &c, c.value});
    c.consumed = true;
  }
  void OnThrowCommand(Command& c) { throw std::runtime_error(c.argument); }
  void OnRequeue(Command& c) {
    j_.Add({"top", c.name, std::this_thread::get_id(), &c, c.value});
    c.consumed = true;
    // For example, a Requeue command with value 4 posts TopCmd with value 5 and hands OnSync with
    // value 4 to HandleEvent.
    PostCommand(0, "TopCmd", "", "", "QD", c.value + 1);  // to its own queue, from its own worker
    // A local object: HandleEvent gets its address, and the object ends when this handler returns.
    StatusEvent e("OnSync", "", 0, "", "", "", c.value);
    HandleEvent(&e);  // and to its own event queue
  }
  Journal& j_;
  std::unique_ptr<Mid> mid_;
};

}  // namespace teststack

}  // namespace cscw
