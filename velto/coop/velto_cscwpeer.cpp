#include "velto/coop/velto_cscwpeer.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/contexttable.h"
#include "cscw/groupmanager/formingrule.h"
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
                 [this](const std::string& text) { RaiseFatalError(this, text, "CSCW", GetSynchroTime()); }),
      joinTimer_([this](const std::string& text) { RaiseFatalError(this, text, "CSCW", GetSynchroTime()); }) {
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
  // The greeting worker and the join timer send through the P2P link: they
  // end before it.
  joinTimer_.Stop();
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
  joinTimer_.Start();
  link_->Connect(true);
  manager_->Login(user);
}

void CSCWPeer::Logout() {
  {
    std::lock_guard<std::recursive_mutex> hold(formation_);
    wanted_.clear();
    followed_.clear();
    keptJoins_.clear();
    moving_ = false;
    heldTraffic_.clear();
    strangerTraffic_.Clear();
  }
  joinTimer_.Stop();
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
  std::lock_guard<std::recursive_mutex> hold(formation_);
  DropStaleOwnEntry(group);
  const std::optional<cscw::GroupEntry> entry = groups_.Find(group);
  if (!entry) {
    SendInfoMessage("No groups available.");
    return false;
  }
  // Pending before the request goes out: the answer may come at once.
  const bool wasPending = joinPending_.load();
  SetJoinPending(true);
  bool reached = true;
  if (!manager_->JoinGroup(group, entry->admin, entry->id, &reached)) {
    SetJoinPending(wasPending);
    return false;
  }
  if (!reached && entry->admin != OwnNickname() && joinPending_.load() && !manager_->IsMember()) {
    // The administrator named is no peer of this one (lost, and its loss
    // came before the announcement went): no answer can come.
    SetJoinPending(false);
    RaiseStatus("OnJoinError", entry->admin, GetSynchroTime(), "4");
    ForgetAdmin(group, entry->admin);
    JoinFailed(group);
    return true;
  }
  if (wanted_ == group) {
    // An answer that never comes ends the join too.
    joinTimer_.Arm(joinAnswerLimit_.load(), [this, group] {
      std::lock_guard<std::recursive_mutex> again(formation_);
      if (!joinPending_.load() || manager_->GetGroupName() != group || wanted_ != group) return;
      SetJoinPending(false);
      RaiseStatus("OnJoinError", manager_->GetAdmin(), GetSynchroTime(), "no answer");
      JoinFailed(group);
    });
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
  std::lock_guard<std::recursive_mutex> hold(formation_);
  if (groups_.HasGroup(group)) {
    SendInfoMessage("Errore - Gruppo '" + group + "' gia' presente nella lista.");
    return;
  }
  // A positive id that tells this creation from any other of the name.
  const auto id = static_cast<int32_t>(random_.Next32() % INT32_MAX) + 1;
  keptJoins_.clear();
  manager_->CreateGroup(group, id);
}

void CSCWPeer::JoinOrCreateGroup(const std::string& group) {
  std::lock_guard<std::recursive_mutex> hold(formation_);
  wanted_ = group;
  followed_.clear();
  attempts_ = 0;
  // A join under way keeps the wait for its answer: the request asked again
  // finds it running and leaves it be.
  if (!joinPending_.load()) joinTimer_.Cancel();
  TryFormation();
}

std::string CSCWPeer::WantedGroup() const {
  std::lock_guard<std::recursive_mutex> hold(formation_);
  return wanted_;
}

void CSCWPeer::TryFormation() {
  const std::string group = wanted_;
  if (group.empty()) return;
  if (manager_->GetGroupName() == group) {
    if (manager_->IsMember() || joinPending_.load()) return;  // in it, or joining
    if (IsCreating()) {
      // The own announcement should have come back: send it again.
      manager_->NotifyNewGroup();
      return;
    }
  }
  // Decided now, from the announcements heard so far.
  DropStaleOwnEntry(group);
  if (groups_.HasGroup(group))
    JoinGroup(group);
  else
    CreateGroup(group);
}

void CSCWPeer::JoinFailed(const std::string& group) {
  if (wanted_.empty() || wanted_ != group) return;
  const int attempt = ++attempts_;
  if (attempt >= kMaxJoinAttempts) {
    // The object asks again when the group is announced anew.
    EndMove(false);
    wanted_.clear();
    followed_ = group;
    SendInfoMessage("Join of the group '" + group + "' failed " + std::to_string(attempt) + " times: send join again.");
    return;
  }
  auto pause = kFirstJoinRetry * (1 << std::min(attempt - 1, 10));
  if (pause > kLongestJoinRetry) pause = kLongestJoinRetry;
  pause += std::chrono::milliseconds(random_.Next32() % (pause.count() / 2 + 1));
  SendInfoMessage("Join of the group '" + group + "' failed: trying again in " + std::to_string(pause.count()) +
                  " ms (" + std::to_string(attempt) + " of " + std::to_string(kMaxJoinAttempts - 1) + ").");
  joinTimer_.Arm(pause, [this] {
    std::lock_guard<std::recursive_mutex> again(formation_);
    TryFormation();
  });
}

void CSCWPeer::JoinSucceeded() {
  EndMove(true);
  attempts_ = 0;
  rejoinTries_ = 0;
  joinTimer_.Cancel();
  // A peer left out of the list during the join was heard again: the list
  // is asked for once more.
  if (std::exchange(relist_, false) && !manager_->IsAdmin(OwnNickname())) Rejoin();
}

void CSCWPeer::LeaveGroup() {
  // One step under the formation lock: a rejoin that a message starts
  // meanwhile (it found this peer still listed) would otherwise stay
  // pending for a record that the leave then clears.
  std::lock_guard<std::recursive_mutex> hold(formation_);
  ForgetLosses();
  wanted_.clear();
  followed_.clear();
  RefuseKeptJoins();
  joinTimer_.Cancel();
  EndMove(false);
  strangerTraffic_.Clear();
  loggedIn_.store(false);
  SetJoinPending(false);
  joinRequestBusy_.store(false);
  contextAdded_.store(false);
  contextCount_.store(-1);
  ResetContextState();
  const std::string group = manager_->GetGroupName();
  manager_->LeaveGroup();
  // This peer administers the group no more: a later request of the name
  // must not find it named in the own directory.
  groups_.RemoveGroupBy(group, OwnNickname());
}

void CSCWPeer::SendValidationAnswer(int32_t id, const std::string& nickname, int32_t answer) {
  SendToPeer(nickname, cscw::CSCWMessage::Vote(answer == 1, id).text());
}

void CSCWPeer::SendExtMessage(cscw::Command& command) { SendGroupTraffic("EXT", command.argument); }

void CSCWPeer::SendExtCommand(cscw::Command& command) { SendGroupTraffic("EXC", command.argument); }

void CSCWPeer::SendValMessage(cscw::Command& command) { SendGroupTraffic("VAL", command.argument); }

void CSCWPeer::SendGroupTraffic(const std::string& code, const std::string& text) {
  {
    std::lock_guard<std::recursive_mutex> hold(formation_);
    if (moving_ && !manager_->IsMember()) {
      // Listed nowhere yet: it goes out once the join has ended.
      if (heldTraffic_.size() < kMaxHeldTraffic) heldTraffic_.emplace_back(code, text);
      return;
    }
  }
  if (code == "EXT")
    manager_->SendExtMessage(text);
  else if (code == "EXC")
    manager_->SendExtCommand(text);
  else
    manager_->SendValMessage(text);
}

void CSCWPeer::EndMove(bool send) {
  std::vector<std::pair<std::string, std::string>> held;
  {
    std::lock_guard<std::recursive_mutex> hold(formation_);
    moving_ = false;
    held.swap(heldTraffic_);
  }
  if (send)
    for (const auto& [code, text] : held) SendGroupTraffic(code, text);
}

bool CSCWPeer::AddToContext(const std::string& file) {
  {
    std::ifstream probe(file, std::ios::in | std::ios::binary);
    if (!probe.is_open()) return false;
  }
  // Refused by every sender: listed, it would hold up every later join.
  if (!cscw::FitsOneStream(file)) return false;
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
    // The frame may have listed peers whose traffic came before it.
    for (const KeptFrame& kept : TakeListedStrangerTraffic(event->clock))
      ReadMessage(cscw::CSCWMessage::Parse(kept.text), kept.sender, kept.clock);
    std::lock_guard<std::recursive_mutex> hold(formation_);
    MendOwnList();
    ResendStored();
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

bool CSCWPeer::SkipLostPeer(const std::string& nickname) {
  cscw::PlainLock hold(lostMutex_);
  if (!linkLost_.count(nickname)) return false;
  skipped_.insert(nickname);
  return true;
}

void CSCWPeer::KeepStrangerTraffic(const std::string& sender, const std::string& text, int32_t clock) {
  std::lock_guard<std::recursive_mutex> hold(formation_);
  // Only a peer in (or joining) a group can be listed later; the oldest
  // frames go first when the bounds are passed.
  if (sender.empty() || sender == OwnNickname() || (!manager_->IsMember() && !joinPending_.load())) return;
  strangerTraffic_.Keep(sender, text, clock);
}

std::vector<CSCWPeer::KeptFrame> CSCWPeer::TakeListedStrangerTraffic(int32_t since) {
  std::lock_guard<std::recursive_mutex> hold(formation_);
  return strangerTraffic_.TakeListed([this](const std::string& n) { return manager_->IsMember(n); }, since);
}

void CSCWPeer::MeetAgain(const std::string& nickname) {
  std::optional<int32_t> since;
  bool skipped = false;
  {
    cscw::PlainLock hold(lostMutex_);
    if (const auto it = metAgain_.find(nickname); it != metAgain_.end()) {
      since = it->second;
      metAgain_.erase(it);
    }
    skipped = skipped_.erase(nickname) > 0;
  }
  std::lock_guard<std::recursive_mutex> hold(formation_);
  if (skipped && !manager_->IsAdmin(OwnNickname())) {
    // A join under way asks once it has ended, also when the list it
    // skipped the peer in came before its own ADD (not a member yet).
    if (joinPending_.load())
      relist_ = true;
    else if (manager_->IsMember())
      Rejoin();
  }
  // What this peer sent to the group meanwhile did not reach the other (a
  // copy it holds is ignored there). During a join, or while the other is
  // not listed here yet (it was left out of a list), it goes once it can.
  if (since && resendSince_.size() < kMaxLostPeers) resendSince_.emplace(nickname, *since);
  ResendStored();
}

void CSCWPeer::ResendStored() {
  if (resendSince_.empty() || !manager_->IsMember() || joinPending_.load()) return;
  for (auto it = resendSince_.begin(); it != resendSince_.end();) {
    if (!manager_->IsMember(it->first)) {
      ++it;
      continue;
    }
    manager_->SendStoredSince(it->first, it->second);
    it = resendSince_.erase(it);
  }
}

void CSCWPeer::OnAddPeer(cscw::StatusEvent* event) {
  const std::string nickname = event->source;
  {
    cscw::PlainLock hold(lostMutex_);
    if (const auto it = linkLost_.find(nickname); it != linkLost_.end()) {
      metAgain_[nickname] = it->second;
      linkLost_.erase(it);
    }
  }
  SendInfoMessage("AddPeer: " + nickname);
  // Sent by the greeting worker: this is the pulse thread.
  greetings_.Add(nickname);
}

void CSCWPeer::Greet(const std::string& nickname) {
  SendToPeer(nickname, cscw::CSCWMessage::Ref().text());
  manager_->NotifyGroupTo(nickname);
  // A member lost on this side only is heard again: it learns that it was
  // dropped.
  AnswerStranger(nickname, false);
  MeetAgain(nickname);
}

void CSCWPeer::OnRemovePeer(cscw::StatusEvent* event) {
  const std::string nickname = event->source;
  greetings_.Remove(nickname);
  {
    cscw::PlainLock hold(lostMutex_);
    metAgain_.erase(nickname);
    if (linkLost_.size() < kMaxLostPeers) linkLost_.emplace(nickname, GetSynchroTime());
  }
  {
    // A joiner that is gone gets no more files.
    cscw::PlainLock hold(syncMutex_);
    if (!joiner_.empty() && joiner_ == nickname) contextSignal_.Abort();
  }
  std::lock_guard<std::recursive_mutex> hold(formation_);
  const bool wasAdmin = manager_->IsAdmin(nickname);
  const std::string group = manager_->GetGroupName();
  if (wasAdmin && joinPending_.load() && !manager_->IsMember()) {
    // The administrator asked is gone: this join gets no answer.
    SetJoinPending(false);
    RaiseStatus("OnJoinError", nickname, GetSynchroTime(), "4");
    JoinFailed(group);
  }
  const std::string lost = manager_->RemoveMember(nickname);
  if (!lost.empty()) NoteDropped(nickname);
  // Administrators elected one after the other as this peer lost them all
  // count alike: any of them that is heard again kept the group.
  if (!lost.empty() && lostMembers_.size() + lostAdmins_.size() < cscw::GroupRecord::kMaxMembers)
    (wasAdmin ? lostAdmins_ : lostMembers_).insert(nickname);
  // The members lost so far were lost under the administrator that went:
  // the side of a later cut is told by the losses under the new one.
  if (!lost.empty() && wasAdmin) lostMembers_.clear();
  cscw::ReportLostPeer(manager_->Owner(), nickname, lost);
  if (!lost.empty()) manager_->SendUserListToMembers();
  if (wasAdmin) {
    NoteElection(nickname);
    ResumeHistory(nickname);
    LeaveOrphanedGroup();
  }
}

// ---- The reader

bool CSCWPeer::ReadMessage(const cscw::CSCWMessage& message, const std::string& sender, int32_t clock) {
  GroupManager& gm = *manager_;
  const std::string& code = message.codeText();
  const std::string& payload = message.payload();
  gm.NoteFrameFrom(sender, clock, code == "USR" || code == "ADD");
  if ((code == "EXC" || code == "EXT" || code == "VAL" || code == "ACL") && !gm.IsMember(sender)) {
    AnswerStranger(sender, true);
    if (code != "ACL") KeepStrangerTraffic(sender, message.text(), clock);
    return true;
  }
  if (code == "EXC") {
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
    std::lock_guard<std::recursive_mutex> hold(formation_);
    if (sender != OwnNickname() && gm.GetGroupName() == payload && gm.IsAdmin(sender)) GroupEnded(payload);
  } else if (code == "ADC") {
    const auto f = message.adc();
    if (gm.GetGroupName() == f.group && gm.IsMember() && gm.IsAdmin(OwnNickname()) && gm.IsMember(sender) &&
        sender != OwnNickname()) {
      // A member took over on its side only: this administrator is alive.
      // Its announcement brings the member back.
      gm.NotifyGroupTo(sender);
      return true;
    }
    // An ADC names no id: it may come from the new administrator of a group
    // of the name that loses. Only the members of the group take it; the
    // WKG that the new administrator sends after it, with the group's id,
    // tells every other peer.
    if (!f.nickname.empty() && f.nickname == sender && gm.GetGroupName() == f.group && gm.IsMember() &&
        gm.AcceptsAdminChange(f.group, f.nickname)) {
      groups_.SetAdmin(f.group, f.nickname);
      std::lock_guard<std::recursive_mutex> hold(formation_);
      if (unconfirmedAdmin_ == sender) unconfirmedAdmin_.clear();
    }
  } else if (code == "NJO") {
    ReceiveJoinRefused(sender, payload, clock);
  } else if (code == "USR") {
    bool withoutMe = false;
    gm.ReceiveUserList(sender, payload, &withoutMe);
    if (withoutMe) {
      std::lock_guard<std::recursive_mutex> hold(formation_);
      Rejoin();
    }
  } else if (code == "ADD") {
    const auto f = message.add();
    ReceiveAddUser(sender, f.nickname, f.userName, clock);
  } else if (code == "LEA") {
    // The own leave took effect when it was sent; the own LEA coming back
    // must not remove this peer from a group it has joined since.
    if (sender == OwnNickname()) return true;
    std::lock_guard<std::recursive_mutex> hold(formation_);
    const std::string user = gm.GetMemberUserName(sender);
    if (user.empty()) return true;
    const bool wasAdmin = gm.IsAdmin(sender);
    gm.RemoveMember(sender);
    NoteDropped(sender);
    RaiseStatus("OnUserRemoved", sender, GetSynchroTime(), user);
    gm.SendUserListToMembers();
    if (wasAdmin) {
      lostMembers_.clear();
      NoteElection(sender);
      ResumeHistory(sender);
    }
  } else if (code == "JOI") {
    ReceiveJoinRequest(sender, payload);
  } else if (code == "REF") {
    gm.NotifyGroupTo(sender);
    std::lock_guard<std::recursive_mutex> hold(formation_);
    // The administrator asked greets this peer anew: it had lost it, and
    // the join request may have been lost with it. It is asked again (a
    // request it got is answered twice, which ends the join alike).
    if (joinPending_.load() && sender != OwnNickname() && gm.IsAdmin(sender) && !IsContextSynchronising()) gm.Rejoin();
  } else if (code == "COM") {
    std::lock_guard<std::recursive_mutex> hold(formation_);
    if (gm.ReceiveMessageStack(sender, payload)) {
      SetJoinPending(false);
      JoinSucceeded();
    }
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
  std::lock_guard<std::recursive_mutex> hold(formation_);
  // The first announcement of a name enters the directory; the sender is
  // its administrator. Later ones take its place when they rank better.
  const bool added = groups_.AddGroupIfAbsent(sender, f.group, f.id);
  Contend(f.group, sender, f.id);
  if (manager_->GetGroupName() == f.group && manager_->IsMember() && !joinPending_.load() && sender != OwnNickname()) {
    if (manager_->IsAdmin(sender)) {
      unconfirmedAdmin_.clear();
      if (cscw::FormingRule::AdminMovedOn({f.id, sender}, {manager_->GetGroupId(), sender})) {
        // The administrator left this group (its leave did not reach this
        // member) and created the name anew: the member follows it there,
        // keeping its history, unless the directory names a better group.
        if (groups_.GetAdmin(f.group) == sender) {
          groups_.RemoveGroup(f.group);
          groups_.AddGroupIfAbsent(sender, f.group, f.id);
        }
        MoveTo(f.group);
      }
    } else if (!unconfirmedAdmin_.empty() && manager_->IsAdmin(unconfirmedAdmin_) && manager_->GetGroupId() == f.id) {
      // This peer lost its administrator on its side only and picked a
      // member that never took over: the group's administrator is the one
      // that announces it.
      unconfirmedAdmin_.clear();
      groups_.RemoveGroup(f.group);
      groups_.AddGroupIfAbsent(sender, f.group, f.id);
      MoveTo(f.group);
    }
  }
  // An administrator that hears a worse claim of its group's name answers
  // with its own: a group formed apart, whose creator had not heard of this
  // one, learns of it and moves.
  const std::string own = OwnNickname();
  if (sender != own && manager_->GetGroupName() == f.group && manager_->IsMember() && manager_->IsAdmin(own) &&
      cscw::FormingRule::LowerId({manager_->GetGroupId(), own}, {f.id, sender}))
    manager_->NotifyGroupTo(sender);
  if (followed_ == f.group && wanted_.empty() && !manager_->IsMember() && !joinPending_.load()) {
    // The tries ran out: a group of the name announced anew is asked again.
    wanted_ = followed_;
    followed_.clear();
    attempts_ = 0;
    TryFormation();
  }
  if (!added) return false;
  RaiseStatus("OnGroupCreated", sender, clock, f.group);
  return true;
}

// ---- Forming the group

bool CSCWPeer::IsCreating() {
  const std::string own = OwnNickname();
  return !own.empty() && !manager_->GetGroupName().empty() && manager_->IsAdmin(own) && !manager_->IsMember();
}

void CSCWPeer::Contend(const std::string& group, const std::string& sender, int32_t id) {
  const std::string own = OwnNickname();
  if (const auto entry = groups_.Find(group); entry && entry->admin != sender) {
    // The same id from another sender is the group's new administrator,
    // unless this peer is a member and the sender is not: then it is a
    // group that a network cut left behind, and the lower nickname wins.
    const bool twin = manager_->GetGroupName() == group && manager_->IsMember() && manager_->GetGroupId() == id &&
                      !manager_->IsMember(sender);
    const cscw::GroupClaim heard{id, sender}, held{entry->id, entry->admin};
    const bool better = cscw::FormingRule::LowerId(heard, held) ||
                        (id > 0 && id == entry->id && (!twin || TwinBeats(heard, held)));
    // A member of this peer's own group that is not its administrator
    // announces a group it left (a late notice, overtaken by its join):
    // the group's administrator changes by ADC only.
    const bool stale = id == entry->id && manager_->GetGroupName() == group && manager_->IsMember() &&
                       manager_->IsMember(sender) && !manager_->IsAdmin(sender);
    if (better && !stale) {
      groups_.RemoveGroup(group);
      groups_.AddGroupIfAbsent(sender, group, id);
    }
  }
  if (manager_->GetGroupName() != group) return;
  if (IsCreating()) {
    const std::optional<cscw::GroupEntry> entry = groups_.Find(group);
    if (!entry) return;
    if (entry->admin == own) {
      // The own announcement is back and still the best: this peer enters
      // its group through its own join.
      if (sender == own && !joinPending_.load()) JoinGroup(group);
      return;
    }
    if (cscw::FormingRule::LowerId({entry->id, entry->admin}, {manager_->GetGroupId(), own})) MoveTo(group);
    return;
  }
  FollowBest(group);
}

void CSCWPeer::FollowBest(const std::string& group) {
  if (manager_->GetGroupName() != group) return;
  // A join that was refused or given up keeps the group's name: only an
  // object that still asks for the group follows it.
  if (!manager_->IsMember() && !joinPending_.load() && wanted_ != group) return;
  const std::optional<cscw::GroupEntry> entry = groups_.Find(group);
  if (!entry) return;
  const std::string admin = manager_->GetAdmin();
  if (entry->admin == admin || entry->admin.empty()) return;
  const int32_t id = manager_->GetGroupId();
  const cscw::GroupClaim best{entry->id, entry->admin}, current{id, admin};
  const bool twinWins = entry->id == id && !manager_->IsMember(entry->admin) && TwinBeats(best, current);
  if (cscw::FormingRule::LowerId(best, current) || twinWins) MoveTo(group);
}

cscw::FormingRule::Losses CSCWPeer::Losses() const { return {&lostAdmins_, &lostMembers_}; }

void CSCWPeer::ForgetLosses() {
  unconfirmedAdmin_.clear();
  lostAdmins_.clear();
  lostMembers_.clear();
}

void CSCWPeer::MoveTo(const std::string& group) {
  RefuseKeptJoins();
  ForgetLosses();
  const std::string own = OwnNickname();
  const bool administered = manager_->IsAdmin(own);
  if (manager_->IsMember()) {
    moving_ = true;
    SetJoinPending(false);
    ResetContextState();
    manager_->LeaveGroup(false);
  }
  if (administered) {
    // The group this peer administered (or was creating) ends: directories
    // that name it drop it, and its members, who may not rank the groups
    // alike, follow (see GroupEnded).
    groups_.RemoveGroupBy(group, own);
    SendToAll(cscw::CSCWMessage::Rwg(group).text());
  }
  // A move is a join this peer wants, as after a withdrawal: one that gets
  // no answer is tried again.
  if (wanted_.empty()) wanted_ = group;
  JoinGroup(group);
}

bool CSCWPeer::TwinBeats(const cscw::GroupClaim& challenger, const cscw::GroupClaim& holder) {
  // A member that does not administer its group yields only to an
  // administrator it lost itself; otherwise its administrator decides, and
  // the member follows when that one gives the group up.
  const std::string own = OwnNickname();
  if (manager_->IsMember() && !manager_->IsAdmin(own)) return lostAdmins_.count(challenger.admin) > 0;
  return cscw::FormingRule::TwinWins(challenger, holder, Losses());
}

void CSCWPeer::DropStaleOwnEntry(const std::string& group) {
  // The own announcement names this peer only while it administers (or is
  // creating) the group: a group it left or moved from is not there.
  const std::string own = OwnNickname();
  if (own.empty() || groups_.GetAdmin(group) != own) return;
  if (manager_->GetGroupName() == group && manager_->IsAdmin(own)) return;
  groups_.RemoveGroupBy(group, own);
}

void CSCWPeer::ForgetAdmin(const std::string& group, const std::string& admin) {
  if (groups_.RemoveGroupBy(group, admin) != cscw::GroupList::Removal::Removed) return;
  RaiseStatus("OnGroupRemoved", admin, GetSynchroTime(), group);
  SendToAll(cscw::CSCWMessage::Ref().text());
}

void CSCWPeer::GroupEnded(const std::string& group) {
  SendInfoMessage("The group '" + group + "' was withdrawn by its administrator.");
  if (wanted_.empty()) wanted_ = group;
  if (manager_->IsMember()) {
    // Out without a word, keeping the history: the members that follow
    // bring theirs to the group they find.
    moving_ = true;
    ForgetLosses();
    SetJoinPending(false);
    ResetContextState();
    manager_->LeaveGroup(false);
    attempts_ = 0;
  } else if (joinPending_.load()) {
    SetJoinPending(false);
    RaiseStatus("OnJoinError", manager_->GetAdmin(), GetSynchroTime(), "4");
  }
  SendToAll(cscw::CSCWMessage::Ref().text());
  // The answers to REF come before the next try.
  JoinFailed(group);
}

void CSCWPeer::RefuseKeptJoins() {
  std::vector<std::pair<std::string, std::string>> kept;
  kept.swap(keptJoins_);
  for (const auto& request : kept) SendToPeer(request.first, cscw::CSCWMessage::Njo(4).text());
}

void CSCWPeer::ResumeHistory(const std::string& gone) {
  if (!joinPending_.load() || !manager_->IsMember() || manager_->IsAdmin(gone)) return;
  const std::string own = OwnNickname();
  if (manager_->IsAdmin(own)) {
    // This peer is the new administrator: the history it holds is the
    // group's.
    if (manager_->ReceiveMessageStack(own, "")) {
      SetJoinPending(false);
      JoinSucceeded();
    }
  } else {
    // The new administrator may not list this peer (the old one's ADD may
    // not have reached it): the join starts again with it, and a listed
    // joiner is admitted again.
    manager_->Rejoin();
  }
}

void CSCWPeer::Rejoin() {
  if (!manager_->IsMember() || joinPending_.load()) return;
  // The member stays in; the administrator's answer (list, ADD, history)
  // ends the rejoin as it ends a join.
  // What arrives meanwhile is buffered: the history that ends the rejoin
  // may lack it, and only what this peer held before goes back to the
  // administrator as brought along (a later message handed back would be
  // taken there as this peer's own).
  SetJoinPending(true);
  if (!manager_->Rejoin()) {
    // The administrator is no peer of this one any more: its loss, on its
    // way, elects another, unless this peer does not list it.
    SetJoinPending(false);
    LeaveOrphanedGroup();
    return;
  }
  const std::string group = manager_->GetGroupName();
  joinTimer_.Arm(joinAnswerLimit_.load(), [this, group] {
    std::lock_guard<std::recursive_mutex> again(formation_);
    if (joinPending_.load() && manager_->IsMember() && manager_->GetGroupName() == group) SetJoinPending(false);
  });
}

void CSCWPeer::LeaveOrphanedGroup() {
  const std::string admin = manager_->GetAdmin();
  if (!manager_->IsMember() || admin.empty() || admin == OwnNickname() || manager_->IsMember(admin)) return;
  GroupEnded(manager_->GetGroupName());
}

void CSCWPeer::NoteDropped(const std::string& nickname) {
  if (droppedMembers_.size() < kMaxLostPeers) droppedMembers_.insert(nickname);
}

void CSCWPeer::MendOwnList() {
  if (!manager_->IsMember() || joinPending_.load()) return;
  const std::string admin = manager_->GetAdmin();
  // A list without its administrator (answers of two joins crossed, an
  // election that took a list of another group) hides the administrator's
  // messages and history from this peer: it asks to be admitted again.
  if (!admin.empty() && admin != OwnNickname() && !manager_->IsMember(admin)) Rejoin();
}

void CSCWPeer::AnswerStranger(const std::string& sender, bool traffic) {
  std::lock_guard<std::recursive_mutex> hold(formation_);
  // A member this administrator lost, or a former member that sends it
  // group traffic (the other side may not know it was dropped): the list
  // without it makes it ask again.
  if (!lostMembers_.count(sender) && !(traffic && droppedMembers_.count(sender))) return;
  const std::string own = OwnNickname();
  if (sender == own || !manager_->IsAdmin(own) || !manager_->IsMember()) return;
  manager_->SendUserListTo(sender);
}

void CSCWPeer::NoteElection(const std::string& gone) {
  std::lock_guard<std::recursive_mutex> hold(formation_);
  const std::string admin = manager_->GetAdmin();
  unconfirmedAdmin_ = manager_->IsMember() && !admin.empty() && admin != gone && admin != OwnNickname() ? admin : "";
}

void CSCWPeer::ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName,
                              int32_t clock) {
  std::vector<std::pair<std::string, std::string>> kept;
  {
    std::lock_guard<std::recursive_mutex> hold(formation_);
    if (manager_->ReceiveAddUser(sender, nickname, userName, clock) != GroupManager::Addition::Added) return;
    RaiseStatus("OnUserAdded", nickname, GetSynchroTime(), userName, "CSCW-PM");
    if (nickname != OwnNickname() || !manager_->IsAdmin(nickname)) return;
    // This peer has entered its own group: the requests kept meanwhile are
    // answered now.
    kept.swap(keptJoins_);
  }
  for (const auto& [joiner, user] : kept) ReceiveJoinRequest(joiner, user);
}

void CSCWPeer::ReceiveJoinRefused(const std::string& sender, const std::string& payload, int32_t clock) {
  std::lock_guard<std::recursive_mutex> hold(formation_);
  // Only the administrator asked answers, and only a pending join.
  if (!joinPending_.load() || !manager_->IsAdmin(sender)) return;
  if (payload == "3") ResetContextState();
  if (manager_->IsMember()) {
    // A member asking to be admitted again stays what it was. A peer that
    // is not administrator yet (it has not seen the old one go) is asked
    // again after a pause.
    if (payload == "4" && ++rejoinTries_ < kMaxJoinAttempts) {
      joinTimer_.Arm(kFirstJoinRetry * rejoinTries_, [this] {
        std::lock_guard<std::recursive_mutex> again(formation_);
        if (joinPending_.load() && manager_->IsMember()) manager_->Rejoin();
      });
      return;
    }
    rejoinTries_ = 0;
    SetJoinPending(false);
    // Still no administrator: it moved to another group and its withdrawal
    // did not reach this peer. The group is gone; this peer looks for the
    // one of the name, keeping its history.
    if (payload == "4") GroupEnded(manager_->GetGroupName());
    return;
  }
  SetJoinPending(false);
  RaiseStatus("OnJoinError", sender, clock, payload);
  const std::string group = manager_->GetGroupName();
  if (payload == "4" && sender != OwnNickname()) {
    // The directory named a peer that administers no group of the name (it
    // moved on, and its withdrawal did not reach this peer): the groups of
    // the name are asked for again before the next try.
    ForgetAdmin(group, sender);
  }
  JoinFailed(group);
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
  {
    std::lock_guard<std::recursive_mutex> hold(formation_);
    if (joiner != OwnNickname() && IsCreating() && keptJoins_.size() < cscw::GroupRecord::kMaxMembers) {
      // Answered once this peer has entered its own group, or refused when
      // it follows another group.
      keptJoins_.emplace_back(joiner, userName);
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
  std::lock_guard<std::recursive_mutex> hold(formation_);
  if (manager_->IsMember(joiner)) {
    lostMembers_.erase(joiner);
    droppedMembers_.erase(joiner);
  }
}

void CSCWPeer::OfferContextFile(const std::string& joiner, const std::string& file) {
  // The joiner takes or refuses the offer; either way, or when it is gone
  // or does not answer in time, the next file follows.
  contextSignal_.Expect(cscw::ContextFileName(file));
  if (link_->SendFile(file, joiner, 0) != 0) return;
  contextSignal_.Wait(contextFileLimit_.load());
}

}  // namespace velto
