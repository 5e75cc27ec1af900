#include "cscw/groupmanager/forming.h"

#include <algorithm>
#include <optional>

#include "cscw/groupmanager/grouprecord.h"

namespace cscw {

bool GroupForming::Standing::IsMember(const std::string& nickname) const {
  return std::find(members.begin(), members.end(), nickname) != members.end();
}

GroupForming::Outcome GroupForming::Announced(GroupList& groups, const std::string& group, const GroupClaim& heard,
                                              const Standing& standing, const std::string& ownNick) {
  PlainLock hold(mutex_);
  Outcome outcome;
  const bool ownGroup = standing.in && standing.group == group;
  Standing own = standing;
  if (ownGroup && !own.joining && FormingRule::Twins(heard, own.Claim()) &&
      (own.IsMember(heard.admin) || lostMembers_.count(heard.admin))) {
    // A twin administered by a member (one this side lost, or one still
    // listed here) holds this group off: that member split off with those
    // that lost this side, and they come back as soon as they hear it.
    // Heard again after the patience, that side did not (it lost nothing,
    // or forgot it): the member counts as split off, and the plain order
    // decides, or both sides would hold for good.
    const auto now = std::chrono::steady_clock::now();
    const auto [since, first] = heldOff_.try_emplace(heard.admin, now);
    if (!first && now - since->second >= patience_) {
      lostMembers_.erase(heard.admin);
      std::erase(own.members, heard.admin);
    }
  }
  const std::optional<GroupEntry> entry = groups.Find(group);
  if (!entry) {
    outcome.added = groups.AddAnnouncedGroup(heard.admin, group, heard.id);
  } else if (entry->admin == heard.admin) {
    // The same administrator under another id created the name anew.
    if (entry->id != heard.id) groups.ReplaceGroup(heard.admin, group, heard.id);
  } else {
    const GroupClaim held{entry->id, entry->admin};
    bool take = FormingRule::LowerId(heard, held);
    if (!take && FormingRule::Twins(heard, held)) {
      if (ownGroup && own.joining && heard.admin == left_)
        take = false;  // the twin this peer left
      else if (!ownGroup || own.id != heard.id || own.joining)
        take = true;  // the group's new administrator
      else if (heard.admin == own.admin)
        take = true;  // the own administrator's
      else if (!own.IsMember(heard.admin))
        take = FormingRule::TwinWins(heard, held, {&lostAdmins_, &lostMembers_});
      // A member's claim changes nothing: the administrator changes by
      // election only.
    }
    if (take) groups.ReplaceGroup(heard.admin, group, heard.id);
  }
  if (const auto best = groups.Find(group)) outcome.best = *best;
  if (!ownGroup) return outcome;

  const bool administers = !ownNick.empty() && own.admin == ownNick;
  if (!administers && !outcome.best.admin.empty() && outcome.best.admin != ownNick &&
      FormingRule::AdminMovedOn(heard, own.Claim())) {
    // The own group was left by its administrator: the group the directory
    // names for the name now is the one to be in.
    outcome.answer = Answer::Move;
  } else if (!outcome.best.admin.empty() && outcome.best.admin != own.admin && outcome.best.admin != ownNick &&
             YieldsLocked({outcome.best.id, outcome.best.admin}, own)) {
    outcome.answer = Answer::Move;
  } else if (administers && heard.admin != ownNick) {
    if (FormingRule::LowerId(own.Claim(), heard))
      outcome.answer = Answer::AnnounceToSender;
    else if (heard.id == own.id && own.IsMember(heard.admin))
      outcome.answer = Answer::AnnounceToAll;
  }
  return outcome;
}

bool GroupForming::Yields(const GroupClaim& best, const Standing& own) const {
  PlainLock hold(mutex_);
  return YieldsLocked(best, own);
}

bool GroupForming::YieldsLocked(const GroupClaim& best, const Standing& own) const {
  const GroupClaim current = own.Claim();
  if (FormingRule::LowerId(best, current)) return true;
  // A joiner does not know the members yet: the same id under another
  // administrator is the group's new one (the one it asked was lost).
  if (own.joining) return FormingRule::Twins(best, current) && best.admin != left_;
  // A twin whose administrator is still a member here is this group's own
  // (a member that took over on its side): it comes back by itself.
  return FormingRule::Twins(best, current) && !own.IsMember(best.admin) &&
         FormingRule::TwinWins(best, current, {&lostAdmins_, &lostMembers_});
}

void GroupForming::NoteLost(const std::string& nickname, bool admin) {
  if (nickname.empty()) return;
  PlainLock hold(mutex_);
  // Bounded like a group: more is a peer that comes and goes.
  if (lostAdmins_.size() + lostMembers_.size() >= GroupRecord::kMaxMembers) return;
  (admin ? lostAdmins_ : lostMembers_).insert(nickname);
}

bool GroupForming::LostMember(const std::string& nickname) const {
  PlainLock hold(mutex_);
  return lostMembers_.count(nickname) > 0;
}

void GroupForming::NoteBack(const std::string& nickname) {
  PlainLock hold(mutex_);
  lostMembers_.erase(nickname);
  heldOff_.erase(nickname);
}

void GroupForming::Forget() {
  PlainLock hold(mutex_);
  lostAdmins_.clear();
  lostMembers_.clear();
  heldOff_.clear();
  left_.clear();
}

void GroupForming::Left(const std::string& admin) {
  PlainLock hold(mutex_);
  left_ = admin;
}

void GroupForming::SetTwinPatience(std::chrono::milliseconds patience) {
  PlainLock hold(mutex_);
  patience_ = patience;
}

}  // namespace cscw
