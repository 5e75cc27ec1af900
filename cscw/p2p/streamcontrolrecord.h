#pragma once
// StreamControlRecord: the 285-byte record that carries every step of a
// stream transfer's control dialogue, one record per TCP connection, built
// and read byte by byte. A plain value; it owns nothing. Beside it, the
// checks and conversions of what a record names: stream names and IPv4
// addresses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cscw {

inline constexpr int kStreamControlRecordSize = 285;
inline constexpr int kStreamNameField = 255;

inline constexpr const char* kTransferRequest = "transfer_req ";
inline constexpr const char* kTransferAnswer = "transfer_ack ";
inline constexpr const char* kTransferSent = "transfer_snt ";
inline constexpr const char* kTransferReceived = "transfer_rcv ";

// One control record. Multi-byte numbers travel little-endian, except the
// data port and the IPv4 address, which travel in network byte order.
struct StreamControlRecord {
  using Bytes = std::array<uint8_t, kStreamControlRecordSize>;

  std::string command;    // 13 bytes, one of the four commands above
  int32_t uid = 0;        // offset 13
  int32_t type = 0;       // offset 17: 0 a file, 1 a text stream
  std::string name;       // offset 21, at most 255 bytes, zero-padded
  int32_t size = 0;       // offset 276: the size ("transfer_req ")
  uint32_t address = 0;   // offset 276: IPv4, network order ("transfer_snt ")
  uint8_t accept = 0;     // offset 280
  uint16_t dataPort = 0;  // offset 281: network order, as the system reports it
  uint16_t offset = 0;    // offset 283: the requester's port offset

  // "transfer_snt " carries the address at offset 276, the others the size.
  Bytes Encode() const;
  // Reads a complete record; false when `length` is short of 285 bytes. The
  // name is read up to its first zero byte, within its 255 bytes.
  static bool Decode(const uint8_t* bytes, size_t length, StreamControlRecord& out);
};

// True when a stream name from a peer can be used as a file name in a
// folder: not empty, not "." or "..", without '/', '\' or a zero byte.
bool IsPlainStreamName(const std::string& name);

// Dotted text of an IPv4 address (network order), and back (false when the
// text is not a dotted address).
std::string StreamAddressText(uint32_t address);
bool ParseStreamAddress(const std::string& text, uint32_t& address);

}  // namespace cscw
