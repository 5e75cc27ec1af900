#pragma once
// SeenEvent: one event as a recording top layer of a test stack saw it,
// every kind flattened into one plain record that can be kept and compared.
#include <cstdint>
#include <string>

namespace cscw {

class BaseEvent;

// One event as it reached the top, all kinds flattened.
struct SeenEvent {
  std::string kind;  // "Info", "Status", "Message", "Stream"
  std::string name;
  std::string layer;
  std::string source;
  int32_t clock = 0;
  int32_t value = 0;
  std::string level;       // Info
  std::string text;        // Info, Status
  std::string text2;       // Status
  std::string message;     // Message
  int32_t number = 0;      // Message
  std::string streamName;  // Stream
  int32_t size = 0;
  int32_t uid = 0;
  int32_t type = 0;
  bool hadStream = false;
  std::string streamText;  // content of a received text stream
};

// Flattens an event as the top layer sees it; a received text stream is
// read into the record and deleted (the top layer takes it).
SeenEvent SeeEvent(BaseEvent& event);

}  // namespace cscw
