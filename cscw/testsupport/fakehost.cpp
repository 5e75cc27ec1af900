/*
 * Records what P2P services do to their host and answers their queries from settable values. Every
 * setter, query and record shares one mutex, and queries return copies, so a caller gets a
 * snapshot. Each callback that changes records (AddPeer, RemovePeer, CheckPeers, MessageReceived,
 * RaiseEvent) updates its record under the lock, then wakes WaitUntil through Notify, then runs
 * its hook with the lock released, so a hook may call back into the host or the service. Key and
 * GetLocalId are built from the current address and offset, so later settings change them.
 */
#include "cscw/testsupport/fakehost.h"

#include <chrono>

namespace cscw {

namespace {
// Formats an address already in network order. The zeroed buffer gives an empty string if
// inet_ntop fails.
std::string DottedText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}
}  // namespace

FakeHost::FakeHost(uint16_t offset, uint32_t address, P2PProfile profile)
    : profile_(profile), offset_(offset), address_(address), netmask_(htonl(0xFF000000u)) {}

FakeHost::~FakeHost() = default;

// Called after the lock is released, so woken waiters can take the lock at once.
void FakeHost::Notify() { changed_.notify_all(); }

void FakeHost::SetOffset(uint16_t offset) {
  std::lock_guard<std::mutex> hold(mutex_);
  offset_ = offset;
}

void FakeHost::SetAddress(uint32_t address, uint32_t netmask) {
  std::lock_guard<std::mutex> hold(mutex_);
  address_ = address;
  netmask_ = netmask;
}

void FakeHost::SetNickname(const std::string& nickname) {
  std::lock_guard<std::mutex> hold(mutex_);
  nickname_ = nickname;
}

void FakeHost::SetClock(std::function<int32_t()> clock) {
  std::lock_guard<std::mutex> hold(mutex_);
  clock_ = std::move(clock);
}

void FakeHost::PutPeer(const std::string& key, const std::string& nickname) {
  std::lock_guard<std::mutex> hold(mutex_);
  peers_[key] = nickname;
}

std::vector<FakeHost::Message> FakeHost::Messages() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_;
}

size_t FakeHost::MessageCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_.size();
}

std::vector<std::string> FakeHost::Removed() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return removed_;
}

std::vector<std::string> FakeHost::Added() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return added_;
}

int FakeHost::CheckPeersCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return checks_;
}

std::vector<std::shared_ptr<BaseEvent>> FakeHost::Events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

// Only events that are InfoEvents are kept. The matching ones are copied while the lock is held.
std::vector<InfoEvent> FakeHost::Infos(const std::string& name) const {
  std::vector<InfoEvent> out;
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& e : events_) {
    auto* info = dynamic_cast<const InfoEvent*>(e.get());
    if (info && (name.empty() || info->name == name)) out.push_back(*info);
  }
  return out;
}

// Counts events of any type by name.
size_t FakeHost::EventCount(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t n = 0;
  for (const auto& e : events_)
    if (e->name == name) ++n;
  return n;
}

// Peers, group peers and settings stay as they are; only the records are emptied.
void FakeHost::ClearRecords() {
  std::lock_guard<std::mutex> hold(mutex_);
  messages_.clear();
  removed_.clear();
  added_.clear();
  checks_ = 0;
  events_.clear();
}

bool FakeHost::WaitUntil(const std::function<bool()>& condition, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The condition runs without the lock because the record accessors take the same non-recursive
    // mutex. A condition that already holds returns true even after the deadline, and a zero
    // timeout checks it once.
    if (condition()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The short slice covers a change recorded between the check and the wait.
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

std::string FakeHost::Key() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return DottedText(address_) + ":" + std::to_string(offset_);
}

uint32_t FakeHost::GetLocalIP() {
  std::lock_guard<std::mutex> hold(mutex_);
  return address_;
}

uint32_t FakeHost::GetBroadcastAddress() {
  std::lock_guard<std::mutex> hold(mutex_);
  return ~netmask_ | (address_ & netmask_);
}

uint16_t FakeHost::GetPortOffset() {
  std::lock_guard<std::mutex> hold(mutex_);
  return offset_;
}

uint16_t FakeHost::GetPort(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (key == kTransponderPort) return profile_.transponderPort;
  if (key == kTempesterPort) return profile_.tempesterPort;
  if (key == kCommunicatorRecPort) return profile_.communicatorRecPort;
  if (key == kSynchroPort) return profile_.synchroPort;
  if (key == kCommunicatorSendPort) return profile_.communicatorSendPort;
  if (key == kListenStreamPort) return profile_.listenStreamPort;
  // An unknown key gives 0.
  return 0;
}

uint16_t FakeHost::GetLocalPort(const std::string& key) {
  // Calls the two locking accessors in turn, because it cannot hold the mutex itself. The sum
  // wraps modulo 65536: a base of 5000 with offset 3 gives 5003, and an unknown key gives just the
  // offset.
  uint16_t base = GetPort(key);
  return static_cast<uint16_t>(base + GetPortOffset());
}

std::string FakeHost::GetLocalId() { return Key(); }

std::string FakeHost::GetNickname() {
  std::lock_guard<std::mutex> hold(mutex_);
  return nickname_;
}

int32_t FakeHost::GetSynchroTime() {
  // The clock is copied under the lock and called outside it, so it may call back into the host.
  // An unset clock reports 0.
  std::function<int32_t()> clock;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    clock = clock_;
  }
  return clock ? clock() : 0;
}

std::vector<std::string> FakeHost::GetPeerKeys() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> keys;
  // Keys come in the map's sorted order.
  for (const auto& [key, nickname] : peers_) keys.push_back(key);
  return keys;
}

std::string FakeHost::GetPeerNickname(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = peers_.find(key);
  return it == peers_.end() ? std::string() : it->second;
}

void FakeHost::AddPeer(const std::string& key, const std::string& nickname) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // emplace keeps the nickname of a key that is already in the table, unlike PutPeer, which
    // overwrites it. The call is recorded either way.
    peers_.emplace(key, nickname);
    added_.push_back(key);
  }
  Notify();
  if (onAddPeer) onAddPeer(key, nickname);
}

void FakeHost::RemovePeer(const std::string& key) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The removal is recorded even for a key that is not in the table.
    peers_.erase(key);
    removed_.push_back(key);
  }
  Notify();
  if (onRemovePeer) onRemovePeer(key);
}

void FakeHost::CheckPeers() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++checks_;
  }
  Notify();
}

void FakeHost::MessageReceived(const std::string& key, const std::string& text, int32_t clock) {
  Message message{key, text, clock};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.push_back(message);
  }
  Notify();
  if (onMessage) onMessage(message);
}

void FakeHost::RaiseEvent(BaseEvent& event) {
  std::shared_ptr<BaseEvent> copy = CopyEventToHeap(event);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(copy);
  }
  Notify();
  // The hook gets the stored heap object, not the caller's event.
  if (onEvent) onEvent(*copy);
}

}  // namespace cscw

namespace cscw {

void FakeHost::PutGroupPeer(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  groupPeers_.insert(key);
}

bool FakeHost::IsGroupPeer(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  // True only for keys given to PutGroupPeer.
  return groupPeers_.count(key) > 0;
}

}  // namespace cscw
