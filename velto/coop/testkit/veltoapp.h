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
#include "velto/coop/cscwinvoker.h"
#include "cscw/p2p/p2plink.h"
#include "velto/coop/roledcscwinvoker.h"
#include "cscw/simnet/eventrecorder.h"
#include "velto/coop/velto_cscwpeer.h"

namespace velto {

// The role layer's stand-in: keeps the role of the last join or creation;
// texts pass untagged.
class VeltoRoles : public CSCWInvoker, public RoleLayer, public Handler {
 public:
  VeltoRoles(Handler* upper, P2PLinkFactory factory);
  ~VeltoRoles() override;
  void JoinGroup(const std::string& group, const std::string& role) override;
  void CreateGroup(const std::string& group, const std::string& role) override;
  void SendExtMessage(Command&) override {}
  void SendExtCommand(Command&) override {}
  void Dispatch(BaseEvent*) override {}
  std::string Role() const;
  CSCWPeer& cscw() { return *cscw_; }

 private:
  mutable std::mutex mutex_;
  std::string role_;
  std::unique_ptr<CSCWPeer> cscw_;
};

class VeltoApp : public RoledCSCWInvoker, public EvtNotifierThread {
 public:
  // `factory` builds the P2P link; the plug-in's by default. `named`: the
  // interface to take when several are offered.
  explicit VeltoApp(P2PLinkFactory factory = PluginP2PLinkFactory(), std::string named = "");
  ~VeltoApp() override;

  CSCWPeer& cscw() { return roles_->cscw(); }
  VeltoRoles& roles() { return *roles_; }

  void Post(Command command);
  void Post(const std::string& name, const std::string& argument = "");
  // "Login" with "VELTO", 0xB7, the user.
  void Login(const std::string& user);
  // "JoinGroup" / "CreateGroup" with group, 0xB7, role.
  void Join(const std::string& group, const std::string& role = "player");
  void Create(const std::string& group, const std::string& role = "teacher");

  // Waits until every command posted so far has run / every event queued
  // at the top so far has been recorded.
  bool SyncCommands();
  bool SyncEvents();

  std::vector<SeenEvent> Events() const;
  std::vector<SeenEvent> Events(const std::string& name) const;
  std::vector<std::string> Infos() const;
  bool WaitForEvent(const std::string& name, const std::function<bool(const SeenEvent&)>& match = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until `condition` holds; it is tested after every recorded event.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void ClearEvents();
  // Called on the event worker for every event recorded (for printing).
  void SetListener(std::function<void(const BaseEvent&)> listener);

 private:
  void Execute(Command& command) override;
  void Dispatch(BaseEvent* event) override;

  const std::string named_;
  EventRecorder recorder_;
  mutable std::mutex mutex_;  // guards listener_
  std::function<void(const BaseEvent&)> listener_;
  std::unique_ptr<VeltoRoles> roles_;
};

}  // namespace velto
