// Message frames as the communicator reads them: a frame that reads back is
// rebuilt into the same frame.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cscw/p2p/peercommunicator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cscw::PeerFrame frame;
  if (!ParsePeerFrame(bytes, &frame)) return 0;
  if (frame.offset.size() != 1 || frame.offset[0] < '0' || frame.offset[0] > '9') abort();
  const std::string again = cscw::BuildPeerFrame(frame.offset[0] - '0', frame.time, frame.message);
  cscw::PeerFrame second;
  if (!ParsePeerFrame(again, &second)) abort();
  if (second.offset != frame.offset || second.time != frame.time || second.message != frame.message) abort();
  return 0;
}
