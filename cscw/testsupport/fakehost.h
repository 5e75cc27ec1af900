#pragma once
// A stand-in for the peer manager, so that each P2P service can be driven
// alone. It keeps a small peer table, records every call a service makes on
// it (messages, peers added and removed, events) and lets a test wait until
// a condition on those records holds. Hooks run on the service's thread,
// outside the host's lock, so a hook may call back into the service.
//
// Used by the tests and by the benchmarks; it does not depend on GoogleTest.
#include <arpa/inet.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cscw/core/events.h"
#include "cscw/p2p/servicehost.h"

namespace cscw {

class FakeHost : public ServiceHost {
 public:
  struct Message {
    std::string key;
    std::string text;
    int32_t clock = 0;
  };

  // Address in network order; 127.0.0.1 by default.
  explicit FakeHost(uint16_t offset = 0, uint32_t address = htonl(INADDR_LOOPBACK),
                    P2PProfile profile = P2PProfile::Client());
  ~FakeHost() override;

  // --- settings ---
  void SetOffset(uint16_t offset);
  void SetAddress(uint32_t address, uint32_t netmask = htonl(0xFF000000u));
  void SetNickname(const std::string& nickname);
  P2PProfile& MutableProfile() { return profile_; }
  // The synchronised clock the host reports; 0 until set.
  void SetClock(std::function<int32_t()> clock);
  // Puts a peer into the table without recording an AddPeer call.
  void PutPeer(const std::string& key, const std::string& nickname);
  // Counts the peer of this key as the group's administrator or a member.
  void PutGroupPeer(const std::string& key);

  // --- hooks (called outside the host's lock, after the call is recorded) ---
  std::function<void(const std::string& key)> onRemovePeer;
  std::function<void(const std::string& key, const std::string& nickname)> onAddPeer;
  std::function<void(const Message&)> onMessage;
  std::function<void(const BaseEvent&)> onEvent;

  // --- records ---
  std::vector<Message> Messages() const;
  size_t MessageCount() const;
  std::vector<std::string> Removed() const;
  std::vector<std::string> Added() const;
  int CheckPeersCount() const;
  // Copies of the events raised so far, oldest first.
  std::vector<std::shared_ptr<BaseEvent>> Events() const;
  // The InfoEvents with this name (all of them for an empty name).
  std::vector<InfoEvent> Infos(const std::string& name = "") const;
  size_t EventCount(const std::string& name) const;
  void ClearRecords();

  // Waits until `condition` holds, re-checking whenever something is
  // recorded; false after `timeoutMs`. The condition may call the record
  // accessors above.
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) const;

  // The own key of this host ("dotted address:offset").
  std::string Key() const;

  // --- ServiceHost ---
  uint32_t GetLocalIP() override;
  uint32_t GetBroadcastAddress() override;
  uint16_t GetPortOffset() override;
  uint16_t GetPort(const std::string& key) override;
  uint16_t GetLocalPort(const std::string& key) override;
  std::string GetLocalId() override;
  std::string GetNickname() override;
  const P2PProfile& Profile() override { return profile_; }
  int32_t GetSynchroTime() override;
  std::vector<std::string> GetPeerKeys() override;
  std::string GetPeerNickname(const std::string& key) override;
  void AddPeer(const std::string& key, const std::string& nickname) override;
  void RemovePeer(const std::string& key) override;
  void CheckPeers() override;
  void MessageReceived(const std::string& key, const std::string& text, int32_t clock) override;
  void RaiseEvent(BaseEvent& event) override;
  bool IsGroupPeer(const std::string& key) override;

 private:
  void Notify();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  P2PProfile profile_;
  uint16_t offset_ = 0;
  uint32_t address_ = 0;
  uint32_t netmask_ = 0;
  std::string nickname_ = "fake";
  std::function<int32_t()> clock_;
  std::map<std::string, std::string> peers_;
  std::set<std::string> groupPeers_;
  std::vector<Message> messages_;
  std::vector<std::string> removed_;
  std::vector<std::string> added_;
  int checks_ = 0;
  std::vector<std::shared_ptr<BaseEvent>> events_;
};

}  // namespace cscw
