#pragma once
// The message history during a join: the joiner asks for it (ACL), the
// administrator sends its stored messages as the text stream "COM", and the
// joiner loads it within the history's bound before it asks for the member
// list.
//
// A member asks again now and then for the recent part of the history and
// catches up: what the administrator holds and the member missed (a frame
// lost to a link that failed for a while) goes up to it, and what the member
// holds and the administrator lacks goes to the administrator, where the
// other members find it when they catch up. So a message that reached only
// some members while the group was torn ends at all of them. A peer asked
// that is in no group, in one without the asking member, or that does not
// administer its group, answers that it is the wrong peer (NJO 4): the
// member's administrator left its group, or handed it on unheard.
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

  using Clock = std::chrono::steady_clock;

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

  // The period changed: the next turn is a period from now.
  void RescheduleLocked() REQUIRES(s_.mutex) { nextSync_ = Clock::now() + s_.syncPeriod; }
  // Member: when it next asks for the recent history.
  Clock::time_point DeadlineLocked() const REQUIRES(s_.mutex);
  // Each turn: a member other than the administrator (`own`) asks for the
  // history of the last few periods; the administrator announces the group.
  void OnTimerLocked(Clock::time_point now, const std::string& own, int32_t clock, GroupOutbox& out) REQUIRES(s_.mutex);

 private:
  // The stream is the history this joiner waits for. Caller holds the lock.
  bool Awaited(const std::string& key, int32_t uid) const REQUIRES(s_.mutex);
  // The stream is the recent history this member asked for.
  bool SyncAwaited(const std::string& key, int32_t uid) const REQUIRES(s_.mutex);
  // Loads a history text: a join's whole history, or (`sync`) the recent
  // one a member asked for, from the record after `since` on (0: all).
  // `clock` is the shared time when the text arrived.
  void LoadLocked(const std::string& text, bool sync, int32_t since, int32_t clock, GroupOutbox& out)
      REQUIRES(s_.mutex);

  GroupState& s_;
  const GroupParts& parts_;
  // Joiner: the history transfer taken.
  int32_t uid_ = 0;
  std::string key_;
  // Administrator: members a history is on its way to, with its time limit.
  std::map<std::string, Clock::time_point> sending_;
  // Member: when it asks next (set for the join it is a member by), and the
  // recent history it asked for: until when it waits for the offer, the
  // record it asked from, the transfer taken.
  mutable Clock::time_point nextSync_ = Clock::time_point::max();
  mutable uint64_t syncJoin_ = 0;
  Clock::time_point syncAsked_ = Clock::time_point::min();
  int32_t syncSince_ = 0;
  int32_t syncUid_ = 0;
  std::string syncKey_;
};

}  // namespace cscw
