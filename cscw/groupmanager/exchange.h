#pragma once
// External messages, commands and validation votes of a group: EXT, EXC and
// VAL to the members, their receipt from members, and the votes (ACK/NAC)
// on this peer's validation requests.
//
// Holds nothing of its own: the history and the validation list are in the
// shared GroupState. While a join runs, what a peer the joiner cannot place
// yet sends is held in the state and read again once the members are known;
// a member keeps what a peer it does not list sends until a frame lists it.
// Callers of the plain functions do not hold the group lock; "...Locked"
// functions expect it held.
#include <cstdint>
#include <string>
#include <vector>

#include "cscw/groupmanager/groupstate.h"
#include "cscw/groupmanager/votes.h"

namespace cscw {

class GroupOutbox;

class GroupExchange {
 public:
  explicit GroupExchange(GroupState& state) : s_(state) {}

  void SendExtMessage(const std::string& text);
  void SendExtCommand(const std::string& text);
  void SendValMessage(const std::string& text);
  // Receipts; each raises its event ("OnExtMessage", "OnExtCommand",
  // "OnValidationRequest") when the sender is a member. A message is
  // stored and raised once: a member that moved between groups or rejoined
  // hands its history on again. `handOn`: the administrator passes a
  // message new to it on to the other members (one a joiner brought along).
  void ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second, int32_t time,
                         bool handOn = false);
  void ReceiveExtCommand(const std::string& sender, const std::string& command, int32_t value, int32_t time);
  void ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time);
  void ReceiveValidationAnswer(const std::string& code, const std::string& sender, const std::string& payload);
  void CheckValidation(int32_t id);
  void RemoveVoter(const std::string& nickname);
  void RemoveVoterLocked(const std::string& nickname, GroupOutbox& out) REQUIRES(s_.mutex);

 private:
  // An approved text reaches every member as an external message with the
  // request's time.
  void RaiseOutcomesLocked(const std::vector<VoteOutcome>& outcomes, GroupOutbox& out) REQUIRES(s_.mutex);

  GroupState& s_;
};

}  // namespace cscw
