#pragma once
// The message history during a join: the joiner asks for it (ACL), the
// administrator sends its stored messages as the text stream "COM", and the
// joiner loads it within the history's bound before it asks for the member
// list.
//
// Holds the transfer of the history this joiner takes; the stored messages
// themselves are the MessageStack of the shared GroupState. "...Locked"
// functions expect the group lock held.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "cscw/groupmanager/groupstate.h"

namespace cscw {

class GroupOutbox;
class StreamTransferEvent;
struct GroupParts;

class GroupHistory {
 public:
  // Stream name of the history.
  static constexpr const char* kStreamName = "COM";
  // Histories on their way at once (one per member).
  static constexpr std::size_t kMaxSending = 64;

  GroupHistory(GroupState& state, const GroupParts& parts) : s_(state), parts_(parts) {}

  // Joiner: ACL to the administrator, state 4.
  void RequestHistoryLocked(GroupOutbox& out) REQUIRES(s_.mutex);
  // Administrator: the history from `id` on to a member that asks.
  void ReceiveStackRequest(const std::string& sender, int32_t id);
  // A history-shaped offer ("COM", text stream): answered here, taken only
  // from the administrator while the join waits for it. False for any other
  // offer.
  bool OfferLocked(const StreamTransferEvent& event, const std::string& nickname, GroupOutbox& out) REQUIRES(s_.mutex);
  // A received stream: true when it was the awaited history (then it is
  // consumed); otherwise the stream is put back for whoever takes it.
  bool Received(StreamTransferEvent& event);
  // A history this peer offered was taken or refused by `nickname`.
  void StreamEnded(const StreamTransferEvent& event, const std::string& nickname);
  // The join ends: forget the awaited transfer.
  void ResetJoinLocked() REQUIRES(s_.mutex);

 private:
  using Clock = std::chrono::steady_clock;

  // The stream is the history this joiner waits for. Caller holds the lock.
  bool Awaited(const std::string& key, int32_t uid) const REQUIRES(s_.mutex);

  GroupState& s_;
  const GroupParts& parts_;
  // Joiner: the history transfer taken.
  int32_t uid_ = 0;
  std::string key_;
  // Administrator: members a history is on its way to, with its time limit.
  std::map<std::string, Clock::time_point> sending_;
};

}  // namespace cscw
