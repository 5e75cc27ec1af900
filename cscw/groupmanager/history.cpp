#include "cscw/groupmanager/history.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>

#include "cscw/codec/cscwmessage.h"
#include "cscw/core/events.h"
#include "cscw/groupmanager/groupoutbox.h"
#include "cscw/groupmanager/groupowner.h"
#include "cscw/groupmanager/groupparts.h"
#include "cscw/groupmanager/groupstate.h"
#include "cscw/groupmanager/membership.h"

namespace cscw {

namespace {

// The shared time `span` before `clock`; the clock wraps around.
int32_t TimeBefore(int32_t clock, std::chrono::milliseconds span) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  return static_cast<int32_t>(static_cast<uint32_t>(clock) - static_cast<uint32_t>(us));
}

}  // namespace

void GroupHistory::RequestHistoryLocked(GroupOutbox& out) {
  s_.state = GroupState::kHistoryAsked;
  parts_.membership->ArmJoinStepLocked();
  const uint64_t join = s_.join;
  GroupMembership* membership = parts_.membership;
  // The whole history: what this peer saw meanwhile is recognised when the
  // history is loaded, so nothing is missed and nothing comes twice.
  out.ToPeer(s_.record.GetAdmin(), CSCWMessage::Acl(0).text(),
             [membership, join] { membership->JoinStepFailed(join, "Error on msg stack request!"); });
}

void GroupHistory::ReceiveStackRequest(const std::string& sender, int32_t id) {
  const std::string own = s_.Own();
  std::string text;
  {
    MutexLock hold(s_.mutex);
    const bool member = s_.state == GroupState::kMember;
    const bool admin = member && !own.empty() && s_.record.IsAdmin(own);
    if (sender.empty() || sender == own) return;
    if (!member || !s_.record.IsMember(sender) || !admin) {
      // A member asks the peer it takes for its administrator. A peer in no
      // group, or a member that does not administer its group, answers that
      // it is the wrong peer: it left the asker's group, or the group
      // changed its administrator without the asker hearing. An
      // administrator tells only the members it lost that they were
      // dropped (the CSCW layer does); a peer on its way into a group says
      // nothing yet.
      if (!admin && (member || s_.state == GroupState::kNoGroup)) text = CSCWMessage::Njo(4).text();
      hold.unlock();
      if (!text.empty()) s_.owner.SendToPeer(sender, text);
      return;
    }
    // One history on its way to a member at a time: repeated requests are
    // dropped until it was taken or refused, or its time limit is over.
    const auto now = Clock::now();
    std::erase_if(sending_, [&](const auto& entry) { return entry.second <= now; });
    if (sending_.count(sender)) return;
    if (sending_.size() >= kMaxSending) return;
    sending_[sender] = now + s_.stepTimeout;
    text = s_.stack.Serialize(id);
  }
  s_.owner.OfferStream(kStreamName, std::make_unique<std::istringstream>(text), sender);
}

bool GroupHistory::OfferLocked(const StreamTransferEvent& event, const std::string& nickname, GroupOutbox& out) {
  if (event.streamName != kStreamName || event.type != 1) return false;
  // The history: a text stream of bounded size from the administrator,
  // only while the join waits for it.
  const bool fromAdmin = !nickname.empty() && nickname == s_.record.GetAdmin() && event.size >= 0 &&
                         static_cast<std::size_t>(event.size) <= s_.stack.MaxBytes();
  const bool expectedNow = fromAdmin && s_.state == GroupState::kHistoryAsked && uid_ == 0;
  const bool syncNow = fromAdmin && s_.state == GroupState::kMember && syncJoin_ == s_.join && syncUid_ == 0 &&
                       syncAsked_ != Clock::time_point::min();
  if (expectedNow) {
    uid_ = event.uid;
    key_ = event.source;
    parts_.membership->ArmJoinStepLocked();
  } else if (syncNow) {
    syncUid_ = event.uid;
    syncKey_ = event.source;
  }
  out.Answer(event.uid, expectedNow || syncNow, "");
  return true;
}

bool GroupHistory::Awaited(const std::string& key, int32_t uid) const {
  return uid_ != 0 && uid == uid_ && key == key_ && s_.state == GroupState::kHistoryAsked;
}

bool GroupHistory::SyncAwaited(const std::string& key, int32_t uid) const {
  return syncUid_ != 0 && uid == syncUid_ && key == syncKey_;
}

void GroupHistory::StreamEnded(const StreamTransferEvent& event, const std::string& nickname) {
  if (event.streamName != kStreamName || event.type != 1 || nickname.empty()) return;
  MutexLock hold(s_.mutex);
  sending_.erase(nickname);
}

bool GroupHistory::Received(StreamTransferEvent& event) {
  if (event.streamName != kStreamName || event.type != 1 || !event.stream) return false;
  const std::string key = event.source;
  const int32_t uid = event.uid;
  {
    // Any other "COM" stream goes up untouched.
    MutexLock hold(s_.mutex);
    if (!Awaited(key, uid) && !SyncAwaited(key, uid)) return false;
  }
  // The history text, read within its bound; the buffer grows with what
  // arrives.
  std::string text;
  const std::size_t limit = s_.stack.MaxBytes();
  char chunk[16384];
  while (text.size() <= limit) {
    const auto room = std::min<std::size_t>(sizeof chunk, limit + 1 - text.size());
    event.stream->read(chunk, static_cast<std::streamsize>(room));
    const auto got = event.stream->gcount();
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  const bool oversized = text.size() > limit;
  const int32_t clock = s_.Now();
  GroupOutbox out(s_);
  bool taken = false;
  {
    MutexLock hold(s_.mutex);
    if (Awaited(key, uid)) {
      taken = true;
      uid_ = 0;
      key_.clear();
      if (oversized) {
        parts_.membership->AbortJoinLocked(out);
      } else {
        LoadLocked(text, false, 0, clock, out);
        parts_.membership->AskUserListLocked(out);
      }
    } else if (SyncAwaited(key, uid)) {
      // Taken whatever became of the membership meanwhile: it was asked
      // for, and it is no stream of the application's.
      taken = true;
      syncUid_ = 0;
      syncKey_.clear();
      syncAsked_ = Clock::time_point::min();
      if (!oversized && s_.state == GroupState::kMember && syncJoin_ == s_.join)
        LoadLocked(text, true, syncSince_, clock, out);
    }
  }
  if (taken) {
    delete event.stream;
    event.stream = nullptr;
  } else {
    event.stream->clear();
    event.stream->seekg(0);
  }
  out.Run();
  return taken;
}

void GroupHistory::LoadLocked(const std::string& text, bool sync, int32_t since, int32_t clock, GroupOutbox& out) {
  std::vector<MessageRecord> unknown;
  auto delivered = s_.stack.Load(text, &unknown);
  // Messages held from unknown senders that the history holds come with
  // the history.
  const auto history = MessageStack::ParseHistory(text, s_.stack.MaxMessages());
  auto& held = s_.held;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const GroupState::HeldMessage& h) {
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
             held.end());
  for (const auto& r : delivered) out.Message("OnExtMessage", "", r.text, r.id, 0);
  // What this peer holds and the administrator lacks goes to it, with its
  // own time, before the member list ends a join there: what a joiner
  // brought from before (another group of the name, a time its
  // administrator had dropped it) the administrator hands on to the
  // members; what a member held of the recent history the others take
  // from the administrator when they next catch up. Coming after this
  // peer's request, it reads there as a copy, not as this peer's own.
  // A catch-up leaves out what is younger than half a period: its sender's
  // own frame to the administrator may still be on its way (a lossy link
  // retries for seconds), and a copy from here would reach it first, under
  // this peer's name, and make it drop the sender's own as a repeat. A
  // later turn hands it on if the administrator still lacks it.
  if (sync) {
    const int32_t settled = TimeBefore(clock, s_.syncPeriod / 2);
    std::erase_if(unknown, [&](const MessageRecord& r) {
      return (since != 0 && !MessageStack::Newer(r.id, since)) || MessageStack::Newer(r.id, settled);
    });
  }
  const std::vector<std::string> admin{s_.record.GetAdmin()};
  for (const auto& r : unknown) out.ToPeers(admin, CSCWMessage::Ext(r.text, r.second).text(), r.id);
}

void GroupHistory::ResetJoinLocked() {
  uid_ = 0;
  key_.clear();
}

GroupHistory::Clock::time_point GroupHistory::DeadlineLocked() const {
  if (s_.state != GroupState::kMember) return Clock::time_point::max();
  if (syncJoin_ != s_.join) {
    // A member by a new join: its first turn is a period away.
    syncJoin_ = s_.join;
    nextSync_ = Clock::now() + s_.syncPeriod;
  }
  return nextSync_;
}

void GroupHistory::OnTimerLocked(Clock::time_point now, const std::string& own, int32_t clock, GroupOutbox& out) {
  if (now < DeadlineLocked()) return;
  nextSync_ = now + s_.syncPeriod;
  const std::string admin = s_.record.GetAdmin();
  if (own.empty() || admin.empty()) return;
  if (admin == own) {
    // The administrator announces its group again each turn. Groups of the
    // name meet by announcements, and one sent while a peer was away or
    // not yet an administrator is not sent again: two sides of a cut that
    // each went on under the one id would stay apart. Every peer weighs
    // the claim anew; a member of this group asks for the list.
    const std::string text = CSCWMessage::Wkg(s_.record.GetName(), s_.record.GetId()).text();
    out.Add([this, text] { s_.owner.SendToAll(text); });
    return;
  }
  // One request on its way at a time; one that got no history is given up
  // after a join step's limit.
  if (syncAsked_ != Clock::time_point::min() && now < syncAsked_ + s_.stepTimeout) return;
  syncUid_ = 0;
  syncKey_.clear();
  // From the newest record older than the last few periods on; the
  // administrator sends all it holds when it lacks that record.
  const int32_t from = TimeBefore(clock, s_.syncPeriod * GroupState::kSyncPeriods);
  syncSince_ = 0;
  for (const auto& r : s_.stack.Stored())
    if (MessageStack::Newer(from, r.id)) {
      syncSince_ = r.id;
      break;
    }
  syncAsked_ = now;
  out.ToPeer(admin, CSCWMessage::Acl(syncSince_).text());
}

}  // namespace cscw
