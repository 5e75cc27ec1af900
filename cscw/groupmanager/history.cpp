#include "cscw/groupmanager/history.h"

#include <algorithm>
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
  std::string text;
  {
    MutexLock hold(s_.mutex);
    if (s_.state != GroupState::kMember || !s_.record.IsMember(sender)) return;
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
  const bool expectedNow = s_.state == GroupState::kHistoryAsked && uid_ == 0 && !nickname.empty() &&
                           nickname == s_.record.GetAdmin() && event.size >= 0 &&
                           static_cast<std::size_t>(event.size) <= s_.stack.MaxBytes();
  if (expectedNow) {
    uid_ = event.uid;
    key_ = event.source;
    parts_.membership->ArmJoinStepLocked();
  }
  out.Answer(event.uid, expectedNow, "");
  return true;
}

bool GroupHistory::Awaited(const std::string& key, int32_t uid) const {
  return uid_ != 0 && uid == uid_ && key == key_ && s_.state == GroupState::kHistoryAsked;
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
    if (!Awaited(key, uid)) return false;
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
        std::vector<MessageRecord> unknown;
        auto delivered = s_.stack.Load(text, &unknown);
        // Messages held from unknown senders that the history holds come
        // with the history.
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
        // What this peer brought from before (another group of the name, a
        // time its administrator had dropped it) goes to the administrator,
        // with its own time, before the member list ends the join there: the
        // administrator hands it on to the members.
        const std::vector<std::string> admin{s_.record.GetAdmin()};
        for (const auto& r : unknown) out.ToPeers(admin, CSCWMessage::Ext(r.text, r.second).text(), r.id);
        parts_.membership->AskUserListLocked(out);
      }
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

void GroupHistory::ResetJoinLocked() {
  uid_ = 0;
  key_.clear();
}

}  // namespace cscw
