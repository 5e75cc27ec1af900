/*
 * Implements GroupState's helpers. The REQUIRES ones work on fields the caller already guards with
 * mutex. Own, Now, NextSendTime, SendToGroup and the event calls reach the owner. In this file
 * they take the lock only to copy a value, and make the owner call outside it.
 */
#include "cscw/groupmanager/groupstate.h"

#include <mutex>

#include "cscw/core/events.h"
#include "cscw/groupmanager/groupowner.h"

namespace cscw {

GroupState::GroupState(GroupOwner& o) : owner(o) {}

bool GroupState::IsSenderMember(const std::string& nickname) const {
  return record.IsMember(nickname) || (InJoin() && !nickname.empty() && nickname == record.GetAdmin());
}

void GroupState::HoldMessage(const std::string& sender, const std::string& text, int32_t clock) {
  // When full, the oldest held message is dropped, so the newest kMaxHeldMessages remain.
  if (held.size() >= kMaxHeldMessages) held.erase(held.begin());
  held.push_back({sender, text, clock});
}

void GroupState::KeepStrangerTraffic(const std::string& sender, const std::string& own, const std::string& text,
                                     int32_t clock) {
  // Only a full member keeps such traffic; an empty sender or its own nickname is ignored.
  if (state == kMember && !sender.empty() && sender != own) strangers.Keep(sender, text, clock);
}

void GroupState::ClearStores() {
  stack.Clear();
  validations.Clear();
}

std::string GroupState::Own() { return owner.OwnNickname(); }

int32_t GroupState::Now() { return owner.GetSynchroTime(); }

int32_t GroupState::NextSendTime() {
  // The clock is read before locking, because owner calls are not made under the lock.
  const int32_t now = Now();
  MutexLock hold(mutex);
  // For example, lastSent 100 with the clock still at 100 gives 101. The unsigned add wraps the
  // maximum int32 to the minimum without signed overflow.
  if (lastSent && !MessageStack::Newer(now, *lastSent))
    lastSent = static_cast<int32_t>(static_cast<uint32_t>(*lastSent) + 1u);
  else
    lastSent = now;
  return *lastSent;
}

void GroupState::SendToGroup(const std::string& message, int32_t time) {
  if (time == -1) time = NextSendTime();
  std::vector<std::string> nicknames;
  {
    MutexLock hold(mutex);
    // The nicknames are copied under the lock so that the send below runs after release.
    nicknames = record.GetNicknames();
  }
  if (nicknames.empty()) return;
  owner.SendToPeers(nicknames, message, time);
}

void GroupState::NotifyEvent(BaseEvent& event) { owner.RaiseEvent(event); }

void GroupState::RaiseError(const std::string& text) {
  InfoEvent error("OnFatalError", "ERROR", text, owner.GetSynchroTime(), "CSCW-GM", 0);
  NotifyEvent(error);
}

}  // namespace cscw
