/*
 * Builds the Command record and the four event kinds, and copies an event without losing its kind.
 * The kind constructors set the BaseEvent fields in their bodies, since a member initializer list
 * cannot name members of a base class. KindOf probes the dynamic type, and CopyEventToHeap
 * switches on the result to pick the matching CopyAs, so the heap copy is of the full kind rather
 * than a sliced BaseEvent.
 */
#include "cscw/core/events.h"

#include <stdexcept>
#include <utility>

namespace cscw {

Command::Command(int32_t id_, std::string name_, std::string target_, std::string argument_, std::string origin_,
                 int32_t value_)
    : id(id_),
      name(std::move(name_)),
      target(std::move(target_)),
      argument(std::move(argument_)),
      origin(std::move(origin_)),
      value(value_) {}

// Parameter order differs from the other kinds: clock and layer follow text here, and value is
// last.
InfoEvent::InfoEvent(std::string name_, std::string level_, std::string text_, int32_t clock_, std::string layer_,
                     int32_t value_)
    : level(std::move(level_)), text(std::move(text_)) {
  name = std::move(name_);
  clock = clock_;
  layer = std::move(layer_);
  value = value_;
}

StatusEvent::StatusEvent(std::string name_, std::string source_, int32_t clock_, std::string layer_, std::string text_,
                         std::string text2_, int32_t value_)
    : text(std::move(text_)), text2(std::move(text2_)) {
  name = std::move(name_);
  source = std::move(source_);
  clock = clock_;
  layer = std::move(layer_);
  value = value_;
}

MessageEvent::MessageEvent(std::string name_, std::string source_, std::string message_, int32_t clock_,
                           std::string layer_, int32_t number_, int32_t value_)
    : message(std::move(message_)), number(number_) {
  name = std::move(name_);
  source = std::move(source_);
  clock = clock_;
  layer = std::move(layer_);
  value = value_;
}

// The argument list puts type before flag, while the initializer list sets flag first; both are
// plain values, so the order has no effect.
StreamTransferEvent::StreamTransferEvent(std::string name_, std::string streamName_, int32_t size_, int32_t uid_,
                                         std::string source_, int32_t type_, bool flag_, int32_t clock_,
                                         std::string layer_, std::istream* stream_, int32_t value_)
    : streamName(std::move(streamName_)), size(size_), uid(uid_), flag(flag_), type(type_), stream(stream_) {
  name = std::move(name_);
  source = std::move(source_);
  clock = clock_;
  layer = std::move(layer_);
  value = value_;
}

// Each kind derives directly from BaseEvent, so at most one cast succeeds; a bare BaseEvent or any
// other subclass gives Unknown.
EventKind KindOf(const BaseEvent& event) {
  if (dynamic_cast<const InfoEvent*>(&event)) return EventKind::Info;
  if (dynamic_cast<const StatusEvent*>(&event)) return EventKind::Status;
  if (dynamic_cast<const MessageEvent*>(&event)) return EventKind::Message;
  if (dynamic_cast<const StreamTransferEvent*>(&event)) return EventKind::StreamTransfer;
  return EventKind::Unknown;
}

namespace {
// Default-constructs the kind and assigns through the kind's public copy assignment, since
// BaseEvent's own is protected. The static_cast relies on the caller having matched the kind with
// KindOf.
template <class Kind>
std::unique_ptr<BaseEvent> CopyAs(const BaseEvent& event) {
  auto copy = std::make_unique<Kind>();
  *copy = static_cast<const Kind&>(event);
  return copy;
}
}  // namespace

std::unique_ptr<BaseEvent> CopyEventToHeap(const BaseEvent& event) {
  switch (KindOf(event)) {
    case EventKind::Info: return CopyAs<InfoEvent>(event);
    case EventKind::Status: return CopyAs<StatusEvent>(event);
    case EventKind::Message: return CopyAs<MessageEvent>(event);
    case EventKind::StreamTransfer: return CopyAs<StreamTransferEvent>(event);
    case EventKind::Unknown: break;
  }
  // Reached only for Unknown. EvtNotifierThread::Enqueue calls this before locking, so the throw
  // leaves its queue unchanged.
  throw std::runtime_error("Event not defined in the EvtNotifierThread!");
}

}  // namespace cscw
