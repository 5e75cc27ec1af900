/*
 * Reports a lost peer: an info line naming it, an "OnUserRemoved" event when a user name is given,
 * and one "OnGroupRemoved" event per group the directory drops for it.
 */
#include "cscw/groupmanager/lostpeer.h"

#include "cscw/core/events.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/groupmanager/groupowner.h"

namespace cscw {

void ReportLostPeer(GroupOwner& owner, const std::string& nickname, const std::string& user) {
  owner.SendInfoMessage("RemovePeer " + nickname);
  // Each event carries the lost peer's nickname and the shared clock read when that event is
  // raised.
  auto raise = [&](const std::string& name, const std::string& text) {
    StatusEvent event(name, nickname, owner.GetSynchroTime(), "CSCW", text, "", 0);
    owner.RaiseEvent(event);
  };
  if (!user.empty()) raise("OnUserRemoved", user);
  for (const auto& group : owner.Groups().RemoveAllGroupsOf(nickname)) raise("OnGroupRemoved", group);
}

}  // namespace cscw
