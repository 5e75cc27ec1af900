/*
 * Keeps a group's message history in two lists that share one id order. MessageList is a deque
 * with the newest at the front, and each of its operations takes the list's own mutex.
 * MessageStack puts its own mutex over both lists. It adds a buffering flag that sends AddMessage
 * either to the buffered list or to the stored list, a byte count beside each list, and the newest
 * frame times of each sender. The constructor and Clear turn buffering on, so a joiner collects
 * live messages while it waits. Then either Load merges the administrator's history with them, or
 * EndBuffering folds them in; both end buffering and trim the stored list to its bounds.
 */
#include "cscw/groupmanager/messagestack.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "cscw/codec/cscwmessage.h"

namespace cscw {

// ---- MessageList

void MessageList::AddMessage(const std::string& text, const std::string& second, int32_t id) {
  // No sender is set, so by SameMessage this record matches a copy from any sender.
  MessageRecord record;
  record.id = id;
  record.text = text;
  record.second = second;
  AddRecord(std::move(record));
}

void MessageList::AddRecord(MessageRecord record) {
  MutexLock hold(mutex_);
  // Pushes to the front without looking at ids, unlike InsertById, so a list filled this way is in
  // arrival order.
  records_.push_front(std::move(record));
}

void MessageList::InsertById(MessageRecord record) {
  MutexLock hold(mutex_);
  auto at = records_.begin();
  while (at != records_.end() && MessageStack::Before(*at, record)) ++at;
  records_.insert(at, std::move(record));
}

bool MessageList::Contains(const MessageRecord& record) const {
  MutexLock hold(mutex_);
  // Uses SameMessage, so a record of unknown sender counts as present when any sender's copy is
  // held.
  return std::any_of(records_.begin(), records_.end(), [&](const MessageRecord& r) { return r.SameMessage(record); });
}

std::string MessageList::PopFrontText() {
  auto front = TakeFront();
  return front ? front->text : std::string();
}

std::optional<MessageRecord> MessageList::TakeFront() {
  MutexLock hold(mutex_);
  if (records_.empty()) return std::nullopt;
  MessageRecord record = std::move(records_.front());
  records_.pop_front();
  return record;
}

std::optional<MessageRecord> MessageList::TakeBack() {
  MutexLock hold(mutex_);
  if (records_.empty()) return std::nullopt;
  MessageRecord record = std::move(records_.back());
  records_.pop_back();
  return record;
}

std::size_t MessageList::Count() const {
  MutexLock hold(mutex_);
  return records_.size();
}

bool MessageList::IsEmpty() const { return Count() == 0; }

void MessageList::Clear() {
  MutexLock hold(mutex_);
  records_.clear();
}

bool MessageList::RemoveById(int32_t id) {
  MutexLock hold(mutex_);
  // Only the id is compared, so among records of one tick the first in list order goes.
  auto it = std::find_if(records_.begin(), records_.end(), [&](const MessageRecord& r) { return r.id == id; });
  if (it == records_.end()) return false;
  records_.erase(it);
  return true;
}

void MessageList::TrimTo(std::size_t count) {
  MutexLock hold(mutex_);
  while (records_.size() > count) records_.pop_back();
}

std::vector<MessageRecord> MessageList::Copy() const {
  MutexLock hold(mutex_);
  return {records_.begin(), records_.end()};
}

int32_t MessageList::GetOldestId() const {
  MutexLock hold(mutex_);
  // The back is the oldest in id order only when the list was filled through InsertById.
  return records_.empty() ? 0 : records_.back().id;
}

void MessageList::Update(const std::function<bool(MessageRecord&)>& visit) {
  MutexLock hold(mutex_);
  for (auto it = records_.begin(); it != records_.end();) {
    // erase returns the next element, so removing while walking skips nothing.
    if (visit(*it))
      it = records_.erase(it);
    else
      ++it;
  }
}

// ---- MessageStack

MessageStack::MessageStack(std::size_t maxMessages, std::size_t maxBytes)
    : maxMessages_(std::max<std::size_t>(1, maxMessages)), maxBytes_(std::max<std::size_t>(1, maxBytes)) {}

// Example: text "hello" (5 bytes) and an empty second field give 14 + 5 + 0 = 19.
std::size_t MessageStack::RecordBytes(const MessageRecord& record) {
  // id (at most 11 digits), two field separators, one record separator.
  return 14 + record.text.size() + record.second.size();
}

bool MessageStack::AddMessage(const std::string& text, const std::string& second, int32_t id, const std::string& from) {
  MessageRecord record;
  record.id = id;
  record.text = text;
  record.second = second;
  record.from = from;
  // Taken before the record is moved into a list.
  const std::size_t bytes = RecordBytes(record);
  MutexLock hold(mutex_);
  // The duplicate check and the insertion happen under the stack's mutex, so one message can never
  // land in both lists.
  if (stored_.Contains(record) || buffered_.Contains(record)) return false;
  if (buffering_) {
    buffered_.InsertById(std::move(record));
    bufferedBytes_ += bytes;
    while (buffered_.Count() > maxMessages_ || bufferedBytes_ > maxBytes_) {
      auto old = buffered_.TakeBack();
      if (!old) break;
      // min keeps the counter from wrapping below zero.
      bufferedBytes_ -= std::min(bufferedBytes_, RecordBytes(*old));
    }
  } else {
    stored_.InsertById(std::move(record));
    storedBytes_ += bytes;
    TrimStored();
  }
  return true;
}

std::string MessageStack::SourceOf(const std::string& sender, int32_t id) const {
  MutexLock hold(mutex_);
  const auto at = framesFrom_.find(sender);
  if (at == framesFrom_.end()) return sender;
  const FramesFrom& f = at->second;
  // Example: the sender's newest frame is at 100 and the message is at 90; Newer(100, 90) holds,
  // so the message is taken as a copy and the result is empty. With a list noted at 95, a message
  // at 95 is also empty, because Newer(95, 95) is false. An unknown sender is returned as itself.
  if (Newer(f.newest, id) || (f.list && !Newer(id, *f.list))) return {};
  return sender;
}

void MessageStack::NoteFrameFrom(const std::string& sender, int32_t time, bool list) {
  // Group traffic comes from a few peers; a peer dropped at the bound only
  // has its later copies taken as its own.
  constexpr std::size_t kMaxSenders = 256;
  MutexLock hold(mutex_);
  auto at = framesFrom_.find(sender);
  if (at == framesFrom_.end()) {
    // Evicts the first key in name order, not the least recently heard sender.
    if (framesFrom_.size() >= kMaxSenders) framesFrom_.erase(framesFrom_.begin());
    at = framesFrom_.emplace(sender, FramesFrom{time, std::nullopt}).first;
  } else if (Newer(time, at->second.newest)) {
    at->second.newest = time;
  }
  if (list && (!at->second.list || Newer(time, *at->second.list))) at->second.list = time;
}

void MessageStack::TrimStored() {
  // Either bound triggers the trim; the oldest record goes first.
  while (stored_.Count() > maxMessages_ || storedBytes_ > maxBytes_) {
    auto old = stored_.TakeBack();
    if (!old) break;
    storedBytes_ -= std::min(storedBytes_, RecordBytes(*old));
  }
}

int32_t MessageStack::GetLastId() const { return buffered_.GetOldestId(); }

std::string MessageStack::Serialize(int32_t id) const {
  // A creator still in its own join holds what it sent meanwhile in the
  // buffered list: a joiner answered then must get it too.
  std::vector<MessageRecord> copy;
  {
    MutexLock hold(mutex_);
    const auto stored = stored_.Copy();
    const auto buffered = buffered_.Copy();
    // Both copies are newest first, and Before serves as the merge order, so the result is newest
    // first too.
    std::merge(stored.begin(), stored.end(), buffered.begin(), buffered.end(), std::back_inserter(copy), Before);
  }
  std::string out;
  bool first = true;
  for (const auto& record : copy) {
    // Example: ids 50, 40, 30 with id 40 give only 50; passing 0 never stops early.
    if (id != 0 && record.id == id) break;
    auto carries = [](const std::string& s) {
      return s.find(FieldSeparator) == std::string::npos && s.find(RecordSeparator) == std::string::npos;
    };
    // A skipped record does not clear `first`, so no stray separator is written.
    if (!carries(record.text) || !carries(record.second)) continue;
    if (!first) out += RecordSeparator;
    first = false;
    out += CSCWMessage::WriteInteger(record.id);
    out += FieldSeparator;
    out += record.text;
    out += FieldSeparator;
    out += record.second;
  }
  return out;
}

std::vector<MessageRecord> MessageStack::ParseHistory(const std::string& text, std::size_t maxRecords) {
  std::vector<MessageRecord> out;
  if (text.empty()) return out;
  // Each piece is split once at its first field separator for the id; the text and the second
  // field come from the rest, and any further fields are ignored.
  for (const auto& piece : CSCWMessage::Split(text, RecordSeparator)) {
    if (out.size() >= maxRecords) break;
    auto head = CSCWMessage::SplitFirst(piece, FieldSeparator);
    MessageRecord record;
    record.id = CSCWMessage::ReadTruncated(head.before);
    auto rest = CSCWMessage::Split(head.after, FieldSeparator);
    record.text = rest[0];
    if (rest.size() > 1) record.second = rest[1];
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<MessageRecord> MessageStack::Load(const std::string& historyText, std::vector<MessageRecord>* unknown) {
  // The history arrives newest first; walk it from the oldest.
  auto history = ParseHistory(historyText, maxMessages_);
  std::reverse(history.begin(), history.end());

  MutexLock hold(mutex_);
  // What this peer held before, oldest first. Matches are one to one: a
  // history may hold two equal records of one tick (two senders), and each
  // is a message of its own.
  auto held = stored_.Copy();
  std::reverse(held.begin(), held.end());
  if (unknown) {
    unknown->clear();
    for (const auto& record : held) {
      // Worked out against the whole history before any matching marks, so a held record counts as
      // known whenever some history record is the same message.
      if (std::none_of(history.begin(), history.end(), [&](const MessageRecord& h) { return h.SameMessage(record); }))
        unknown->push_back(record);
    }
  }
  auto takeMatch = [](const std::vector<MessageRecord>& list, std::vector<bool>& taken, const MessageRecord& record) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!taken[i] && list[i].SameMessage(record)) {
        taken[i] = true;
        return true;
      }
    }
    return false;
  };
  std::vector<bool> heldTaken(held.size(), false);
  // Buffered records, oldest first, each marked once it is found in the
  // history.
  auto buffered = buffered_.Copy();
  std::reverse(buffered.begin(), buffered.end());
  std::vector<bool> inHistory(buffered.size(), false);

  std::vector<MessageRecord> deliver;
  for (auto& record : history) {
    // Runs before the held check, so the buffered copy is used up even when the record is skipped
    // as held; it will not be inserted again below.
    const bool seen = takeMatch(buffered, inHistory, record);
    // A member that moved holds part of it already.
    if (takeMatch(held, heldTaken, record)) continue;
    // Only records neither buffered nor held reach the caller.
    if (!seen) deliver.push_back(record);
    storedBytes_ += RecordBytes(record);
    stored_.InsertById(std::move(record));
  }
  // Buffered records were checked against the stored list when they came.
  for (std::size_t i = 0; i < buffered.size(); ++i) {
    if (inHistory[i]) continue;
    storedBytes_ += RecordBytes(buffered[i]);
    stored_.InsertById(std::move(buffered[i]));
  }
  buffered_.Clear();
  bufferedBytes_ = 0;
  buffering_ = false;
  // Trimmed once at the end, after both history and buffered records have been counted.
  TrimStored();
  return deliver;
}

void MessageStack::Clear() {
  MutexLock hold(mutex_);
  stored_.Clear();
  buffered_.Clear();
  storedBytes_ = 0;
  bufferedBytes_ = 0;
  buffering_ = true;
}

void MessageStack::SetBuffering(bool on) {
  MutexLock hold(mutex_);
  buffering_ = on;
}

void MessageStack::EndBuffering() {
  MutexLock hold(mutex_);
  for (auto record = buffered_.TakeBack(); record; record = buffered_.TakeBack()) {
    // Taken oldest first; records that are already stored are dropped along with their bytes.
    if (stored_.Contains(*record)) continue;
    storedBytes_ += RecordBytes(*record);
    stored_.InsertById(std::move(*record));
  }
  bufferedBytes_ = 0;
  buffering_ = false;
  TrimStored();
}

bool MessageStack::IsBuffering() const {
  MutexLock hold(mutex_);
  return buffering_;
}

}  // namespace cscw
