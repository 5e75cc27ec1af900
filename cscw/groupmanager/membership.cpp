#include "cscw/groupmanager/membership.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/directory.h"
#include "cscw/groupmanager/election.h"
#include "cscw/groupmanager/exchange.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/groupmanager/groupoutbox.h"
#include "cscw/groupmanager/groupowner.h"
#include "cscw/groupmanager/groupparts.h"
#include "cscw/groupmanager/history.h"
#include "cscw/groupmanager/sharedcontext.h"

namespace cscw {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool BlankOnly(const std::string& text) { return std::all_of(text.begin(), text.end(), IsBlank); }

}  // namespace

// ---- Group operations

bool GroupMembership::CreateGroup(const std::string& name, int32_t id) {
  if (name.empty() || !GroupList::IsValidGroupName(name)) return false;
  const std::string own = s_.Own();
  // Before the P2P layer chose a nickname the group would have no member.
  if (own.empty()) {
    s_.RaiseError(kNoNicknameYet);
    return false;
  }
  // The test for an existing name and the own entry are one step, so an
  // announcement that arrives meanwhile cannot leave two entries.
  if (!s_.owner.Groups().AddOwnGroup(own, name, id)) {
    s_.owner.SendInfoMessage("Error - Group '" + name + "' aleady present.");
    return false;
  }
  std::string user;
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    // A join still running ends here: this peer is the new group's only
    // member.
    ResetJoinLocked(out);
    // The history kept from a move of this name that broke off is the new
    // group's; anything else is not.
    if (!CarriesLocked(name)) s_.ClearStores();
    carrying_ = false;
    s_.record.Clear();
    s_.record.AddMember(own, s_.userName);
    s_.record.SetName(name);
    s_.record.SetAdmin(own);
    s_.record.SetId(id);
    // The creator stores every message at once, and keeps what a move that
    // broke off buffered.
    s_.stack.EndBuffering();
    s_.state = GroupState::kMember;
    ++s_.join;
    joinDeadline_ = Clock::time_point::max();
    s_.Rearm();
    user = s_.userName;
  }
  out.Status("OnGroupCreated", own, name, "CSCW-GM");
  out.Status("OnUserAdded", own, user, "CSCW-GM");
  out.Status("OnGroupJoined", own, name, "CSCW-GM");
  out.Run();
  // Announced once the record stands, so an early JOI finds the group. A
  // peer that cannot be reached is reported and does not undo the group:
  // it learns the group when it comes up again.
  parts_.directory->NotifyNewGroup(name, id);
  return true;
}

bool GroupMembership::JoinGroup(const std::string& name, const std::string& admin, int32_t id) {
  GroupOutbox out(s_);
  std::string user;
  uint64_t join = 0;
  {
    MutexLock hold(s_.mutex);
    if (s_.state != GroupState::kNoGroup) {
      if (s_.record.GetName() == name)
        out.Info("You are already member of the group " + name + ".");
      else
        out.Info("It is impossible to join more groups at the same time.");
    } else {
      ResetJoinLocked(out);
      // A join starts from empty stores: what it brings is the group's.
      // After a move of this name that broke off, the history kept then is
      // merged with the group's, as in the move.
      const bool carried = CarriesLocked(name);
      StartRecordLocked(name, admin, id, carried);
      if (carried) {
        s_.validations.Clear();
        s_.stack.SetBuffering(true);
      }
      carrying_ = carried;
      s_.state = GroupState::kJoinSent;
      join = ++s_.join;
      ArmJoinStepLocked();
      user = s_.userName;
    }
  }
  out.Run();
  if (join == 0) return false;
  if (s_.owner.SendToPeer(admin, CSCWMessage::Joi(user).text())) return true;
  s_.RaiseError("L'amministratore non risponde!!!");
  JoinStepFailed(join, "");
  return false;
}

bool GroupMembership::MoveTo(const std::string& name, const std::string& admin, int32_t id) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  std::string user;
  uint64_t join = 0;
  {
    MutexLock hold(s_.mutex);
    if (admin.empty() || admin == own) return false;
    // Without a goodbye: a LEA names no group and could reach a member of
    // the group this peer moves to, which would drop it there. The members
    // left behind follow the same rule by themselves.
    if (s_.state == GroupState::kMember) out.Status("OnGroupLeft", own, s_.userName, "CSCW-GM");
    ResetJoinLocked(out);
    joiners_.clear();
    parts_.context->ForgetJoinersLocked();
    s_.record.Clear();
    s_.record.SetName(name);
    s_.record.SetAdmin(admin);
    s_.record.SetId(id);
    parts_.context->ClearEntriesLocked();
    // The history stays; what arrives until the group's history is loaded
    // is buffered and merged with both.
    s_.validations.Clear();
    s_.stack.SetBuffering(true);
    carrying_ = true;
    s_.state = GroupState::kJoinSent;
    join = ++s_.join;
    ArmJoinStepLocked();
    user = s_.userName;
  }
  out.Info("Moving to the group '" + name + "'...");
  out.Run();
  if (s_.owner.SendToPeer(admin, CSCWMessage::Joi(user).text())) return true;
  JoinStepFailed(join, "L'amministratore non risponde!!!");
  return false;
}

bool GroupMembership::BringsAlong(const std::string& sender) const {
  const std::string own = s_.Own();
  MutexLock hold(s_.mutex);
  return s_.state == GroupState::kMember && s_.record.IsAdmin(own) && sender != own && joiners_.count(sender) > 0;
}

void GroupMembership::SendUserListTo(const std::string& nickname) {
  const std::string own = s_.Own();
  std::string text;
  {
    MutexLock hold(s_.mutex);
    if (s_.state != GroupState::kMember || !s_.record.IsAdmin(own)) return;
    text = CSCWMessage("USR", s_.record.GetUserListText()).text();
  }
  s_.owner.SendToPeer(nickname, text);
}

bool GroupMembership::AskAdminsList() {
  const std::string own = s_.Own();
  std::string admin;
  {
    MutexLock hold(s_.mutex);
    admin = s_.record.GetAdmin();
    if (s_.state != GroupState::kMember || own.empty() || admin.empty() || admin == own) return false;
    const auto now = Clock::now();
    if (listAskedJoin_ != s_.join || listAsked_ == Clock::time_point::min()) {
      listAskedJoin_ = s_.join;
      listAsked_ = now;
    } else if (now - listAsked_ >= s_.syncPeriod / 2) {
      listAsked_ = Clock::time_point::min();
      return true;
    }
  }
  s_.owner.SendToPeer(admin, CSCWMessage::Aul().text());
  return false;
}

bool GroupMembership::LeaveGroup() {
  std::vector<std::string> nicknames;
  bool joining = false;
  {
    MutexLock hold(s_.mutex);
    joining = s_.InJoin();
    if (!joining) {
      nicknames = s_.record.GetNicknames();
      parts_.context->ClearEntriesLocked();
    }
  }
  if (joining) {
    s_.owner.SendInfoMessage("You aren't member of any group.");
    return false;
  }
  // The group is left when the own LEA comes back.
  if (!nicknames.empty()) s_.owner.SendToPeers(nicknames, CSCWMessage::Lea().text(), -1);
  return true;
}

void GroupMembership::StartRecordLocked(const std::string& name, const std::string& admin, int32_t id,
                                        bool keepHistory) {
  s_.record.Clear();
  s_.record.SetName(name);
  s_.record.SetAdmin(admin);
  s_.record.SetId(id);
  parts_.context->ClearEntriesLocked();
  if (!keepHistory) s_.ClearStores();
}

bool GroupMembership::CarriesLocked(const std::string& name) const {
  return carrying_ && !name.empty() && s_.record.GetName() == name;
}

// ---- Election

void GroupMembership::ElectAdmin() {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    ElectAdminLocked(own, out);
  }
  out.Run();
}

void GroupMembership::ElectAdminLocked(const std::string& own, GroupOutbox& out) {
  GroupElection(s_).ElectAdminLocked(own, out, parts_.directory);
}

std::string GroupMembership::ElectionCandidate(const std::string& departed) const {
  MutexLock hold(s_.mutex);
  return GroupElection(s_).CandidateLocked(departed);
}

bool GroupMembership::AcceptsAdminChange(const std::string& group, const std::string& nickname) const {
  MutexLock hold(s_.mutex);
  if (s_.state != GroupState::kMember || s_.record.GetName() != group) return true;
  return GroupElection(s_).AcceptsAdminChangeLocked(nickname);
}

// ---- Members

std::string GroupMembership::PeerRemoved(const std::string& nickname) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  std::string user;
  {
    MutexLock hold(s_.mutex);
    if (s_.InJoin() && nickname == s_.record.GetAdmin())
      AbortJoinLocked(out);
    else
      RemoveMemberLocked(nickname, own, out, &user);
  }
  out.Run();
  return user;
}

std::string GroupMembership::RemoveMember(const std::string& nickname) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  std::string user;
  {
    MutexLock hold(s_.mutex);
    RemoveMemberLocked(nickname, own, out, &user);
  }
  out.Run();
  return user;
}

void GroupMembership::RemoveMemberLocked(const std::string& nickname, const std::string& own, GroupOutbox& out,
                                         std::string* user) {
  user->clear();
  parts_.exchange->RemoveVoterLocked(nickname, out);
  joiners_.erase(nickname);
  parts_.context->ForgetJoinerLocked(nickname);
  if (!s_.record.IsMember(nickname)) return;
  const std::string u = s_.record.GetUserName(nickname);
  const bool wasAdmin = s_.record.IsAdmin(nickname);
  if (!s_.record.RemoveMember(nickname)) {
    out.Info("ERROR - It it is not possible to remove the user from the list.");
    return;
  }
  const std::string name = s_.record.GetName();
  if (wasAdmin) {
    if (s_.record.GetMemberCount() == 0) {
      GroupDirectory* directory = parts_.directory;
      out.Add([directory, name] { directory->SendRemoveGroup(name); });
    } else {
      ElectAdminLocked(own, out);
    }
  }
  *user = u;
  if (nickname != own) {
    out.Info("User '" + u + "' left the group '" + name + "'.");
    return;
  }
  // This peer has left.
  s_.state = GroupState::kNoGroup;
  ++s_.join;
  joinDeadline_ = Clock::time_point::max();
  out.Status("OnGroupLeft", own, s_.userName, "CSCW-GM");
  ResetJoinLocked(out);
  s_.ClearStores();
  carrying_ = false;
  s_.record.Clear();
  joiners_.clear();
  parts_.context->ForgetJoinersLocked();
  s_.Rearm();
  out.Info("Leaving the current group...");
}

// ---- Join steps

void GroupMembership::ArmJoinStepLocked() {
  joinDeadline_ = Clock::now() + s_.stepTimeout;
  s_.Rearm();
}

GroupMembership::Clock::time_point GroupMembership::DeadlineLocked() const {
  return s_.InJoin() ? joinDeadline_ : Clock::time_point::max();
}

void GroupMembership::OnTimerLocked(Clock::time_point now, GroupOutbox& out) {
  if (s_.InJoin() && now >= joinDeadline_) AbortJoinLocked(out);
}

void GroupMembership::ResetJoinLocked(GroupOutbox& out) {
  parts_.context->ResetJoinLocked(out);
  parts_.history->ResetJoinLocked();
  s_.held.clear();
  s_.strangers.Clear();
}

void GroupMembership::ForgetLocked(GroupOutbox& out) {
  ResetJoinLocked(out);
  ownGoodbyes_ = 0;
  carrying_ = false;
  s_.state = GroupState::kNoGroup;
  ++s_.join;
  joinDeadline_ = Clock::time_point::max();
  joiners_.clear();
}

void GroupMembership::AbortJoinLocked(GroupOutbox& out) {
  if (!s_.InJoin()) return;
  if (s_.state >= GroupState::kContextAsked) {
    // Admitted already: the administrator and the members its ADD reached
    // list this peer, which is in no group now. Its goodbye takes it off
    // every list; the joiner does not know all members yet, so it goes to
    // every peer (those that do not list it ignore it).
    // Its own copy comes back and must not end a join started meanwhile.
    ownGoodbyes_++;
    GroupOwner* owner = &s_.owner;
    out.Add([owner] { owner->SendToAll(CSCWMessage::Lea().text()); });
  }
  const std::string admin = s_.record.GetAdmin();
  const std::string name = s_.record.GetName();
  const int32_t id = s_.record.GetId();
  parts_.context->DiscardJoinFilesLocked();
  ResetJoinLocked(out);
  s_.state = GroupState::kNoGroup;
  ++s_.join;
  joinDeadline_ = Clock::time_point::max();
  // The record keeps the group of the broken join, without members, and a
  // move keeps the history it carried: this peer never left that group,
  // and joining it again merges the history as the move would have.
  StartRecordLocked(name, admin, id, carrying_);
  s_.Rearm();
  out.Status("OnJoinError", admin, kJoinBrokenOff, "CSCW");
}

void GroupMembership::JoinStepFailed(uint64_t join, const std::string& error) {
  if (!error.empty()) s_.RaiseError(error);
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (join != s_.join) return;
    AbortJoinLocked(out);
  }
  out.Run();
}

void GroupMembership::AskUserListLocked(GroupOutbox& out) {
  s_.state = GroupState::kUsersAsked;
  ArmJoinStepLocked();
  const uint64_t join = s_.join;
  out.ToPeer(s_.record.GetAdmin(), CSCWMessage::Aul().text(),
             [this, join] { JoinStepFailed(join, "Error on user list request!"); });
}

void GroupMembership::MarkListedLocked(const std::string& joiner) {
  auto it = joiners_.find(joiner);
  if (it != joiners_.end()) it->second.listed = true;
}

// ---- Membership messages

void GroupMembership::ReceiveJoinRequest(const std::string& sender, const std::string& userName) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    GroupRecord& record = s_.record;
    if (s_.state != GroupState::kMember || own.empty() || !record.IsAdmin(own)) {
      out.ToPeer(sender, CSCWMessage::Njo(4).text());
      out.Error("Join request sent to the wrong peer!");
    } else if (BlankOnly(userName)) {
      out.ToPeer(sender, CSCWMessage::Njo(2).text());
    } else {
      // A peer whose earlier join broke off is a member already: it is
      // admitted again under the same nickname and name.
      const bool again = record.IsMember(sender) && record.GetUserName(sender) == userName;
      const bool taken = record.GetMemberIndex(userName) >= 0 || record.IsMember(sender);
      if (!again && (taken || record.GetMemberCount() >= GroupRecord::kMaxMembers)) {
        out.ToPeer(sender, CSCWMessage::Njo(1).text());
      } else {
        const std::string text = CSCWMessage::Add(sender, userName).text();
        std::vector<std::string> group = record.GetNicknames();
        group.erase(std::remove(group.begin(), group.end(), sender), group.end());
        if (!again) {
          // The joiner is a member from now on, so what the administrator
          // sends next (a later ADD, the member list) already counts it.
          record.AddMember(sender, userName);
          out.Info("User '" + userName + "' joined the group '" + record.GetName() + "'");
          out.Status("OnUserAdded", sender, userName, "CSCW-GM");
        } else {
          // Admitted again, it goes last, as at the members that take the
          // ADD (some may have dropped it and take it as new).
          record.RemoveMember(sender);
          record.AddMember(sender, userName);
        }
        if (joiners_.size() >= kMaxJoiners && !joiners_.count(sender)) joiners_.erase(joiners_.begin());
        joiners_[sender] = Joiner{};
        parts_.context->ForgetJoinerLocked(sender);
        // The members get the ADD with the clock of the admission: what the
        // joiner sends from then on reaches them straight (kept when it
        // comes first), what it brought along comes from here.
        out.ToPeers(group, text, s_.owner.GetSynchroTime());
        out.ToPeer(sender, text);
      }
    }
  }
  out.Run();
}

void GroupMembership::ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (s_.state != GroupState::kJoinSent || sender.empty() || sender != s_.record.GetAdmin()) return;
    ResetJoinLocked(out);
    s_.state = GroupState::kNoGroup;
    ++s_.join;
    joinDeadline_ = Clock::time_point::max();
    s_.Rearm();
    out.Status("OnJoinError", sender, reason, "CSCW", "", time);
    out.Info(reason);
  }
  out.Run();
}

void GroupMembership::ReceiveAddUser(const std::string& sender, const std::string& nickname,
                                     const std::string& userName) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (s_.record.GetAdmin().empty()) {
      const std::string text = "The group '" + s_.record.GetName() + "' it is meaningless, no Admin defined.";
      hold.unlock();
      s_.owner.SendInfoMessage(text);
      return;
    }
    if (s_.state == GroupState::kNoGroup || sender.empty() || sender != s_.record.GetAdmin() || nickname.empty())
      return;
    const bool ownAdmission = nickname == own && userName == s_.userName;
    if (s_.state == GroupState::kJoinSent) {
      if (!ownAdmission) return;
      // Admitted: ask for every context entry. The clock wraps around, so
      // a clock value would leave older entries out.
      s_.state = GroupState::kContextAsked;
      ArmJoinStepLocked();
      const uint64_t join = s_.join;
      out.ToPeer(sender, CSCWMessage::Afc(INT32_MAX).text(),
                 [this, join] { JoinStepFailed(join, "Send context request error!"); });
    } else if (ownAdmission) {
      return;  // admitted again while already in: nothing new
    }
    if (s_.state == GroupState::kMember && sender != own && s_.record.IsMember(nickname) &&
        s_.record.GetUserName(nickname) == userName) {
      // A member admitted again goes last, as at the administrator.
      s_.record.RemoveMember(nickname);
      s_.record.AddMember(nickname, userName);
      return;
    }
    if (s_.record.GetMemberIndex(nickname) >= 0 || s_.record.GetMemberIndex(userName) >= 0) return;
    if (!s_.record.AddMember(nickname, userName)) return;
    out.Info("User '" + userName + "' joined the group '" + s_.record.GetName() + "'");
    out.Status("OnUserAdded", nickname, userName, "CSCW-GM");
  }
  out.Run();
}

void GroupMembership::ReceiveUserListRequest(const std::string& sender) {
  std::string text;
  {
    MutexLock hold(s_.mutex);
    if (s_.state != GroupState::kMember || !s_.record.IsMember(sender)) return;
    text = CSCWMessage("USR", s_.record.GetUserListText()).text();
    // The joiner's last step: its join is complete here.
    joiners_.erase(sender);
    parts_.context->ForgetJoinerLocked(sender);
  }
  if (!s_.owner.SendToPeer(sender, text)) s_.RaiseError("Error on sending user list!");
}

std::vector<GroupState::HeldMessage> GroupMembership::ReceiveUserList(const std::string& sender,
                                                                      const std::string& listText, bool* withoutMe) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  std::vector<GroupState::HeldMessage> held;
  {
    MutexLock hold(s_.mutex);
    if (sender.empty() || sender != s_.record.GetAdmin()) {
      hold.unlock();
      s_.RaiseError("Userlist error!!! The sender it isn't the group admin!!");
      return {};
    }
    const bool ending = s_.state == GroupState::kUsersAsked;
    if (!ending && s_.state != GroupState::kMember) return {};
    if (ending && listText.empty()) {
      // An empty list ends the join with the members known.
    } else {
      const std::vector<MemberRecord> list = GroupRecord::ReadUserList(listText);
      const std::string ownUser = s_.userName;
      const bool named = std::any_of(list.begin(), list.end(),
                                     [&](const MemberRecord& m) { return m.nickname == own && m.userName == ownUser; });
      if (!named) {
        // Dropped by the administrator (on its side only, or since the
        // admission): the caller asks to be admitted again.
        if (withoutMe) *withoutMe = true;
        return {};
      }
      listAsked_ = Clock::time_point::min();
      // The administrator's list, in its order, replaces this peer's; only
      // the differences go up.
      const std::vector<MemberRecord> before = s_.record.GetMembers();
      s_.record.SetMembers(list);
      for (const auto& m : before)
        if (m.nickname != own && !s_.record.IsMember(m.nickname))
          out.Status("OnUserRemoved", m.nickname, m.userName, "CSCW-GM");
      for (const auto& m : list)
        if (std::none_of(before.begin(), before.end(), [&](const MemberRecord& b) { return b.nickname == m.nickname; }))
          out.Status("OnUserAdded", m.nickname, m.userName, "CSCW-GM");
    }
    if (ending) {
      carrying_ = false;
      s_.state = GroupState::kMember;
      joinDeadline_ = Clock::time_point::max();
      s_.Rearm();
      parts_.context->VerifyHeldLocked(out);
      held = std::move(s_.held);
      s_.held.clear();
      out.Status("OnGroupJoined", own, s_.record.GetName(), "CSCW-GM");
    }
  }
  out.Run();
  return held;
}

void GroupMembership::ReceiveLeave(const std::string& sender) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (sender == own && ownGoodbyes_ > 0) {
      --ownGoodbyes_;
    } else if (s_.InJoin() && sender == s_.record.GetAdmin()) {
      AbortJoinLocked(out);
    } else if (s_.record.IsMember(sender) && s_.state != GroupState::kNoGroup) {
      std::string user;
      RemoveMemberLocked(sender, own, out, &user);
      out.Status("OnUserRemoved", sender, user, "CSCW-GM");
    } else if (s_.InJoin()) {
      s_.HoldMessage(sender, CSCWMessage::Lea().text(), 0);
    }
  }
  out.Run();
}

}  // namespace cscw
