#pragma once
// Membership of the group: creating, joining and leaving it, the join
// steps on both sides, members coming and going, and the election of a new
// administrator.
//
// Join (joiner J, administrator A), one step after the other:
//   state 1  J sends JOI; A admits J (ADD to the group and to J)
//   state 2  J sends AFC; A answers SCL (the context entries)
//   state 3  J sends one CID per entry; A sends each file
//   state 4  J sends ACL; A sends the history as the text stream "COM"
//   state 5  J sends AUL; A answers USR (the member list)
//   state 6  member: J raises "OnGroupJoined"
// Steps 2 and 3 belong to the shared context, step 4 to the history; this
// part arms the time limit of every step and breaks the join off.
//
// Holds the join's deadline and, on the administrator's side, the joiners
// whose join is not complete; the record and the join state are in the
// shared GroupState. Callers of the plain functions do not hold the group
// lock; "...Locked" functions expect it held.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cscw/groupmanager/groupstate.h"

namespace cscw {

class GroupOutbox;
struct GroupParts;

class GroupMembership {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxJoiners = 64;
  // The "OnJoinError" text of a join that broke off.
  static constexpr const char* kJoinBrokenOff = "5";
  // The error of a "CreateGroup" before the P2P layer chose a nickname.
  static constexpr const char* kNoNicknameYet = "Cannot create a group before the network is up";

  GroupMembership(GroupState& state, const GroupParts& parts) : s_(state), parts_(parts) {}

  bool CreateGroup(const std::string& name, int32_t id = 0);
  bool JoinGroup(const std::string& name, const std::string& admin, int32_t id);
  bool LeaveGroup();
  // Leaves the group this peer is in or joining without a word and joins
  // `name` under `admin`, keeping the history: a move to the group of one
  // name that wins, or a rejoin of the own group whose administrator
  // dropped this peer. The history the administrator sends is merged with
  // the one kept, and what the group lacked goes to the administrator,
  // which hands it on. Raises "OnGroupLeft" when it was in a group. True
  // when the join request went out.
  bool MoveTo(const std::string& name, const std::string& admin, int32_t id);
  // Administrator: `sender` is a peer whose join is under way here; the
  // messages it sends now are ones it brought along.
  bool BringsAlong(const std::string& sender) const;
  // Administrator: its member list (USR) to one peer.
  void SendUserListTo(const std::string& nickname);
  // Member, its administrator announced the group: asks it for the member
  // list (AUL). True instead when a list asked half a catch-up period or
  // more before is still unanswered: an administrator answers nothing to a
  // peer it no longer lists (it dropped it without this peer hearing, or
  // took the group over without it), so the caller joins again.
  bool AskAdminsList();

  // Election (see GroupManager).
  void ElectAdmin();
  std::string ElectionCandidate(const std::string& departed) const;
  bool AcceptsAdminChange(const std::string& group, const std::string& nickname) const;

  std::string PeerRemoved(const std::string& nickname);
  std::string RemoveMember(const std::string& nickname);

  void ReceiveJoinRequest(const std::string& sender, const std::string& userName);
  void ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time);
  void ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName);
  void ReceiveUserListRequest(const std::string& sender);
  // The administrator's member list: it ends a join, and a member takes it
  // in place of its own, so lists agree again after a one-sided drop. A
  // list without this peer sets `*withoutMe` (the administrator dropped
  // it: the caller rejoins). Returns what peers the joiner could not place
  // sent meanwhile, to be read again now.
  std::vector<GroupState::HeldMessage> ReceiveUserList(const std::string& sender, const std::string& listText,
                                                       bool* withoutMe = nullptr);
  void ReceiveLeave(const std::string& sender);

  // ---- Join steps.
  // A fresh time limit for the current step.
  void ArmJoinStepLocked() REQUIRES(s_.mutex);
  // Joiner: the history is in; AUL to the administrator, state 5.
  void AskUserListLocked(GroupOutbox& out) REQUIRES(s_.mutex);
  // Joiner: back to state 0 with "OnJoinError" "5"; the record keeps the
  // group without members.
  void AbortJoinLocked(GroupOutbox& out) REQUIRES(s_.mutex);
  // Join step that failed to send: break the join off when it is still the
  // same join.
  void JoinStepFailed(uint64_t join, const std::string& error);
  // Forgets what a join brought and had not finished (held offers and
  // messages, awaited files and history).
  void ResetJoinLocked(GroupOutbox& out) REQUIRES(s_.mutex);
  // Forgets the join state, joiners and deadline (logout).
  void ForgetLocked(GroupOutbox& out) REQUIRES(s_.mutex);
  // Administrator: the joiner's context list went out.
  void MarkListedLocked(const std::string& joiner) REQUIRES(s_.mutex);
  // The record of `name` without members, with empty context and stores
  // (the history kept with `keepHistory`).
  void StartRecordLocked(const std::string& name, const std::string& admin, int32_t id, bool keepHistory = false)
      REQUIRES(s_.mutex);

  // Time limits.
  Clock::time_point DeadlineLocked() const REQUIRES(s_.mutex);
  void OnTimerLocked(Clock::time_point now, GroupOutbox& out) REQUIRES(s_.mutex);

 private:
  // A peer this administrator admitted and whose join is not complete.
  struct Joiner {
    bool listed = false;  // SCL sent
  };

  void ElectAdminLocked(const std::string& own, GroupOutbox& out) REQUIRES(s_.mutex);
  // A history carried for the group `name` is kept in the stores.
  bool CarriesLocked(const std::string& name) const REQUIRES(s_.mutex);
  void RemoveMemberLocked(const std::string& nickname, const std::string& own, GroupOutbox& out, std::string* user)
      REQUIRES(s_.mutex);

  GroupState& s_;
  const GroupParts& parts_;
  Clock::time_point joinDeadline_ = Clock::time_point::max();
  std::map<std::string, Joiner> joiners_;
  // Goodbyes of broken-off joins still to come back to this peer.
  int ownGoodbyes_ = 0;
  // The stores hold the history of the group the record names, carried by
  // a move (or a rejoin) whose join has not completed: a join or creation
  // of that name keeps it. Guarded by s_.mutex.
  bool carrying_ = false;
  // A member's request for its administrator's list still unanswered, and
  // the join it was made in. Guarded by s_.mutex.
  Clock::time_point listAsked_ = Clock::time_point::min();
  uint64_t listAskedJoin_ = 0;
};

}  // namespace cscw
