#pragma once
// VeltoApp: a recording application layer over a plug-in stack, for tests
// and the command-line node. It stands where the plug-in's application
// layer stands:
//   VeltoApp (RoledCSCWInvoker, command and event workers)
//     -> VeltoRoles (CSCWInvoker; keeps the role, passes events up)
//       -> velto::CSCWPeer (P2PInvoker)
//         -> velto::PeerManager, or a SimNetwork link.
// Built first, it takes the stack's two workers: commands posted here run
// on its command worker down the invokers, and every event that reaches
// the top is recorded on its event worker. It answers
// "OnSelectNetworkIntrface" with velto::ChooseInterface.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/chain.h"
#include "cscw/p2p/p2plink.h"
#include "cscw/simnet/eventrecorder.h"
#include "velto/coop/cscwinvoker.h"
#include "velto/coop/roledcscwinvoker.h"
#include "velto/coop/velto_cscwpeer.h"

namespace velto {

// The role layer's stand-in: keeps the role of the last join or creation;
// texts pass untagged.
class VeltoRoles : public CSCWInvoker, public RoleLayer, public cscw::Handler {
 public:
  VeltoRoles(Handler* upper, cscw::P2PLinkFactory factory);
  ~VeltoRoles() override;
  void JoinGroup(const std::string& group, const std::string& role) override;
  void CreateGroup(const std::string& group, const std::string& role) override;
  void SendExtMessage(cscw::Command&) override {}
  void SendExtCommand(cscw::Command&) override {}
  void Dispatch(cscw::BaseEvent*) override {}
  std::string Role() const;
  CSCWPeer& cscw() { return *cscw_; }

 private:
  mutable std::mutex mutex_;
  std::string role_;
  std::unique_ptr<CSCWPeer> cscw_;
};

class VeltoApp : public RoledCSCWInvoker, public cscw::EvtNotifierThread {
 public:
  // `factory` builds the P2P link; the plug-in's by default. `named`: the
  // interface to take when several are offered.
  explicit VeltoApp(cscw::P2PLinkFactory factory = PluginP2PLinkFactory(), std::string named = "");
  ~VeltoApp() override;

  CSCWPeer& cscw() { return roles_->cscw(); }
  VeltoRoles& roles() { return *roles_; }

  void Post(cscw::Command command);
  void Post(const std::string& name, const std::string& argument = "");
  // "Login" with "VELTO", 0xB7, the user.
  void Login(const std::string& user);
  // "JoinGroup" / "CreateGroup" with group, 0xB7, role.
  void Join(const std::string& group, const std::string& role = "player");
  void Create(const std::string& group, const std::string& role = "teacher");
  // "JoinOrCreateGroup", as the object's join does.
  void JoinOrCreate(const std::string& group, const std::string& role = "player");

  // Waits until every command posted so far has run / every event queued
  // at the top so far has been recorded.
  bool SyncCommands();
  bool SyncEvents();

  std::vector<cscw::SeenEvent> Events() const;
  std::vector<cscw::SeenEvent> Events(const std::string& name) const;
  std::vector<std::string> Infos() const;
  bool WaitForEvent(const std::string& name, const std::function<bool(const cscw::SeenEvent&)>& match = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until `condition` holds; it is tested after every recorded event.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void ClearEvents();
  // Called on the event worker for every event recorded (for printing).
  void SetListener(std::function<void(const cscw::BaseEvent&)> listener);

 private:
  void Execute(cscw::Command& command) override;
  void Dispatch(cscw::BaseEvent* event) override;

  const std::string named_;
  cscw::EventRecorder recorder_;
  mutable std::mutex mutex_;  // guards listener_
  std::function<void(const cscw::BaseEvent&)> listener_;
  std::unique_ptr<VeltoRoles> roles_;
};

}  // namespace velto
