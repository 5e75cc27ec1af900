/*
 * Fills and reads the port table under its mutex, converts between IPv4 addresses in network order
 * and their dotted text, builds and splits peer keys, and lists the local interfaces through the
 * system calls.
 */
#include "cscw/p2p/porttable.h"

#include <arpa/inet.h>

#include <cctype>

#include "cscw/net/socket.h"
#include "cscw/p2p/servicehost.h"

namespace cscw {

void PortTable::Load(const P2PProfile& profile) {
  PlainLock hold(mutex_);
  // Clearing first leaves only the six profile entries, whatever an earlier Load stored.
  ports_.clear();
  ports_[kTransponderPort] = profile.transponderPort;
  ports_[kTempesterPort] = profile.tempesterPort;
  ports_[kCommunicatorRecPort] = profile.communicatorRecPort;
  ports_[kSynchroPort] = profile.synchroPort;
  ports_[kCommunicatorSendPort] = profile.communicatorSendPort;
  ports_[kListenStreamPort] = profile.listenStreamPort;
}

uint16_t PortTable::Get(const std::string& key) const {
  PlainLock hold(mutex_);
  auto it = ports_.find(key);
  return it == ports_.end() ? 0 : it->second;
}

std::vector<std::string> PortTable::Keys() const {
  PlainLock hold(mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, port] : ports_) keys.push_back(key);
  return keys;
}

size_t PortTable::Size() const {
  PlainLock hold(mutex_);
  return ports_.size();
}

std::string DottedAddress(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool ParseDottedAddress(const std::string& text, uint32_t* address) {
  in_addr a{};
  // inet_pton returns 1 only for a valid dotted quad; on any other result *address is left
  // untouched.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = a.s_addr;
  return true;
}

std::string PeerKeyOf(uint32_t address, int offset) { return DottedAddress(address) + ":" + std::to_string(offset); }

bool SplitPeerKey(const std::string& key, std::string* address, int* offset) {
  auto colon = key.find(':');
  if (colon == std::string::npos) return false;
  std::string digits = key.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  *address = key.substr(0, colon);
  *offset = value;
  return true;
}

uint32_t BroadcastOf(uint32_t address, uint32_t mask) { return ~mask | (address & mask); }

std::vector<InterfaceLister::Entry> SystemInterfaceLister::List() {
  std::vector<Entry> entries;
  for (const NetworkInterface& n : GetInterfaceList()) entries.push_back(Entry{n.address, n.netmask});
  return entries;
}

std::string SystemInterfaceLister::HostName(uint32_t address) { return LookupHostName(address, 2000); }

}  // namespace cscw
