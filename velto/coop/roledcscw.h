#pragma once
// RoledCSCW: the plug-in's role layer, between the application layer and
// the plug-in's CSCW layer. It keeps the role of the last group join or
// creation, tags outgoing external messages and commands for their
// destination role, and drops incoming ones addressed to another role.
// It owns the CSCW layer below it (built in the constructor, deleted in
// the destructor, which disconnects the P2P link); it has no workers.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cscw/core/chain.h"
#include "velto/coop/cscwinvoker.h"
#include "velto/coop/roledcscwinvoker.h"
#include "velto/coop/velto_cscwpeer.h"

namespace velto {

class RoledCSCW : public CSCWInvoker, public RoleLayer, public cscw::Handler {
 public:
  RoledCSCW(cscw::Handler* upper, cscw::P2PLinkFactory factory = PluginP2PLinkFactory());
  ~RoledCSCW() override;

  void JoinGroup(const std::string& group, const std::string& role) override;
  void CreateGroup(const std::string& group, const std::string& role) override;
  void SendExtMessage(cscw::Command& command) override;
  void SendExtCommand(cscw::Command& command) override;

  bool IsGroupPresent(const std::string& group);
  std::string GetUserName();
  int32_t GetSynchroTime();
  std::string Role() const;
  CSCWPeer& cscw() { return *cscw_; }

  // Filters "OnExtMessage" and "OnExtCommand"; every other event goes up.
  void Dispatch(cscw::BaseEvent* event) override;

 private:
  mutable cscw::PlainMutex mutex_;
  std::string role_ GUARDED_BY(mutex_);
  std::unique_ptr<CSCWPeer> cscw_;
};

}  // namespace velto
