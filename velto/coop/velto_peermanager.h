#pragma once
// velto::PeerManager: the P2P layer of a plug-in stack.
//
// A plain link on both chains: its command side executes nothing (the two
// P2P commands reach it through the CSCW layer's P2PInvoker, which calls
// DoConnect and SendStreamTransferAnswer) and its event side passes every
// event of the P2P services straight up, on the raising thread. It owns the
// shared P2P services host (cscw::PeerManager) built with the plug-in's profile
// (P2PProfile::Plugin(): discovery ports 24000/25000, frames of up to
// 256000 bytes, the receiver bound to the chosen interface, the plug-in's
// stream transfer (StreamTransferPolicy::Plugin()) and texts); the services
// and their threads are those of the client's stack.
//
// Life cycle: built by the CSCW layer (after the application layer took the
// stack's workers, so the services host gets none); Connect lists the
// interfaces, connecting at once on a single one or raising
// "OnSelectNetworkIntrface" whose value is the handle of the offered map
// (answered by the command "SetNetworkInterface"); Disconnect and the
// destructor stop the services.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cscw/core/chain.h"
#include "cscw/p2p/p2plink.h"
#include "cscw/p2p/peermanager.h"
#include "cscw/p2p/porttable.h"
#include "cscw/p2p/servicehost.h"

namespace velto {

class PeerManager : public cscw::CmdHandler, public cscw::Handler, public cscw::P2PLink {
 public:
  explicit PeerManager(Handler* upper, const cscw::P2PProfile& profile = cscw::P2PProfile::Plugin(),
                       std::unique_ptr<cscw::InterfaceLister> lister = nullptr);
  ~PeerManager() override;

  // Both chains: nothing of its own.
  void Execute(cscw::Command&) override {}
  void Dispatch(cscw::BaseEvent*) override {}

  // Connects on the interface with that dotted address. `interfaceMap` is
  // the handle that "OnSelectNetworkIntrface" carried (0: none); the map is
  // freed in every case. False when already connected or the connect failed.
  bool DoConnect(const std::string& address, int32_t interfaceMap = 0);
  // Answers an offered transfer; `path` is the folder to save into.
  void SendStreamTransferAnswer(int32_t uid, bool accept, const std::string& path);

  // --- P2PLink
  void SetDecisionHandler(cscw::DecisionHandler* handler) override { services_->SetDecisionHandler(handler); }
  bool Connect(bool skipLocalhost) override { return services_->Connect(skipLocalhost); }
  void Disconnect() override { services_->Disconnect(); }
  bool SendToPeer(const std::string& nickname, const std::string& text) override {
    return services_->SendToPeer(nickname, text);
  }
  // Tries every known peer (the own one included); frames to a peer that
  // cannot be reached are kept by the communicator until the pulses decide.
  // Always true.
  bool SendToAll(const std::string& text) override;
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t clock) override {
    services_->SendToPeers(nicknames, text, clock);
  }
  bool SendStream(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& nickname) override {
    return services_->SendStream(name, std::move(stream), nickname);
  }
  // Offers a file under a new transfer number (`transfer` is not used). A
  // file that cannot be opened: "OnDebugMessage" and -1. A nickname that no
  // peer has: nothing sent, 0.
  int SendFile(const std::string& path, const std::string& nickname, int32_t transfer = 0) override;
  int64_t StreamBytesReceived(int32_t uid) override { return services_->StreamBytesReceived(uid); }
  std::string GetNickname() override { return services_->GetNickname(); }
  std::string GetPeerNickname(const std::string& key) override { return services_->GetPeerNickname(key); }
  int32_t GetSynchroTime() override { return services_->GetSynchroTime(); }
  CmdHandler* CommandSide() override { return this; }

  bool IsConnected() const { return services_->IsConnected(); }
  // The services host, for what the link does not forward (tests, tools).
  cscw::PeerManager& Services() { return *services_; }

 private:
  std::unique_ptr<cscw::PeerManager> services_;
};

}  // namespace velto
