// The in-memory network on its own: links with a recording upper handler.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cscw/core/events.h"
#include "cscw/core/layer.h"
#include "cscw/simnet/simnet.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

// One event as the Recorder saw it; uid and content are set only for stream transfer events, and
// thread is the thread that delivered the event, so tests can tell synchronous events from ones
// raised on a node's delivery thread.
struct Seen {
  std::string name;
  std::string source;
  std::string text;  // message, info text or stream name
  int32_t clock = 0;
  int32_t uid = 0;
  std::string content;  // received text stream
  std::thread::id thread;
};

// The layer above a link: records every event that reaches it.
class Recorder : public Handler {
 public:
  // Fills the common fields first, then uses dynamic_cast to take text from whichever event type
  // matched. A stream transfer event also copies its whole stream into content and frees it. The
  // record is built before the lock is taken, so only the append is serialized.
  void Dispatch(BaseEvent* event) override {
    Seen s{event->name, event->source, "", event->clock, 0, "", std::this_thread::get_id()};
    if (auto* m = dynamic_cast<MessageEvent*>(event)) s.text = m->message;
    if (auto* i = dynamic_cast<InfoEvent*>(event)) s.text = i->text;
    if (auto* t = dynamic_cast<StreamTransferEvent*>(event)) {
      s.text = t->streamName;
      s.uid = t->uid;
      if (t->stream) {
        std::ostringstream content;
        content << t->stream->rdbuf();
        s.content = content.str();
        delete t->stream;  // the taker owns it
      }
    }
    // Delivery threads call Dispatch while the test thread reads through Named, so seen_ is
    // touched only under mutex_.
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.push_back(s);
  }
  // Returns a copy of the matching records in arrival order, so callers can index the result while
  // more events keep arriving.
  std::vector<Seen> Named(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.name == name) out.push_back(s);
    return out;
  }
  // Texts of all OnMsgRcv events in arrival order; the locking happens inside Named.
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& s : Named("OnMsgRcv")) texts.push_back(s.text);
    return texts;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Proposes the given names in turn and remembers what it was told.
class Names : public DecisionHandler {
 public:
  explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
  // Records the previous name it was given, then returns the next proposal, clamped to the last
  // one: with names {x, y}, calls return x, y, y, and so on.
  std::string ChooseNickname(const std::string& previous) override {
    previous_.push_back(previous);
    return names_[std::min(next_++, names_.size() - 1)];
  }
  // Public so that tests can check what the link passed in; the nickname test expects "" on the
  // first ask and the refused name after that.
  std::vector<std::string> previous_;

 private:
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

// Members are destroyed in reverse order, so link goes first, while up and names, whose addresses
// it holds, still exist.
struct Node {
  Recorder up;
  std::unique_ptr<Names> names;
  std::unique_ptr<SimLink> link;
};

// A link with unthreaded sides, as under a CSCW layer.
std::unique_ptr<Node> MakeNode(SimNetwork& net, std::vector<std::string> names) {
  struct Taker : Layer<Taker> {};
  // The flags are rearmed and then taken by a throwaway Layer before the SimLink is built, so the
  // link is created after they have been consumed.
  RearmStartFlags();
  Taker taker;  // takes the start flags
  // The Node lives on the heap, so &node->up and names.get() stay valid when the unique_ptr is
  // moved out to the caller.
  auto node = std::make_unique<Node>();
  node->names = std::make_unique<Names>(std::move(names));
  node->link = std::make_unique<SimLink>(net, &node->up);
  node->link->SetDecisionHandler(node->names.get());
  return node;
}

std::unique_ptr<Node> Connected(SimNetwork& net, const std::string& name) {
  auto node = MakeNode(net, {name});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
  // function returning a value; a failed connect still hands back the node.
  EXPECT_TRUE(node->link->Connect(true));
  return node;
}

TEST(SimNetDiscovery, ConnectRaisesOwnArrivalAndNewAcquaintancesOnBothSides) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  // Waiting here lets alpha's own arrival settle before bravo joins, so each side sees exactly one
  // OnAddPeer, for the other.
  ASSERT_TRUE(net.WaitIdle());
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());

  ASSERT_EQ(a->up.Named("OnPeerConnected").size(), 1u);
  EXPECT_EQ(a->up.Named("OnPeerConnected")[0].source, "alpha");
  EXPECT_TRUE(a->up.Named("OnAddPeer").size() == 1 && a->up.Named("OnAddPeer")[0].source == "bravo");
  EXPECT_TRUE(b->up.Named("OnAddPeer").size() == 1 && b->up.Named("OnAddPeer")[0].source == "alpha");
  // Two entries for bravo: its own plus alpha.
  EXPECT_EQ(b->link->KnownPeers().size(), 2u);
  // Raised on the node's own delivery thread, not the caller's.
  EXPECT_NE(a->up.Named("OnAddPeer")[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(a->link->Connect(true));  // refused while connected
}

// The 20-character name is cut to its first 15 characters. bravo's first proposal cuts to the same
// 15 characters, which are already taken, so ChooseNickname is called a second time and "other"
// wins.
TEST(SimNetDiscovery, NicknameIsCutTo15AndATakenOneIsAskedAgain) {
  SimNetwork net;
  auto a = Connected(net, "abcdefghijklmnopqrst");
  EXPECT_EQ(a->link->GetNickname(), "abcdefghijklmno");
  auto b = MakeNode(net, {"abcdefghijklmnoXYZ", "other"});
  ASSERT_TRUE(b->link->Connect(true));
  EXPECT_EQ(b->link->GetNickname(), "other");
  EXPECT_EQ(b->names->previous_, (std::vector<std::string>{"", "abcdefghijklmno"}));
}

// SendToAll also delivers to the sender, and alpha gets "group" because it names itself in the
// list. "nobody" is skipped, and the clock given to SendToPeers arrives as the event clock of
// bravo's third message.
TEST(SimNetMessages, SendToAllReachesEveryoneAndTheSender) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_TRUE(a->link->SendToAll("hello"));
  EXPECT_TRUE(a->link->SendToPeer("bravo", "direct"));
  EXPECT_FALSE(a->link->SendToPeer("nobody", "lost"));
  a->link->SendToPeers({"bravo", "nobody", "alpha"}, "group", 1234);
  EXPECT_TRUE(a->link->SendToPeer("bravo", ""));  // sent, dropped by the receiver
  ASSERT_TRUE(net.WaitIdle());

  EXPECT_EQ(a->up.Messages(), (std::vector<std::string>{"hello", "group"}));
  EXPECT_EQ(b->up.Messages(), (std::vector<std::string>{"hello", "direct", "group"}));
  for (const auto& s : b->up.Named("OnMsgRcv")) EXPECT_EQ(s.source, "alpha");
  EXPECT_EQ(b->up.Named("OnMsgRcv")[2].clock, 1234);
}

// With this filter, a held frame and a dropped frame still count as sent (true), while a failing
// frame makes the send return false; only "plain" arrives at once.
TEST(SimNetControls, DropHoldReleaseAndFail) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  net.SetFilter([](const SimNetwork::Frame& f) {
    if (f.text == "drop") return SimNetwork::Verdict::Drop;
    if (f.text.rfind("hold", 0) == 0) return SimNetwork::Verdict::Hold;
    if (f.text == "fail") return SimNetwork::Verdict::Fail;
    return SimNetwork::Verdict::Deliver;
  });
  EXPECT_TRUE(a->link->SendToPeer("bravo", "hold1"));
  EXPECT_TRUE(a->link->SendToPeer("bravo", "hold2"));
  EXPECT_TRUE(a->link->SendToPeer("bravo", "drop"));
  EXPECT_FALSE(a->link->SendToPeer("bravo", "fail"));
  EXPECT_FALSE(a->link->SendToAll("fail"));
  EXPECT_TRUE(a->link->SendToPeer("bravo", "plain"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(b->up.Messages(), (std::vector<std::string>{"plain"}));

  const auto held = net.Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].from, "alpha");
  EXPECT_EQ(held[0].to, "bravo");
  // Releasing the second held frame first delivers it ahead of the first, hence the order plain,
  // hold2, hold1 below.
  EXPECT_TRUE(net.Release(held[1].seq));  // reordered
  ASSERT_TRUE(net.WaitIdle());
  net.ReleaseAll();
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(b->up.Messages(), (std::vector<std::string>{"plain", "hold2", "hold1"}));
  EXPECT_TRUE(net.Held().empty());
  // A frame already released can no longer be found by its seq.
  EXPECT_FALSE(net.Release(held[0].seq));

  // The log has every frame with its fate: one failed SendToPeer, and
  // SendToAll tried both keys.
  int fails = 0;
  for (const auto& f : net.Sent())
    if (f.verdict == SimNetwork::Verdict::Fail) ++fails;
  // Three failures: the one from SendToPeer plus one for each of the two peers SendToAll tried.
  EXPECT_EQ(fails, 3);
}

// Only "hold1" meets the filter. Once pair order is kept and the filter is cleared, "second" has
// no hold verdict of its own, yet it waits behind hold1 and appears in Held, so Held shows two
// frames.
TEST(SimNetControls, KeptPairOrderMakesLaterFramesWaitBehindAHeldOne) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  auto c = Connected(net, "charlie");
  ASSERT_TRUE(net.WaitIdle());
  net.SetFilter([](const SimNetwork::Frame& f) {
    return f.text.rfind("hold", 0) == 0 ? SimNetwork::Verdict::Hold : SimNetwork::Verdict::Deliver;
  });
  EXPECT_TRUE(a->link->SendToPeer("bravo", "hold1"));
  net.KeepPairOrder(true);
  net.SetFilter({});
  // Behind the held frame of its pair; another pair is not held up.
  EXPECT_TRUE(a->link->SendToPeer("bravo", "second"));
  EXPECT_TRUE(a->link->SendToPeer("charlie", "other"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_TRUE(b->up.Messages().empty());
  EXPECT_EQ(c->up.Messages(), (std::vector<std::string>{"other"}));
  // Released, the held frame takes the ones behind it along, in order.
  ASSERT_EQ(net.Held().size(), 2u);
  // Releasing the first held frame alone delivers both frames of the pair, in send order.
  EXPECT_TRUE(net.Release(net.Held()[0].seq));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(b->up.Messages(), (std::vector<std::string>{"hold1", "second"}));
  EXPECT_TRUE(net.Held().empty());
  EXPECT_TRUE(a->link->SendToPeer("bravo", "third"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(b->up.Messages(), (std::vector<std::string>{"hold1", "second", "third"}));
}

// Vanish removes alpha from everyone: bravo and charlie each hear one removal, and alpha hears
// two, one per peer it lost.
TEST(SimNetControls, VanishedPeerIsRemovedOnBothSides) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  auto c = Connected(net, "charlie");
  ASSERT_TRUE(net.WaitIdle());
  ASSERT_TRUE(net.Vanish("alpha"));
  ASSERT_TRUE(net.WaitIdle());
  for (auto* n : {b.get(), c.get()}) {
    ASSERT_EQ(n->up.Named("OnRemovePeer").size(), 1u);
    EXPECT_EQ(n->up.Named("OnRemovePeer")[0].source, "alpha");
  }
  EXPECT_EQ(a->up.Named("OnRemovePeer").size(), 2u);
  EXPECT_FALSE(b->link->SendToPeer("alpha", "x"));
  EXPECT_FALSE(a->link->SendToPeer("bravo", "x"));
  EXPECT_EQ(net.Nicknames().size(), 2u);
  // A second Vanish of the same name finds nothing and returns false.
  EXPECT_FALSE(net.Vanish("alpha"));
  // A later arrival does not meet the cut-off node.
  auto d = Connected(net, "delta");
  ASSERT_TRUE(net.WaitIdle());
  // delta meets only bravo and charlie.
  EXPECT_EQ(d->up.Named("OnAddPeer").size(), 2u);
}

TEST(SimNetControls, ForgettingIsOneSidedAndLinksGoDownAndUp) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  // alpha forgets bravo: only alpha hears of it, and bravo's frames no
  // longer reach it, while alpha's still reach bravo.
  ASSERT_TRUE(net.Forget("alpha", "bravo"));
  // Forget and Meet return false when nothing changes, so each call is effective only once.
  EXPECT_FALSE(net.Forget("alpha", "bravo"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(a->up.Named("OnRemovePeer").size(), 1u);
  EXPECT_TRUE(b->up.Named("OnRemovePeer").empty());
  EXPECT_FALSE(a->link->SendToPeer("bravo", "lost"));
  // The send from bravo still reports success even though alpha never hears it.
  EXPECT_TRUE(b->link->SendToPeer("alpha", "unheard"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_TRUE(a->up.Messages().empty());
  // Heard again: "OnAddPeer" at alpha only.
  ASSERT_TRUE(net.Meet("alpha", "bravo"));
  EXPECT_FALSE(net.Meet("alpha", "bravo"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(a->up.Named("OnAddPeer").size(), 2u);
  EXPECT_EQ(b->up.Named("OnAddPeer").size(), 1u);
  // A link down: both forget, frames are lost, and neither meets the
  // other again until the link is up.
  ASSERT_TRUE(net.CutLink("alpha", "bravo"));
  ASSERT_TRUE(net.WaitIdle());
  // alpha's count rises to 2 (the earlier Forget plus the cut); bravo hears its first removal.
  EXPECT_EQ(a->up.Named("OnRemovePeer").size(), 2u);
  EXPECT_EQ(b->up.Named("OnRemovePeer").size(), 1u);
  // Meet is refused while the link is cut.
  EXPECT_FALSE(net.Meet("alpha", "bravo"));
  ASSERT_TRUE(net.MendLink("alpha", "bravo"));
  EXPECT_FALSE(net.MendLink("alpha", "bravo"));
  ASSERT_TRUE(b->link->SendToPeer("alpha", "again"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(a->up.Messages(), std::vector<std::string>{"again"});
  // Mending the link lets both sides meet again; bravo's second OnAddPeer comes from that.
  EXPECT_EQ(b->up.Named("OnAddPeer").size(), 2u);
}

TEST(SimNetControls, HeldFrameOfAPeerThatLeftIsNotDelivered) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  // Every frame is held, so "late" is still in the network when alpha leaves; releasing it
  // afterwards must not deliver it.
  net.SetFilter([](const SimNetwork::Frame&) { return SimNetwork::Verdict::Hold; });
  a->link->SendToPeer("bravo", "late");
  a->link->Disconnect();
  net.ReleaseAll();
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_TRUE(b->up.Messages().empty());
}

TEST(SimNetDiscovery, DisconnectSaysGoodbyeAndReportsTheOwnNickname) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  a->link->Disconnect();
  ASSERT_EQ(a->up.Named("OnPeerDisconnected").size(), 1u);
  EXPECT_EQ(a->up.Named("OnPeerDisconnected")[0].source, "alpha");
  // Unlike OnAddPeer, this event is raised on the caller's thread during Disconnect, so it can be
  // checked without waiting.
  EXPECT_EQ(a->up.Named("OnPeerDisconnected")[0].thread, std::this_thread::get_id());
  ASSERT_TRUE(net.WaitIdle());
  ASSERT_EQ(b->up.Named("OnRemovePeer").size(), 1u);
  EXPECT_FALSE(a->link->SendToPeer("bravo", "x"));
  a->link->Disconnect();  // no effect
  EXPECT_EQ(a->up.Named("OnPeerDisconnected").size(), 1u);
  // Connecting again starts over.
  ASSERT_TRUE(a->link->Connect(true));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(b->up.Named("OnAddPeer").size(), 2u);
  EXPECT_TRUE(a->link->SendToPeer("bravo", "back"));
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(b->up.Messages(), (std::vector<std::string>{"back"}));
}

// Answers a stream request through the link's command side: numbers[0] carries the uid, numbers[1]
// is 1 to accept or 0 to refuse, and params[0] is the target path, left empty for text streams.
// The link must mark the command consumed.
void Answer(Node& n, int32_t uid, bool accept, const std::string& path = "") {
  Command answer(0, "SendStreamTransferAnswer", "", "", "CSCW", 0);
  answer.numbers[0] = uid;
  answer.numbers[1] = accept ? 1 : 0;
  answer.params[0] = path;
  n.link->CommandSide()->PostCommand(answer);
  EXPECT_TRUE(answer.consumed);
}

TEST(SimNetStreams, TextStreamAcceptedArrivesWhole) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  ASSERT_TRUE(a->link->SendStream("COM", std::make_unique<std::istringstream>("history text"), "bravo"));
  // SendStream reports failure for an unknown peer, unlike SendFile below.
  EXPECT_FALSE(a->link->SendStream("COM", std::make_unique<std::istringstream>("x"), "nobody"));
  ASSERT_TRUE(net.WaitIdle());
  const auto requests = b->up.Named("OnStreamTransferRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, "COM");
  // Stream events carry the peer's Key rather than its nickname as source.
  EXPECT_EQ(requests[0].source, a->link->Key());
  Answer(*b, requests[0].uid, true);
  ASSERT_TRUE(net.WaitIdle());
  ASSERT_EQ(b->up.Named("OnStreamTransferStart").size(), 1u);
  const auto received = b->up.Named("OnStreamTransferReceived");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].content, "history text");
  const auto sent = a->up.Named("OnStreamTransferSent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].source, b->link->Key());
  // The sender's OnStreamTransferSent carries the same uid that bravo answered.
  EXPECT_EQ(sent[0].uid, requests[0].uid);
}

TEST(SimNetStreams, FileGoesToTheGivenPathUnderItsBaseName) {
  testsupport::TempDir dir;
  const std::string source = (dir.path() / "lesson.xml").string();
  std::ofstream(source) << "<lesson/>";
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(a->link->SendFile(source, "bravo", 777), 0);
  // SendFile returns 0 even for an unknown peer; only one request reaches bravo.
  EXPECT_EQ(a->link->SendFile(source, "nobody", 777), 0);
  ASSERT_TRUE(net.WaitIdle());
  const auto requests = b->up.Named("OnStreamTransferRequest");
  ASSERT_EQ(requests.size(), 1u);
  // The request names the file by its base name and carries the uid given to SendFile.
  EXPECT_EQ(requests[0].text, "lesson.xml");
  EXPECT_EQ(requests[0].uid, 777);
  const std::string target = (dir.path() / "copy.xml").string();
  Answer(*b, 777, true, target);
  ASSERT_TRUE(net.WaitIdle());
  ASSERT_EQ(b->up.Named("OnStreamTransferReceived").size(), 1u);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "<lesson/>");
  EXPECT_EQ(a->up.Named("OnStreamTransferSent").size(), 1u);
}

TEST(SimNetStreams, RefusalUnknownAnswerAndMissingFile) {
  SimNetwork net;
  auto a = Connected(net, "alpha");
  auto b = Connected(net, "bravo");
  ASSERT_TRUE(net.WaitIdle());
  a->link->SendStream("S", std::make_unique<std::istringstream>("x"), "bravo");
  ASSERT_TRUE(net.WaitIdle());
  // at(0) throws if no request arrived, which fails the test instead of reading past the end.
  const int32_t uid = b->up.Named("OnStreamTransferRequest").at(0).uid;
  Answer(*b, uid, false);
  ASSERT_TRUE(net.WaitIdle());
  EXPECT_EQ(b->up.Named("OnStreamTransferRefused").size(), 1u);
  EXPECT_TRUE(b->up.Named("OnStreamTransferReceived").empty());
  EXPECT_TRUE(a->up.Named("OnStreamTransferSent").empty());

  // The refused transfer is no longer pending, so a second answer for the same uid raises
  // OnCommunicationError instead of a transfer.
  Answer(*b, uid, true);  // no longer pending
  ASSERT_EQ(b->up.Named("OnCommunicationError").size(), 1u);
  EXPECT_EQ(b->up.Named("OnCommunicationError")[0].text, "Pending stream to receive not found!");

  // A missing file makes SendFile return -1 and raises OnFatalError at the sender.
  EXPECT_EQ(a->link->SendFile("/nonexistent/f.txt", "bravo", 0), -1);
  ASSERT_EQ(a->up.Named("OnFatalError").size(), 1u);
  EXPECT_EQ(a->up.Named("OnFatalError")[0].text,
            "The file '/nonexistent/f.txt' doesn't exist or it is already opened!");
}

}  // namespace

}  // namespace cscw
