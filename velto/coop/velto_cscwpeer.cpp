#include "velto/coop/velto_cscwpeer.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/contexttable.h"
#include "cscw/groupmanager/grouprecord.h"
#include "cscw/groupmanager/lostpeer.h"
#include "cscw/layer/cscwevents.h"
#include "cscw/layer/nickname.h"
#include "velto/coop/velto_groupmanager.h"
#include "velto/coop/velto_peermanager.h"

namespace velto {

cscw::P2PLinkFactory PluginP2PLinkFactory() {
  return [](cscw::Handler* upper) -> std::unique_ptr<cscw::P2PLink> { return std::make_unique<PeerManager>(upper); };
}

CSCWPeer::CSCWPeer(Handler* upper, cscw::P2PLinkFactory factory)
    : greetings_([this](const std::string& nickname) { Greet(nickname); },
                 [this](const std::string& text) { RaiseFatalError(this, text, "CSCW", GetSynchroTime()); }) {
  RegisterCSCWEvents<CSCWPeer>(*this, {.msgRcv = &CSCWPeer::OnMsgRcv,
                                       .transferRequest = &CSCWPeer::PassStream,
                                       .transferEnded = &CSCWPeer::OnTransferEnded,
                                       .transferReceived = &CSCWPeer::PassStream,
                                       .passStream = &CSCWPeer::PassStream,
                                       .addPeer = &CSCWPeer::OnAddPeer,
                                       .removePeer = &CSCWPeer::OnRemovePeer,
                                       .passStatus = &CSCWPeer::PassStatus,
                                       .passInfo = &CSCWPeer::PassInfo});
  SetUpper(upper);
  manager_ = std::make_unique<GroupManager>(this);
  if (!factory) throw std::invalid_argument("CSCWPeer: no P2P layer factory");
  link_ = factory(this);
  if (!link_) throw std::runtime_error("CSCWPeer: no P2P layer");
  SetNext(link_->CommandSide());
  link_->SetDecisionHandler(this);
  // A side that took a worker (a stack without an application layer above)
  // runs it from here on.
  StartEventWorker();
  StartCommandWorker();
}

CSCWPeer::~CSCWPeer() {
  StopCommandWorker();
  StopEventWorker();
  // The greeting worker sends through the P2P link: it ends before it.
  greetings_.Stop();
  contextSignal_.Abort();
  link_->Disconnect();
  link_.reset();
  manager_.reset();
}

std::string CSCWPeer::ChooseNickname(const std::string& /*previous*/) { return RandomNickname(random_); }

bool CSCWPeer::IsGroupPeer(const std::string& nickname) {
  return !nickname.empty() && (manager_->GetAdmin() == nickname || manager_->IsMember(nickname));
}

// ---- Helpers

void CSCWPeer::SendInfoMessage(const std::string& text) {
  cscw::InfoEvent info("OnInfoMessage", "INFO", text, GetSynchroTime(), "CSCW", 0);
  NotifyEvent(&info);
}

bool CSCWPeer::SendToPeer(const std::string& nickname, const std::string& message) {
  return link_->SendToPeer(nickname, message);
}

void CSCWPeer::SendToAll(const std::string& message) { link_->SendToAll(message); }

void CSCWPeer::SendToPeers(const std::vector<std::string>& nicknames, const std::string& message, int32_t time) {
  link_->SendToPeers(nicknames, message, time);
}

std::string CSCWPeer::OwnNickname() { return link_->GetNickname(); }

int32_t CSCWPeer::GetSynchroTime() { return link_->GetSynchroTime(); }

void CSCWPeer::SetJoinPending(bool on) {
  joinPending_.store(on);
  manager_->SetBuffering(on);
}

bool CSCWPeer::IsContextSynchronising() const {
  cscw::PlainLock hold(syncMutex_);
  return contextSync_;
}

std::string CSCWPeer::ContextSyncSender() const {
  cscw::PlainLock hold(syncMutex_);
  return contextSyncSender_;
}

void CSCWPeer::RaiseStatus(const std::string& name, const std::string& source, int32_t clock, const std::string& text,
                           const std::string& layer) {
  cscw::StatusEvent event(name, source, clock, layer, text, "", 0);
  NotifyEvent(&event);
}

void CSCWPeer::RaiseMessage(const std::string& name, const std::string& source, const std::string& message,
                            int32_t clock, int32_t number) {
  cscw::MessageEvent event(name, source, message, clock, "CSCW", number, 0);
  NotifyEvent(&event);
}

void CSCWPeer::ResetContextState() {
  cscw::PlainLock hold(syncMutex_);
  contextSync_ = false;
  contextSyncSender_.clear();
  contextSyncText_.clear();
}

// ---- Operations

void CSCWPeer::Login(const std::string& tool, const std::string& user) {
  (void)tool;
  if (loggedIn_.load()) {
    SendInfoMessage("You are already logged in...");
    return;
  }
  loggedIn_.store(true);
  greetings_.Start();
  link_->Connect(true);
  manager_->Login(user);
}

void CSCWPeer::Logout() {
  CloseContention();
  // Greetings end first: a group notice sent after the withdrawal below
  // would announce the group again. What is still queued belonged to this
  // session.
  greetings_.Stop();
  manager_->Logout();
  groups_.Clear();
  loggedIn_.store(false);
  SetJoinPending(false);
  link_->Disconnect();
  groups_.Clear();
}

bool CSCWPeer::JoinGroup(const std::string& group) {
  const std::optional<cscw::GroupEntry> entry = groups_.Find(group);
  if (!entry) {
    SendInfoMessage("No groups available.");
    return false;
  }
  OpenContention(group, entry->admin, entry->id, false);
  // Pending before the request goes out: the answer may come at once.
  const bool wasPending = joinPending_.load();
  SetJoinPending(true);
  if (!manager_->JoinGroup(group, entry->admin, entry->id)) {
    SetJoinPending(wasPending);
    return false;
  }
  return true;
}

void CSCWPeer::CreateGroup(const std::string& group) {
  // Every peer drops the announcement of a name that cannot travel in the
  // group messages.
  if (group.empty() || !cscw::GroupList::IsValidGroupName(group)) {
    SendInfoMessage("Error - Group name '" + group + "' is not valid.");
    return;
  }
  if (groups_.HasGroup(group)) {
    SendInfoMessage("Errore - Gruppo '" + group + "' gia' presente nella lista.");
    return;
  }
  // A positive id that tells this creation from any other of the name.
  const auto id = static_cast<int32_t>(random_.Next32() % INT32_MAX) + 1;
  OpenContention(group, OwnNickname(), id, true);
  manager_->CreateGroup(group, id);
}

void CSCWPeer::LeaveGroup() {
  CloseContention();
  loggedIn_.store(false);
  SetJoinPending(false);
  joinRequestBusy_.store(false);
  contextAdded_.store(false);
  contextCount_.store(-1);
  ResetContextState();
  manager_->LeaveGroup();
}

void CSCWPeer::SendValidationAnswer(int32_t id, const std::string& nickname, int32_t answer) {
  SendToPeer(nickname, cscw::CSCWMessage::Vote(answer == 1, id).text());
}

void CSCWPeer::SendExtMessage(cscw::Command& command) { manager_->SendExtMessage(command.argument); }

void CSCWPeer::SendExtCommand(cscw::Command& command) { manager_->SendExtCommand(command.argument); }

void CSCWPeer::SendValMessage(cscw::Command& command) { manager_->SendValMessage(command.argument); }

bool CSCWPeer::AddToContext(const std::string& file) {
  {
    std::ifstream probe(file, std::ios::in | std::ios::binary);
    if (!probe.is_open()) return false;
  }
  if (!manager_->AddContextName(file)) return false;
  manager_->SendToGroup(cscw::CSCWMessage("ACS", file).text());
  cscw::StatusEvent added("OnAddToContext", "", GetSynchroTime(), "CSCW", manager_->GetUserName(), "", 0);
  NotifyEvent(&added);
  return true;
}

void CSCWPeer::RemoveFromContext(const std::string& file) {
  manager_->RemoveContextName(file);
  manager_->SendToGroup(cscw::CSCWMessage("RCE", file).text());
}

void CSCWPeer::SendFile(cscw::Command& command) {
  const std::string nickname = manager_->GetMemberNickname(command.params[1]);
  link_->SendFile(command.params[0], nickname, 0);
}

// ---- Events

void CSCWPeer::OnMsgRcv(cscw::MessageEvent* event) {
  event->layer = "CSCW";
  const cscw::CSCWMessage message = cscw::CSCWMessage::Parse(event->message);
  event->name = message.codeText();
  bool consumed = true;
  try {
    consumed = ReadMessage(message, event->source, event->clock);
  } catch (const std::exception& e) {
    // A message handler that fails ends its own work only.
    cscw::InfoEvent error("OnFatalError", "ERROR", e.what(), GetSynchroTime(), "CSCW", 0);
    NotifyEvent(&error);
  }
  event->consumed = consumed;
}

void CSCWPeer::OnTransferEnded(cscw::StreamTransferEvent* event) {
  // The administrator's offer of a context file to a joiner has ended.
  contextSignal_.Done(event->streamName);
}

void CSCWPeer::OnAddPeer(cscw::StatusEvent* event) {
  const std::string nickname = event->source;
  SendInfoMessage("AddPeer: " + nickname);
  // Sent by the greeting worker: this is the pulse thread.
  greetings_.Add(nickname);
}

void CSCWPeer::Greet(const std::string& nickname) {
  SendToPeer(nickname, cscw::CSCWMessage::Ref().text());
  manager_->NotifyGroupTo(nickname);
}

void CSCWPeer::OnRemovePeer(cscw::StatusEvent* event) {
  const std::string nickname = event->source;
  greetings_.Remove(nickname);
  {
    // A joiner that is gone gets no more files.
    cscw::PlainLock hold(syncMutex_);
    if (!joiner_.empty() && joiner_ == nickname) contextSignal_.Abort();
  }
  cscw::ReportLostPeer(manager_->Owner(), nickname, manager_->RemoveMember(nickname));
}

// ---- The reader

bool CSCWPeer::ReadMessage(const cscw::CSCWMessage& message, const std::string& sender, int32_t clock) {
  GroupManager& gm = *manager_;
  const std::string& code = message.codeText();
  const std::string& payload = message.payload();
  if (code == "EXC") {
    if (!gm.IsMember(sender)) return true;
    const auto f = message.exc();
    RaiseMessage("OnExtCommand", sender, f.command, clock, f.time);
  } else if (code == "EXT") {
    const auto f = message.ext();
    if (gm.ReceiveExtMessage(sender, f.text, f.second, clock)) RaiseMessage("OnExtMessage", sender, f.text, clock, 0);
  } else if (code == "VAL") {
    gm.ReceiveValidationRequest(sender, payload, clock);
  } else if (code == "ACK" || code == "NAC") {
    gm.ReceiveValidationAnswer(code, sender, payload);
  } else if (code == "WKG") {
    return ReceiveWellKnownGroup(message, sender, clock);
  } else if (code == "RWG") {
    // Only the administrator that the directory records may withdraw it.
    if (groups_.RemoveGroupBy(payload, sender) == cscw::GroupList::Removal::Removed)
      RaiseStatus("OnGroupRemoved", sender, GetSynchroTime(), payload);
  } else if (code == "ADC") {
    const auto f = message.adc();
    // During a contention for the name the ADC may be that of a group that
    // loses; the WKG that follows it, with the group's id, tells.
    if (!f.nickname.empty() && f.nickname == sender && !IsContending(f.group) &&
        gm.AcceptsAdminChange(f.group, f.nickname))
      groups_.SetAdmin(f.group, f.nickname);
  } else if (code == "NJO") {
    ReceiveJoinRefused(sender, payload, clock);
  } else if (code == "USR") {
    gm.ReceiveUserList(sender, payload);
  } else if (code == "ADD") {
    const auto f = message.add();
    ReceiveAddUser(sender, f.nickname, f.userName);
  } else if (code == "LEA") {
    // The own leave took effect when it was sent; the own LEA coming back
    // must not remove this peer from a group it has joined since.
    if (sender == OwnNickname()) return true;
    const std::string user = gm.GetMemberUserName(sender);
    if (user.empty()) return true;
    gm.RemoveMember(sender);
    RaiseStatus("OnUserRemoved", sender, GetSynchroTime(), user);
  } else if (code == "JOI") {
    ReceiveJoinRequest(sender, payload);
  } else if (code == "REF") {
    gm.NotifyGroupTo(sender);
  } else if (code == "COM") {
    if (gm.ReceiveMessageStack(sender, payload)) SetJoinPending(false);
  } else if (code == "ACL") {
    gm.SendMessageStack(sender, cscw::CSCWMessage::ReadTruncated(payload));
  } else if (code == "SYN") {
  } else if (code == "CSS" || code == "CSE") {
    ReceiveContextSync(code, sender, payload);
  } else if (code == "ACS") {
    if (gm.IsMember(sender)) contextAdded_.store(true);
  } else if (code == "RCE") {
    if (!gm.IsMember(sender)) return true;
    gm.RemoveContextName(payload);
    RaiseStatus("OnRemoveFromContext", sender, GetSynchroTime(), payload);
  }
  return true;
}

bool CSCWPeer::ReceiveWellKnownGroup(const cscw::CSCWMessage& message, const std::string& sender, int32_t clock) {
  const auto f = message.wkg();
  if (!cscw::GroupList::IsValidGroupName(f.group)) return true;
  // The first announcement of a name enters the directory; the sender is
  // its administrator.
  const bool added = groups_.AddGroupIfAbsent(sender, f.group, f.id);
  Contend(f.group, sender, f.id);
  if (!added) return false;
  RaiseStatus("OnGroupCreated", sender, clock, f.group);
  return true;
}

// ---- Crossing creations

namespace {
// Announcements without an id of their own (0 or below) rank last.
int64_t Rank(int32_t id) { return id > 0 ? id : INT64_MAX; }
}  // namespace

void CSCWPeer::OpenContention(const std::string& group, const std::string& admin, int32_t id, bool fresh) {
  cscw::PlainLock hold(contentionMutex_);
  const auto now = std::chrono::steady_clock::now();
  // A join (also that of a move) keeps the contention it follows.
  if (!fresh && contention_.group == group && now < contention_.until) return;
  contention_ = Contention{group, admin, id, now + kContentionWindow};
  deferredJoins_.clear();
}

void CSCWPeer::CloseContention() {
  cscw::PlainLock hold(contentionMutex_);
  contention_ = Contention{};
  deferredJoins_.clear();
}

bool CSCWPeer::IsContending(const std::string& group) {
  cscw::PlainLock hold(contentionMutex_);
  return contention_.group == group && std::chrono::steady_clock::now() < contention_.until;
}

bool CSCWPeer::IsCreating() {
  const std::string own = OwnNickname();
  return !own.empty() && !manager_->GetGroupName().empty() && manager_->IsAdmin(own) && !manager_->IsMember();
}

void CSCWPeer::Contend(const std::string& group, const std::string& sender, int32_t id) {
  const std::string own = OwnNickname();
  bool open = false, better = false, ownBest = false, renamed = false;
  {
    cscw::PlainLock hold(contentionMutex_);
    open = contention_.group == group && std::chrono::steady_clock::now() < contention_.until;
    if (open && Rank(id) < Rank(contention_.id)) {
      contention_.admin = sender;
      contention_.id = id;
      // Requests kept for an own group that loses go unanswered: their
      // senders follow the better announcement too.
      deferredJoins_.clear();
      better = true;
    } else if (open && id > 0 && id == contention_.id && sender != contention_.admin) {
      // The best group has elected another administrator, who announces
      // it again with the group's id.
      contention_.admin = sender;
      renamed = true;
    } else if (open) {
      ownBest = sender == own && contention_.admin == own && id == contention_.id;
    }
  }
  if (renamed && groups_.GetAdmin(group) != sender) {
    groups_.RemoveGroup(group);
    groups_.AddGroupIfAbsent(sender, group, id);
  }
  if (better) {
    if (groups_.GetAdmin(group) != sender) {
      groups_.RemoveGroup(group);
      groups_.AddGroupIfAbsent(sender, group, id);
    }
    if (manager_->GetGroupName() == group && !manager_->IsAdmin(sender)) MoveTo(group);
    return;
  }
  if (sender != own || manager_->GetGroupName() != group || !IsCreating() || joinPending_.load()) return;
  // The own announcement is back and this peer has not entered its group:
  // it enters it when it is still the best one heard, else it joins the
  // group that the directory names (also once the contention is over).
  if (ownBest && groups_.GetAdmin(group) != own) {
    groups_.RemoveGroup(group);
    groups_.AddGroupIfAbsent(own, group, id);
  }
  if (groups_.GetAdmin(group) != own) {
    // This peer will not administer the group: the requests it kept are
    // refused, so their senders do not wait for an answer.
    std::vector<std::pair<std::string, std::string>> deferred;
    {
      cscw::PlainLock hold(contentionMutex_);
      deferred.swap(deferredJoins_);
    }
    for (const auto& request : deferred) SendToPeer(request.first, cscw::CSCWMessage::Njo(4).text());
  }
  JoinGroup(group);
}

void CSCWPeer::MoveTo(const std::string& group) {
  if (manager_->IsMember()) {
    SetJoinPending(false);
    ResetContextState();
    manager_->LeaveGroup();
  }
  JoinGroup(group);
}

void CSCWPeer::ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName) {
  if (!manager_->ReceiveAddUser(sender, nickname, userName)) return;
  RaiseStatus("OnUserAdded", nickname, GetSynchroTime(), userName, "CSCW-PM");
  if (nickname != OwnNickname() || !manager_->IsAdmin(nickname)) return;
  // This peer has entered its own group: the requests kept meanwhile are
  // answered now.
  std::vector<std::pair<std::string, std::string>> deferred;
  {
    cscw::PlainLock hold(contentionMutex_);
    deferred.swap(deferredJoins_);
  }
  for (const auto& [joiner, user] : deferred) ReceiveJoinRequest(joiner, user);
}

void CSCWPeer::ReceiveJoinRefused(const std::string& sender, const std::string& payload, int32_t clock) {
  // Only the administrator asked answers, and only a pending join.
  if (!joinPending_.load() || !manager_->IsAdmin(sender)) return;
  if (payload == "3") ResetContextState();
  SetJoinPending(false);
  RaiseStatus("OnJoinError", sender, clock, payload);
}

void CSCWPeer::ReceiveContextSync(const std::string& code, const std::string& sender, const std::string& payload) {
  if (!joinPending_.load() || !manager_->IsAdmin(sender)) return;
  cscw::PlainLock hold(syncMutex_);
  if (code == "CSS") {
    contextSync_ = true;
    contextSyncSender_ = sender;
    contextSyncText_ = payload;
  } else {
    contextSync_ = false;
    contextSyncSender_.clear();
    contextSyncText_.clear();
  }
}

void CSCWPeer::ReceiveJoinRequest(const std::string& joiner, const std::string& userName) {
  if (joiner != OwnNickname() && IsCreating()) {
    // Answered once this peer has entered its own group.
    cscw::PlainLock hold(contentionMutex_);
    if (deferredJoins_.size() < cscw::GroupRecord::kMaxMembers) {
      deferredJoins_.emplace_back(joiner, userName);
      return;
    }
  }
  const std::vector<std::string> names = manager_->ContextNames();
  contextCount_.store(static_cast<int32_t>(names.size()));
  const std::string own = OwnNickname();
  // Only the administrator runs the context exchange; any other peer answers
  // "NJO 4" at once.
  if (joiner != own && manager_->IsAdmin(own) && manager_->IsMember()) {
    joinRequestBusy_.store(true);
    contextSignal_.Begin();
    {
      cscw::PlainLock hold(syncMutex_);
      joiner_ = joiner;
    }
    SendToPeer(joiner, "CSS " + manager_->GetUserName());
    for (const std::string& name : names) {
      if (contextSignal_.IsAborted()) break;
      {
        cscw::PlainLock hold(syncMutex_);
        pendingNames_.push_back(name);
      }
      OfferContextFile(joiner, name);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool aborted = contextSignal_.IsAborted();
    joinRequestBusy_.store(false);
    contextCount_.store(-1);
    {
      cscw::PlainLock hold(syncMutex_);
      pendingNames_.clear();
      joiner_.clear();
    }
    contextSignal_.Begin();
    if (aborted) {
      SendToPeer(joiner, cscw::CSCWMessage::Njo(3).text());
      return;
    }
    SendToPeer(joiner, "CSE");
  } else if (joiner == own) {
    for (const std::string& name : names) {
      {
        cscw::PlainLock hold(syncMutex_);
        pendingNames_.push_back(name);
      }
      RaiseStatus("OnAddToContext", "", GetSynchroTime(), name);
    }
    cscw::PlainLock hold(syncMutex_);
    pendingNames_.clear();
  }
  contextCount_.store(-1);
  manager_->AnswerJoinRequest(joiner, userName);
}

void CSCWPeer::OfferContextFile(const std::string& joiner, const std::string& file) {
  // The joiner takes or refuses the offer; either way, or when it is gone
  // or does not answer in time, the next file follows.
  contextSignal_.Expect(cscw::ContextFileName(file));
  if (link_->SendFile(file, joiner, 0) != 0) return;
  contextSignal_.Wait(contextFileLimit_.load());
}

}  // namespace velto
