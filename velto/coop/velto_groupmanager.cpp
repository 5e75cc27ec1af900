#include "velto_groupmanager.h"

#include <algorithm>

#include "contexttable.h"
#include "cscwmessage.h"
#include "events.h"
#include "textutil.h"
#include "velto_cscwpeer.h"

namespace velto {

GroupManager::GroupManager(CSCWPeer* owner) : owner_(owner) { stack_.SetBuffering(false); }

std::string GroupManager::Own() const { return owner_->OwnNickname(); }

void GroupManager::RaiseStatus(const std::string& name, const std::string& source, const std::string& text) {
  StatusEvent event(name, source, owner_->GetSynchroTime(), "CSCW-GM", text, "", 0);
  owner_->RaiseEvent(event);
}

// ---- Session

void GroupManager::Login(const std::string& userName) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    record_.Clear();
    userName_ = userName;
  }
  stack_.Clear();
  stack_.SetBuffering(owner_->IsJoinPending());
  validations_.Clear();
}

void GroupManager::Logout() {
  if (IsMember()) LeaveGroup();
  stack_.Clear();
  stack_.SetBuffering(false);
  validations_.Clear();
  std::lock_guard<std::mutex> hold(mutex_);
  userName_.clear();
}

// ---- Group operations

void GroupManager::CreateGroup(const std::string& name) {
  const std::string own = Own();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    record_.SetName(name);
    record_.SetAdmin(own);
  }
  NotifyNewGroup();
}

bool GroupManager::JoinGroup(const std::string& name, const std::string& admin, int32_t id) {
  std::string user;
  std::string refusal;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!userName_.empty() && record_.GetMemberIndex(userName_) >= 0) {
      refusal = record_.GetName() == name ? "You are already member of the group " + name + "."
                                          : std::string("It is impossible to join more groups at the same time.");
    } else {
      record_.SetName(name);
      record_.SetAdmin(admin);
      record_.SetId(id);
      user = userName_;
    }
  }
  if (!refusal.empty()) {
    owner_->SendInfoMessage(refusal);
    return false;
  }
  owner_->SendToPeer(admin, CSCWMessage::Joi(user).text());
  return true;
}

void GroupManager::LeaveGroup() {
  const std::string own = Own();
  std::string name, user;
  bool alone = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (userName_.empty() || record_.GetMemberIndex(userName_) < 0) {
      name.clear();
    } else {
      name = record_.GetName();
      user = userName_;
      alone = record_.IsAdmin(own) && record_.GetMemberCount() == 1;
    }
  }
  if (user.empty()) {
    owner_->SendInfoMessage("You aren't member of any group.");
    return;
  }
  SendToGroup(CSCWMessage::Lea().text());
  if (alone) SendRemoveGroup(name);
  RaiseStatus("OnGroupLeft", own, user);
  stack_.Clear();
  stack_.SetBuffering(false);
  validations_.Clear();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    record_.Clear();
  }
  owner_->SendInfoMessage("Leaving the current group...");
}

std::string GroupManager::RemoveMember(const std::string& nickname) {
  const std::string own = Own();
  std::string user, name;
  bool elect = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    user = record_.GetUserName(nickname);
    if (user.empty()) return {};
    name = record_.GetName();
  }
  RaiseOutcomes(validations_.RemoveVoter(nickname));
  bool removed = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    removed = record_.RemoveMember(nickname);
    if (removed && record_.GetMemberCount() == 0) record_.SetAdmin("");
    elect = removed && record_.IsAdmin(nickname);
  }
  if (!removed) {
    owner_->SendInfoMessage("ERROR - It it is not possible to remove the user from the list.");
    return {};
  }
  if (elect) ElectAdmin(own);
  if (nickname != own) owner_->SendInfoMessage("User '" + user + "' left the group '" + name + "'.");
  return user;
}

void GroupManager::ElectAdmin(const std::string& own) {
  MemberRecord elected;
  std::string name;
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (record_.GetMemberCount() == 0) return;
    // Every member holds the same admission order, so all pick the same peer.
    for (const auto& m : record_.GetMembers()) {
      if (!m.nickname.empty()) {
        elected = m;
        break;
      }
    }
    if (elected.nickname.empty()) return;
    record_.SetAdmin(elected.nickname);
    name = record_.GetName();
    id = record_.GetId();
  }
  owner_->SendInfoMessage("The administrator left...");
  if (elected.nickname == own) {
    owner_->SendInfoMessage("You are the new administrator!");
    SendChangeGroupAdmin(name, own);
    // Peers that dropped the group with the lost administrator learn it
    // again; peers that kept it ignore a known name.
    owner_->SendToAll(CSCWMessage::Wkg(name, id).text());
  } else {
    owner_->SendInfoMessage("New administrator: " + elected.nickname + " - " + elected.userName);
  }
}

// ---- Directory

void GroupManager::NotifyNewGroup() {
  const std::string own = Own();
  std::string name;
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (record_.GetName().empty() || own.empty() || !record_.IsAdmin(own)) return;
    name = record_.GetName();
    id = record_.GetId();
  }
  owner_->SendToAll(CSCWMessage::Wkg(name, id).text());
}

void GroupManager::NotifyGroupTo(const std::string& nickname) {
  const std::string own = Own();
  std::string name;
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (record_.GetName().empty() || own.empty() || !record_.IsAdmin(own)) return;
    if (userName_.empty() || record_.GetMemberIndex(userName_) < 0) return;
    name = record_.GetName();
    id = record_.GetId();
  }
  owner_->SendToPeer(nickname, CSCWMessage::Wkg(name, id).text());
}

void GroupManager::SendRemoveGroup(const std::string& name) { owner_->SendToAll(CSCWMessage::Rwg(name).text()); }

void GroupManager::SendChangeGroupAdmin(const std::string& name, const std::string& nickname) {
  owner_->SendToAll(CSCWMessage::Adc(name, nickname).text());
}

bool GroupManager::AcceptsAdminChange(const std::string& group, const std::string& nickname) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (record_.GetName() != group || userName_.empty() || record_.GetMemberIndex(userName_) < 0) {
    // Not the own group: the directory takes only its recorded
    // administrator or a member of its group, which this peer cannot tell;
    // the ADC's sender names itself, as the election does.
    return true;
  }
  if (nickname == record_.GetAdmin()) return true;
  // The member the election picks: the first in admission order that is
  // not the administrator.
  for (const auto& m : record_.GetMembers())
    if (!m.nickname.empty() && m.nickname != record_.GetAdmin()) return m.nickname == nickname;
  return false;
}

// ---- Receipts

void GroupManager::AnswerJoinRequest(const std::string& sender, const std::string& userName) {
  const std::string own = Own();
  std::string reply;
  std::string listText;
  std::vector<std::string> group;
  bool admit = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool member = !userName_.empty() && record_.GetMemberIndex(userName_) >= 0;
    // The creator admits itself first: it is administrator before it is a
    // member.
    const bool selfJoin = sender == own && record_.IsAdmin(own) && record_.GetMemberCount() == 0;
    if (own.empty() || !record_.IsAdmin(own) || (!member && !selfJoin)) {
      reply = CSCWMessage::Njo(4).text();
    } else if (TrimBlanks(userName).empty()) {
      reply = CSCWMessage::Njo(2).text();
    } else if (record_.GetMemberIndex(userName) >= 0 || record_.GetMemberIndex(sender) >= 0 ||
               record_.GetMemberCount() >= GroupRecord::kMaxMembers) {
      reply = CSCWMessage::Njo(1).text();
    } else {
      admit = true;
      listText = record_.GetUserListText();
      group = record_.GetNicknames();
      // A member from now on: a join request read before the own ADD comes
      // back lists it and reaches it.
      record_.AddMember(sender, userName);
    }
  }
  if (!admit) {
    owner_->SendToPeer(sender, reply);
    return;
  }
  owner_->SendToPeer(sender, listText.empty() ? std::string("USR") : "USR " + listText);
  const std::string add = CSCWMessage::Add(sender, userName).text();
  owner_->SendToPeers(group, add, -1);
  owner_->SendToPeer(sender, add);
}

bool GroupManager::ReceiveUserList(const std::string& sender, const std::string& text) {
  std::vector<MemberRecord> added;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!owner_->IsJoinPending() || !record_.IsAdmin(sender)) return false;
    if (text.empty()) return true;
    // The administrator's list replaces this peer's.
    const std::string name = record_.GetName(), admin = record_.GetAdmin();
    const int32_t id = record_.GetId();
    record_.Clear();
    record_.SetName(name);
    record_.SetAdmin(admin);
    record_.SetId(id);
    for (const CSCWRecord& r : CSCWMessage("USR", text).records()) {
      if (r.first.empty() || r.second.empty() || record_.GetMemberIndex(r.first) >= 0) continue;
      if (record_.AddMember(r.first, r.second)) added.push_back(MemberRecord{r.first, r.second});
    }
  }
  for (const MemberRecord& m : added) RaiseStatus("OnUserAdded", m.nickname, m.userName);
  return true;
}

bool GroupManager::ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName) {
  const std::string ownNick = Own();
  std::string name;
  bool own = false;
  bool noAdmin = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (record_.GetAdmin().empty()) {
      noAdmin = true;
      name = record_.GetName();
    } else {
      if (!record_.IsAdmin(sender)) return false;
      name = record_.GetName();
      if (record_.GetMemberIndex(nickname) < 0 && !record_.AddMember(nickname, userName)) return false;
      own = !userName_.empty() && userName == userName_ && nickname == ownNick;
    }
  }
  if (noAdmin) {
    owner_->SendInfoMessage("The group '" + name + "' it is meaningless, no Admin defined.");
    return false;
  }
  owner_->SendInfoMessage("User '" + userName + "' joined the group '" + name + "'");
  if (own) {
    const int32_t oldest = stack_.GetLastId();
    owner_->SendToPeer(GetAdmin(), "ACL " + (oldest != 0 ? CSCWMessage::WriteInteger(oldest) : std::string()));
  }
  return true;
}

bool GroupManager::ReceiveMessageStack(const std::string& sender, const std::string& text) {
  if (!owner_->IsJoinPending() || !IsAdmin(sender)) return false;
  // The history and the messages buffered meanwhile become the stored list
  // in one step; the caller's flag ends the join. Buffered messages went up
  // when they arrived: only history records not seen yet go up here.
  const std::vector<MessageRecord> unseen = stack_.Load(text);
  // The join is over before the history goes up.
  owner_->SetJoinPending(false);
  for (const MessageRecord& r : unseen) {
    MessageEvent event("OnExtMessage", "", r.text, r.id, "CSCW-GM", 0, 0);
    owner_->RaiseEvent(event);
  }
  return true;
}

void GroupManager::SendMessageStack(const std::string& requester, int32_t id) {
  if (!IsMember(requester)) return;
  owner_->SendToPeer(requester, "COM " + stack_.Serialize(id));
}

bool GroupManager::ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second,
                                     int32_t time) {
  if (!IsMember(sender)) return false;
  stack_.AddMessage(text, second, time);
  return true;
}

bool GroupManager::ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time) {
  std::vector<std::string> voters;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!record_.IsMember(sender)) return false;
    voters = record_.GetNicknames();
  }
  std::string text = payload;
  if (sender == Own()) {
    validations_.Add(time, payload, voters);
    text = CSCWMessage::SplitFirst(payload, FieldSeparator).before;
  }
  MessageEvent event("OnValidationRequest", sender, text, time, "CSCW", 0, 0);
  owner_->RaiseEvent(event);
  return true;
}

void GroupManager::ReceiveValidationAnswer(const std::string& code, const std::string& sender,
                                           const std::string& payload) {
  RaiseOutcomes(validations_.Answer(CSCWMessage::ReadInteger(payload), sender, code == "ACK"));
}

void GroupManager::RaiseOutcomes(const std::vector<VoteOutcome>& outcomes) {
  // An approved text reaches every member as an external message with the
  // request's time.
  for (const auto& o : outcomes) {
    if (!o.approved) continue;
    std::vector<std::string> nicknames;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      nicknames = record_.GetNicknames();
    }
    owner_->SendToPeers(nicknames, CSCWMessage::Ext(o.text).text(), o.id);
  }
}

// ---- Sending

void GroupManager::SendExtMessage(const std::string& text) { SendToGroup(CSCWMessage::Ext(text).text()); }

void GroupManager::SendExtCommand(const std::string& text) { SendToGroup(CSCWMessage("EXC", text).text()); }

void GroupManager::SendValMessage(const std::string& text) { SendToGroup(CSCWMessage::Val(text).text()); }

void GroupManager::SendToGroup(const std::string& message) {
  std::vector<std::string> nicknames;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    nicknames = record_.GetNicknames();
  }
  if (nicknames.empty()) return;
  owner_->SendToPeers(nicknames, message, -1);
}

// ---- Context names

bool GroupManager::AddContextName(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (name.empty() || context_.size() >= kMaxContextNames) return false;
  context_.push_back(name);
  return true;
}

bool GroupManager::RemoveContextName(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = std::find(context_.begin(), context_.end(), name);
  if (it == context_.end()) return false;
  context_.erase(it);
  return true;
}

std::vector<std::string> GroupManager::ContextNames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return context_;
}

// ---- State

bool GroupManager::IsMember() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !userName_.empty() && record_.GetMemberIndex(userName_) >= 0;
}

bool GroupManager::IsMember(const std::string& nickname) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.IsMember(nickname);
}

bool GroupManager::IsAdmin(const std::string& nickname) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.IsAdmin(nickname);
}

std::string GroupManager::GetUserName() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return userName_;
}

std::string GroupManager::GetGroupName() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.GetName();
}

std::string GroupManager::GetAdmin() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.GetAdmin();
}

std::string GroupManager::GetMemberUserName(const std::string& nickname) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.GetUserName(nickname);
}

std::string GroupManager::GetMemberNickname(const std::string& userName) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.GetNickname(userName);
}

std::vector<std::string> GroupManager::GetUserList() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.GetUserNames();
}

std::vector<MemberRecord> GroupManager::GetMembers() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.GetMembers();
}

}  // namespace velto
