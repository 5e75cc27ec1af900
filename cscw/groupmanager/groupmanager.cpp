/*
 * Front of one peer's group work: each public call either goes straight to one part (directory,
 * exchange, membership, context, history) or takes state_.mutex itself, collects sends and events
 * in a GroupOutbox and runs that outbox only after the lock is released. The parts share state_
 * and reach each other through parts_, which the constructor fills. Time limits run on a Timer
 * thread that is started only once some part first reports a finite deadline. Each pass of that
 * thread calls OnTimer, which runs every part's timer step and re-arms the thread at the nearest
 * deadline that remains.
 */
#include "cscw/groupmanager/groupmanager.h"

#include <map>
#include <vector>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "cscw/codec/cscwmessage.h"
#include "cscw/core/events.h"
#include "cscw/groupmanager/groupoutbox.h"
#include "cscw/groupmanager/groupowner.h"

namespace cscw {

// ---- Timer: one thread that wakes the manager at the nearest time limit.

class GroupManager::Timer : public Thread {
 public:
  explicit Timer(GroupManager& gm) : gm_(gm) {}
  ~Timer() override { Stop(); }

  // Called under state_.mutex by RearmLocked; a time point of max() parks the thread until it is
  // armed again or stopped.
  void Arm(Clock::time_point when) {
    PlainLock hold(mutex_);
    when_ = when;
    wake_.notify_all();
  }

 protected:
  // The loop re-checks quit_ and when_ after every wake-up, so spurious wake-ups and an Arm that
  // moves the deadline earlier are both handled.
  int run() override {
    PlainLock lock(mutex_);
    while (!quit_) {
      if (when_ == Clock::time_point::max()) {
        wake_.wait(lock.native());
      } else if (Clock::now() < when_) {
        wake_.wait_until(lock.native(), when_);
      } else {
        // Reset before the lock is released: an Arm made during OnTimer (RearmLocked at its end)
        // then survives instead of being overwritten afterwards.
        when_ = Clock::time_point::max();
        // OnTimer takes state_.mutex and calls RearmLocked, which calls Arm; holding this mutex
        // across it would block that Arm.
        lock.unlock();
        // A pass that fails is reported; the time limits go on.
        try {
          gm_.OnTimer();
        } catch (const std::exception& e) {
          gm_.RaiseErrorQuietly(e.what());
        } catch (...) {
          gm_.RaiseErrorQuietly("Unknown error in the group manager's timer");
        }
        lock.lock();
      }
    }
    return 0;
  }
  // Sets quit_ under the same mutex that run waits on, so the wake-up cannot slip in between run's
  // check of quit_ and its wait.
  void OnStop() override {
    PlainLock hold(mutex_);
    quit_ = true;
    wake_.notify_all();
  }
  void OnFatalError(const std::string& text) override { gm_.RaiseError(text); }

 private:
  GroupManager& gm_;
  PlainMutex mutex_;
  std::condition_variable wake_;
  // max() means no deadline is armed.
  Clock::time_point when_ GUARDED_BY(mutex_) = Clock::time_point::max();
  bool quit_ GUARDED_BY(mutex_) = false;
};

// ---- Life cycle

GroupManager::GroupManager(GroupOwner* owner)
    : state_(*owner),
      directory_(state_),
      exchange_(state_),
      membership_(state_, parts_),
      context_(state_, parts_),
      history_(state_, parts_) {
  // membership_, context_ and history_ were given parts_ by reference when they were built; the
  // pointers are filled here, once every part exists. Members are built in declaration order,
  // state_ first, which the parts' references to it rely on.
  parts_.directory = &directory_;
  parts_.exchange = &exchange_;
  parts_.membership = &membership_;
  parts_.context = &context_;
  parts_.history = &history_;
  state_.stepTimeout = kDefaultJoinStepTimeout;
  // Lets a part that changed a deadline while holding the lock ask the manager for a new wake-up
  // without going through a public call.
  state_.rearm = [this]() REQUIRES(state_.mutex) { RearmLocked(); };
}

GroupManager::~GroupManager() { Stop(); }

void GroupManager::Stop() {
  // stopped_ is set in the same locked step, so a RearmLocked that runs later cannot start a new
  // timer after this one was taken out.
  std::unique_ptr<Timer> timer;
  {
    MutexLock hold(state_.mutex);
    stopped_ = true;
    timer = std::move(timer_);
  }
  // Joined without the lock: the timer may be waiting for it.
  if (timer) timer->Stop();
}

void GroupManager::SetJoinStepTimeout(std::chrono::milliseconds timeout) {
  MutexLock hold(state_.mutex);
  // Clamped to at least 1 ms, so 0 or a negative value becomes 1 ms. The timer is not re-armed
  // here; the new limit is read when a step is armed later.
  state_.stepTimeout = std::max(timeout, std::chrono::milliseconds(1));
}

void GroupManager::SetHistorySyncPeriod(std::chrono::milliseconds period) {
  MutexLock hold(state_.mutex);
  state_.syncPeriod = std::max(period, std::chrono::milliseconds(1));
  // The history part works out its next sync time from the new period first; RearmLocked then
  // picks up that deadline.
  history_.RescheduleLocked();
  RearmLocked();
}

void GroupManager::RearmLocked() {
  // The parts are expected to report max() when they have nothing pending. With deadlines of, for
  // example, now+3 s, none and now+10 s, the timer wakes at now+3 s.
  const auto when = std::min({membership_.DeadlineLocked(), context_.DeadlineLocked(), history_.DeadlineLocked()});
  // After Stop, no timer is created or armed again.
  if (stopped_) return;
  if (!timer_) {
    // The thread is created lazily, and only for a real deadline. Once it exists it is kept, and
    // Arm(max()) just parks it.
    if (when == Clock::time_point::max()) return;
    timer_ = std::make_unique<Timer>(*this);
    timer_->Start();
  }
  timer_->Arm(when);
}

void GroupManager::OnTimer() {
  // The join's step limit measures a stall: a context file whose bytes
  // still flow re-arms it, however long the whole file takes. The bytes are
  // asked for outside the lock (the layer beneath has locks of its own).
  std::vector<int32_t> transfers;
  {
    MutexLock hold(state_.mutex);
    // Transfers are looked up only when the join step limit has already passed, which is the only
    // case where file progress can save the join.
    if (Clock::now() >= membership_.DeadlineLocked()) transfers = context_.ListedTransfersLocked();
  }
  std::map<int32_t, int64_t> received;
  // BytesReceived goes to the owner, so it is called without the lock.
  for (int32_t uid : transfers) received[uid] = state_.owner.BytesReceived(uid);
  // Read before the lock is taken again and handed to the history step.
  const std::string own = state_.Own();
  const int32_t clock = state_.Now();
  GroupOutbox out(state_);
  {
    MutexLock hold(state_.mutex);
    const auto now = Clock::now();
    // This runs before membership_.OnTimerLocked: when bytes moved since the last pass, the step
    // limit is re-armed, so the membership step does not break off a join whose context file is
    // still flowing.
    if (context_.NoteProgressLocked(received) && now >= membership_.DeadlineLocked()) membership_.ArmJoinStepLocked();
    membership_.OnTimerLocked(now, out);
    context_.OnTimerLocked(now, out);
    history_.OnTimerLocked(now, own, clock, out);
    // Re-armed after all three steps, since each may have set, moved or cleared a deadline.
    RearmLocked();
  }
  // Sends and events gathered by the steps go out here, with the lock released.
  out.Run();
}

// ---- Session

void GroupManager::Login(const std::string& /*toolName*/, const std::string& userName) {
  GroupOutbox out(state_);
  {
    MutexLock hold(state_.mutex);
    // A new session starts with an empty record and empty stores. A join still running is reset,
    // and its messages go into out.
    state_.ClearStores();
    state_.record.Clear();
    membership_.ResetJoinLocked(out);
    context_.ForgetUnclaimedOffersLocked(out);
    state_.userName = userName;
  }
  out.Run();
}

void GroupManager::RaiseErrorQuietly(const std::string& text) {
  try {
    RaiseError(text);
  } catch (...) {
    // The report itself failed; the timer keeps running all the same.
  }
}

void GroupManager::Logout() {
  // A member leaves first, while the group state still exists to address the LEA.
  if (GetState() == kMember) {
    LeaveGroup();
    // Left at once, whether or not the own LEA comes back before the P2P
    // layer stops: "OnGroupLeft" is raised exactly once.
    membership_.ReceiveLeave(state_.Own());
  }
  GroupOutbox out(state_);
  {
    MutexLock hold(state_.mutex);
    // The join or membership state is forgotten before the stores and context it refers to are
    // cleared.
    membership_.ForgetLocked(out);
    state_.ClearStores();
    state_.userName.clear();
    context_.ClearEntriesLocked();
    context_.ForgetJoinersLocked();
    context_.ForgetUnclaimedOffersLocked(out);
    // The timer's next wake-up follows whatever deadlines the parts still report after forgetting
    // their state.
    RearmLocked();
  }
  out.Run();
}

// ---- Group operations

bool GroupManager::CreateGroup(const std::string& name, int32_t id) { return membership_.CreateGroup(name, id); }

bool GroupManager::MoveTo(const std::string& name, const std::string& admin, int32_t id) {
  return membership_.MoveTo(name, admin, id);
}

bool GroupManager::JoinGroup(const std::string& name, const std::string& admin, int32_t id) {
  return membership_.JoinGroup(name, admin, id);
}

bool GroupManager::LeaveGroup() { return membership_.LeaveGroup(); }

// ---- State

bool GroupManager::IsInGroup() const { return GetState() == kMember; }

int32_t GroupManager::GetState() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.state; });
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

std::vector<MemberRecord> GroupManager::GetMembers() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetMembers(); });
}

std::vector<std::string> GroupManager::GetUserList() const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetUserNames(); });
}

std::string GroupManager::GetMemberNickname(const std::string& userName) const {
  return state_.Read([&]() REQUIRES(state_.mutex) { return state_.record.GetNickname(userName); });
}

bool GroupManager::HasContextEntry(const std::string& fileName, const std::string& owner) const {
  return context_.HasEntry(fileName, owner);
}

std::vector<std::pair<int32_t, ContextEntry>> GroupManager::GetContextEntries() const { return context_.Entries(); }

std::vector<MessageRecord> GroupManager::GetHistory() const { return state_.stack.Stored(); }

std::size_t GroupManager::PendingValidations() const { return state_.validations.Count(); }

// ---- Directory

bool GroupManager::NotifyNewGroup(const std::string& name, int32_t id) { return directory_.NotifyNewGroup(name, id); }

void GroupManager::NotifyGroupTo(const std::string& nickname) {
  // Only an administrator in its group announces it: after a join of a
  // stale entry of its own broke off, the record names this peer in no
  // group, and announcing that would bring the entry back everywhere.
  if (GetState() != kMember) return;
  directory_.NotifyGroupTo(nickname);
}

void GroupManager::SendRemoveGroup(const std::string& name) { directory_.SendRemoveGroup(name); }

bool GroupManager::SendChangeGroupAdmin(const std::string& name, const std::string& nickname) {
  return directory_.SendChangeGroupAdmin(name, nickname);
}

// ---- Election and members

void GroupManager::ElectAdmin() { membership_.ElectAdmin(); }

std::string GroupManager::ElectionCandidate(const std::string& departed) const {
  return membership_.ElectionCandidate(departed);
}

bool GroupManager::AcceptsAdminChange(const std::string& group, const std::string& nickname) const {
  return membership_.AcceptsAdminChange(group, nickname);
}

std::string GroupManager::PeerRemoved(const std::string& nickname) { return membership_.PeerRemoved(nickname); }

std::string GroupManager::RemoveMember(const std::string& nickname) { return membership_.RemoveMember(nickname); }

// ---- Streams

bool GroupManager::StreamRequested(StreamTransferEvent& event) {
  // The nickname comes from the owner and is resolved before the lock is taken.
  const std::string nickname = state_.owner.NicknameOfKey(event.source);
  GroupOutbox out(state_);
  bool taken = false;
  {
    MutexLock hold(state_.mutex);
    // History is offered the stream first; the context sees it only when history declines, because
    // of the short-circuit ||.
    taken = history_.OfferLocked(event, nickname, out) || context_.OfferLocked(event, nickname, out);
  }
  out.Run();
  return taken;
}

bool GroupManager::StreamReceived(StreamTransferEvent& event) {
  // Same order as StreamRequested: context gets the bytes only when history did not take them.
  return history_.Received(event) || context_.FileReceived(event);
}

void GroupManager::StreamEnded(const StreamTransferEvent& event) {
  // Only type 1 events concern the history stream; the context is told of every ending so it can
  // send the next copy.
  if (event.type == 1) history_.StreamEnded(event, state_.owner.NicknameOfKey(event.source));
  context_.StreamEnded(event);
}

// ---- External messages, commands and votes

void GroupManager::SendExtMessage(const std::string& text) { exchange_.SendExtMessage(text); }

void GroupManager::HandOwnMessagesTo(const std::string& nickname) {
  const std::string own = state_.Own();
  GroupOutbox out(state_);
  {
    MutexLock hold(state_.mutex);
    // Returning inside the block leaves out empty, so nothing is sent.
    if (state_.state != kMember || own.empty() || nickname.empty() || nickname == own) return;
    const std::vector<std::string> to{nickname};
    const std::vector<MessageRecord> stored = state_.stack.Stored();
    // Oldest first, each with its own time: the member stores them in id
    // order and takes none twice.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
      if (it->from == own) out.ToPeers(to, CSCWMessage::Ext(it->text, it->second).text(), it->id);
  }
  out.Run();
}

void GroupManager::SendExtCommand(const std::string& text) { exchange_.SendExtCommand(text); }

void GroupManager::SendValMessage(const std::string& text) { exchange_.SendValMessage(text); }

void GroupManager::ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second,
                                     int32_t time) {
  exchange_.ReceiveExtMessage(sender, text, second, time, membership_.BringsAlong(sender));
}

void GroupManager::NoteFrameFrom(const std::string& sender, int32_t time, bool list) {
  // Frames from this peer itself or with no sender are not recorded.
  if (!sender.empty() && sender != state_.Own()) state_.stack.NoteFrameFrom(sender, time, list);
}

void GroupManager::ReceiveExtCommand(const std::string& sender, const std::string& command, int32_t value,
                                     int32_t time) {
  exchange_.ReceiveExtCommand(sender, command, value, time);
}

void GroupManager::ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time) {
  exchange_.ReceiveValidationRequest(sender, payload, time);
}

void GroupManager::ReceiveValidationAnswer(const std::string& code, const std::string& sender,
                                           const std::string& payload) {
  exchange_.ReceiveValidationAnswer(code, sender, payload);
}

void GroupManager::CheckValidation(int32_t id) { exchange_.CheckValidation(id); }

void GroupManager::RemoveVoter(const std::string& nickname) { exchange_.RemoveVoter(nickname); }

// ---- Membership messages

void GroupManager::ReceiveJoinRequest(const std::string& sender, const std::string& userName) {
  membership_.ReceiveJoinRequest(sender, userName);
}

void GroupManager::ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time) {
  membership_.ReceiveJoinRefused(sender, reason, time);
}

void GroupManager::ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName) {
  membership_.ReceiveAddUser(sender, nickname, userName);
}

void GroupManager::ReceiveUserListRequest(const std::string& sender) { membership_.ReceiveUserListRequest(sender); }

void GroupManager::ReceiveUserList(const std::string& sender, const std::string& listText, bool* withoutMe) {
  // What the earlier members sent during the join, now that they are known.
  for (const auto& message : membership_.ReceiveUserList(sender, listText, withoutMe)) ReplayHeld(message);
}

void GroupManager::SendUserListTo(const std::string& nickname) { membership_.SendUserListTo(nickname); }

bool GroupManager::AskAdminsList() { return membership_.AskAdminsList(); }

void GroupManager::ReceiveLeave(const std::string& sender) { membership_.ReceiveLeave(sender); }

void GroupManager::ReadListedTraffic(int32_t since) {
  std::vector<GroupState::HeldMessage> listed;
  {
    MutexLock hold(state_.mutex);
    // Nothing is replayed outside state 6 or when no message from an unlisted peer is held.
    if (state_.state != kMember || state_.strangers.Empty()) return;
    // Copied: the lock analysis does not see the lock held inside the lookup.
    const std::vector<std::string> members = state_.record.GetNicknames();
    // Removes and returns the held messages whose sender is now a member and that were sent from
    // `since` on; the rest stay held.
    listed = state_.strangers.TakeListed(
        [&](const std::string& n) { return std::find(members.begin(), members.end(), n) != members.end(); }, since);
  }
  // Replayed after the lock is released, because each Receive… call that ReplayHeld makes takes
  // the lock itself and may send.
  for (const auto& f : listed) ReplayHeld(f);
}

void GroupManager::ReplayHeld(const GroupState::HeldMessage& message) {
  const CSCWMessage m = CSCWMessage::Parse(message.text);
  // Only the codes a member may send while unlisted are replayed; any other held message is
  // dropped here.
  switch (m.code()) {
    case CSCWCode::EXT: {
      const auto f = m.ext();
      ReceiveExtMessage(message.sender, f.text, f.second, message.clock);
      break;
    }
    case CSCWCode::EXC: {
      const auto f = m.exc();
      // For EXC, the parsed time field is passed as the command's value, and the held clock is
      // passed as its time.
      ReceiveExtCommand(message.sender, f.command, f.time, message.clock);
      break;
    }
    case CSCWCode::VAL: ReceiveValidationRequest(message.sender, m.payload(), message.clock); break;
    case CSCWCode::RFC: {
      const auto f = m.rfc();
      ReceiveRemoveContext(message.sender, f.fileName, f.owner);
      break;
    }
    case CSCWCode::LEA: ReceiveLeave(message.sender); break;
    default: break;
  }
}

// ---- Shared context and history

void GroupManager::AddToContext(const std::string& path) { context_.AddToContext(path); }

void GroupManager::RemoveFromContext(const std::string& fileName, const std::string& owner) {
  context_.RemoveFromContext(fileName, owner);
}

void GroupManager::ReceiveContextRequest(const std::string& sender, int32_t id) {
  context_.ReceiveContextRequest(sender, id);
}

void GroupManager::ReceiveContextList(const std::string& sender, const std::string& listText) {
  context_.ReceiveContextList(sender, listText);
}

void GroupManager::ReceiveContextFileRequest(const std::string& sender, int32_t id) {
  context_.ReceiveContextFileRequest(sender, id);
}

void GroupManager::ReceiveStackRequest(const std::string& sender, int32_t id) {
  history_.ReceiveStackRequest(sender, id);
}

void GroupManager::ReceiveAddContext(const std::string& sender, const std::string& idText, const std::string& owner,
                                     const std::string& fileName) {
  context_.ReceiveAddContext(sender, idText, owner, fileName);
}

void GroupManager::ReceiveRemoveContext(const std::string& sender, const std::string& fileName,
                                        const std::string& owner) {
  context_.ReceiveRemoveContext(sender, fileName, owner);
}

void GroupManager::SetContextFolder(const std::string& folder) { context_.SetFolder(folder); }

std::string GroupManager::GetContextFolder() const { return context_.GetFolder(); }

// ---- Sending and reporting

void GroupManager::SendToGroup(const std::string& message, int32_t time) { state_.SendToGroup(message, time); }

bool GroupManager::SendToPeer(const std::string& nickname, const std::string& message) {
  return state_.owner.SendToPeer(nickname, message);
}

void GroupManager::NotifyEvent(BaseEvent& event) { state_.NotifyEvent(event); }

void GroupManager::RaiseError(const std::string& text) { state_.RaiseError(text); }

}  // namespace cscw
