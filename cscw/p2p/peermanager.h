#pragma once
// PeerManager: the P2P layer, lowest layer of the cooperative library.
//
// It owns the four P2P services (communicator, explorer, synchro, stream
// transfer), the port table, the peer table and the values the services read
// (interface address and mask, port offset, nickname). It raises every P2P
// event through its own NotifyEvent, so they go straight to the layer above.
//
// Life cycle: Connect lists the local interfaces; with one usable interface
// it connects at once (DoConnect), with several it raises
// "OnSelectNetworkIntrface" whose value is the handle of an interface map
// (read it with GetInterfaceMap) and waits for the command
// "SetNetworkInterface" (argument: the chosen address, value: the handle).
// DoConnect finds a free port offset, starts the services and writes the
// trace log's connection record; Disconnect stops them again.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cscw/core/layer.h"
#include "cscw/core/threads.h"
#include "cscw/p2p/p2plink.h"
#include "cscw/p2p/peertable.h"
#include "cscw/p2p/porttable.h"
#include "cscw/p2p/servicehost.h"

namespace cscw {

class PeerCommunicator;
class PeerExplorer;
class PeerSynchro;
class StreamTransferManager;

class PeerManager : public Layer<PeerManager>, public ServiceHost, public P2PLink {
 public:
  // Nickname when no decision handler answers.
  static constexpr const char* kDefaultNickname = "unknown_nickname";
  static constexpr size_t kNicknameLength = 15;
  // How often SelectNickname asks before it settles on the default.
  static constexpr int kNicknameAttempts = 10;

  // `upper`: the layer above (its event side). `lister`: where interfaces
  // come from; null means the system's.
  explicit PeerManager(Handler* upper, const P2PProfile& profile = P2PProfile::Client(),
                       std::unique_ptr<InterfaceLister> lister = nullptr);
  ~PeerManager() override;

  // --- life cycle (P2PLink) ---
  void SetDecisionHandler(DecisionHandler* handler) override { decision_.store(handler); }
  // False when already connected or when no usable interface exists; with
  // one interface the result is whether the layer ended up connected.
  bool Connect(bool skipLocalhost) override;
  void Disconnect() override;
  bool IsConnected() const { return connected_.load(); }

  // Command "SetNetworkInterface" (also the single-interface case of Connect).
  void DoConnect(Command& command);
  // Command "SendStreamTransferAnswer".
  void SendStreamTransferAnswer(Command& command);

  // A free port offset 0..9 for the selected address, or -1.
  int create_offset();
  void SelectNickname();
  void AskNickname(const std::string& previous);

  // --- messaging (P2PLink) ---
  bool SendToPeer(const std::string& nickname, const std::string& text) override;
  // Sends to every key of the peer table (the own one included) and goes on
  // after a failed send; false when any send failed.
  bool SendToAll(const std::string& text) override;
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t clock) override;
  bool SendStream(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& nickname) override;
  int SendFile(const std::string& path, const std::string& nickname, int32_t transfer) override;
  int64_t StreamBytesReceived(int32_t uid) override;
  CmdHandler* CommandSide() override { return static_cast<Invoker<PeerManager>*>(this); }

  // --- ServiceHost ---
  uint32_t GetLocalIP() override { return address_.Get(); }
  uint32_t GetBroadcastAddress() override;
  uint16_t GetPortOffset() override { return offset_.Get(); }
  uint16_t GetPort(const std::string& key) override { return ports_.Get(key); }
  uint16_t GetLocalPort(const std::string& key) override;
  std::string GetLocalId() override;
  std::string GetNickname() override { return nickname_.Get(); }
  const P2PProfile& Profile() override { return profile_; }
  int32_t GetSynchroTime() override;
  // The keys of the table that hold their nickname (a contested one's
  // other key left out).
  std::vector<std::string> GetPeerKeys() override { return peers_.UncontestedKeys(); }
  std::string GetPeerNickname(const std::string& key) override { return peers_.Nickname(key); }
  void AddPeer(const std::string& key, const std::string& nickname) override;
  void RemovePeer(const std::string& key) override;
  void CheckPeers() override;
  void MessageReceived(const std::string& key, const std::string& text, int32_t clock) override;
  void RaiseEvent(BaseEvent& event) override { NotifyEvent(&event); }
  RandomSource& Random() override { return random_; }
  bool IsGroupPeer(const std::string& key) override;

  // --- other accessors ---
  uint32_t GetNetmask() const { return mask_.Get(); }
  void SetSynchroPeriod(int32_t milliseconds);
  int32_t GetSynchroPeriod();
  uint32_t GetWatchTime();
  PeerTable& Peers() { return peers_; }
  void LoadPorts() { ports_.Load(profile_); }

  // The interface map behind a handle of "OnSelectNetworkIntrface"; false
  // for a handle that is unknown or already answered.
  static bool GetInterfaceMap(int32_t handle, InterfaceMap* map);
  // Number of interface maps this manager still holds.
  size_t PendingInterfaceMaps() const;
  // Entries of the stream transfer table: offers this peer sent and offers
  // it holds from others (0 when not connected). For tests and diagnostics.
  size_t PendingStreamSends();
  size_t PendingStreamReceives();
  // Removals (goodbyes, unreachable peers) of keys that were not in the
  // table, counted instead of raised.
  uint64_t UnknownRemovals() const { return unknownRemovals_.load(); }

 private:
  void StartServices(const std::string& addressText);
  // Stops every service, says goodbye and empties the peer table; returns
  // the own nickname found in the table.
  std::string StopServices();
  // Undoes a start that failed half-way.
  void AbandonStart();
  // Writes the disconnection record when a connection record is open.
  void CloseRecord();
  void RaiseInfo(const char* name, const char* level, const std::string& text);
  void RaiseStatus(const char* name, const std::string& source, const char* layer, int32_t value = 0);

  int32_t StoreInterfaceMap(InterfaceMap map);
  void FreeInterfaceMap(int32_t handle);  // only a map of this manager
  void FreeInterfaceMaps();

  P2PProfile profile_;
  RandomSource random_;  // stream uids
  PortTable ports_;
  PeerTable peers_;
  // Contests already reported, as (the two keys in order, nickname); a
  // contest is reported again once one of its nickname's keys has gone.
  PlainMutex claimsMutex_;
  std::set<std::pair<std::string, std::string>> claimsReported_ GUARDED_BY(claimsMutex_);
  static constexpr size_t kMaxClaimsReported = 1024;
  std::atomic<DecisionHandler*> decision_{nullptr};
  std::unique_ptr<InterfaceLister> lister_;
  std::unique_ptr<PeerExplorer> explorer_;
  std::unique_ptr<PeerCommunicator> communicator_;
  std::unique_ptr<PeerSynchro> synchro_;
  std::unique_ptr<StreamTransferManager> stream_;
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> unknownRemovals_{0};
  GuardedValue<uint32_t> address_;
  GuardedValue<uint32_t> mask_;
  GuardedValue<uint16_t> offset_;
  GuardedValue<std::string> nickname_;
  // Connect, DoConnect and Disconnect one at a time; re-entrant because an
  // upper handler may answer "OnSelectNetworkIntrface" while it is raised.
  std::recursive_mutex lifecycle_;
  bool recordOpen_ = false;  // " STA " written, " END " not yet
  int claimFd_ = -1;         // holds the host-wide claim of the port offset
};

}  // namespace cscw
