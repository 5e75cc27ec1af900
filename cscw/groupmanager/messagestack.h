#pragma once
// Stored messages of a group: the history of external messages that every
// member keeps, and the pending validation requests of a requester.
//
// MessageList is a sequence of MessageRecord, newest first, with a mutex
// that each operation holds for its own duration. MessageStack keeps its
// lists in id order (ids are clock values and wrap around: the newer of two
// is the one a positive 32-bit difference ahead; records of one id are
// ordered by their texts), so members that took the same messages in
// different orders, or merged histories, hold them in one order.
// MessageStack holds the stored list (the history) and the buffered list
// (messages that arrive while a joiner still waits for the history) and a
// flag that says which of them a new message goes to.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

struct MessageRecord {
  int32_t id = 0;      // frame time of the message (sender's synchronised clock)
  std::string text;    // first field of the EXT payload
  std::string second;  // second field; empty when there was none
  // The peer whose own message this is, when it came straight from it;
  // empty for a history record or a copy handed on. Kept here only, never
  // written into a history text.
  std::string from;
  // Validation requests only: one vote per voter (0 no answer yet, +1
  // approve, -1 refuse) and the number of voters that answered.
  std::map<std::string, int32_t> votes;
  int32_t answers = 0;

  // The same message: same id and texts, and the same sender where both
  // are known (votes are not compared). Two members may send one text on
  // one clock tick; a copy of unknown sender matches either.
  bool SameMessage(const MessageRecord& other) const {
    return id == other.id && text == other.text && second == other.second &&
           (from.empty() || other.from.empty() || from == other.from);
  }
};

class MessageList {
 public:
  MessageList() = default;
  MessageList(const MessageList&) = delete;
  MessageList& operator=(const MessageList&) = delete;

  void AddMessage(const std::string& text, const std::string& second, int32_t id);
  void AddRecord(MessageRecord record);
  // Inserts before the first record that does not come first (see
  // MessageStack::Before), so a list in that order stays so.
  void InsertById(MessageRecord record);
  // A record that is the same message is in the list.
  bool Contains(const MessageRecord& record) const;
  // Removes the front (newest) record and returns its text; empty when the
  // list is empty.
  std::string PopFrontText();
  std::optional<MessageRecord> TakeFront();
  // Removes and returns the back (oldest) record.
  std::optional<MessageRecord> TakeBack();
  std::size_t Count() const;
  bool IsEmpty() const;
  void Clear();
  // Removes the first record with that id; true when one went.
  bool RemoveById(int32_t id);
  // Drops the oldest records until at most `count` are left.
  void TrimTo(std::size_t count);
  // A copy, newest first.
  std::vector<MessageRecord> Copy() const;
  // The oldest record's id; 0 when empty.
  int32_t GetOldestId() const;
  // Runs `visit` on every record, front to back, under the list's mutex;
  // records for which it returns true are removed.
  void Update(const std::function<bool(MessageRecord&)>& visit);

 private:
  mutable Mutex mutex_;
  std::deque<MessageRecord> records_ GUARDED_BY(mutex_);
};

class MessageStack {
 public:
  // Bounds of the stored history. Older messages are dropped when either is
  // passed, so the history text a joiner receives stays bounded.
  static constexpr std::size_t kDefaultMaxMessages = 2000;
  static constexpr std::size_t kDefaultMaxBytes = 2 * 1024 * 1024;

  explicit MessageStack(std::size_t maxMessages = kDefaultMaxMessages, std::size_t maxBytes = kDefaultMaxBytes);
  MessageStack(const MessageStack&) = delete;
  MessageStack& operator=(const MessageStack&) = delete;

  // Into the buffered list while buffering, else into the stored list, in
  // id order; the choice and the insertion are one step. The buffered list
  // is bounded like the stored one. False (nothing stored) when the same
  // message is held already: a member that moved between groups hands its
  // messages on again. `from` names the sender of a message that came
  // straight from it (see SourceOf), empty for a copy.
  bool AddMessage(const std::string& text, const std::string& second, int32_t id, const std::string& from = {});
  // What AddMessage takes as `from` for a message that `sender` sent at
  // `id`: the sender, unless it may be handing on someone else's message.
  // A peer's frames reach this one in the order sent, so a message older
  // than an earlier frame of its sender is a copy; and an administrator
  // hands on no copy newer than the last member list or addition it sent
  // here.
  std::string SourceOf(const std::string& sender, int32_t id) const;
  // A frame from `sender` sent at `time`, before it is read; `list` for a
  // member list or addition.
  void NoteFrameFrom(const std::string& sender, int32_t time, bool list);
  // The id of the oldest buffered message; 0 when none is buffered.
  int32_t GetLastId() const;

  // The history text: the stored messages (and any buffered ones, of an
  // administrator still in its own join) from the newest on, stopping
  // before the first whose id equals `id` (0, or an id that no record has:
  // all of them). Each record is id, FieldSeparator, text, FieldSeparator,
  // second text; records joined by RecordSeparator. A message whose texts
  // hold a separator cannot be carried and is left out.
  std::string Serialize(int32_t id) const;

  // Takes the history text of the administrator and ends buffering, in one
  // step under the stack's mutex, so no message that arrives meanwhile is
  // lost or counted twice:
  // - history records join the stored list; what it held stays (a member
  //   that moved keeps its history), records held already are not taken
  //   twice;
  // - a history record that is also in the buffered list has been delivered
  //   already and is not delivered again;
  // - buffered records that the history lacks follow, in arrival order;
  // - the buffered list is emptied and buffering ends.
  // Returns the history records the peer has not seen, oldest first: the
  // caller delivers them. Records beyond the stack's bounds are dropped.
  // `unknown`, when given, receives the stored records the history lacks,
  // oldest first: the group has not had them (or has dropped them beyond
  // its bounds; then they come back once and are dropped again).
  std::vector<MessageRecord> Load(const std::string& historyText, std::vector<MessageRecord>* unknown = nullptr);
  // The newer of two ids (wrap-around).
  static bool Newer(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) > 0;
  }

  // The order of the lists, newest first: `a` comes before `b` when its id
  // is newer, or, on one clock tick, when its texts sort after b's. Where a
  // record stands among the records of its tick does not depend on the
  // order in which they arrived.
  static bool Before(const MessageRecord& a, const MessageRecord& b) {
    if (a.id != b.id) return Newer(a.id, b.id);
    return a.text != b.text ? a.text > b.text : a.second > b.second;
  }

  // Empties both lists and turns buffering on.
  void Clear();
  void SetBuffering(bool on);
  // Ends buffering without a history (the join it was for ended another
  // way): the buffered records join the stored list. They came from the
  // group and went up when they arrived; a later join's Load reports them
  // as unknown to the group it ends in.
  void EndBuffering();
  bool IsBuffering() const;
  std::vector<MessageRecord> Stored() const { return stored_.Copy(); }
  std::vector<MessageRecord> Buffered() const { return buffered_.Copy(); }
  std::size_t MaxMessages() const { return maxMessages_; }
  std::size_t MaxBytes() const { return maxBytes_; }

  // The records of a history text, newest first as written. At most
  // `maxRecords` are read.
  static std::vector<MessageRecord> ParseHistory(const std::string& text, std::size_t maxRecords);
  // Bytes a record takes in the history text.
  static std::size_t RecordBytes(const MessageRecord& record);

 private:
  // Drops the oldest stored records beyond the bounds.
  void TrimStored() REQUIRES(mutex_);

  const std::size_t maxMessages_;
  const std::size_t maxBytes_;
  MessageList stored_;
  MessageList buffered_;
  mutable Mutex mutex_;
  bool buffering_ GUARDED_BY(mutex_) = true;
  std::size_t storedBytes_ GUARDED_BY(mutex_) = 0;    // RecordBytes of the stored list
  std::size_t bufferedBytes_ GUARDED_BY(mutex_) = 0;  // RecordBytes of the buffered list
  // Per peer that sent frames here: the newest frame's time and the newest
  // member list's or addition's; bounded.
  struct FramesFrom {
    int32_t newest = 0;
    std::optional<int32_t> list;
  };
  std::map<std::string, FramesFrom> framesFrom_ GUARDED_BY(mutex_);
};

}  // namespace cscw
