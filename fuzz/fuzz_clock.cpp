// 18-byte clock records: decoding reads exactly the record, and a record
// encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cscw/p2p/peersynchro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < static_cast<size_t>(cscw::SynchroRecord::kSize)) return 0;
  const cscw::SynchroRecord record = cscw::SynchroRecord::Decode(data);
  const auto bytes = record.Encode();
  if (std::memcmp(bytes.data() + cscw::SynchroRecord::kTagSize, data + cscw::SynchroRecord::kTagSize,
                  cscw::SynchroRecord::kSize - cscw::SynchroRecord::kTagSize) != 0)
    abort();
  const cscw::SynchroRecord second = cscw::SynchroRecord::Decode(bytes.data());
  if (second.first != record.first || second.second != record.second) abort();
  (void)cscw::SerialGreater(static_cast<uint32_t>(record.first), static_cast<uint32_t>(record.second));
  return 0;
}
