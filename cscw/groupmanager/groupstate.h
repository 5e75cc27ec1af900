#pragma once
// The state that every part of a group manager shares, under one lock: the
// group record, the message history, the validation requests, the own user
// name, the join state and the messages held while a join runs.
//
// The parts (directory announcements, membership, shared context, history,
// external messages and votes) each keep a reference to one GroupState and
// take `mutex` for every change; a part's "...Locked" functions expect the
// caller to hold it. Nothing sends or raises an event under the lock: the
// parts collect such steps in a GroupOutbox and run it after release.
//
// A group manager without join states uses the record, stores and lock,
// leaves `state` at kNoGroup and reads membership from the member list.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cscw/core/threads.h"
#include "cscw/groupmanager/grouprecord.h"
#include "cscw/groupmanager/messagestack.h"
#include "cscw/groupmanager/strangertraffic.h"
#include "cscw/groupmanager/votes.h"

namespace cscw {

class BaseEvent;
class GroupOwner;

struct GroupState {
  // Join states.
  static constexpr int32_t kNoGroup = 0;
  static constexpr int32_t kJoinSent = 1;
  static constexpr int32_t kContextAsked = 2;
  static constexpr int32_t kContextFiles = 3;
  static constexpr int32_t kHistoryAsked = 4;
  static constexpr int32_t kUsersAsked = 5;
  static constexpr int32_t kMember = 6;
  static constexpr std::size_t kMaxHeldMessages = StrangerTraffic::kMaxFrames;

  // A message from a peer the joiner does not know yet.
  using HeldMessage = StrangerTraffic::Frame;

  explicit GroupState(GroupOwner& owner);
  GroupState(const GroupState&) = delete;
  GroupState& operator=(const GroupState&) = delete;

  GroupOwner& owner;
  mutable Mutex mutex;  // guards every field below
  GroupRecord record GUARDED_BY(mutex);
  ValidationList validations;  // locks itself
  MessageStack stack;          // locks itself
  std::string userName GUARDED_BY(mutex);
  int32_t state GUARDED_BY(mutex) = kNoGroup;
  uint64_t join GUARDED_BY(mutex) = 0;  // counts joins, so late failures of an old join are ignored
  std::vector<HeldMessage> held GUARDED_BY(mutex);
  // A member's group traffic from peers it does not list yet.
  StrangerTraffic strangers GUARDED_BY(mutex);
  // Time limit of one join step.
  std::chrono::milliseconds stepTimeout GUARDED_BY(mutex){12000};
  // How often a member asks for the recent history; it asks for what the
  // group said in the last kSyncPeriods periods.
  static constexpr int kSyncPeriods = 4;
  std::chrono::milliseconds syncPeriod GUARDED_BY(mutex){30000};
  // Set by whoever runs the time limits: recomputes the next wake-up.
  // Called under the lock.
  std::function<void()> rearm GUARDED_BY(mutex);
  // The time of the last group message this peer sent.
  std::optional<int32_t> lastSent GUARDED_BY(mutex);

  // Callers hold mutex.
  bool InJoin() const REQUIRES(mutex) { return state >= kJoinSent && state < kMember; }
  // A member, or the administrator while a join runs (it is known before
  // the member list).
  bool IsSenderMember(const std::string& nickname) const REQUIRES(mutex);
  void HoldMessage(const std::string& sender, const std::string& text, int32_t clock) REQUIRES(mutex);
  // Group traffic that a member got from a peer it does not list: kept
  // until a frame lists the sender (see StrangerTraffic).
  void KeepStrangerTraffic(const std::string& sender, const std::string& own, const std::string& text, int32_t clock)
      REQUIRES(mutex);
  void ClearStores() REQUIRES(mutex);
  void Rearm() REQUIRES(mutex) {
    if (rearm) rearm();
  }

  // Runs `read` under the lock and returns its result (a copy): the body of
  // an accessor.
  template <class F>
  auto Read(F read) const {
    MutexLock hold(mutex);
    return read();
  }

  // Without the lock.
  std::string Own();
  int32_t Now();
  // The time of an own group message: the clock, or one past the last
  // one's when the clock has not moved on (or went back), so that every
  // member orders one sender's messages as they were sent.
  int32_t NextSendTime();
  // To every member, the own peer included; nothing when there is none.
  // `time` -1: NextSendTime.
  void SendToGroup(const std::string& message, int32_t time);
  // An event of the CSCW layer, to the layer above.
  void NotifyEvent(BaseEvent& event);
  // A failed group operation: InfoEvent "OnFatalError", level "ERROR",
  // layer "CSCW-GM". The operation stops; nothing is thrown.
  void RaiseError(const std::string& text);
};

}  // namespace cscw
