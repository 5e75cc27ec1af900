#pragma once
// The port table of the P2P layer, the address texts built on it, and the
// list of local network interfaces the layer chooses from.
//
// Every service listens on a base port of the table plus the instance's port
// offset (0 to 9) and reaches a peer at the same base port plus the peer's
// offset. A peer key is "dotted address:offset".
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

struct P2PProfile;
struct NetworkInterface;

// Offsets run from 0 to kPortOffsets - 1.
inline constexpr int kPortOffsets = 10;

class PortTable {
 public:
  // Empties the table and stores the six entries, base ports from the profile.
  void Load(const P2PProfile& profile);
  // Base port of a key; 0 for a key that is not in the table.
  uint16_t Get(const std::string& key) const;
  // The keys in table order.
  std::vector<std::string> Keys() const;
  size_t Size() const;

 private:
  mutable PlainMutex mutex_;  // Load runs on the command thread, Get on the workers
  std::map<std::string, uint16_t> ports_ GUARDED_BY(mutex_);
};

// Base port plus offset, in 16-bit arithmetic.
inline uint16_t OffsetPort(uint16_t base, int offset) { return static_cast<uint16_t>(base + offset); }

// Dotted text of an IPv4 address in network order.
std::string DottedAddress(uint32_t address);
// Parses a dotted quad ("a.b.c.d" only) into network order; false when it is
// not one.
bool ParseDottedAddress(const std::string& text, uint32_t* address);
// "dotted address:offset".
std::string PeerKeyOf(uint32_t address, int offset);
// Splits a peer key at its first ':' into the address text and the offset.
// False when there is no colon or the part after it is not a decimal number.
bool SplitPeerKey(const std::string& key, std::string* address, int* offset);
// (~mask) | (address & mask), all in network order.
uint32_t BroadcastOf(uint32_t address, uint32_t mask);

// Where the layer learns the local interfaces and their host names. The
// default asks the system; tests present interfaces of their own.
class InterfaceLister {
 public:
  struct Entry {
    uint32_t address = 0;  // network order
    uint32_t netmask = 0;  // network order
  };
  virtual ~InterfaceLister() = default;
  // The IPv4 interfaces in the system's order, at most 20.
  virtual std::vector<Entry> List() = 0;
  // Host name of an address by reverse lookup, bounded in time; the dotted
  // address when there is none.
  virtual std::string HostName(uint32_t address) = 0;
};

class SystemInterfaceLister : public InterfaceLister {
 public:
  std::vector<Entry> List() override;
  std::string HostName(uint32_t address) override;
};

// Interface address text -> host name, as offered to the user.
using InterfaceMap = std::map<std::string, std::string>;

}  // namespace cscw
