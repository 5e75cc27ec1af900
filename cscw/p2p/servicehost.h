#pragma once
// What the P2P services (explorer, communicator, synchro, stream transfer)
// need of the peer manager that owns them. PeerManager implements it; the
// services' tests use a small fake, so each service is tested alone.
#include <cstdint>
#include <string>
#include <vector>

#include "cscw/core/randomsource.h"
#include "cscw/p2p/streampolicy.h"

namespace cscw {

class BaseEvent;

// Keys of the port table.
inline constexpr const char* kTransponderPort = "P2P_TRANSPONDER_PORT";
inline constexpr const char* kTempesterPort = "P2P_TEMPESTER_PORT";
inline constexpr const char* kCommunicatorRecPort = "P2P_COMMUNICATOR_REC_PORT";
inline constexpr const char* kSynchroPort = "P2P_SYNCHRO_PORT";
inline constexpr const char* kCommunicatorSendPort = "P2P_COMMUNICATOR_SEND_PORT";
inline constexpr const char* kListenStreamPort = "P2P_LISTENSTREAM_PORT";

// Build settings that differ between the client's and the plug-in's stacks.
struct P2PProfile {
  uint16_t transponderPort = 44000;
  uint16_t tempesterPort = 45000;
  uint16_t communicatorRecPort = 26000;
  uint16_t synchroPort = 29000;
  uint16_t communicatorSendPort = 28000;
  uint16_t listenStreamPort = 40000;
  // Largest message frame a receiver reads.
  int maxFrameBytes = 25600;
  // The message receiver binds the selected interface's address instead of
  // every address.
  bool bindReceiverToInterface = false;
  // How stream transfer differs between the two (streampolicy.h).
  StreamTransferPolicy stream = StreamTransferPolicy::Client();
  // First piece of the text of a send that gave up after the last attempt.
  std::string sendGaveUpText = "PeerComunicator, error!, vIP: ";

  static P2PProfile Client() { return P2PProfile{}; }
  // The plug-in's stacks: their own discovery ports (so they never meet a
  // client stack), frames up to 256000 bytes, and their own texts.
  static P2PProfile Plugin() {
    P2PProfile p;
    p.transponderPort = 24000;
    p.tempesterPort = 25000;
    p.maxFrameBytes = 256000;
    p.bindReceiverToInterface = true;
    p.stream = StreamTransferPolicy::Plugin();
    p.sendGaveUpText = "PeerComunicator, error! , vIP: ";
    return p;
  }
};

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Selected interface, network byte order.
  virtual uint32_t GetLocalIP() = 0;
  virtual uint32_t GetBroadcastAddress() = 0;
  virtual uint16_t GetPortOffset() = 0;
  // Base port of a port-table key, and base plus the own offset.
  virtual uint16_t GetPort(const std::string& key) = 0;
  virtual uint16_t GetLocalPort(const std::string& key) = 0;
  // Own peer key: dotted address, ':', offset.
  virtual std::string GetLocalId() = 0;
  virtual std::string GetNickname() = 0;
  virtual const P2PProfile& Profile() = 0;

  // The synchronised clock.
  virtual int32_t GetSynchroTime() = 0;

  // Peer table.
  virtual std::vector<std::string> GetPeerKeys() = 0;
  virtual std::string GetPeerNickname(const std::string& key) = 0;
  virtual void AddPeer(const std::string& key, const std::string& nickname) = 0;
  virtual void RemovePeer(const std::string& key) = 0;
  virtual void CheckPeers() = 0;

  // A frame arrived from `key`.
  virtual void MessageReceived(const std::string& key, const std::string& text, int32_t clock) = 0;

  // Raises an event upwards through the P2P layer (its NotifyEvent); the
  // caller keeps its record.
  virtual void RaiseEvent(BaseEvent& event) = 0;

  // Whether the peer of this key is the administrator or a member of the
  // own group (see DecisionHandler::IsGroupPeer); a host without a group
  // knows none.
  virtual bool IsGroupPeer(const std::string& /*key*/) { return false; }

  // The stack's random source (stream uids). A host without one of its own
  // shares one source per process, seeded apart from every other process.
  virtual RandomSource& Random() {
    static RandomSource shared;
    return shared;
  }
};

}  // namespace cscw
