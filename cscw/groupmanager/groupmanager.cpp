#include "groupmanager.h"

#include "cscwmessage.h"
#include "cscwpeer.h"
#include "events.h"

// ---- GroupRecord

bool GroupRecord::RemoveMember(const std::string& nickname) {
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->nickname == nickname) {
      members.erase(it);
      return true;
    }
  }
  return false;
}

void GroupRecord::Clear() {
  members.clear();
  name.clear();
  admin.clear();
}

std::string GroupRecord::GetUserName(const std::string& nickname) const {
  for (const auto& m : members)
    if (m.nickname == nickname) return m.userName;
  return {};
}

std::string GroupRecord::GetNickname(const std::string& userName) const {
  for (const auto& m : members)
    if (m.userName == userName) return m.nickname;
  return {};
}

int GroupRecord::GetMemberIndex(const std::string& text) const {
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].nickname == text || members[i].userName == text) return static_cast<int>(i);
  return -1;
}

// ---- GroupManager

GroupManager::GroupManager(CSCWPeer* owner) : owner_(owner) {}

void GroupManager::Login(const std::string& /*toolName*/, const std::string& userName) {
  std::lock_guard<std::mutex> hold(mutex_);
  // TODO(group manager): empty the message stack (buffering on) and the
  // validation list.
  record_.Clear();
  userName_ = userName;
}

void GroupManager::Logout() {
  if (GetState() == kMember) LeaveGroup();
  std::lock_guard<std::mutex> hold(mutex_);
  // TODO(group manager): empty the message stack (buffering on), the
  // validation list, both pending lists and the context table.
  state_ = kNoGroup;
  userName_.clear();
}

bool GroupManager::CreateGroup(const std::string& name) {
  if (name.empty() || !GroupList::IsValidGroupName(name)) return false;
  const std::string own = owner_->OwnNickname();
  // The test for an existing name and the own entry are one step, so an
  // announcement that arrives meanwhile cannot leave two entries.
  if (!owner_->Groups().AddGroupIfAbsent(own, name, 0)) {
    owner_->SendInfoMessage("Error - Group '" + name + "' aleady present.");
    return false;
  }
  if (!NotifyNewGroup(name, 0)) return false;
  std::string user;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    record_.Clear();
    record_.AddMember(own, userName_);
    record_.name = name;
    record_.admin = own;
    record_.id = 0;
    // TODO(group manager): turn the message stack's buffering off.
    state_ = kMember;
    user = userName_;
  }
  RaiseStatus("OnGroupCreated", own, name);
  RaiseStatus("OnUserAdded", own, user);
  RaiseStatus("OnGroupJoined", own, name);
  return true;
}

bool GroupManager::JoinGroup(const std::string& name, const std::string& admin, int32_t id) {
  // TODO(group manager): the join protocol (state tests, JOI, the error
  // "L'amministratore non risponde!!!").
  (void)name;
  (void)admin;
  (void)id;
  return false;
}

bool GroupManager::LeaveGroup() {
  // TODO(group manager): LEA to the group, context table cleared.
  return false;
}

bool GroupManager::IsInGroup() const { return GetState() == kMember; }

int32_t GroupManager::GetState() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_;
}

std::string GroupManager::GetUserName() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return userName_;
}

std::string GroupManager::GetGroupName() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.name;
}

std::string GroupManager::GetAdmin() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.admin;
}

int32_t GroupManager::GetGroupId() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.id;
}

std::vector<MemberRecord> GroupManager::GetMembers() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.members;
}

std::vector<std::string> GroupManager::GetUserList() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> users;
  users.reserve(record_.members.size());
  for (const auto& m : record_.members) users.push_back(m.userName);
  return users;
}

std::string GroupManager::GetMemberNickname(const std::string& userName) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.GetNickname(userName);
}

// ---- Directory

bool GroupManager::NotifyNewGroup(const std::string& name, int32_t id) {
  if (!owner_->SendToAll(CSCWMessage::Wkg(name, id).text())) {
    RaiseError("Error in sending Notify New Group Message");
    return false;
  }
  return true;
}

void GroupManager::NotifyGroupTo(const std::string& nickname) {
  const std::string own = owner_->OwnNickname();
  std::string name;
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (record_.name.empty() || own.empty() || record_.admin != own) return;
    name = record_.name;
    id = record_.id;
  }
  owner_->SendToPeer(nickname, CSCWMessage::Wkg(name, id).text());
}

void GroupManager::SendRemoveGroup(const std::string& name) { owner_->SendToAll(CSCWMessage::Rwg(name).text()); }

bool GroupManager::SendChangeGroupAdmin(const std::string& name, const std::string& nickname) {
  if (!owner_->SendToAll(CSCWMessage::Adc(name, nickname).text())) {
    RaiseError("Error in sending Change Group Admin");
    return false;
  }
  return true;
}

// ---- Election

void GroupManager::ElectAdmin() {
  // Placeholder of the election rule; the texts and the rest of the removal
  // come with the membership work.
  std::string elected;
  std::string name;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (record_.members.empty()) return;
    for (const auto& m : record_.members) {
      if (!m.nickname.empty()) {
        elected = m.nickname;
        break;
      }
    }
    if (elected.empty()) return;
    record_.admin = elected;
    name = record_.name;
  }
  // TODO(group manager): "The administrator left...", "You are the new
  // administrator!", "New administrator: ..." info texts.
  if (elected == owner_->OwnNickname()) SendChangeGroupAdmin(name, elected);
}

std::string GroupManager::ElectionCandidate(const std::string& departed) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& m : record_.members)
    if (!m.nickname.empty() && m.nickname != departed) return m.nickname;
  return {};
}

bool GroupManager::AcceptsAdminChange(const std::string& group, const std::string& nickname) const {
  std::string admin;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (state_ != kMember || record_.name != group) return true;
    admin = record_.admin;
  }
  if (nickname.empty()) return false;
  return nickname == admin || nickname == ElectionCandidate(admin);
}

// ---- Members

std::string GroupManager::PeerRemoved(const std::string& nickname) { return RemoveMember(nickname); }

std::string GroupManager::RemoveMember(const std::string& nickname) {
  // TODO(group manager): remove the voter, the member, withdraw the group
  // (RWG) or elect a new administrator, the own departure.
  (void)nickname;
  return {};
}

// ---- Streams

bool GroupManager::StreamRequested(StreamTransferEvent& event) {
  // TODO(group manager): accept "COM" and the awaited context files.
  (void)event;
  return false;
}

bool GroupManager::StreamReceived(StreamTransferEvent& event) {
  // TODO(group manager): take the awaited context files and the history.
  (void)event;
  return false;
}

// ---- External messages, commands and votes

void GroupManager::SendExtMessage(const std::string& text) { SendToGroup(CSCWMessage::Ext(text).text(), -1); }

void GroupManager::SendExtCommand(const std::string& text) {
  SendToGroup(CSCWMessage("EXC", text).text(), -1);
}

void GroupManager::SendValMessage(const std::string& text) { SendToGroup(CSCWMessage::Val(text).text(), -1); }

void GroupManager::ReceiveExtMessage(const std::string& text, const std::string& second, int32_t time) {
  // TODO(group manager): store in the message history.
  (void)text;
  (void)second;
  (void)time;
}

void GroupManager::ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time) {
  // TODO(group manager): the requester's pending validation.
  (void)sender;
  (void)payload;
  (void)time;
}

void GroupManager::ReceiveValidationAnswer(const std::string& code, const std::string& sender,
                                           const std::string& payload) {
  // TODO(group manager): count the vote.
  (void)code;
  (void)sender;
  (void)payload;
}

void GroupManager::CheckValidation(int32_t id) {
  // TODO(group manager).
  (void)id;
}

void GroupManager::RemoveVoter(const std::string& nickname) {
  // TODO(group manager).
  (void)nickname;
}

// ---- Membership messages

void GroupManager::ReceiveJoinRequest(const std::string& sender, const std::string& userName) {
  // TODO(group manager): NJO 4 / NJO 2 / NJO 1 or ADD.
  (void)sender;
  (void)userName;
}

void GroupManager::ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time) {
  // TODO(group manager): state 0, "OnJoinError", the reason as info.
  (void)sender;
  (void)reason;
  (void)time;
}

void GroupManager::ReceiveAddUser(const std::string& nickname, const std::string& userName) {
  // TODO(group manager).
  (void)nickname;
  (void)userName;
}

void GroupManager::ReceiveUserListRequest(const std::string& sender) {
  // TODO(group manager): "USR " + the member list.
  (void)sender;
}

void GroupManager::ReceiveUserList(const std::string& sender, const std::string& listText) {
  // TODO(group manager).
  (void)sender;
  (void)listText;
}

void GroupManager::ReceiveLeave(const std::string& sender) {
  // TODO(group manager): RemoveMember, "OnUserRemoved".
  (void)sender;
}

// ---- Shared context and history

void GroupManager::AddToContext(const std::string& path) {
  // TODO(group manager): ACS to the group, the file to every other member.
  (void)path;
}

void GroupManager::RemoveFromContext(const std::string& fileName, const std::string& owner) {
  SendToGroup(CSCWMessage::Rfc(fileName, owner).text(), -1);
}

void GroupManager::ReceiveContextRequest(const std::string& sender, int32_t id) {
  // TODO(group manager): "SCL " to the joiner.
  (void)sender;
  (void)id;
}

void GroupManager::ReceiveContextList(const std::string& sender, const std::string& listText) {
  // TODO(group manager).
  (void)sender;
  (void)listText;
}

void GroupManager::ReceiveContextFileRequest(const std::string& sender, int32_t id) {
  // TODO(group manager).
  (void)sender;
  (void)id;
}

void GroupManager::ReceiveStackRequest(const std::string& sender, int32_t id) {
  // TODO(group manager): the history as the stream "COM".
  (void)sender;
  (void)id;
}

void GroupManager::ReceiveAddContext(const std::string& sender, const std::string& idText, const std::string& owner,
                                     const std::string& fileName) {
  // TODO(group manager).
  (void)sender;
  (void)idText;
  (void)owner;
  (void)fileName;
}

void GroupManager::ReceiveRemoveContext(const std::string& fileName, const std::string& owner) {
  // TODO(group manager).
  (void)fileName;
  (void)owner;
}

void GroupManager::SetContextFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(mutex_);
  contextFolder_ = folder;
}

std::string GroupManager::GetContextFolder() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return contextFolder_;
}

// ---- Sending and reporting

void GroupManager::SendToGroup(const std::string& message, int32_t time) {
  std::vector<std::string> nicknames;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& m : record_.members) nicknames.push_back(m.nickname);
  }
  if (nicknames.empty()) return;
  owner_->SendToPeers(nicknames, message, time);
}

bool GroupManager::SendToPeer(const std::string& nickname, const std::string& message) {
  return owner_->SendToPeer(nickname, message);
}

void GroupManager::NotifyEvent(BaseEvent& event) { owner_->RaiseEvent(event); }

void GroupManager::RaiseError(const std::string& text) {
  InfoEvent error("OnFatalError", "ERROR", text, owner_->GetSynchroTime(), "CSCW-GM", 0);
  NotifyEvent(error);
}

void GroupManager::RaiseStatus(const std::string& name, const std::string& source, const std::string& text,
                               const std::string& layer) {
  StatusEvent event(name, source, owner_->GetSynchroTime(), layer, text, "", 0);
  NotifyEvent(event);
}
