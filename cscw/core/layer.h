#pragma once
// Name tables of a layer and the decision handler.
//
// Dispatcher<T> is an event side whose table maps an event name (exact,
// case-sensitive) to a member function of T taking one event kind.
// Invoker<T> is a command side whose table maps a command name to a member
// function of T taking a Command. Layer<T> joins one of each; the layer
// classes derive from it (class PeerManager : public Layer<PeerManager>).
// A class that only holds a Layer<T> passes its own address to the Layer
// constructor instead.
//
// Life cycle of a layer (the start step and the stop step):
//   1. Build: the Dispatcher part, then the Invoker part. Each notifier
//      takes its start flag when armed (chain.h) but starts no thread yet.
//   2. The constructor of the most-derived class registers its names, builds
//      the layers below it and links the chains.
//   3. As the last statement of that constructor it calls StartWorkers():
//      only now can the workers call into the fully built object. Events
//      and commands queued before (e.g. raised while the lower layers were
//      built) are delivered then, in order.
//   4. Its destructor calls StopWorkers() as its first statement, before
//      any member that a handler may touch is destroyed. (~Layer calls it
//      too, but by then the derived part is gone.)
// The lowest layer of a stack calls RearmStartFlags() at the end of its
// constructor so that the next stack built in the process gets workers.
// Register every name before StartWorkers: the tables are read without a
// lock afterwards.
//
// A handler registered for one event kind is called only with that kind.
// Dispatch throws std::runtime_error("Event not defined in class
// Dispatcher!") for a record of none of the four kinds, and likewise when
// the name is registered for another kind than the record's (the handler is
// not called). On a threaded event side such an error is reported as
// "OnFatalError"; on a raising thread it propagates to the raiser.
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "cscw/core/chain.h"
#include "cscw/core/events.h"

namespace cscw {

template <class T>
class Dispatcher : public EvtNotifierThread {
 public:
  using InfoMember = void (T::*)(InfoEvent*);
  using StatusMember = void (T::*)(StatusEvent*);
  using MessageMember = void (T::*)(MessageEvent*);
  using StreamTransferMember = void (T::*)(StreamTransferEvent*);

  Dispatcher() = default;
  explicit Dispatcher(T* owner) : owner_(owner) {}

  // Stores the member under the name; a later registration of the same
  // name replaces the earlier one.
  void RegisterEvent(const std::string& name, InfoMember member) { table_[name] = member; }
  void RegisterEvent(const std::string& name, StatusMember member) { table_[name] = member; }
  void RegisterEvent(const std::string& name, MessageMember member) { table_[name] = member; }
  void RegisterEvent(const std::string& name, StreamTransferMember member) { table_[name] = member; }
  bool IsEventRegistered(const std::string& name) const { return table_.count(name) != 0; }

  void Dispatch(BaseEvent* event) override {
    if (!event) return;
    // Kinds tested in this order; no kind derives from another.
    auto* message = dynamic_cast<MessageEvent*>(event);
    auto* stream = message ? nullptr : dynamic_cast<StreamTransferEvent*>(event);
    auto* status = (message || stream) ? nullptr : dynamic_cast<StatusEvent*>(event);
    auto* info = (message || stream || status) ? nullptr : dynamic_cast<InfoEvent*>(event);
    if (!message && !stream && !status && !info) throw std::runtime_error("Event not defined in class Dispatcher!");
    auto it = table_.find(event->name);
    if (it == table_.end()) return;
    T* object = Owner();
    if (message) {
      if (auto* m = std::get_if<MessageMember>(&it->second)) return (object->**m)(message);
    } else if (stream) {
      if (auto* m = std::get_if<StreamTransferMember>(&it->second)) return (object->**m)(stream);
    } else if (status) {
      if (auto* m = std::get_if<StatusMember>(&it->second)) return (object->**m)(status);
    } else {
      if (auto* m = std::get_if<InfoMember>(&it->second)) return (object->**m)(info);
    }
    throw std::runtime_error("Event not defined in class Dispatcher!");
  }

 private:
  T* Owner() {
    if (owner_) return owner_;
    if constexpr (std::is_base_of_v<Dispatcher<T>, T>) {
      return static_cast<T*>(this);
    } else {
      throw std::logic_error("Dispatcher has no owner object");
    }
  }

  std::map<std::string, std::variant<MessageMember, StreamTransferMember, StatusMember, InfoMember>> table_;
  T* owner_ = nullptr;
};

template <class T>
class Invoker : public CmdNotifierThread {
 public:
  using CommandMember = void (T::*)(Command&);

  Invoker() = default;
  explicit Invoker(T* owner) : owner_(owner) {}

  // Stores the member under the name, replacing an earlier one.
  void RegisterCommand(const std::string& name, CommandMember member) { table_[name] = member; }
  bool IsCommandRegistered(const std::string& name) const { return table_.count(name) != 0; }

  // Calls the member registered under the command's name; unknown names do
  // nothing. The member sets `consumed` when the command should go no
  // further down.
  void Execute(Command& command) override {
    auto it = table_.find(command.name);
    if (it == table_.end()) return;
    (Owner()->*(it->second))(command);
  }

 private:
  T* Owner() {
    if (owner_) return owner_;
    if constexpr (std::is_base_of_v<Invoker<T>, T>) {
      return static_cast<T*>(this);
    } else {
      throw std::logic_error("Invoker has no owner object");
    }
  }

  std::map<std::string, CommandMember> table_;
  T* owner_ = nullptr;
};

template <class T>
class Layer : public Dispatcher<T>, public Invoker<T> {
 public:
  Layer() { this->SetFatalErrorSink(static_cast<Dispatcher<T>*>(this)); }
  explicit Layer(T* owner) : Dispatcher<T>(owner), Invoker<T>(owner) {
    this->SetFatalErrorSink(static_cast<Dispatcher<T>*>(this));
  }
  ~Layer() override { StopWorkers(); }

  // The start step: call at the end of the most-derived constructor.
  void StartWorkers() {
    this->StartEventWorker();
    this->StartCommandWorker();
  }
  // The stop step: call first in the most-derived destructor. Stops the
  // command worker, then the event worker. Start again with StartWorkers.
  void StopWorkers() {
    this->StopCommandWorker();
    this->StopEventWorker();
  }
};

// Asked by the P2P layer for nickname proposals.
class DecisionHandler {
 public:
  virtual ~DecisionHandler() = default;
  // `previous` is the last refused proposal (empty on the first call).
  virtual std::string ChooseNickname(const std::string& previous) = 0;
  // Whether a folder may be created at `path` for what a peer sends. No
  // layer creates folders for peers, so the answer is no unless a layer
  // overrides it.
  virtual bool AllowDirectoryCreation(const std::string& /*path*/) { return false; }
  // Whether the peer with this nickname is the administrator or a member of
  // the own group: its offers go before the unanswered offers of others
  // when the P2P layer's table of offers is full.
  virtual bool IsGroupPeer(const std::string& /*nickname*/) { return false; }
};

}  // namespace cscw
