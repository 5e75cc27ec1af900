/*
 * Copies the fields every event shares into a SeenEvent, then checks the event against each known
 * kind in turn and copies that kind's own fields. A received text stream is read into the record,
 * then deleted and cleared from the event.
 */
#include "cscw/simnet/seenevent.h"

#include <sstream>

#include "cscw/core/events.h"

namespace cscw {

SeenEvent SeeEvent(BaseEvent& event) {
  SeenEvent seen;
  seen.name = event.name;
  seen.layer = event.layer;
  seen.source = event.source;
  seen.clock = event.clock;
  seen.value = event.value;
  // The first kind that matches wins; an event of none of these kinds keeps an empty kind and only
  // the shared fields.
  if (auto* info = dynamic_cast<InfoEvent*>(&event)) {
    seen.kind = "Info";
    seen.level = info->level;
    seen.text = info->text;
  } else if (auto* status = dynamic_cast<StatusEvent*>(&event)) {
    seen.kind = "Status";
    seen.text = status->text;
    seen.text2 = status->text2;
  } else if (auto* message = dynamic_cast<MessageEvent*>(&event)) {
    seen.kind = "Message";
    seen.message = message->message;
    seen.number = message->number;
  } else if (auto* stream = dynamic_cast<StreamTransferEvent*>(&event)) {
    seen.kind = "Stream";
    seen.streamName = stream->streamName;
    seen.size = stream->size;
    seen.uid = stream->uid;
    seen.type = stream->type;
    if (stream->name == "OnStreamTransferReceived" && stream->stream) {
      seen.hadStream = true;
      std::ostringstream content;
      content << stream->stream->rdbuf();
      seen.streamText = content.str();
      // Cleared after deleting, so no later holder of the event finds the freed stream.
      delete stream->stream;
      stream->stream = nullptr;
    }
  }
  return seen;
}

}  // namespace cscw
