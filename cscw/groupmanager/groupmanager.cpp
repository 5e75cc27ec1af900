#include "groupmanager.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "cscwmessage.h"
#include "cscwpeer.h"
#include "events.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool BlankOnly(const std::string& text) { return std::all_of(text.begin(), text.end(), IsBlank); }

}  // namespace

// ---- Outbox: what a handler decided under the lock, done after release.

class GroupManager::Outbox {
 public:
  explicit Outbox(GroupManager& gm) : gm_(gm) {}
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }

  // `failed` runs when the P2P layer reports that the text did not go out.
  void ToPeer(const std::string& nickname, const std::string& text, std::function<void()> failed = {}) {
    Add([this, nickname, text, failed] {
      if (!gm_.owner_->SendToPeer(nickname, text) && failed) failed();
    });
  }
  void ToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t time) {
    if (nicknames.empty()) return;
    Add([this, nicknames, text, time] { gm_.owner_->SendToPeers(nicknames, text, time); });
  }
  void Info(const std::string& text) {
    Add([this, text] { gm_.owner_->SendInfoMessage(text); });
  }
  void Error(const std::string& text) {
    Add([this, text] { gm_.RaiseError(text); });
  }
  // A StatusEvent; `clock` empty: the synchronised clock when it is raised.
  void Status(const std::string& name, const std::string& source, const std::string& text, const std::string& layer,
              const std::string& text2 = "", std::optional<int32_t> clock = std::nullopt) {
    Add([this, name, source, text, layer, text2, clock] {
      StatusEvent event(name, source, clock ? *clock : gm_.Now(), layer, text, text2, 0);
      gm_.NotifyEvent(event);
    });
  }
  void Message(const std::string& name, const std::string& source, const std::string& message, int32_t clock,
               int32_t number) {
    Add([this, name, source, message, clock, number] {
      MessageEvent event(name, source, message, clock, "CSCW", number, 0);
      gm_.NotifyEvent(event);
    });
  }
  // Answers a transfer offer: "SendStreamTransferAnswer" down the stack.
  void Answer(int32_t uid, bool accept, const std::string& path) {
    Add([this, uid, accept, path] {
      Command command;
      command.name = "SendStreamTransferAnswer";
      command.numbers[0] = uid;
      command.numbers[1] = accept ? 1 : 0;
      command.params[0] = path;
      command.origin = "CSCW";
      if (CmdHandler* below = gm_.owner_->Link().CommandSide()) below->PostCommand(command);
    });
  }
  void File(const std::string& path, const std::string& nickname, int32_t id) {
    Add([this, path, nickname, id] { gm_.owner_->Link().SendFile(path, nickname, id); });
  }

  void Run() {
    auto steps = std::move(steps_);
    steps_.clear();
    for (auto& step : steps) step();
  }

 private:
  GroupManager& gm_;
  std::vector<std::function<void()>> steps_;
};

// ---- Timer: one thread that wakes the manager at the nearest time limit.

class GroupManager::Timer : public Thread {
 public:
  explicit Timer(GroupManager& gm) : gm_(gm) {}
  ~Timer() override { Stop(); }

  void Arm(Clock::time_point when) {
    std::lock_guard<std::mutex> hold(mutex_);
    when_ = when;
    wake_.notify_all();
  }

 protected:
  int run() override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (when_ == Clock::time_point::max()) {
        wake_.wait(lock);
      } else if (Clock::now() < when_) {
        wake_.wait_until(lock, when_);
      } else {
        when_ = Clock::time_point::max();
        lock.unlock();
        gm_.OnTimer();
        lock.lock();
      }
    }
    return 0;
  }
  void OnStop() override {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
    wake_.notify_all();
  }
  void OnFatalError(const std::string& text) override { gm_.RaiseError(text); }

 private:
  GroupManager& gm_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point when_ = Clock::time_point::max();
  bool quit_ = false;
};

// ---- Life cycle

GroupManager::GroupManager(CSCWPeer* owner) : owner_(owner) {}

GroupManager::~GroupManager() { Stop(); }

void GroupManager::Stop() {
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard<Mutex> hold(mutex_);
    stopped_ = true;
    timer = std::move(timer_);
  }
  // Joined without the lock: the timer may be waiting for it.
  if (timer) timer->Stop();
}

void GroupManager::SetJoinStepTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<Mutex> hold(mutex_);
  stepTimeout_ = std::max(timeout, std::chrono::milliseconds(1));
}

std::string GroupManager::Own() { return owner_->OwnNickname(); }

int32_t GroupManager::Now() { return owner_->GetSynchroTime(); }

std::string GroupManager::NicknameOfKey(const std::string& key) { return owner_->Link().GetPeerNickname(key); }

// ---- Session

void GroupManager::Login(const std::string& /*toolName*/, const std::string& userName) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    ClearStoresLocked();
    record_.Clear();
    ResetJoinData(out);
    unclaimed_.clear();
    userName_ = userName;
  }
  out.Run();
}

void GroupManager::Logout() {
  if (GetState() == kMember) LeaveGroup();
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    ResetJoinData(out);
    state_ = kNoGroup;
    ++join_;
    joinDeadline_ = Clock::time_point::max();
    ClearStoresLocked();
    userName_.clear();
    context_.Clear();
    joiners_.clear();
    waitingLists_.clear();
    unclaimed_.clear();
    listDeadline_ = Clock::time_point::max();
    Rearm();
  }
  out.Run();
}

void GroupManager::ClearStoresLocked() {
  stack_.Clear();
  validations_.Clear();
}

void GroupManager::StartRecordLocked(const std::string& name, const std::string& admin, int32_t id) {
  record_.Clear();
  record_.SetName(name);
  record_.SetAdmin(admin);
  record_.SetId(id);
  context_.Clear();
  ClearStoresLocked();
}

// ---- Group operations

bool GroupManager::CreateGroup(const std::string& name) {
  if (name.empty() || !GroupList::IsValidGroupName(name)) return false;
  const std::string own = Own();
  // The test for an existing name and the own entry are one step, so an
  // announcement that arrives meanwhile cannot leave two entries.
  if (!owner_->Groups().AddGroupIfAbsent(own, name, 0)) {
    owner_->SendInfoMessage("Error - Group '" + name + "' aleady present.");
    return false;
  }
  if (!NotifyNewGroup(name, 0)) return false;
  std::string user;
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    // A join still running ends here: this peer is the new group's only
    // member.
    ResetJoinData(out);
    record_.Clear();
    record_.AddMember(own, userName_);
    record_.SetName(name);
    record_.SetAdmin(own);
    record_.SetId(0);
    // The creator stores every message at once.
    stack_.SetBuffering(false);
    state_ = kMember;
    ++join_;
    joinDeadline_ = Clock::time_point::max();
    Rearm();
    user = userName_;
  }
  out.Status("OnGroupCreated", own, name, "CSCW-GM");
  out.Status("OnUserAdded", own, user, "CSCW-GM");
  out.Status("OnGroupJoined", own, name, "CSCW-GM");
  out.Run();
  return true;
}

bool GroupManager::JoinGroup(const std::string& name, const std::string& admin, int32_t id) {
  Outbox out(*this);
  std::string user;
  uint64_t join = 0;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kNoGroup) {
      if (record_.GetName() == name)
        out.Info("You are already member of the group " + name + ".");
      else
        out.Info("It is impossible to join more groups at the same time.");
    } else {
      ResetJoinData(out);
      // A join starts from empty stores: what it brings is the group's.
      StartRecordLocked(name, admin, id);
      state_ = kJoinSent;
      join = ++join_;
      ArmJoinStep();
      user = userName_;
    }
  }
  out.Run();
  if (join == 0) return false;
  if (SendToPeer(admin, CSCWMessage::Joi(user).text())) return true;
  RaiseError("L'amministratore non risponde!!!");
  JoinStepFailed(join, "");
  return false;
}

bool GroupManager::LeaveGroup() {
  std::vector<std::string> nicknames;
  bool joining = false;
  {
    std::lock_guard<Mutex> hold(mutex_);
    joining = InJoin();
    if (!joining) {
      nicknames = record_.GetNicknames();
      context_.Clear();
    }
  }
  if (joining) {
    owner_->SendInfoMessage("You aren't member of any group.");
    return false;
  }
  // The group is left when the own LEA comes back.
  if (!nicknames.empty()) owner_->SendToPeers(nicknames, CSCWMessage::Lea().text(), -1);
  return true;
}

// ---- State

bool GroupManager::IsInGroup() const { return GetState() == kMember; }

int32_t GroupManager::GetState() const {
  std::lock_guard<Mutex> hold(mutex_);
  return state_;
}

std::string GroupManager::GetUserName() const {
  std::lock_guard<Mutex> hold(mutex_);
  return userName_;
}

std::string GroupManager::GetGroupName() const {
  std::lock_guard<Mutex> hold(mutex_);
  return record_.GetName();
}

std::string GroupManager::GetAdmin() const {
  std::lock_guard<Mutex> hold(mutex_);
  return record_.GetAdmin();
}

int32_t GroupManager::GetGroupId() const {
  std::lock_guard<Mutex> hold(mutex_);
  return record_.GetId();
}

std::vector<MemberRecord> GroupManager::GetMembers() const {
  std::lock_guard<Mutex> hold(mutex_);
  return record_.GetMembers();
}

std::vector<std::string> GroupManager::GetUserList() const {
  std::lock_guard<Mutex> hold(mutex_);
  return record_.GetUserNames();
}

std::string GroupManager::GetMemberNickname(const std::string& userName) const {
  std::lock_guard<Mutex> hold(mutex_);
  return record_.GetNickname(userName);
}

bool GroupManager::HasContextEntry(const std::string& fileName, const std::string& owner) const {
  return context_.HasEntry(fileName, owner);
}

std::vector<std::pair<int32_t, ContextEntry>> GroupManager::GetContextEntries() const { return context_.Entries(); }

std::vector<MessageRecord> GroupManager::GetHistory() const { return stack_.Stored(); }

std::size_t GroupManager::PendingValidations() const { return validations_.Count(); }

// ---- Directory

bool GroupManager::NotifyNewGroup(const std::string& name, int32_t id) {
  if (!owner_->SendToAll(CSCWMessage::Wkg(name, id).text())) {
    RaiseError("Error in sending Notify New Group Message");
    return false;
  }
  return true;
}

void GroupManager::NotifyGroupTo(const std::string& nickname) {
  const std::string own = Own();
  std::string name;
  int32_t id = 0;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (record_.GetName().empty() || own.empty() || record_.GetAdmin() != own) return;
    name = record_.GetName();
    id = record_.GetId();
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
  const std::string own = Own();
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    ElectAdminLocked(own, out);
  }
  out.Run();
}

void GroupManager::ElectAdminLocked(const std::string& own, Outbox& out) {
  if (record_.GetMemberCount() == 0) return;
  out.Info("The administrator left...");
  // Every member holds the same admission order, so all pick the same peer.
  MemberRecord elected;
  for (const auto& m : record_.GetMembers()) {
    if (!m.nickname.empty()) {
      elected = m;
      break;
    }
  }
  if (elected.nickname.empty()) return;
  record_.SetAdmin(elected.nickname);
  if (elected.nickname == own) {
    out.Info("You are the new administrator!");
    const std::string name = record_.GetName();
    const int32_t id = record_.GetId();
    out.Add([this, name, own, id] {
      SendChangeGroupAdmin(name, own);
      // Peers that dropped the group with the lost administrator learn it
      // again; peers that kept it ignore a known name.
      owner_->SendToAll(CSCWMessage::Wkg(name, id).text());
    });
  } else {
    out.Info("New administrator: " + elected.nickname + " - " + elected.userName);
  }
}

std::string GroupManager::ElectionCandidate(const std::string& departed) const {
  std::lock_guard<Mutex> hold(mutex_);
  for (const auto& m : record_.GetMembers())
    if (!m.nickname.empty() && m.nickname != departed) return m.nickname;
  return {};
}

bool GroupManager::AcceptsAdminChange(const std::string& group, const std::string& nickname) const {
  std::string admin;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kMember || record_.GetName() != group) return true;
    admin = record_.GetAdmin();
  }
  if (nickname.empty()) return false;
  return nickname == admin || nickname == ElectionCandidate(admin);
}

// ---- Members

bool GroupManager::IsSenderMember(const std::string& nickname) const {
  // While a join runs the administrator is known before the member list.
  return record_.IsMember(nickname) || (InJoin() && !nickname.empty() && nickname == record_.GetAdmin());
}

std::string GroupManager::PeerRemoved(const std::string& nickname) {
  const std::string own = Own();
  Outbox out(*this);
  std::string user;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (InJoin() && nickname == record_.GetAdmin())
      AbortJoinLocked(out);
    else
      RemoveMemberLocked(nickname, own, out, &user);
  }
  out.Run();
  return user;
}

std::string GroupManager::RemoveMember(const std::string& nickname) {
  const std::string own = Own();
  Outbox out(*this);
  std::string user;
  {
    std::lock_guard<Mutex> hold(mutex_);
    RemoveMemberLocked(nickname, own, out, &user);
  }
  out.Run();
  return user;
}

void GroupManager::RemoveMemberLocked(const std::string& nickname, const std::string& own, Outbox& out,
                                      std::string* user) {
  user->clear();
  RemoveVoterLocked(nickname, out);
  joiners_.erase(nickname);
  waitingLists_.erase(nickname);
  if (!record_.IsMember(nickname)) return;
  const std::string u = record_.GetUserName(nickname);
  const bool wasAdmin = record_.IsAdmin(nickname);
  if (!record_.RemoveMember(nickname)) {
    out.Info("ERROR - It it is not possible to remove the user from the list.");
    return;
  }
  const std::string name = record_.GetName();
  if (wasAdmin) {
    if (record_.GetMemberCount() == 0)
      out.Add([this, name] { SendRemoveGroup(name); });
    else
      ElectAdminLocked(own, out);
  }
  *user = u;
  if (nickname != own) {
    out.Info("User '" + u + "' left the group '" + name + "'.");
    return;
  }
  // This peer has left.
  state_ = kNoGroup;
  ++join_;
  joinDeadline_ = Clock::time_point::max();
  out.Status("OnGroupLeft", own, userName_, "CSCW-GM");
  ResetJoinData(out);
  ClearStoresLocked();
  record_.Clear();
  joiners_.clear();
  waitingLists_.clear();
  listDeadline_ = Clock::time_point::max();
  Rearm();
  out.Info("Leaving the current group...");
}

// ---- Join steps, joiner side

void GroupManager::ArmJoinStep() {
  joinDeadline_ = Clock::now() + stepTimeout_;
  Rearm();
}

void GroupManager::Rearm() {
  auto when = std::min(InJoin() ? joinDeadline_ : Clock::time_point::max(), listDeadline_);
  for (const auto& [id, deadline] : filesInFlight_) when = std::min(when, deadline);
  if (stopped_) return;
  if (!timer_) {
    if (when == Clock::time_point::max()) return;
    timer_ = std::make_unique<Timer>(*this);
    timer_->Start();
  }
  timer_->Arm(when);
}

void GroupManager::OnTimer() {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    const auto now = Clock::now();
    if (InJoin() && now >= joinDeadline_) AbortJoinLocked(out);
    if (!waitingLists_.empty() && now >= listDeadline_) FlushContextListsLocked(true, out);
    // A copy that neither arrived nor was refused in time lets the next go.
    std::vector<int32_t> late;
    for (const auto& [id, deadline] : filesInFlight_)
      if (now >= deadline) late.push_back(id);
    for (int32_t id : late) ContextFileDoneLocked(id, out);
    Rearm();
  }
  out.Run();
}

void GroupManager::ResetJoinData(Outbox& out) {
  // Offers held for a join that ends are refused, so the P2P layer lets
  // them go.
  for (const auto& offer : heldOffers_) out.Answer(offer.uid, false, "");
  heldOffers_.clear();
  expected_.clear();
  held_.clear();
  historyUid_ = 0;
  historyKey_.clear();
}

void GroupManager::AbortJoinLocked(Outbox& out) {
  if (!InJoin()) return;
  const std::string admin = record_.GetAdmin();
  const std::string name = record_.GetName();
  const int32_t id = record_.GetId();
  ResetJoinData(out);
  state_ = kNoGroup;
  ++join_;
  joinDeadline_ = Clock::time_point::max();
  // The record keeps the group of the broken join, without members.
  StartRecordLocked(name, admin, id);
  Rearm();
  out.Status("OnJoinError", admin, kJoinBrokenOff, "CSCW");
}

void GroupManager::JoinStepFailed(uint64_t join, const std::string& error) {
  if (!error.empty()) RaiseError(error);
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (join != join_) return;
    AbortJoinLocked(out);
  }
  out.Run();
}

void GroupManager::HoldMessage(const std::string& sender, const std::string& text, int32_t clock) {
  if (held_.size() >= kMaxHeldMessages) held_.erase(held_.begin());
  held_.push_back({sender, text, clock});
}

void GroupManager::RequestHistoryLocked(Outbox& out) {
  state_ = kHistoryAsked;
  ArmJoinStep();
  const uint64_t join = join_;
  // The whole history: what this peer saw meanwhile is recognised when the
  // history is loaded, so nothing is missed and nothing comes twice.
  out.ToPeer(record_.GetAdmin(), CSCWMessage::Acl(0).text(),
             [this, join] { JoinStepFailed(join, "Error on msg stack request!"); });
}

GroupManager::ExpectedFile* GroupManager::FindExpected(int32_t id) {
  for (auto& e : expected_)
    if (e.id == id) return &e;
  return nullptr;
}

void GroupManager::DropExpected(int32_t id) {
  expected_.erase(std::remove_if(expected_.begin(), expected_.end(), [&](const ExpectedFile& e) { return e.id == id; }),
                  expected_.end());
}

bool GroupManager::ListedFilesLeft() const {
  return std::any_of(expected_.begin(), expected_.end(), [](const ExpectedFile& e) { return e.listed; });
}

void GroupManager::AcceptOfferLocked(ExpectedFile& file, const std::string& key, const std::string& name, int32_t uid,
                                     Outbox& out) {
  file.acceptedKey = key;
  file.fileName = name;
  const std::string path = (std::filesystem::path(contextFolder_) / name).string();
  out.Answer(uid, true, path);
  if (file.listed && state_ == kContextFiles) ArmJoinStep();
}

void GroupManager::VerifyHeldLocked(Outbox& out) {
  // The members are known now: an announcement stands when its sender is a
  // member that owns the entry.
  for (auto it = expected_.begin(); it != expected_.end();) {
    if (!it->verified && !it->announcer.empty()) {
      if (record_.IsMember(it->announcer) && record_.GetUserName(it->announcer) == it->owner) {
        it->verified = true;
      } else if (!it->listed) {
        it = expected_.erase(it);
        continue;
      } else {
        it->announcer.clear();
      }
    }
    ++it;
  }
  std::vector<HeldOffer> offers = std::move(heldOffers_);
  heldOffers_.clear();
  for (const auto& offer : offers) {
    ExpectedFile* e = FindExpected(offer.uid);
    if (e && e->acceptedKey.empty() && e->verified && e->announcer == offer.nickname)
      AcceptOfferLocked(*e, offer.key, offer.name, offer.uid, out);
    else
      out.Answer(offer.uid, false, "");
  }
}

void GroupManager::ReplayHeld(const HeldMessage& message) {
  const CSCWMessage m = CSCWMessage::Parse(message.text);
  switch (m.code()) {
    case CSCWCode::EXT: {
      const auto f = m.ext();
      ReceiveExtMessage(message.sender, f.text, f.second, message.clock);
      break;
    }
    case CSCWCode::EXC: {
      const auto f = m.exc();
      ReceiveExtCommand(message.sender, f.command, f.time, message.clock);
      break;
    }
    case CSCWCode::VAL:
      ReceiveValidationRequest(message.sender, m.payload(), message.clock);
      break;
    case CSCWCode::RFC: {
      const auto f = m.rfc();
      ReceiveRemoveContext(message.sender, f.fileName, f.owner);
      break;
    }
    case CSCWCode::LEA:
      ReceiveLeave(message.sender);
      break;
    default:
      break;
  }
}

// ---- Streams

bool GroupManager::StreamRequested(StreamTransferEvent& event) {
  const std::string key = event.source;
  const std::string nickname = NicknameOfKey(key);
  const int32_t uid = event.uid;
  Outbox out(*this);
  bool taken = false;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (event.streamName == kHistoryStream && event.type == 1) {
      // The history: a text stream of bounded size from the administrator,
      // only while the join waits for it.
      taken = true;
      const bool expectedNow = state_ == kHistoryAsked && historyUid_ == 0 && !nickname.empty() &&
                               nickname == record_.GetAdmin() && event.size >= 0 &&
                               static_cast<std::size_t>(event.size) <= stack_.MaxBytes();
      if (expectedNow) {
        historyUid_ = uid;
        historyKey_ = key;
        ArmJoinStep();
      }
      out.Answer(uid, expectedNow, "");
    } else if (ExpectedFile* e = FindExpected(uid)) {
      taken = true;
      HandleOfferLocked(*e, key, nickname, event.streamName, uid, event.type, out);
    } else if (event.type == 0 && state_ != kNoGroup && context_.HasId(uid)) {
      // A context file this peer has already.
      taken = true;
      out.Answer(uid, false, "");
    } else if (event.type == 0 && state_ != kNoGroup && !nickname.empty() && (IsSenderMember(nickname) || InJoin())) {
      // Perhaps the file of an announcement still on its way: it goes up
      // unanswered, and is answered here if its ACS comes in a moment.
      ForgetUnclaimedLocked();
      if (unclaimed_.size() >= kMaxUnclaimedOffers) unclaimed_.erase(unclaimed_.begin());
      unclaimed_.push_back({uid, key, nickname, event.streamName, Clock::now()});
    }
  }
  out.Run();
  return taken;
}

void GroupManager::HandleOfferLocked(ExpectedFile& file, const std::string& key, const std::string& nickname,
                                     const std::string& name, int32_t uid, int32_t type, Outbox& out) {
  const bool fromAdmin = !nickname.empty() && nickname == record_.GetAdmin();
  const bool fromAnnouncer = !nickname.empty() && nickname == file.announcer;
  if (!file.acceptedKey.empty()) {
    // Offered twice: the first offer stands.
  } else if (type != 0 || !IsPlainFileName(name)) {
    out.Answer(uid, false, "");
  } else if ((file.listed && fromAdmin) || (fromAnnouncer && (file.verified || file.listed))) {
    AcceptOfferLocked(file, key, name, uid, out);
  } else if (fromAnnouncer && heldOffers_.size() < kMaxExpectedFiles) {
    // From a peer that the joiner cannot place yet.
    heldOffers_.push_back({uid, key, nickname, name});
  } else {
    out.Answer(uid, false, "");
  }
}

void GroupManager::ForgetUnclaimedLocked() {
  const auto expired = Clock::now() - stepTimeout_ / 3;
  unclaimed_.erase(std::remove_if(unclaimed_.begin(), unclaimed_.end(),
                                  [&](const UnclaimedOffer& o) { return o.since < expired; }),
                   unclaimed_.end());
}

void GroupManager::StreamEnded(const StreamTransferEvent& event) {
  if (event.type != 0) return;
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (filesInFlight_.count(event.uid)) ContextFileDoneLocked(event.uid, out);
  }
  out.Run();
}

void GroupManager::SendContextFileLocked(const std::string& path, const std::string& nickname, int32_t id,
                                         Outbox& out) {
  if (filesInFlight_.count(id)) {
    auto& waiting = filesWaiting_[id];
    if (waiting.size() < kMaxFileCopies) waiting.push_back({path, nickname});
    return;
  }
  filesInFlight_[id] = Clock::now() + stepTimeout_;
  out.File(path, nickname, id);
  Rearm();
}

void GroupManager::ContextFileDoneLocked(int32_t id, Outbox& out) {
  filesInFlight_.erase(id);
  auto it = filesWaiting_.find(id);
  if (it != filesWaiting_.end()) {
    if (!it->second.empty()) {
      const FileCopy next = it->second.front();
      it->second.erase(it->second.begin());
      filesInFlight_[id] = Clock::now() + stepTimeout_;
      out.File(next.path, next.nickname, id);
    }
    if (it->second.empty()) filesWaiting_.erase(it);
  }
  Rearm();
}

bool GroupManager::StreamReceived(StreamTransferEvent& event) {
  const std::string key = event.source;
  const int32_t uid = event.uid;
  // The history text, read within its bound before any decision; put back
  // for the application when it is not the awaited history.
  std::string text;
  bool oversized = false;
  const bool historyShape = event.streamName == kHistoryStream && event.type == 1 && event.stream;
  if (historyShape) {
    const std::size_t limit = stack_.MaxBytes();
    text.resize(limit + 1);
    event.stream->read(text.data(), static_cast<std::streamsize>(limit + 1));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, event.stream->gcount())));
    oversized = text.size() > limit;
  }
  Outbox out(*this);
  bool taken = false;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (historyShape && historyUid_ != 0 && uid == historyUid_ && key == historyKey_ && state_ == kHistoryAsked) {
      taken = true;
      historyUid_ = 0;
      historyKey_.clear();
      if (oversized) {
        AbortJoinLocked(out);
      } else {
        auto delivered = stack_.Load(text);
        // Messages held from unknown senders that the history holds come
        // with the history.
        const auto history = MessageStack::ParseHistory(text, stack_.MaxMessages());
        held_.erase(std::remove_if(held_.begin(), held_.end(),
                                   [&](const HeldMessage& h) {
                                     const CSCWMessage m = CSCWMessage::Parse(h.text);
                                     if (m.code() != CSCWCode::EXT) return false;
                                     const auto f = m.ext();
                                     MessageRecord r;
                                     r.id = h.clock;
                                     r.text = f.text;
                                     r.second = f.second;
                                     return std::any_of(history.begin(), history.end(),
                                                        [&](const MessageRecord& x) { return x.SameMessage(r); });
                                   }),
                    held_.end());
        for (const auto& r : delivered) out.Message("OnExtMessage", "", r.text, r.id, 0);
        state_ = kUsersAsked;
        ArmJoinStep();
        const uint64_t join = join_;
        out.ToPeer(record_.GetAdmin(), CSCWMessage::Aul().text(),
                   [this, join] { JoinStepFailed(join, "Error on user list request!"); });
      }
    } else if (ExpectedFile* e = FindExpected(uid); e && !e->acceptedKey.empty() && e->acceptedKey == key) {
      taken = true;
      context_.AddEntry(e->fileName, e->owner, uid);
      out.Status("OnAddToContext", key, e->fileName, "CSCW", e->owner);
      DropExpected(uid);
      if (state_ == kContextFiles) {
        if (!ListedFilesLeft())
          RequestHistoryLocked(out);
        else
          ArmJoinStep();
      }
      if (!waitingLists_.empty()) FlushContextListsLocked(false, out);
    }
  }
  if (taken && historyShape) {
    delete event.stream;
    event.stream = nullptr;
  } else if (historyShape) {
    event.stream->clear();
    event.stream->seekg(0);
  }
  out.Run();
  return taken;
}

// ---- External messages, commands and votes

void GroupManager::SendExtMessage(const std::string& text) { SendToGroup(CSCWMessage::Ext(text).text(), -1); }

void GroupManager::SendExtCommand(const std::string& text) { SendToGroup(CSCWMessage("EXC", text).text(), -1); }

void GroupManager::SendValMessage(const std::string& text) { SendToGroup(CSCWMessage::Val(text).text(), -1); }

void GroupManager::ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second,
                                     int32_t time) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (IsSenderMember(sender) && state_ != kNoGroup) {
      // During a join it goes to the buffered list.
      stack_.AddMessage(text, second, time);
      out.Message("OnExtMessage", sender, text, time, 0);
    } else if (InJoin()) {
      HoldMessage(sender, CSCWMessage::Ext(text, second).text(), time);
    }
  }
  out.Run();
}

void GroupManager::ReceiveExtCommand(const std::string& sender, const std::string& command, int32_t value,
                                     int32_t time) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (IsSenderMember(sender) && state_ != kNoGroup)
      out.Message("OnExtCommand", sender, command, time, value);
    else if (InJoin())
      HoldMessage(sender, CSCWMessage::Exc(command, value).text(), time);
  }
  out.Run();
}

void GroupManager::ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time) {
  const std::string own = Own();
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (IsSenderMember(sender) && state_ != kNoGroup) {
      std::string text = payload;
      if (sender == own) {
        validations_.Add(time, payload, record_.GetNicknames());
        text = CSCWMessage::SplitFirst(payload, FieldSeparator).before;
      }
      out.Message("OnValidationRequest", sender, text, time, 0);
    } else if (InJoin()) {
      HoldMessage(sender, CSCWMessage::Val(payload).text(), time);
    }
  }
  out.Run();
}

void GroupManager::ReceiveValidationAnswer(const std::string& code, const std::string& sender,
                                           const std::string& payload) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    RaiseOutcomes(validations_.Answer(CSCWMessage::ReadInteger(payload), sender, code == "ACK"), out);
  }
  out.Run();
}

void GroupManager::CheckValidation(int32_t id) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    RaiseOutcomes(validations_.Check(id), out);
  }
  out.Run();
}

void GroupManager::RemoveVoter(const std::string& nickname) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    RemoveVoterLocked(nickname, out);
  }
  out.Run();
}

void GroupManager::RemoveVoterLocked(const std::string& nickname, Outbox& out) {
  RaiseOutcomes(validations_.RemoveVoter(nickname), out);
}

void GroupManager::RaiseOutcomes(const std::vector<VoteOutcome>& outcomes, Outbox& out) {
  // An approved text reaches every member as an external message with the
  // request's time.
  for (const auto& o : outcomes)
    if (o.approved) out.ToPeers(record_.GetNicknames(), CSCWMessage::Ext(o.text).text(), o.id);
}

// ---- Membership messages

void GroupManager::ReceiveJoinRequest(const std::string& sender, const std::string& userName) {
  const std::string own = Own();
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kMember || own.empty() || !record_.IsAdmin(own)) {
      out.ToPeer(sender, CSCWMessage::Njo(4).text());
      out.Error("Join request sent to the wrong peer!");
    } else if (BlankOnly(userName)) {
      out.ToPeer(sender, CSCWMessage::Njo(2).text());
    } else {
      // A peer whose earlier join broke off is a member already: it is
      // admitted again under the same nickname and name.
      const bool again = record_.IsMember(sender) && record_.GetUserName(sender) == userName;
      const bool taken = record_.GetMemberIndex(userName) >= 0 || record_.IsMember(sender);
      if (!again && (taken || record_.GetMemberCount() >= GroupRecord::kMaxMembers)) {
        out.ToPeer(sender, CSCWMessage::Njo(1).text());
      } else {
        const std::string text = CSCWMessage::Add(sender, userName).text();
        std::vector<std::string> group = record_.GetNicknames();
        group.erase(std::remove(group.begin(), group.end(), sender), group.end());
        if (!again) {
          // The joiner is a member from now on, so what the administrator
          // sends next (a later ADD, the member list) already counts it.
          record_.AddMember(sender, userName);
          out.Info("User '" + userName + "' joined the group '" + record_.GetName() + "'");
          out.Status("OnUserAdded", sender, userName, "CSCW-GM");
        }
        if (joiners_.size() >= kMaxJoiners && !joiners_.count(sender)) joiners_.erase(joiners_.begin());
        joiners_[sender] = Joiner{};
        waitingLists_.erase(sender);
        out.ToPeers(group, text, -1);
        out.ToPeer(sender, text);
      }
    }
  }
  out.Run();
}

void GroupManager::ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kJoinSent || sender.empty() || sender != record_.GetAdmin()) return;
    ResetJoinData(out);
    state_ = kNoGroup;
    ++join_;
    joinDeadline_ = Clock::time_point::max();
    Rearm();
    out.Status("OnJoinError", sender, reason, "CSCW", "", time);
    out.Info(reason);
  }
  out.Run();
}

void GroupManager::ReceiveAddUser(const std::string& sender, const std::string& nickname,
                                  const std::string& userName) {
  const std::string own = Own();
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ == kNoGroup || sender.empty() || sender != record_.GetAdmin() || nickname.empty()) return;
    const bool ownAdmission = nickname == own && userName == userName_;
    if (state_ == kJoinSent) {
      if (!ownAdmission) return;
      // Admitted: ask for every context entry. The clock wraps around, so
      // a clock value would leave older entries out.
      state_ = kContextAsked;
      ArmJoinStep();
      const uint64_t join = join_;
      out.ToPeer(sender, CSCWMessage::Afc(INT32_MAX).text(),
                 [this, join] { JoinStepFailed(join, "Send context request error!"); });
    } else if (ownAdmission) {
      return;  // admitted again while already in: nothing new
    }
    if (record_.GetMemberIndex(nickname) >= 0 || record_.GetMemberIndex(userName) >= 0) return;
    if (!record_.AddMember(nickname, userName)) return;
    out.Info("User '" + userName + "' joined the group '" + record_.GetName() + "'");
    out.Status("OnUserAdded", nickname, userName, "CSCW-GM");
  }
  out.Run();
}

void GroupManager::ReceiveUserListRequest(const std::string& sender) {
  std::string text;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kMember || !record_.IsMember(sender)) return;
    text = CSCWMessage("USR", record_.GetUserListText()).text();
    // The joiner's last step: its join is complete here.
    joiners_.erase(sender);
    waitingLists_.erase(sender);
  }
  if (!SendToPeer(sender, text)) RaiseError("Error on sending user list!");
}

void GroupManager::ReceiveUserList(const std::string& sender, const std::string& listText) {
  const std::string own = Own();
  Outbox out(*this);
  std::vector<HeldMessage> held;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kUsersAsked || sender.empty() || sender != record_.GetAdmin()) return;
    for (const auto& m : record_.LoadUserList(listText)) out.Status("OnUserAdded", m.nickname, m.userName, "CSCW-GM");
    state_ = kMember;
    joinDeadline_ = Clock::time_point::max();
    Rearm();
    VerifyHeldLocked(out);
    held = std::move(held_);
    held_.clear();
    out.Status("OnGroupJoined", own, record_.GetName(), "CSCW-GM");
  }
  out.Run();
  // What the earlier members sent during the join, now that they are known.
  for (const auto& message : held) ReplayHeld(message);
}

void GroupManager::ReceiveLeave(const std::string& sender) {
  const std::string own = Own();
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (InJoin() && sender == record_.GetAdmin()) {
      AbortJoinLocked(out);
    } else if (record_.IsMember(sender) && state_ != kNoGroup) {
      std::string user;
      RemoveMemberLocked(sender, own, out, &user);
      out.Status("OnUserRemoved", sender, user, "CSCW-GM");
    } else if (InJoin()) {
      HoldMessage(sender, CSCWMessage::Lea().text(), 0);
    }
  }
  out.Run();
}

// ---- Shared context and history

void GroupManager::AddToContext(const std::string& path) {
  const std::string name = ContextFileName(path);
  {
    std::ifstream in(path, std::ios::binary);
    if (!in || !IsPlainFileName(name)) {
      owner_->SendInfoMessage("ERROR the context file doesn't exist!");
      return;
    }
  }
  const std::string own = Own();
  const int32_t t = Now();
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kMember) return;
    const std::string user = userName_;
    const std::vector<std::string> members = record_.GetNicknames();
    // The own entry counts at once, so a joiner admitted from now on finds
    // it in the administrator's list.
    context_.AddEntry(name, user, t);
    out.ToPeers(members, CSCWMessage::Acs(t, user, name).text(), -1);
    for (const auto& nickname : members)
      if (nickname != own) SendContextFileLocked(path, nickname, t, out);
  }
  out.Run();
}

void GroupManager::RemoveFromContext(const std::string& fileName, const std::string& owner) {
  SendToGroup(CSCWMessage::Rfc(fileName, owner).text(), -1);
}

bool GroupManager::AwaitingAnnouncedFiles() const {
  const auto young = Clock::now() - stepTimeout_ / 3;
  return std::any_of(expected_.begin(), expected_.end(), [&](const ExpectedFile& e) {
    return !e.listed && e.verified && e.since > young;
  });
}

void GroupManager::SendContextListLocked(const std::string& joiner, int32_t before, Outbox& out) {
  // Only entries whose file this peer can serve: a joiner could never
  // complete a list with a file that nobody sends.
  std::vector<CSCWRecord> records;
  for (const auto& [id, entry] : context_.EntriesBefore(before))
    if (ResolveContextFile(contextFolder_, entry.fileName)) records.push_back({CSCWMessage::WriteInteger(id), entry.owner});
  auto it = joiners_.find(joiner);
  if (it != joiners_.end()) it->second.listed = true;
  out.ToPeer(joiner, CSCWMessage::Scl(records).text(), [this] { RaiseError("Error on context SCL!"); });
}

void GroupManager::FlushContextListsLocked(bool all, Outbox& out) {
  if (!all && AwaitingAnnouncedFiles()) return;
  auto waiting = std::move(waitingLists_);
  waitingLists_.clear();
  listDeadline_ = Clock::time_point::max();
  for (const auto& [joiner, before] : waiting) SendContextListLocked(joiner, before, out);
  Rearm();
}

void GroupManager::ReceiveContextRequest(const std::string& sender, int32_t id) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kMember || !record_.IsMember(sender)) return;
    if (AwaitingAnnouncedFiles()) {
      // Files announced a moment ago are still arriving; the joiner may not
      // be among their receivers. Answer once they are in, or at the limit.
      waitingLists_[sender] = id;
      listDeadline_ = std::min(listDeadline_, Clock::now() + stepTimeout_ / 3);
      Rearm();
    } else {
      SendContextListLocked(sender, id, out);
    }
  }
  out.Run();
}

void GroupManager::ReceiveContextList(const std::string& sender, const std::string& listText) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kContextAsked || sender.empty() || sender != record_.GetAdmin()) return;
    std::vector<int32_t> ask;
    if (!listText.empty()) {
      for (const auto& piece : CSCWMessage::Split(listText, RecordSeparator)) {
        const auto fields = CSCWMessage::Split(piece, FieldSeparator);
        if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) continue;
        const int32_t id = CSCWMessage::ReadInteger(fields[0]);
        const std::string& owner = fields[1];
        if (context_.HasId(id)) continue;
        ExpectedFile* e = FindExpected(id);
        if (e) {
          if (e->owner != owner) {
            // The administrator's list is the group's view.
            e->owner = owner;
            e->announcer.clear();
            e->verified = false;
          }
        } else {
          if (expected_.size() >= kMaxExpectedFiles) break;
          ExpectedFile file;
          file.id = id;
          file.owner = owner;
          file.since = Clock::now();
          expected_.push_back(file);
          e = &expected_.back();
        }
        e->listed = true;
        if (e->acceptedKey.empty()) ask.push_back(id);
      }
      // Offers held from the owner of a listed entry can be taken now.
      std::vector<HeldOffer> offers = std::move(heldOffers_);
      heldOffers_.clear();
      for (const auto& offer : offers) {
        ExpectedFile* e = FindExpected(offer.uid);
        if (e && e->listed && e->acceptedKey.empty() && e->announcer == offer.nickname) {
          AcceptOfferLocked(*e, offer.key, offer.name, offer.uid, out);
          ask.erase(std::remove(ask.begin(), ask.end(), offer.uid), ask.end());
        } else {
          heldOffers_.push_back(offer);
        }
      }
    }
    if (!ListedFilesLeft()) {
      RequestHistoryLocked(out);
    } else {
      state_ = kContextFiles;
      ArmJoinStep();
      const uint64_t join = join_;
      for (int32_t id : ask)
        out.ToPeer(sender, CSCWMessage::Cid(id).text(),
                   [this, join] { JoinStepFailed(join, "Error on context CID!"); });
    }
  }
  out.Run();
}

void GroupManager::ReceiveContextFileRequest(const std::string& sender, int32_t id) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kMember || !record_.IsMember(sender)) return;
    const auto entry = context_.Find(id);
    if (!entry) return;
    // Only a regular file inside the context folder is served.
    const auto path = ResolveContextFile(contextFolder_, entry->fileName);
    if (!path) return;
    SendContextFileLocked(path->string(), sender, id, out);
  }
  out.Run();
}

void GroupManager::ReceiveStackRequest(const std::string& sender, int32_t id) {
  std::string text;
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (state_ != kMember || !record_.IsMember(sender)) return;
    text = stack_.Serialize(id);
  }
  owner_->Link().SendStream(kHistoryStream, std::make_unique<std::istringstream>(text), sender);
}

void GroupManager::ReceiveAddContext(const std::string& sender, const std::string& idText, const std::string& owner,
                                     const std::string& fileName) {
  const std::string own = Own();
  const int32_t id = CSCWMessage::ReadInteger(idText);
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (!IsPlainFileName(fileName) || owner.empty() || sender.empty()) return;
    if (sender == own) {
      // The own announcement coming back.
      if (state_ != kMember || owner != userName_) return;
      out.Status("OnAddToContext", own, fileName, "CSCW-GM", owner);
      context_.AddEntry(fileName, owner, id);
    } else if (state_ == kMember || InJoin()) {
      const bool member = record_.IsMember(sender);
      if (member && record_.GetUserName(sender) != owner) return;  // only its own entries
      if (!member && !InJoin()) return;
      if (owner == userName_ || context_.HasId(id)) return;
      if (ExpectedFile* e = FindExpected(id)) {
        if (e->announcer.empty() && e->owner == owner) {
          e->announcer = sender;
          e->verified = member;
        }
      } else {
        if (expected_.size() >= kMaxExpectedFiles) {
          // Full: the oldest announced file that never came makes room.
          auto stale = std::find_if(expected_.begin(), expected_.end(),
                                    [](const ExpectedFile& e) { return !e.listed && e.acceptedKey.empty(); });
          if (stale == expected_.end()) return;
          expected_.erase(stale);
        }
        ExpectedFile file;
        file.id = id;
        file.owner = owner;
        file.announcer = sender;
        file.verified = member;  // a sender the joiner cannot place yet is checked at the member list
        file.since = Clock::now();
        expected_.push_back(file);
      }
      // The file may have been offered before this announcement arrived.
      for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
        if (it->uid != id || it->nickname != sender) continue;
        const UnclaimedOffer offer = *it;
        unclaimed_.erase(it);
        if (ExpectedFile* e = FindExpected(id)) HandleOfferLocked(*e, offer.key, offer.nickname, offer.name, id, 0, out);
        break;
      }
    }
  }
  out.Run();
}

void GroupManager::ReceiveRemoveContext(const std::string& sender, const std::string& fileName,
                                        const std::string& owner) {
  Outbox out(*this);
  {
    std::lock_guard<Mutex> hold(mutex_);
    if (InJoin() && !record_.IsMember(sender)) {
      HoldMessage(sender, CSCWMessage::Rfc(fileName, owner).text(), 0);
      return;
    }
    if (state_ == kNoGroup || !record_.IsMember(sender) || record_.GetUserName(sender) != owner) return;
    context_.RemoveEntry(fileName, owner, 0);
    out.Status("OnRemoveFromContext", "", fileName, "CSCW-GM", owner, 0);
  }
  out.Run();
}

void GroupManager::SetContextFolder(const std::string& folder) {
  std::lock_guard<Mutex> hold(mutex_);
  contextFolder_ = folder;
}

std::string GroupManager::GetContextFolder() const {
  std::lock_guard<Mutex> hold(mutex_);
  return contextFolder_;
}

// ---- Sending and reporting

void GroupManager::SendToGroup(const std::string& message, int32_t time) {
  std::vector<std::string> nicknames;
  {
    std::lock_guard<Mutex> hold(mutex_);
    nicknames = record_.GetNicknames();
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
