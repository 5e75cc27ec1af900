/*
 * Builds and reads the fixed 285-byte control record at fixed offsets. Counters use the
 * little-endian helpers, while the address and data port go through the network-order helpers.
 * IPv4 addresses are converted to and from dotted text with inet_ntop and inet_pton.
 */
#include "cscw/p2p/streamcontrolrecord.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace cscw {

namespace {

// Writes the low byte first; 0x01020304 becomes 04 03 02 01, and -1 becomes FF FF FF FF through
// the unsigned cast.
void PutLE32(uint8_t* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetLE32(const uint8_t* at) {
  const uint32_t v = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                     (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
  return static_cast<int32_t>(v);
}

// A value held in network order goes out with its first octet first.
void PutNet32(uint8_t* at, uint32_t networkOrder) {
  const uint32_t h = ntohl(networkOrder);
  at[0] = static_cast<uint8_t>(h >> 24);
  at[1] = static_cast<uint8_t>(h >> 16);
  at[2] = static_cast<uint8_t>(h >> 8);
  at[3] = static_cast<uint8_t>(h);
}

uint32_t GetNet32(const uint8_t* at) {
  return htonl((static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
               (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]));
}

void PutNet16(uint8_t* at, uint16_t networkOrder) {
  const uint16_t h = ntohs(networkOrder);
  at[0] = static_cast<uint8_t>(h >> 8);
  at[1] = static_cast<uint8_t>(h);
}

uint16_t GetNet16(const uint8_t* at) {
  return htons(static_cast<uint16_t>((static_cast<unsigned>(at[0]) << 8) | at[1]));
}

}  // namespace

StreamControlRecord::Bytes StreamControlRecord::Encode() const {
  Bytes b{};
  // `b{}` zeroes the whole record, so a command shorter than 13 bytes or a shorter name leaves
  // zero padding behind it.
  for (size_t i = 0; i < 13 && i < command.size(); ++i) b[i] = static_cast<uint8_t>(command[i]);
  PutLE32(&b[13], uid);
  PutLE32(&b[17], type);
  for (size_t i = 0; i < static_cast<size_t>(kStreamNameField) && i < name.size(); ++i)
    b[21 + i] = static_cast<uint8_t>(name[i]);
  // Offset 276 is shared: only "transfer_snt " writes the address there, and every other command
  // writes the size.
  if (command == kTransferSent)
    PutNet32(&b[276], address);
  else
    PutLE32(&b[276], size);
  b[280] = accept;
  PutNet16(&b[281], dataPort);
  b[283] = static_cast<uint8_t>(offset);
  b[284] = static_cast<uint8_t>(offset >> 8);
  return b;
}

bool StreamControlRecord::Decode(const uint8_t* bytes, size_t length, StreamControlRecord& out) {
  if (!bytes || length < static_cast<size_t>(kStreamControlRecordSize)) return false;
  StreamControlRecord r;
  // The command is taken as all 13 bytes, zeros included, so it equals a command constant only
  // when the sender filled every byte.
  r.command.assign(reinterpret_cast<const char*>(bytes), 13);
  r.uid = GetLE32(bytes + 13);
  r.type = GetLE32(bytes + 17);
  const char* name = reinterpret_cast<const char*>(bytes + 21);
  r.name.assign(name, strnlen(name, kStreamNameField));
  // Both readings of offset 276 are filled, and the caller picks one by command.
  r.size = GetLE32(bytes + 276);
  r.address = GetNet32(bytes + 276);
  r.accept = bytes[280];
  r.dataPort = GetNet16(bytes + 281);
  r.offset = static_cast<uint16_t>(bytes[283] | (bytes[284] << 8));
  out = std::move(r);
  return true;
}

bool IsPlainStreamName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the zero byte in the set; built from the literal alone, the string
  // would stop before it.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string StreamAddressText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  // Returns an empty string when inet_ntop fails.
  if (!inet_ntop(AF_INET, &a, text, sizeof text)) return std::string();
  return text;
}

bool ParseStreamAddress(const std::string& text, uint32_t& address) {
  in_addr a{};
  // `address` is left untouched unless inet_pton reports success with 1.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = a.s_addr;
  return true;
}

}  // namespace cscw
