// 285-byte control records of the stream service: reading never goes past
// the record, the name stays within its field, and a record read back from
// its own encoding is the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cscw/p2p/streamtransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cscw::StreamControlRecord record;
  if (!cscw::StreamControlRecord::Decode(data, size, record)) {
    if (size >= static_cast<size_t>(cscw::kStreamControlRecordSize)) abort();
    return 0;
  }
  if (record.name.size() > static_cast<size_t>(cscw::kStreamNameField)) abort();
  if (record.name.find('\0') != std::string::npos) abort();
  (void)cscw::IsPlainStreamName(record.name);
  (void)cscw::StreamAddressText(record.address);
  const auto bytes = record.Encode();
  cscw::StreamControlRecord second;
  if (!cscw::StreamControlRecord::Decode(bytes.data(), bytes.size(), second)) abort();
  if (second.uid != record.uid || second.type != record.type || second.name != record.name ||
      second.accept != record.accept || second.dataPort != record.dataPort || second.offset != record.offset)
    abort();
  return 0;
}
