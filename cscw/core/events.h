#pragma once
// Command and event records that travel through the layer chains.
//
// A Command goes down from the application towards the P2P layer; it is a
// plain value, copied whenever it is queued. A BaseEvent goes up; it has
// exactly one of four kinds (InfoEvent, StatusEvent, MessageEvent,
// StreamTransferEvent). A raiser builds its event as a local record; a
// threaded notifier queues a heap copy made by CopyEventToHeap.
#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace cscw {

struct Command {
  Command() = default;
  Command(int32_t id, std::string name, std::string target, std::string argument, std::string origin, int32_t value);

  int32_t id = 0;
  std::string name;      // key in the layers' command tables
  std::string target;    // peer or member addressed
  std::string argument;  // group name, answer, interface address ...
  std::array<std::string, 5> params{};
  std::array<int32_t, 5> numbers{};
  std::string origin;  // tag of the sending application ("QD", "cscwLayer")
  int32_t value = 0;
  bool consumed = false;  // set by the handler that executed the command
};

class BaseEvent {
 public:
  BaseEvent() = default;
  virtual ~BaseEvent() = default;

  int32_t clock = 0;   // synchronised clock when the event was made
  std::string layer;   // "P2P", "P2P-ST", "CSCW", "CSCW-GM", ...
  std::string name;    // key in the layers' event tables
  std::string source;  // nickname (or peer key) of the peer concerned
  int32_t value = 0;
  bool consumed = false;  // set by a handler that ends the event's travel

 protected:
  // Copies are made through the kinds only, so a record is never sliced.
  BaseEvent(const BaseEvent&) = default;
  BaseEvent& operator=(const BaseEvent&) = default;
};

class InfoEvent : public BaseEvent {
 public:
  InfoEvent() = default;
  InfoEvent(std::string name, std::string level, std::string text, int32_t clock, std::string layer, int32_t value = 0);
  InfoEvent(const InfoEvent&) = default;
  InfoEvent& operator=(const InfoEvent&) = default;

  std::string level;  // "INFO", "DEBUG" or "ERROR"
  std::string text;
};

// The value of an "OnInfoMessage" that answers a command the layer refused
// (not logged in, a group name that is not valid...), so that a window can
// show it where the user is looking; other info messages carry 0.
constexpr int32_t kInfoCommandRefused = 1;

class StatusEvent : public BaseEvent {
 public:
  StatusEvent() = default;
  StatusEvent(std::string name, std::string source, int32_t clock, std::string layer, std::string text,
              std::string text2, int32_t value = 0);
  StatusEvent(const StatusEvent&) = default;
  StatusEvent& operator=(const StatusEvent&) = default;

  std::string text;
  std::string text2;
};

class MessageEvent : public BaseEvent {
 public:
  MessageEvent() = default;
  MessageEvent(std::string name, std::string source, std::string message, int32_t clock, std::string layer,
               int32_t number, int32_t value = 0);
  MessageEvent(const MessageEvent&) = default;
  MessageEvent& operator=(const MessageEvent&) = default;

  std::string message;
  int32_t number = 0;
};

class StreamTransferEvent : public BaseEvent {
 public:
  StreamTransferEvent() = default;
  StreamTransferEvent(std::string name, std::string streamName, int32_t size, int32_t uid, std::string source,
                      int32_t type, bool flag, int32_t clock, std::string layer, std::istream* stream,
                      int32_t value = 0);
  StreamTransferEvent(const StreamTransferEvent&) = default;
  StreamTransferEvent& operator=(const StreamTransferEvent&) = default;

  std::string streamName;
  int32_t size = 0;  // bytes
  int32_t uid = 0;
  bool flag = false;
  int32_t type = 0;  // 0 a file, 1 a text stream
  // Not owned by the event: copying an event copies the pointer only. The
  // layer that takes "OnStreamTransferReceived" owns the received stream.
  std::istream* stream = nullptr;
};

enum class EventKind { Info, Status, Message, StreamTransfer, Unknown };

// The kind of a record by its dynamic type.
EventKind KindOf(const BaseEvent& event);

// A heap copy of `event` of the same kind. A record of any other kind throws
// std::runtime_error("Event not defined in the EvtNotifierThread!").
std::unique_ptr<BaseEvent> CopyEventToHeap(const BaseEvent& event);

}  // namespace cscw
