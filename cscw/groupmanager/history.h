#pragma once
// The message history during a join: the joiner asks for it (ACL), the
// administrator sends its stored messages as the text stream "COM", and the
// joiner loads it within the history's bound before it asks for the member
// list.
//
// Holds the transfer of the history this joiner takes; the stored messages
// themselves are the MessageStack of the shared GroupState. "...Locked"
// functions expect the group lock held.
#include <cstdint>
#include <string>

class GroupOutbox;
class StreamTransferEvent;
struct GroupParts;
struct GroupState;

class GroupHistory {
 public:
  // Stream name of the history.
  static constexpr const char* kStreamName = "COM";

  GroupHistory(GroupState& state, const GroupParts& parts) : s_(state), parts_(parts) {}

  // Joiner: ACL to the administrator, state 4.
  void RequestHistoryLocked(GroupOutbox& out);
  // Administrator: the history from `id` on to a member that asks.
  void ReceiveStackRequest(const std::string& sender, int32_t id);
  // A history-shaped offer ("COM", text stream): answered here, taken only
  // from the administrator while the join waits for it. False for any other
  // offer.
  bool OfferLocked(const StreamTransferEvent& event, const std::string& nickname, GroupOutbox& out);
  // A received stream: true when it was the awaited history (then it is
  // consumed); otherwise the stream is put back for whoever takes it.
  bool Received(StreamTransferEvent& event);
  // The join ends: forget the awaited transfer.
  void ResetJoinLocked();

 private:
  GroupState& s_;
  const GroupParts& parts_;
  int32_t uid_ = 0;
  std::string key_;
};
