#include "velto/coop/velto_groupmanager.h"

#include <algorithm>

#include "cscw/codec/cscwmessage.h"
#include "cscw/core/events.h"
#include "cscw/core/textutil.h"
#include "cscw/groupmanager/groupoutbox.h"
#include "cscw/groupmanager/groupowner.h"
#include "velto/coop/velto_cscwpeer.h"

namespace velto {

// The shared group pieces' view of the plug-in's CSCW layer. Its sends to
// all report no failure (the link tries every peer), so the shared
// directory raises no error here.
class GroupManager::OwnerLink : public cscw::GroupOwner {
 public:
  explicit OwnerLink(CSCWPeer* peer) : peer_(peer) {}

  std::string OwnNickname() override { return peer_->OwnNickname(); }
  int32_t GetSynchroTime() override { return peer_->GetSynchroTime(); }
  bool SendToPeer(const std::string& nickname, const std::string& message) override {
    return peer_->SendToPeer(nickname, message);
  }
  bool SendToAll(const std::string& message) override {
    peer_->SendToAll(message);
    return true;
  }
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& message, int32_t time) override {
    peer_->SendToPeers(nicknames, message, time);
  }
  void SendInfoMessage(const std::string& text) override { peer_->SendInfoMessage(text); }
  void RaiseEvent(cscw::BaseEvent& event) override { peer_->RaiseEvent(event); }
  cscw::GroupList& Groups() override { return peer_->Groups(); }
  std::string NicknameOfKey(const std::string& key) override { return peer_->Link().GetPeerNickname(key); }
  int64_t BytesReceived(int32_t uid) override { return peer_->Link().StreamBytesReceived(uid); }
  void AnswerTransfer(int32_t uid, bool accept, const std::string& path) override {
    cscw::Command command;
    command.name = "SendStreamTransferAnswer";
    command.numbers[0] = uid;
    command.numbers[1] = accept ? 1 : 0;
    command.params[0] = path;
    static_cast<P2PInvoker*>(peer_)->Execute(command);
  }
  void OfferFile(const std::string& path, const std::string& nickname, int32_t id) override {
    peer_->Link().SendFile(path, nickname, id);
  }
  void OfferStream(const std::string& name, std::unique_ptr<std::istream> stream,
                   const std::string& nickname) override {
    peer_->Link().SendStream(name, std::move(stream), nickname);
  }

 private:
  CSCWPeer* const peer_;
};

GroupManager::GroupManager(CSCWPeer* owner)
    : owner_(owner), link_(std::make_unique<OwnerLink>(owner)), state_(*link_), directory_(state_), election_(state_) {
  state_.stack.SetBuffering(false);
}

GroupManager::~GroupManager() = default;

cscw::GroupOwner& GroupManager::Owner() { return *link_; }

bool GroupManager::IsMemberLocked() const {
  return !state_.userName.empty() && state_.record.GetMemberIndex(state_.userName) >= 0;
}

std::string GroupManager::Own() const { return owner_->OwnNickname(); }

void GroupManager::RaiseStatus(const std::string& name, const std::string& source, const std::string& text) {
  cscw::StatusEvent event(name, source, owner_->GetSynchroTime(), "CSCW-GM", text, "", 0);
  owner_->RaiseEvent(event);
}

// ---- Session

void GroupManager::Login(const std::string& userName) {
  {
    cscw::MutexLock hold(state_.mutex);
    state_.record.Clear();
    state_.userName = userName;
  }
  state_.stack.Clear();
  state_.stack.SetBuffering(owner_->IsJoinPending());
  state_.validations.Clear();
}

void GroupManager::Logout() {
  if (IsMember()) LeaveGroup();
  state_.stack.Clear();
  state_.stack.SetBuffering(false);
  state_.validations.Clear();
  cscw::MutexLock hold(state_.mutex);
  state_.userName.clear();
}

// ---- Group operations

void GroupManager::CreateGroup(const std::string& name, int32_t id) {
  const std::string own = Own();
  {
    cscw::MutexLock hold(state_.mutex);
    // A new group: no member of an earlier one (a refused join) stays.
    state_.record.Clear();
    state_.record.SetName(name);
    state_.record.SetAdmin(own);
    state_.record.SetId(id);
  }
  NotifyNewGroup();
}

bool GroupManager::JoinGroup(const std::string& name, const std::string& admin, int32_t id, bool* reached) {
  std::string user;
  std::string refusal;
  {
    cscw::MutexLock hold(state_.mutex);
    if (IsMemberLocked()) {
      refusal = state_.record.GetName() == name ? "You are already member of the group " + name + "."
                                                : std::string("It is impossible to join more groups at the same time.");
    } else {
      // The administrator's list comes with the answer: the members of an
      // earlier join (refused, or whose administrator went) are not this
      // group's.
      state_.record.Clear();
      state_.record.SetName(name);
      state_.record.SetAdmin(admin);
      state_.record.SetId(id);
      user = state_.userName;
    }
  }
  if (!refusal.empty()) {
    owner_->SendInfoMessage(refusal);
    return false;
  }
  const bool sent = owner_->SendToPeer(admin, cscw::CSCWMessage::Joi(user).text());
  if (reached) *reached = sent;
  return true;
}

void GroupManager::LeaveGroup(bool tell) {
  const std::string own = Own();
  std::string name, user;
  std::vector<std::string> members;
  bool alone = false;
  {
    cscw::MutexLock hold(state_.mutex);
    if (IsMemberLocked()) {
      name = state_.record.GetName();
      user = state_.userName;
      alone = state_.record.IsAdmin(own) && state_.record.GetMemberCount() == 1;
      members = state_.record.GetNicknames();
      // Out before the goodbye goes: what the members answer to it (a new
      // administrator's ADC) finds this peer gone, not administrating.
      state_.record.Clear();
      admitted_.clear();
    }
  }
  if (user.empty()) {
    owner_->SendInfoMessage("You aren't member of any group.");
    return;
  }
  if (tell) {
    owner_->SendToPeers(members, cscw::CSCWMessage::Lea().text(), -1);
    if (alone) SendRemoveGroup(name);
  }
  RaiseStatus("OnGroupLeft", own, user);
  if (tell) state_.stack.Clear();
  state_.stack.SetBuffering(false);
  state_.validations.Clear();
  owner_->SendInfoMessage("Leaving the current group...");
}

std::string GroupManager::RemoveMember(const std::string& nickname) {
  const std::string own = Own();
  std::string user, name;
  bool elect = false;
  {
    cscw::MutexLock hold(state_.mutex);
    user = state_.record.GetUserName(nickname);
    if (user.empty()) return {};
    name = state_.record.GetName();
  }
  RaiseOutcomes(state_.validations.RemoveVoter(nickname));
  bool removed = false;
  {
    cscw::MutexLock hold(state_.mutex);
    removed = state_.record.RemoveMember(nickname);
    admitted_.erase(nickname);
    if (removed && state_.record.GetMemberCount() == 0) state_.record.SetAdmin("");
    elect = removed && state_.record.IsAdmin(nickname);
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
  cscw::GroupOutbox out(state_);
  {
    cscw::MutexLock hold(state_.mutex);
    election_.ElectAdminLocked(own, out, &directory_);
  }
  out.Run();
}

// ---- Directory

void GroupManager::NotifyNewGroup() {
  const std::string own = Own();
  std::string name;
  int32_t id = 0;
  {
    cscw::MutexLock hold(state_.mutex);
    if (state_.record.GetName().empty() || own.empty() || !state_.record.IsAdmin(own)) return;
    name = state_.record.GetName();
    id = state_.record.GetId();
  }
  directory_.NotifyNewGroup(name, id);
}

void GroupManager::NotifyGroupTo(const std::string& nickname) {
  // The group this peer administers, also while it is entering it: a peer
  // met meanwhile would not hear of it otherwise.
  directory_.NotifyGroupTo(nickname);
}

void GroupManager::SendRemoveGroup(const std::string& name) { directory_.SendRemoveGroup(name); }

void GroupManager::SendChangeGroupAdmin(const std::string& name, const std::string& nickname) {
  directory_.SendChangeGroupAdmin(name, nickname);
}

bool GroupManager::AcceptsAdminChange(const std::string& group, const std::string& nickname) const {
  cscw::MutexLock hold(state_.mutex);
  // Not the own group: the directory takes only its recorded administrator
  // or a member of its group, which this peer cannot tell; the ADC's sender
  // names itself, as the election does.
  if (state_.record.GetName() != group || !IsMemberLocked()) return true;
  return election_.AcceptsAdminChangeLocked(nickname);
}

// ---- Receipts

void GroupManager::AnswerJoinRequest(const std::string& sender, const std::string& userName) {
  const std::string own = Own();
  std::string reply;
  std::string listText;
  std::vector<std::string> group;
  std::vector<std::string> members;  // told again of a member admitted again
  bool admit = false;
  int32_t admittedAt = 0;
  {
    cscw::MutexLock hold(state_.mutex);
    const bool member = IsMemberLocked();
    // The creator admits itself first: it is administrator before it is a
    // member.
    const bool selfJoin = sender == own && state_.record.IsAdmin(own) && state_.record.GetMemberCount() == 0;
    // A member that asks again from the same peer (it may not know that it
    // is still listed) is answered as a new joiner, without a new entry.
    const bool again = state_.record.IsMember(sender) && state_.record.GetUserName(sender) == userName;
    if (own.empty() || !state_.record.IsAdmin(own) || (!member && !selfJoin)) {
      reply = cscw::CSCWMessage::Njo(4).text();
    } else if (cscw::TrimBlanks(userName).empty()) {
      reply = cscw::CSCWMessage::Njo(2).text();
    } else if (!again && (state_.record.GetMemberIndex(userName) >= 0 || state_.record.GetMemberIndex(sender) >= 0 ||
                          state_.record.GetMemberCount() >= cscw::GroupRecord::kMaxMembers)) {
      reply = cscw::CSCWMessage::Njo(1).text();
    } else {
      admit = true;
      listText = state_.record.GetUserListText();
      admittedAt = owner_->GetSynchroTime();
      admitted_[sender] = admittedAt;
      if (again) {
        // The others hear of it too: what the member brought along comes
        // to them after this list, older than it, so they take it as a
        // copy (see MessageStack::SourceOf).
        for (const std::string& n : state_.record.GetNicknames())
          if (n != own && n != sender) members.push_back(n);
      } else {
        group = state_.record.GetNicknames();
        // A member from now on: a join request read before the own ADD
        // comes back lists it and reaches it.
        state_.record.AddMember(sender, userName);
      }
    }
  }
  if (!admit) {
    owner_->SendToPeer(sender, reply);
    return;
  }
  owner_->SendToPeer(sender, listText.empty() ? std::string("USR") : "USR " + listText);
  // The others get the list or ADD that names the joiner with the clock of
  // its admission: what it sent from then on reaches them straight, what it
  // sent before comes from here.
  if (!members.empty()) owner_->SendToPeers(members, "USR " + listText, admittedAt);
  const std::string add = cscw::CSCWMessage::Add(sender, userName).text();
  owner_->SendToPeers(group, add, admittedAt);
  owner_->SendToPeer(sender, add);
}

void GroupManager::SendUserListToMembers() {
  const std::string own = Own();
  std::string text;
  std::vector<std::string> others;
  {
    cscw::MutexLock hold(state_.mutex);
    if (!IsMemberLocked() || !state_.record.IsAdmin(own)) return;
    text = state_.record.GetUserListText();
    for (const std::string& n : state_.record.GetNicknames())
      if (n != own) others.push_back(n);
  }
  if (!text.empty() && !others.empty()) owner_->SendToPeers(others, "USR " + text, -1);
}

void GroupManager::SendUserListTo(const std::string& nickname) {
  std::string text;
  {
    cscw::MutexLock hold(state_.mutex);
    text = state_.record.GetUserListText();
  }
  if (!text.empty()) owner_->SendToPeer(nickname, "USR " + text);
}

bool GroupManager::ReceiveUserList(const std::string& sender, const std::string& text, bool* withoutMe) {
  std::vector<cscw::MemberRecord> added, removed;
  {
    cscw::MutexLock hold(state_.mutex);
    const bool pending = owner_->IsJoinPending();
    if (!state_.record.IsAdmin(sender) || (!pending && !IsMemberLocked()) || sender == Own()) return false;
    if (text.empty()) return true;
    if (!pending) {
      bool named = false;
      for (const cscw::CSCWRecord& r : cscw::CSCWMessage("USR", text).records())
        if (r.first == Own() && r.second == state_.userName) named = true;
      if (!named) {
        // Dropped by the administrator: the caller asks to be admitted
        // again; the list comes with the answer.
        if (withoutMe) *withoutMe = true;
        return true;
      }
    }
    // The administrator's list replaces this peer's; only the differences
    // go up, so a peer admitted again counts every member once.
    const std::vector<cscw::MemberRecord> before = state_.record.GetMembers();
    const std::string name = state_.record.GetName(), admin = state_.record.GetAdmin();
    const int32_t id = state_.record.GetId();
    state_.record.Clear();
    state_.record.SetName(name);
    state_.record.SetAdmin(admin);
    state_.record.SetId(id);
    for (const cscw::CSCWRecord& r : cscw::CSCWMessage("USR", text).records()) {
      if (r.first.empty() || r.second.empty() || state_.record.GetMemberIndex(r.first) >= 0) continue;
      // A peer lost here is kept out (an old list, or one the
      // administrator has not pruned yet); a peer not heard yet is taken.
      if (r.first != Own() && owner_->SkipLostPeer(r.first)) continue;
      state_.record.AddMember(r.first, r.second);
    }
    const std::string ownNick = Own();
    for (const cscw::MemberRecord& m : before) {
      if (state_.record.IsMember(m.nickname)) continue;
      // Dropped by the administrator: its ADD puts it back, last, as there.
      if (m.nickname == ownNick && m.userName == state_.userName)
        state_.record.AddMember(m.nickname, m.userName);
      else
        removed.push_back(m);
    }
    for (const cscw::MemberRecord& m : state_.record.GetMembers()) {
      if (std::none_of(before.begin(), before.end(),
                       [&](const cscw::MemberRecord& b) { return b.nickname == m.nickname; }))
        added.push_back(m);
    }
  }
  for (const cscw::MemberRecord& m : removed) RaiseStatus("OnUserRemoved", m.nickname, m.userName);
  for (const cscw::MemberRecord& m : added) RaiseStatus("OnUserAdded", m.nickname, m.userName);
  return true;
}

GroupManager::Addition GroupManager::ReceiveAddUser(const std::string& sender, const std::string& nickname,
                                                    const std::string& userName, int32_t time) {
  const std::string ownNick = Own();
  std::string name;
  bool own = false;
  bool noAdmin = false;
  bool again = false;
  {
    cscw::MutexLock hold(state_.mutex);
    if (state_.record.GetAdmin().empty()) {
      noAdmin = true;
      name = state_.record.GetName();
    } else {
      if (!state_.record.IsAdmin(sender)) return Addition::Ignored;
      name = state_.record.GetName();
      own = !state_.userName.empty() && userName == state_.userName && nickname == ownNick;
      if (state_.record.GetMemberIndex(nickname) >= 0) {
        // The administrator's own ADD finds the joiner listed already; a
        // member admitted again asks for the history. Anyone else listed
        // was dropped by the administrator and admitted anew: it goes
        // last, as there.
        if (sender != ownNick) {
          if (own) {
            again = true;
          } else {
            if (state_.record.GetUserName(nickname) != userName) return Addition::Ignored;
            state_.record.RemoveMember(nickname);
            state_.record.AddMember(nickname, userName);
            return Addition::Ignored;
          }
        }
      } else if (sender == ownNick || (nickname != ownNick && owner_->SkipLostPeer(nickname)) ||
                 !state_.record.AddMember(nickname, userName)) {
        // The administrator listed the joiner when it admitted it: its own
        // ADD that finds it gone comes after it left or was lost. A member
        // does not list a peer it lost and has not heard since.
        return Addition::Ignored;
      }
    }
  }
  if (noAdmin) {
    owner_->SendInfoMessage("The group '" + name + "' it is meaningless, no Admin defined.");
    return Addition::Ignored;
  }
  if (!again) owner_->SendInfoMessage("User '" + userName + "' joined the group '" + name + "'");
  if (own) RequestHistory();
  if (!own && sender != ownNick) {
    // What this member stored since the joiner's admission may have gone
    // out before it listed the joiner, and after the joiner's history was
    // served: the joiner gets it here (a copy it holds is ignored).
    SendStoredSince(nickname, time);
  }
  return again ? Addition::Again : Addition::Added;
}

void GroupManager::SendStoredSince(const std::string& nickname, int32_t time) {
  // Only the own messages: every member sends its own, and a copy of
  // another's could not be told from a message of this peer's.
  const std::string own = Own();
  for (const cscw::MessageRecord& r : state_.stack.Stored())
    if (r.from == own && !cscw::MessageStack::Newer(time, r.id))
      owner_->SendToPeers({nickname}, cscw::CSCWMessage::Ext(r.text, r.second).text(), r.id);
}

void GroupManager::RequestHistory() {
  // The whole history: a tail after the oldest buffered message would leave
  // the older records out.
  owner_->SendToPeer(GetAdmin(), "ACL ");
}

bool GroupManager::Rejoin() {
  std::string admin, user;
  {
    cscw::MutexLock hold(state_.mutex);
    admin = state_.record.GetAdmin();
    user = state_.userName;
  }
  return !admin.empty() && owner_->SendToPeer(admin, cscw::CSCWMessage::Joi(user).text());
}

bool GroupManager::ReceiveMessageStack(const std::string& sender, const std::string& text) {
  if (!owner_->IsJoinPending() || !IsAdmin(sender)) return false;
  // The history and the messages buffered meanwhile join the stored list in
  // one step; the caller's flag ends the join. Buffered messages went up
  // when they arrived: only history records not seen yet go up here.
  std::vector<cscw::MessageRecord> unknown;
  const std::vector<cscw::MessageRecord> unseen = state_.stack.Load(text, &unknown);
  // The join is over before the history goes up.
  owner_->SetJoinPending(false);
  for (const cscw::MessageRecord& r : unseen) {
    cscw::MessageEvent event("OnExtMessage", "", r.text, r.id, "CSCW-GM", 0, 0);
    owner_->RaiseEvent(event);
  }
  // What this peer brought from before (another group of the name, a time
  // the administrator had dropped it) goes to the administrator, which
  // hands it on.
  if (sender != Own())
    for (const cscw::MessageRecord& r : unknown)
      owner_->SendToPeers({sender}, cscw::CSCWMessage::Ext(r.text, r.second).text(), r.id);
  return true;
}

void GroupManager::SendMessageStack(const std::string& requester, int32_t id) {
  if (!IsMember(requester)) return;
  owner_->SendToPeer(requester, "COM " + BoundedHistory(state_.stack.Serialize(id)));
}

std::string GroupManager::BoundedHistory(std::string text) {
  if (text.size() <= kMaxHistoryBytes) return text;
  // Records run from the newest on: the oldest that do not fit stay behind,
  // and the cut falls between two records.
  const std::size_t cut = text.rfind(cscw::RecordSeparator, kMaxHistoryBytes);
  text.resize(cut == std::string::npos ? 0 : cut);
  return text;
}

bool GroupManager::ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second,
                                     int32_t time) {
  if (!IsMember(sender)) return false;
  const std::string own = Own();
  // The own message coming back was stored when it was sent; it goes up
  // now, and an administrator hands it on as below.
  const bool mine = sender == own;
  std::vector<std::string> others;
  bool brought = false;
  {
    cscw::MutexLock hold(state_.mutex);
    if (state_.record.IsAdmin(own)) {
      auto before = [&](const std::string& nickname) {
        const auto at = admitted_.find(nickname);
        return at != admitted_.end() && !cscw::MessageStack::Newer(time, at->second);
      };
      // Older than the sender's admission: a record it brought along, for
      // every member. Older than another member's admission: sent before
      // the sender could list it, and maybe after its history was served.
      brought = sender != own && before(sender);
      for (const std::string& n : state_.record.GetNicknames())
        if (n != own && n != sender && (brought || before(n))) others.push_back(n);
    }
  }
  // What a member brought along is a copy, not its own message.
  const std::string from = brought ? std::string() : state_.stack.SourceOf(sender, time);
  if (!state_.stack.AddMessage(text, second, time, from) && !mine) return false;
  if (!others.empty()) owner_->SendToPeers(others, cscw::CSCWMessage::Ext(text, second).text(), time);
  return true;
}

void GroupManager::NoteFrameFrom(const std::string& sender, int32_t time, bool list) {
  if (!sender.empty() && sender != Own()) state_.stack.NoteFrameFrom(sender, time, list);
}

bool GroupManager::ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time) {
  std::vector<std::string> voters;
  {
    cscw::MutexLock hold(state_.mutex);
    if (!state_.record.IsMember(sender)) return false;
    voters = state_.record.GetNicknames();
  }
  std::string text = payload;
  if (sender == Own()) {
    state_.validations.Add(time, payload, voters);
    text = cscw::CSCWMessage::SplitFirst(payload, cscw::FieldSeparator).before;
  }
  cscw::MessageEvent event("OnValidationRequest", sender, text, time, "CSCW", 0, 0);
  owner_->RaiseEvent(event);
  return true;
}

void GroupManager::ReceiveValidationAnswer(const std::string& code, const std::string& sender,
                                           const std::string& payload) {
  RaiseOutcomes(state_.validations.Answer(cscw::CSCWMessage::ReadInteger(payload), sender, code == "ACK"));
}

void GroupManager::RaiseOutcomes(const std::vector<cscw::VoteOutcome>& outcomes) {
  // An approved text reaches every member as an external message with the
  // request's time.
  for (const auto& o : outcomes) {
    if (!o.approved) continue;
    std::vector<std::string> nicknames;
    {
      cscw::MutexLock hold(state_.mutex);
      nicknames = state_.record.GetNicknames();
    }
    owner_->SendToPeers(nicknames, cscw::CSCWMessage::Ext(o.text).text(), o.id);
  }
}

// ---- Sending

void GroupManager::SendExtMessage(const std::string& text) {
  const int32_t time = state_.NextSendTime();
  // The sender holds its message from the moment it goes out. Its own copy
  // comes back through the network: a move or a leave meanwhile would find
  // it in no group, and the group this peer ends in would never get it.
  const cscw::CSCWMessage message = cscw::CSCWMessage::Ext(text);
  if (IsMember()) {
    // Stored as each receiver reads it.
    const auto f = message.ext();
    state_.stack.AddMessage(f.text, f.second, time, Own());
  }
  state_.SendToGroup(message.text(), time);
}

void GroupManager::SendExtCommand(const std::string& text) { SendToGroup(cscw::CSCWMessage("EXC", text).text()); }

void GroupManager::SendValMessage(const std::string& text) { SendToGroup(cscw::CSCWMessage::Val(text).text()); }

void GroupManager::SendToGroup(const std::string& message) { state_.SendToGroup(message, -1); }

// ---- Context names

bool GroupManager::AddContextName(const std::string& name) {
  cscw::MutexLock hold(state_.mutex);
  if (name.empty() || context_.size() >= kMaxContextNames) return false;
  context_.push_back(name);
  return true;
}

bool GroupManager::RemoveContextName(const std::string& name) {
  cscw::MutexLock hold(state_.mutex);
  auto it = std::find(context_.begin(), context_.end(), name);
  if (it == context_.end()) return false;
  context_.erase(it);
  return true;
}

std::vector<std::string> GroupManager::ContextNames() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return context_; });
}

// ---- State

bool GroupManager::IsMember() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return IsMemberLocked(); });
}

bool GroupManager::IsMember(const std::string& nickname) const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.IsMember(nickname); });
}

bool GroupManager::IsAdmin(const std::string& nickname) const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.IsAdmin(nickname); });
}

std::string GroupManager::GetUserName() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.userName; });
}

std::string GroupManager::GetGroupName() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetName(); });
}

std::string GroupManager::GetAdmin() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetAdmin(); });
}

int32_t GroupManager::GetGroupId() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetId(); });
}

std::string GroupManager::GetMemberUserName(const std::string& nickname) const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetUserName(nickname); });
}

std::string GroupManager::GetMemberNickname(const std::string& userName) const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetNickname(userName); });
}

std::vector<std::string> GroupManager::GetUserList() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetUserNames(); });
}

std::vector<cscw::MemberRecord> GroupManager::GetMembers() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetMembers(); });
}

}  // namespace velto
