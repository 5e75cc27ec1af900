#include "cscw/groupmanager/messagestack.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cscw/codec/cscwmessage.h"

namespace cscw {

namespace {

std::string W(std::string text) {
  for (auto& c : text) {
    if (c == '~')
      c = FieldSeparator;
    else if (c == '^')
      c = RecordSeparator;
  }
  return text;
}

std::vector<int32_t> Ids(const std::vector<MessageRecord>& records) {
  std::vector<int32_t> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

MessageRecord M(int32_t id, std::string text) {
  MessageRecord r;
  r.id = id;
  r.text = std::move(text);
  return r;
}

MessageStack& Storing(MessageStack& s) {
  s.SetBuffering(false);
  return s;
}

TEST(MessageStack, SerializeNewestFirstAndStopsAtTheGivenId) {
  MessageStack s;
  Storing(s);
  s.AddMessage("a", "", 100);
  s.AddMessage("b", "x", 200);
  s.AddMessage("c", "", 300);
  EXPECT_EQ(s.Serialize(0), W("300~c~^200~b~x^100~a~"));
  EXPECT_EQ(s.Serialize(200), W("300~c~"));
  EXPECT_EQ(s.Serialize(300), "");
  EXPECT_EQ(s.Serialize(999), s.Serialize(0));
  MessageStack empty;
  EXPECT_EQ(Storing(empty).Serialize(0), "");
}

// An administrator that created its group sends before its own join has
// ended: what it buffered meanwhile belongs to the history it serves.
TEST(MessageStack, SerializeTakesBufferedMessagesInIdOrder) {
  MessageStack s;
  Storing(s);
  s.AddMessage("a", "", 50);
  s.AddMessage("c", "", 150);
  s.SetBuffering(true);
  s.AddMessage("hello", "", 100);
  EXPECT_EQ(s.Serialize(0), W("150~c~^100~hello~^50~a~"));
}

TEST(MessageStack, SerializeLeavesOutTextsThatWouldSplitTheHistory) {
  MessageStack s;
  Storing(s);
  s.AddMessage("ok", "", 1);
  s.AddMessage(W("broken^text"), "", 2);
  EXPECT_EQ(s.Serialize(0), W("1~ok~"));
}

TEST(MessageStack, BuffersUntilLoadThenStores) {
  MessageStack s;
  EXPECT_TRUE(s.IsBuffering());
  EXPECT_EQ(s.GetLastId(), 0);
  s.AddMessage("b1", "", 10);
  s.AddMessage("b2", "", 20);
  EXPECT_EQ(s.GetLastId(), 10);
  EXPECT_TRUE(s.Stored().empty());
  s.Load("");
  EXPECT_FALSE(s.IsBuffering());
  EXPECT_TRUE(s.Buffered().empty());
  EXPECT_EQ(Ids(s.Stored()), (std::vector<int32_t>{20, 10}));
  s.AddMessage("n", "", 30);
  EXPECT_EQ(Ids(s.Stored()), (std::vector<int32_t>{30, 20, 10}));
  s.Clear();
  EXPECT_TRUE(s.IsBuffering());
  EXPECT_TRUE(s.Stored().empty());
}

// The joiner's history ends as the administrator's, every message once;
// only messages not seen before are handed back for delivery.
TEST(MessageStack, LoadMergesHistoryAndBufferedMessagesWithoutDuplicates) {
  struct Case {
    const char* name;
    std::vector<MessageRecord> buffered;  // arrival order
    std::string history;                  // newest first
    std::vector<int32_t> delivered;       // oldest first
    std::vector<int32_t> stored;          // newest first
  };
  const std::vector<Case> cases = {
      {"history only", {}, W("300~c~^200~b~^100~a~"), {100, 200, 300}, {300, 200, 100}},
      {"buffered newer than the history", {M(400, "d")}, W("300~c~^200~b~"), {200, 300}, {400, 300, 200}},
      {"history holds the buffered ones, in its own order",
       {M(200, "b"), M(400, "d")},
       W("400~d~^300~c~^200~b~^100~a~"),
       {100, 300},
       {400, 300, 200, 100}},
      {"same id, other text is another message", {M(200, "x")}, W("200~b~"), {200}, {200, 200}},
      {"empty history", {M(5, "e")}, "", {}, {5}},
      {"two equal records of one tick are two messages", {}, W("200~b~^200~b~"), {200, 200}, {200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageStack s;
    for (const auto& r : c.buffered) s.AddMessage(r.text, r.second, r.id);
    auto delivered = s.Load(c.history);
    EXPECT_EQ(Ids(delivered), c.delivered);
    EXPECT_EQ(Ids(s.Stored()), c.stored);
    EXPECT_TRUE(s.Buffered().empty());
  }
}

std::vector<std::string> Texts(const std::vector<MessageRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.text);
  return out;
}

// Records of one tick stand in one order at every member, whichever came
// first and whether they came one by one, in a history, or both: a member
// that held one of them before loading a history with the other put it on
// the wrong side of that one.
TEST(MessageStack, RecordsOfOneTickStandInOneOrderWhateverTheArrival) {
  struct Case {
    const char* name;
    std::vector<MessageRecord> arrivals;  // one by one, in this order
    std::string history;                  // loaded after them ("" none)
  };
  const std::vector<Case> cases = {
      {"one by one", {M(100, "a"), M(100, "b"), M(200, "c")}, ""},
      {"one by one, the other way", {M(200, "c"), M(100, "b"), M(100, "a")}, ""},
      {"the history has both", {}, W("200~c~^100~b~^100~a~")},
      {"the history has both, the other way", {}, W("200~c~^100~a~^100~b~")},
      {"one held, the other from the history", {M(100, "b")}, W("200~c~^100~b~^100~a~")},
      {"the other held", {M(100, "a")}, W("200~c~^100~b~^100~a~")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageStack s;
    if (c.history.empty()) Storing(s);
    for (const auto& r : c.arrivals) s.AddMessage(r.text, r.second, r.id);
    if (!c.history.empty()) s.Load(c.history);
    EXPECT_EQ(Texts(s.Stored()), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(s.Serialize(0), W("200~c~^100~b~^100~a~"));
  }
}

// A join that ends without a history (refused, given up, its group
// withdrawn) keeps what it buffered: those messages came from the group and
// went up; the next join reports them to its group as unknown there.
TEST(MessageStack, EndBufferingKeepsTheBufferedMessages) {
  MessageStack s;
  Storing(s);
  s.AddMessage("held", "", 10);
  s.SetBuffering(true);
  s.AddMessage("b", "", 30);
  s.AddMessage("a", "", 20);
  s.EndBuffering();
  EXPECT_FALSE(s.IsBuffering());
  EXPECT_TRUE(s.Buffered().empty());
  EXPECT_EQ(Ids(s.Stored()), (std::vector<int32_t>{30, 20, 10}));
  s.SetBuffering(true);
  std::vector<MessageRecord> unknown;
  s.Load(W("10~held~"), &unknown);
  EXPECT_EQ(Ids(unknown), (std::vector<int32_t>{20, 30}));
}

// Two members may send one text on one tick. A copy of another member's
// message (handed on by an administrator) is older than a frame its sender
// sent before, or no newer than the last member list it sent here.
TEST(MessageStack, TellsMessagesOfTwoSendersOnOneTickFromCopiesOfOne) {
  struct Frame {
    int32_t time;
    bool list;
  };
  struct Arrival {
    std::string sender;  // empty: a copy whose sender is unknown
    bool stored;
  };
  struct Case {
    const char* name;
    std::vector<Frame> fromAdm;     // frames "adm" sent before
    std::vector<Arrival> arrivals;  // all at id 100, text "end"
  };
  const std::vector<Case> cases = {
      {"two members, one tick", {}, {{"a", true}, {"b", true}}},
      {"one member's message twice", {}, {{"a", true}, {"a", false}}},
      {"a copy of unknown sender", {}, {{"a", true}, {"", false}}},
      {"older than an earlier frame of its sender", {{150, false}}, {{"a", true}, {"adm", false}}},
      {"that copy first", {{150, false}}, {{"adm", true}, {"a", false}}},
      {"as old as the sender's last list", {{100, true}}, {{"a", true}, {"adm", false}}},
      {"as old as the sender's last frame", {{100, false}}, {{"a", true}, {"adm", true}}},
      {"the sender's own, after its last list", {{50, true}}, {{"a", true}, {"adm", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageStack s;
    Storing(s);
    for (const auto& f : c.fromAdm) s.NoteFrameFrom("adm", f.time, f.list);
    for (const auto& a : c.arrivals)
      EXPECT_EQ(s.AddMessage("end", "", 100, s.SourceOf(a.sender, 100)), a.stored) << a.sender;
  }
}

TEST(MessageStack, LoadReadsFieldsAndOddRecords) {
  MessageStack s;
  auto delivered = s.Load(W("1500.9~hello~world^-7~only^~~"));
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].id, 0);
  EXPECT_EQ(delivered[1].id, -7);
  EXPECT_EQ(delivered[1].text, "only");
  EXPECT_EQ(delivered[1].second, "");
  EXPECT_EQ(delivered[2].id, 1500);
  EXPECT_EQ(delivered[2].text, "hello");
  EXPECT_EQ(delivered[2].second, "world");
}

TEST(MessageStack, HistoryStaysWithinItsBounds) {
  MessageStack s(3, 1 << 20);
  Storing(s);
  for (int i = 1; i <= 5; ++i) s.AddMessage("m", "", i);
  EXPECT_EQ(Ids(s.Stored()), (std::vector<int32_t>{5, 4, 3}));

  MessageStack bytes(100, 3 * MessageStack::RecordBytes(M(0, std::string(10, 'x'))));
  Storing(bytes);
  for (int i = 1; i <= 5; ++i) bytes.AddMessage(std::string(10, 'x'), "", i);
  EXPECT_EQ(Ids(bytes.Stored()), (std::vector<int32_t>{5, 4, 3}));

  MessageStack loading(2, 1 << 20);
  auto delivered = loading.Load(W("3~c~^2~b~^1~a~"));
  // The newest records of the history are kept.
  EXPECT_EQ(Ids(loading.Stored()), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(Ids(delivered), (std::vector<int32_t>{2, 3}));
}

// A message that arrives while the history loads is either drained by the
// load or stored after it: never lost, never twice.
TEST(MessageStack, MessagesDuringLoadAreKeptOnce) {
  for (int round = 0; round < 20; ++round) {
    MessageStack s;
    std::string history;
    for (int i = 1000; i > 0; --i) {
      if (!history.empty()) history += RecordSeparator;
      history += std::to_string(-i) + FieldSeparator + "h" + FieldSeparator;
    }
    std::thread writer([&] {
      for (int i = 1; i <= 200; ++i) s.AddMessage("live", "", i);
    });
    s.Load(history);
    writer.join();
    auto stored = s.Stored();
    int live = 0;
    for (const auto& r : stored) live += r.text == "live";
    EXPECT_EQ(live, 200);
    EXPECT_EQ(stored.size(), 1200u);
    EXPECT_TRUE(s.Buffered().empty());
  }
}

TEST(MessageList, FrontIsNewestAndRemovalById) {
  MessageList l;
  EXPECT_EQ(l.PopFrontText(), "");
  l.AddMessage("a", "", 1);
  l.AddMessage("b", "", 2);
  l.AddMessage("c", "", 2);
  EXPECT_EQ(l.GetOldestId(), 1);
  EXPECT_TRUE(l.RemoveById(2));
  EXPECT_EQ(l.PopFrontText(), "b");
  EXPECT_EQ(l.Count(), 1u);
  l.Clear();
  EXPECT_TRUE(l.IsEmpty());
}

}  // namespace

}  // namespace cscw
