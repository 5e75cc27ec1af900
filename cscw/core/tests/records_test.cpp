// Command and event records: defaults, copies and heap copies by kind.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "cscw/core/events.h"

namespace cscw {

namespace {

// Derives from BaseEvent but is none of the known record types, so KindOf must report Unknown and
// CopyEventToHeap must throw for it.
struct ForeignEvent : BaseEvent {};

TEST(Records, DefaultCommandIsEmpty) {
  Command c;
  EXPECT_EQ(c.id, 0);
  EXPECT_EQ(c.value, 0);
  EXPECT_FALSE(c.consumed);
  EXPECT_TRUE(c.name.empty() && c.target.empty() && c.argument.empty() && c.origin.empty());
  // The params and numbers arrays are checked at indices 0 to 4.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(c.params[i].empty());
    EXPECT_EQ(c.numbers[i], 0);
  }
}

TEST(Records, CommandCopyKeepsEveryField) {
  // The argument order follows from the checks below: id, name, target, argument, origin, value.
  Command c(7, "SendStreamTransferAnswer", "peer", "arg", "QD", 9);
  for (int i = 0; i < 5; ++i) {
    c.params[i] = "p" + std::to_string(i);
    c.numbers[i] = 100 + i;
  }
  c.consumed = true;
  // Both copy construction and copy assignment are checked against the same source.
  Command copy = c;
  Command assigned;
  assigned = c;
  for (const Command* x : {&copy, &assigned}) {
    EXPECT_EQ(x->id, 7);
    EXPECT_EQ(x->name, "SendStreamTransferAnswer");
    EXPECT_EQ(x->target, "peer");
    EXPECT_EQ(x->argument, "arg");
    EXPECT_EQ(x->origin, "QD");
    EXPECT_EQ(x->value, 9);
    EXPECT_TRUE(x->consumed);
    // The arrays are compared whole with ==, element by element.
    EXPECT_EQ(x->params, c.params);
    EXPECT_EQ(x->numbers, c.numbers);
  }
}

TEST(Records, ConstructorsFillFieldsInArgumentOrder) {
  InfoEvent info("OnInfoMessage", "INFO", "hello", 11, "CSCW", 3);
  EXPECT_EQ(info.name, "OnInfoMessage");
  EXPECT_EQ(info.level, "INFO");
  EXPECT_EQ(info.text, "hello");
  EXPECT_EQ(info.clock, 11);
  EXPECT_EQ(info.layer, "CSCW");
  EXPECT_EQ(info.value, 3);
  // This constructor has no source argument, so source stays empty.
  EXPECT_TRUE(info.source.empty());
  EXPECT_FALSE(info.consumed);

  StatusEvent status("OnAddPeer", "nick", 5, "P2P", "t1", "t2", 42);
  EXPECT_EQ(status.source, "nick");
  EXPECT_EQ(status.text, "t1");
  EXPECT_EQ(status.text2, "t2");
  EXPECT_EQ(status.value, 42);

  MessageEvent message("OnMsgRcv", "nick", "body", 6, "P2P", 17, 2);
  EXPECT_EQ(message.message, "body");
  EXPECT_EQ(message.number, 17);
  EXPECT_EQ(message.clock, 6);
  EXPECT_EQ(message.value, 2);

  std::istringstream s("x");
  // The argument order is name, streamName, size, uid, source, type, flag, clock, layer, stream
  // pointer, value.
  StreamTransferEvent st("OnStreamTransferReceived", "COM", 10, 77, "10.0.0.7:3", 1, false, 8, "P2P-ST", &s, 4);
  EXPECT_EQ(st.streamName, "COM");
  EXPECT_EQ(st.size, 10);
  EXPECT_EQ(st.uid, 77);
  EXPECT_EQ(st.source, "10.0.0.7:3");
  EXPECT_EQ(st.type, 1);
  EXPECT_FALSE(st.flag);
  EXPECT_EQ(st.clock, 8);
  EXPECT_EQ(st.layer, "P2P-ST");
  EXPECT_EQ(st.stream, &s);
  EXPECT_EQ(st.value, 4);
}

TEST(Records, KindOfEachRecord) {
  EXPECT_EQ(KindOf(InfoEvent()), EventKind::Info);
  EXPECT_EQ(KindOf(StatusEvent()), EventKind::Status);
  EXPECT_EQ(KindOf(MessageEvent()), EventKind::Message);
  EXPECT_EQ(KindOf(StreamTransferEvent()), EventKind::StreamTransfer);
  EXPECT_EQ(KindOf(ForeignEvent()), EventKind::Unknown);
}

TEST(Records, HeapCopyKeepsKindAndFields) {
  StatusEvent status("OnSelectNetworkIntrface", "", 1, "P2P", "a", "b", 0x1234);
  status.consumed = true;
  // The result is an owning pointer, since .get() and .release() are used on it, and it points to
  // a new object whose dynamic type matches the source.
  auto copy = CopyEventToHeap(status);
  auto* s = dynamic_cast<StatusEvent*>(copy.get());
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s, &status);
  EXPECT_EQ(s->value, 0x1234);  // the interface-map handle survives queuing
  EXPECT_EQ(s->name, "OnSelectNetworkIntrface");
  EXPECT_EQ(s->text, "a");
  EXPECT_EQ(s->text2, "b");
  EXPECT_TRUE(s->consumed);

  InfoEvent info("OnFatalError", "ERROR", "boom", 2, "P2P");
  // The test releases ownership and then deletes through a BaseEvent pointer, the same way an
  // owning pointer to the base would.
  auto* i = dynamic_cast<InfoEvent*>(CopyEventToHeap(info).release());
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->text, "boom");
  EXPECT_EQ(i->level, "ERROR");
  delete static_cast<BaseEvent*>(i);

  MessageEvent message("OnMsgRcv", "n", "m", 3, "P2P", 5);
  auto mcopy = CopyEventToHeap(message);
  auto* m = dynamic_cast<MessageEvent*>(mcopy.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->message, "m");
  EXPECT_EQ(m->number, 5);
}

TEST(Records, HeapCopyOfStreamEventSharesTheStream) {
  auto* stream = new std::istringstream("payload");
  StreamTransferEvent st("OnStreamTransferReceived", "COM", 7, 1, "k", 1, false, 0, "P2P-ST", stream);
  {
    // The inner scope destroys the copy before the stream is read below.
    auto copy = CopyEventToHeap(st);
    auto* c = dynamic_cast<StreamTransferEvent*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->stream, stream);
  }
  // Freeing the copy left the stream alone.
  std::string word;
  *stream >> word;
  EXPECT_EQ(word, "payload");
  // The test allocated the stream and must free it itself, because neither record deleted it.
  delete stream;
}

TEST(Records, HeapCopyRefusesForeignKind) {
  ForeignEvent foreign;
  try {
    // The return value is ignored; only the exception is under test.
    CopyEventToHeap(foreign);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Event not defined in the EvtNotifierThread!");
  }
}

}  // namespace

}  // namespace cscw
