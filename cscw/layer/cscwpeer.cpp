#include "cscw/layer/cscwpeer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/groupmanager/lostpeer.h"
#include "cscw/layer/cscwevents.h"
#include "cscw/layer/nickname.h"

namespace cscw {

CSCWPeer::CSCWPeer(Handler* upper, P2PLinkFactory factory)
    : greetings_([this](const std::string& nickname) { Greet(nickname); },
                 [this](const std::string& text) { RaiseFatalError(this, text, "CSCW", GetSynchroTime()); }) {
  RegisterCSCWEvents<CSCWPeer>(*this, {.msgRcv = &CSCWPeer::OnMsgRcv,
                                       .transferRequest = &CSCWPeer::OnStreamTransferRequest,
                                       .transferEnded = &CSCWPeer::OnStreamTransferEnded,
                                       .transferReceived = &CSCWPeer::OnStreamTransferReceived,
                                       .passStream = &CSCWPeer::PassStream,
                                       .addPeer = &CSCWPeer::OnAddPeer,
                                       .removePeer = &CSCWPeer::OnRemovePeer,
                                       .passStatus = &CSCWPeer::PassStatus,
                                       .passInfo = &CSCWPeer::PassInfo});

  RegisterCommand("Login", &CSCWPeer::Login);
  RegisterCommand("Logout", &CSCWPeer::Logout);
  RegisterCommand("LeaveGroup", &CSCWPeer::LeaveGroup);
  RegisterCommand("JoinGroup", &CSCWPeer::JoinGroup);
  RegisterCommand("CreateGroup", &CSCWPeer::CreateGroup);
  RegisterCommand("SendValidationAnswer", &CSCWPeer::SendValidationAnswer);
  RegisterCommand("SendExtMessage", &CSCWPeer::SendExtMessage);
  RegisterCommand("SendExtCommand", &CSCWPeer::SendExtCommand);
  RegisterCommand("AddToContext", &CSCWPeer::AddToContext);
  RegisterCommand("RemoveFromContext", &CSCWPeer::RemoveFromContext);
  RegisterCommand("SendValMessage", &CSCWPeer::SendValMessage);
  RegisterCommand("SendFile", &CSCWPeer::SendFile);

  SetUpper(upper);
  loggedIn_.store(false);
  manager_ = std::make_unique<GroupManager>(this);
  if (!factory) throw std::invalid_argument("CSCWPeer: no P2P layer factory");
  link_ = factory(this);
  if (!link_) throw std::runtime_error("CSCWPeer: no P2P layer");
  SetNext(link_->CommandSide());
  link_->SetDecisionHandler(this);
  StartWorkers();
}

CSCWPeer::~CSCWPeer() {
  StopWorkers();
  // The greeting worker sends through the P2P layer: it ends before it.
  greetings_.Stop();
  // The group manager's timer reaches the P2P layer: it ends first.
  manager_->Stop();
  link_->Disconnect();
  link_.reset();
  manager_.reset();
}

// ---- Nickname

std::string CSCWPeer::ChooseNickname(const std::string& /*previous*/) { return RandomNickname(random_); }

bool CSCWPeer::IsGroupPeer(const std::string& nickname) {
  if (nickname.empty()) return false;
  if (manager_->GetAdmin() == nickname) return true;
  for (const MemberRecord& m : manager_->GetMembers())
    if (m.nickname == nickname) return true;
  return false;
}

// ---- Helpers

void CSCWPeer::SendInfoMessage(const std::string& text) {
  InfoEvent info("OnInfoMessage", "INFO", text, GetSynchroTime(), "CSCW", 0);
  NotifyEvent(&info);
}

void CSCWPeer::SendRefusal(const std::string& text) {
  InfoEvent info("OnInfoMessage", "INFO", text, GetSynchroTime(), "CSCW", kInfoCommandRefused);
  NotifyEvent(&info);
}

bool CSCWPeer::CheckLogin() {
  if (loggedIn_.load()) return true;
  SendRefusal("You need to login before doing that!");
  return false;
}

std::string CSCWPeer::GetNickname() {
  if (!CheckLogin()) return {};
  return link_->GetNickname();
}

std::string CSCWPeer::OwnNickname() { return link_->GetNickname(); }

int32_t CSCWPeer::GetSynchroTime() { return link_->GetSynchroTime(); }

bool CSCWPeer::IsGroupPresent(const std::string& name) const { return !groups_.Empty() && groups_.HasGroup(name); }

std::vector<std::string> CSCWPeer::GetGroupList() const { return groups_.GetGroupNames(); }

std::vector<std::string> CSCWPeer::GetUserList() const { return manager_->GetUserList(); }

bool CSCWPeer::SendToPeer(const std::string& nickname, const std::string& message) {
  return link_->SendToPeer(nickname, message);
}

bool CSCWPeer::SendToAll(const std::string& message) { return link_->SendToAll(message); }

void CSCWPeer::SendToPeers(const std::vector<std::string>& nicknames, const std::string& message, int32_t time) {
  link_->SendToPeers(nicknames, message, time);
}

std::string CSCWPeer::NicknameOfKey(const std::string& key) { return link_->GetPeerNickname(key); }

void CSCWPeer::AnswerTransfer(int32_t uid, bool accept, const std::string& path) {
  Command command;
  command.name = "SendStreamTransferAnswer";
  command.numbers[0] = uid;
  command.numbers[1] = accept ? 1 : 0;
  command.params[0] = path;
  command.origin = "CSCW";
  if (CmdHandler* below = link_->CommandSide()) below->PostCommand(command);
}

void CSCWPeer::OfferFile(const std::string& path, const std::string& nickname, int32_t id) {
  link_->SendFile(path, nickname, id);
}

void CSCWPeer::OfferStream(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& nickname) {
  link_->SendStream(name, std::move(stream), nickname);
}

void CSCWPeer::SetContextFolder(const std::string& folder) { manager_->SetContextFolder(folder); }

std::string CSCWPeer::GetContextFolder() const { return manager_->GetContextFolder(); }

void CSCWPeer::RaiseStatus(const std::string& name, const std::string& source, int32_t clock, const std::string& text) {
  StatusEvent event(name, source, clock, "CSCW", text, "", 0);
  NotifyEvent(&event);
}

void CSCWPeer::RaiseMessage(const std::string& name, const std::string& source, const std::string& message,
                            int32_t clock, int32_t number) {
  MessageEvent event(name, source, message, clock, "CSCW", number, 0);
  NotifyEvent(&event);
}

// ---- Commands

void CSCWPeer::Login(Command& command) {
  command.consumed = true;
  if (loggedIn_.load()) {
    SendRefusal("You are already logged in...");
    return;
  }
  loggedIn_.store(true);
  forming_.Forget();
  greetings_.Start();
  // The flag stays set whatever the connection gives; the P2P layer reports
  // its own failures.
  link_->Connect(true);
  manager_->Login(command.params[0], command.params[1]);
}

void CSCWPeer::Logout(Command& command) {
  // Greetings end first: a group notice sent after the withdrawal below
  // would announce the group again. What is still queued belonged to this
  // session.
  greetings_.Stop();
  manager_->Logout();
  forming_.Forget();
  groups_.Clear();
  loggedIn_.store(false);
  command.consumed = true;
  link_->Disconnect();
  // An announcement read while the P2P layer was still running must not
  // survive into the next login.
  groups_.Clear();
}

void CSCWPeer::CreateGroup(Command& command) {
  command.consumed = true;
  if (!CheckLogin()) return;
  const std::string& name = command.argument;
  if (!GroupList::IsValidGroupName(name)) {
    SendRefusal("Error - Group name '" + name + "' is not valid.");
    return;
  }
  if (groups_.HasGroup(name)) {
    SendRefusal("Error - Group '" + name + "' aleady present.");
    return;
  }
  // A positive id that tells this creation from any other of the name:
  // groups of one name formed apart meet under one rule (GroupForming).
  const auto id = static_cast<int32_t>(random_.Next32() % INT32_MAX) + 1;
  forming_.Forget();
  manager_->CreateGroup(name, id);
}

void CSCWPeer::JoinGroup(Command& command) {
  command.consumed = true;
  if (!CheckLogin()) return;
  const std::string& name = command.argument;
  const std::optional<GroupEntry> entry = groups_.Find(name);
  if (!entry) {
    SendRefusal("The group '" + name + "' is not available.");
    return;
  }
  manager_->JoinGroup(name, entry->admin, entry->id);
}

void CSCWPeer::LeaveGroup(Command& command) {
  command.consumed = true;
  if (!CheckLogin()) return;
  manager_->LeaveGroup();
}

void CSCWPeer::SendValidationAnswer(Command& command) {
  command.consumed = true;
  const bool approve = CSCWMessage::ReadInteger(command.argument) == 1;
  SendToPeer(command.target, CSCWMessage::Vote(approve, command.id).text());
}

void CSCWPeer::SendExtMessage(Command& command) {
  command.consumed = true;
  manager_->SendExtMessage(command.argument);
}

void CSCWPeer::SendExtCommand(Command& command) {
  command.consumed = true;
  manager_->SendExtCommand(command.argument);
}

void CSCWPeer::SendValMessage(Command& command) {
  command.consumed = true;
  manager_->SendValMessage(command.argument);
}

void CSCWPeer::AddToContext(Command& command) {
  command.consumed = true;
  if (!CheckLogin()) return;
  manager_->AddToContext(command.argument);
}

void CSCWPeer::RemoveFromContext(Command& command) {
  command.consumed = true;
  manager_->RemoveFromContext(command.params[0], command.params[1]);
}

void CSCWPeer::SendFile(Command& command) {
  command.consumed = true;
  const std::string nickname = manager_->GetMemberNickname(command.params[1]);
  link_->SendFile(command.params[0], nickname, 0);
}

// ---- Events

void CSCWPeer::OnMsgRcv(MessageEvent* event) {
  event->consumed = true;
  try {
    ReadMessage(CSCWMessage::Parse(event->message), event->source, event->clock);
    // The frame may have listed peers whose traffic came before it.
    manager_->ReadListedTraffic(event->clock);
  } catch (const std::exception& e) {
    // A message handler that fails ends its own work only.
    InfoEvent error("OnFatalError", "ERROR", e.what(), GetSynchroTime(), "CSCW", 0);
    NotifyEvent(&error);
  }
}

void CSCWPeer::OnStreamTransferRequest(StreamTransferEvent* event) {
  if (manager_->StreamRequested(*event)) event->consumed = true;
}

void CSCWPeer::OnStreamTransferReceived(StreamTransferEvent* event) {
  if (manager_->StreamReceived(*event)) event->consumed = true;
}

void CSCWPeer::OnStreamTransferEnded(StreamTransferEvent* event) {
  // The group manager sends one context file to the members in turn; the
  // event goes on up.
  manager_->StreamEnded(*event);
}

void CSCWPeer::OnAddPeer(StatusEvent* event) {
  const std::string nickname = event->source;
  SendInfoMessage("AddPeer: " + nickname);
  // Sent by the greeting worker: this is the pulse thread.
  greetings_.Add(nickname);
}

void CSCWPeer::Greet(const std::string& nickname) {
  // Each side of a new acquaintance asks the other for its group.
  SendToPeer(nickname, CSCWMessage::Ref().text());
  // A member this administrator lost on its side only takes the group
  // notice as a cue to ask for the member list, and learns it was dropped.
  manager_->NotifyGroupTo(nickname);
  // A member of the group that this member lost on its side only (its link
  // came and went) may never have left it: the administrator's list says.
  const std::string admin = manager_->GetAdmin();
  if (manager_->GetState() == GroupManager::kMember && forming_.LostMember(nickname) && !admin.empty() &&
      admin != nickname && admin != OwnNickname())
    SendToPeer(admin, CSCWMessage::Aul().text());
}

void CSCWPeer::OnRemovePeer(StatusEvent* event) {
  const std::string nickname = event->source;
  greetings_.Remove(nickname);
  const bool wasAdmin = manager_->GetState() == GroupManager::kMember && manager_->GetAdmin() == nickname;
  const std::string user = manager_->PeerRemoved(nickname);
  // A member or administrator lost on this side: when a group of the same
  // id meets this one again, who lost whom decides which side yields.
  if (!user.empty()) forming_.NoteLost(nickname, wasAdmin);
  ReportLostPeer(*this, nickname, user);
}

// ---- The reader

void CSCWPeer::ReadMessage(const CSCWMessage& message, const std::string& sender, int32_t clock) {
  GroupManager& gm = *manager_;
  gm.NoteFrameFrom(sender, clock, message.code() == CSCWCode::USR || message.code() == CSCWCode::ADD);
  switch (message.code()) {
    case CSCWCode::EXC:
    case CSCWCode::EXT:
    case CSCWCode::VAL:
    case CSCWCode::AFC:
    case CSCWCode::ACL:
    case CSCWCode::CID:
    case CSCWCode::AUL:
      // Group traffic from a peer that is no member here: a member this
      // administrator lost may not know it.
      if (!IsGroupPeer(sender)) AnswerStranger(sender, message.code() == CSCWCode::AUL);
      break;
    default: break;
  }
  switch (message.code()) {
    // The group manager raises the events of group traffic: it takes it
    // only from members.
    case CSCWCode::EXC: {
      const auto f = message.exc();
      gm.ReceiveExtCommand(sender, f.command, f.time, clock);
      break;
    }
    case CSCWCode::EXT: {
      const auto f = message.ext();
      gm.ReceiveExtMessage(sender, f.text, f.second, clock);
      break;
    }
    case CSCWCode::VAL: gm.ReceiveValidationRequest(sender, message.payload(), clock); break;
    case CSCWCode::ACK:
    case CSCWCode::NAC: gm.ReceiveValidationAnswer(message.codeText(), sender, message.payload()); break;
    case CSCWCode::WKG: ReceiveWellKnownGroup(message, sender, clock); break;
    case CSCWCode::RWG: ReceiveRemoveGroup(message.payload(), sender); break;
    case CSCWCode::REF: ReceiveGroupRequest(sender); break;
    case CSCWCode::ADC: ReceiveChangeAdmin(message, sender); break;
    case CSCWCode::USR: ReceiveUserList(sender, message.payload()); break;
    case CSCWCode::ADD: {
      const auto f = message.add();
      gm.ReceiveAddUser(sender, f.nickname, f.userName);
      break;
    }
    case CSCWCode::JOI:
      gm.ReceiveJoinRequest(sender, message.payload());
      if (IsGroupPeer(sender)) forming_.NoteBack(sender);
      break;
    case CSCWCode::NJO: ReceiveJoinRefused(sender, message.payload(), clock); break;
    case CSCWCode::LEA: gm.ReceiveLeave(sender); break;
    case CSCWCode::ACL: gm.ReceiveStackRequest(sender, message.id()); break;
    case CSCWCode::SYN: break;
    case CSCWCode::AFC: gm.ReceiveContextRequest(sender, message.id()); break;
    case CSCWCode::SCL: gm.ReceiveContextList(sender, message.payload()); break;
    case CSCWCode::CID: gm.ReceiveContextFileRequest(sender, message.id()); break;
    case CSCWCode::AUL: gm.ReceiveUserListRequest(sender); break;
    case CSCWCode::ACS: {
      const auto f = message.acs();
      gm.ReceiveAddContext(sender, f.idText, f.owner, f.fileName);
      break;
    }
    case CSCWCode::RFC: {
      const auto f = message.rfc();
      gm.ReceiveRemoveContext(sender, f.fileName, f.owner);
      break;
    }
    case CSCWCode::Unknown: break;
  }
}

// ---- Directory messages

void CSCWPeer::ReceiveWellKnownGroup(const CSCWMessage& message, const std::string& sender, int32_t clock) {
  const auto f = message.wkg();
  // A name that cannot travel in the group messages is not taken.
  if (!GroupList::IsValidGroupName(f.group) || sender.empty()) return;
  const std::string own = OwnNickname();
  const GroupForming::Standing standing = OwnStanding();
  // The directory keeps the best claim of the name; the sender is its
  // administrator.
  const GroupForming::Outcome outcome = forming_.Announced(groups_, f.group, {f.id, sender}, standing, own);
  if (outcome.added) RaiseStatus("OnGroupCreated", sender, clock, f.group);
  switch (outcome.answer) {
    case GroupForming::Answer::Move: MoveTo(outcome.best); return;
    case GroupForming::Answer::AnnounceToSender: manager_->NotifyGroupTo(sender); return;
    case GroupForming::Answer::AnnounceToAll: SendToAll(CSCWMessage::Wkg(f.group, standing.id).text()); return;
    case GroupForming::Answer::Nothing: break;
  }
  // Its administrator announces the group at each turn of the catch-up,
  // when it met this member again (it may have dropped it) or took over:
  // the member asks for the list. An administrator that lists it no more
  // answers nothing, so a request still unanswered at a later turn means
  // it was dropped without hearing: it joins again, keeping the history.
  if (manager_->GetState() == GroupManager::kMember && standing.group == f.group && sender == standing.admin &&
      sender != own && manager_->AskAdminsList())
    MoveTo({standing.admin, standing.group, standing.id});
}

GroupForming::Standing CSCWPeer::OwnStanding() const {
  GroupForming::Standing standing;
  if (manager_->GetState() == GroupManager::kNoGroup) return standing;
  standing.group = manager_->GetGroupName();
  standing.admin = manager_->GetAdmin();
  standing.id = manager_->GetGroupId();
  standing.in = !standing.group.empty();
  standing.joining = manager_->GetState() != GroupManager::kMember;
  for (const MemberRecord& m : manager_->GetMembers()) standing.members.push_back(m.nickname);
  return standing;
}

void CSCWPeer::MoveTo(const GroupEntry& best) {
  // The peers lost in the group left behind no longer count.
  const std::string from = manager_->GetAdmin();
  forming_.Forget();
  if (from != best.admin) forming_.Left(from);
  manager_->MoveTo(best.name, best.admin, best.id);
}

void CSCWPeer::AnswerStranger(const std::string& sender, bool asksList) {
  if (sender.empty() || sender == OwnNickname() || !forming_.LostMember(sender)) return;
  // Its request for the list shows that it counts this peer as its
  // administrator: the list without it makes it join again. Anything else
  // gets the group notice, which makes a member of this group ask.
  if (asksList)
    manager_->SendUserListTo(sender);
  else
    manager_->NotifyGroupTo(sender);
}

void CSCWPeer::ReceiveUserList(const std::string& sender, const std::string& listText) {
  bool withoutMe = false;
  const bool member = manager_->GetState() == GroupManager::kMember;
  const std::vector<MemberRecord> before = manager_->GetMembers();
  manager_->ReceiveUserList(sender, listText, &withoutMe);
  if (member && !withoutMe) {
    // Members this member had lost on its side only are back on its list:
    // what each sent meanwhile did not reach the other. Its own messages go
    // to each again, and its group request makes each send its own.
    for (const MemberRecord& m : manager_->GetMembers()) {
      const bool back = std::none_of(before.begin(), before.end(),
                                     [&](const MemberRecord& b) { return b.nickname == m.nickname; });
      if (!back || !forming_.LostMember(m.nickname)) continue;
      manager_->HandOwnMessagesTo(m.nickname);
      SendToPeer(m.nickname, CSCWMessage::Ref().text());
    }
  }
  if (!withoutMe) return;
  // Dropped by the administrator: joined again, keeping the history.
  MoveTo({manager_->GetAdmin(), manager_->GetGroupName(), manager_->GetGroupId()});
}

void CSCWPeer::ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t clock) {
  const bool wrongPeer = CSCWMessage::ReadInteger(reason) == 4;
  if (wrongPeer && manager_->GetState() == GroupManager::kMember && !sender.empty() && manager_->GetAdmin() == sender &&
      sender != OwnNickname()) {
    // Its administrator answers a member's request as the wrong peer: it
    // left the group, or administers it no more, without this member
    // hearing. The member takes it as lost: its election picks another
    // (the group's own when only the hand-over was missed, whose list then
    // sets the member's right), and its forming steps bring it together
    // with the group that administrator is in now.
    const std::string user = manager_->RemoveMember(sender);
    if (!user.empty()) {
      forming_.NoteLost(sender, true);
      RaiseStatus("OnUserRemoved", sender, clock, user);
    }
    return;
  }
  const bool asked = manager_->GetState() == GroupManager::kJoinSent && manager_->GetAdmin() == sender;
  const std::string group = manager_->GetGroupName();
  manager_->ReceiveJoinRefused(sender, reason, clock);
  if (!asked || !wrongPeer) return;
  // The peer the directory names administers the group no more (it moved
  // on): its entry goes, and every peer is asked for its group again, so
  // the next join finds the group's administrator.
  if (groups_.RemoveGroupBy(group, sender) == GroupList::Removal::Removed)
    RaiseStatus("OnGroupRemoved", sender, GetSynchroTime(), group);
  SendToAll(CSCWMessage::Ref().text());
}

void CSCWPeer::ReceiveRemoveGroup(const std::string& name, const std::string& sender) {
  // Only the administrator that the directory records may withdraw a group.
  const GroupList::Removal removal = groups_.RemoveGroupBy(name, sender);
  if (removal == GroupList::Removal::NotAdmin) return;
  RaiseStatus("OnGroupRemoved", sender, GetSynchroTime(), name);
  // The own group is gone. While this peer was cut off, the others may
  // have gone on with a group of that name, whose announcements the own
  // entry turned away: ask every peer for its group again.
  if (removal == GroupList::Removal::Removed && !sender.empty() && sender == OwnNickname() &&
      manager_->GetGroupName() != name)
    SendToAll(CSCWMessage::Ref().text());
}

void CSCWPeer::ReceiveGroupRequest(const std::string& sender) {
  manager_->NotifyGroupTo(sender);
  // A member of the group asks when it met this peer again: it may have
  // lost this peer on its side, and with it what this peer sent meanwhile.
  if (manager_->GetState() == GroupManager::kMember && sender != OwnNickname() && IsGroupPeer(sender))
    manager_->HandOwnMessagesTo(sender);
}

void CSCWPeer::ReceiveChangeAdmin(const CSCWMessage& message, const std::string& sender) {
  const auto f = message.adc();
  // Only the new administrator announces itself, and a member of the group
  // takes only the peer that its own election picks.
  if (f.nickname.empty() || f.nickname != sender) return;
  const std::string own = OwnNickname();
  if (manager_->GetState() == GroupManager::kMember && manager_->GetGroupName() == f.group &&
      manager_->GetAdmin() == own && sender != own && IsGroupPeer(sender)) {
    // A member took over on its side only: this administrator is alive.
    // Its announcement brings the member back and sets every directory
    // right again.
    SendToAll(CSCWMessage::Wkg(f.group, manager_->GetGroupId()).text());
    return;
  }
  if (!manager_->AcceptsAdminChange(f.group, f.nickname)) return;
  groups_.SetAdmin(f.group, f.nickname);
}

}  // namespace cscw
