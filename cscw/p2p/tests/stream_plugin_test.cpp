// The plug-in's stream transfers: one pending table keyed by the uid alone,
// folders as save paths, notices without an address, received events without
// a stream, and a sent file that is closed before its end is reported and
// deleted exactly once, whatever ends the transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cscw/p2p/streamsender.h"
#include "cscw/p2p/tests/stream_testkit.h"

namespace cscw {

using namespace streamtest;
namespace fs = std::filesystem;

namespace {

const P2PProfile kPlugin = P2PProfile::Plugin();

int32_t UidOf(const std::vector<uint8_t>& record) {
  return static_cast<int32_t>(record.at(13) | (record.at(14) << 8) | (record.at(15) << 16) |
                              (static_cast<uint32_t>(record.at(16)) << 24));
}

// Accepts every offer into `folder` (the plug-in's path names a folder).
AnswerPolicy AcceptIntoFolder(const fs::path& folder) {
  return [folder](const StreamTransferEvent&) { return Answer{true, folder.string()}; };
}

// A file stream that counts its deletions.
class CountedFile : public std::ifstream {
 public:
  CountedFile(const fs::path& path, std::atomic<int>& deletions)
      : std::ifstream(path, std::ios::binary), deletions_(deletions) {}
  ~CountedFile() override { ++deletions_; }

 private:
  std::atomic<int>& deletions_;
};

// A port on loopback that nothing listens on.
uint16_t ClosedPort() {
  rawtcp::Fd probe = rawtcp::Listen(0);
  return BoundPort(probe);
}

}  // namespace

// Offers, answers and notices between two plug-in stacks (and one client
// stack offering a text stream): what each side raises, what lands on disk,
// and that both tables end empty.
TEST(VeltoStreams, OfferAnswerAndNoticeCases) {
  struct Case {
    const char* label;
    bool clientSender;  // the offering stack is a client's
    bool text;          // a text stream instead of a file
    bool accept;
  };
  const Case cases[] = {
      {"file accepted", false, false, true},
      {"file refused", false, false, false},
      {"text stream from a client accepted", true, true, true},
      {"text stream from a client refused", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    WritePatternFile(dir.path() / "a.txt", 70000, 3);
    StreamPeer sender(1, nullptr, "127.0.0.1", c.clientSender ? P2PProfile::Client() : kPlugin);
    StreamPeer receiver(2, c.accept ? AcceptIntoFolder(in) : RefuseAll(), "127.0.0.1", kPlugin);
    ASSERT_TRUE(sender.manager.Prepare());
    ASSERT_TRUE(receiver.manager.Prepare());

    std::unique_ptr<std::istream> stream;
    if (c.text)
      stream = std::make_unique<std::istringstream>(std::string(5000, 't'));
    else
      stream = std::make_unique<std::ifstream>(dir.path() / "a.txt", std::ios::binary);
    ASSERT_TRUE(sender.manager.SendStreamRequest("a.txt", std::move(stream), "127.0.0.1", receiver.StreamPort(), 0));

    if (c.accept) {
      ASSERT_TRUE(sender.WaitEvents("OnStreamTransferSent"));
      ASSERT_TRUE(receiver.WaitEvents("OnStreamTransferReceived"));
      auto sent = sender.Transfers("OnStreamTransferSent");
      auto received = receiver.Transfers("OnStreamTransferReceived");
      EXPECT_EQ(sent[0].source, receiver.Key());
      EXPECT_EQ(received[0].source, sender.Key());
      EXPECT_EQ(sent[0].uid, received[0].uid);
      EXPECT_EQ(received[0].stream, nullptr);  // never a stream, not even for a text
      EXPECT_EQ(received[0].type, c.text ? 1 : 0);
      if (c.text)
        EXPECT_TRUE(fs::is_empty(in));
      else
        EXPECT_EQ(Sha256File(in / "a.txt"), Sha256File(dir.path() / "a.txt"));
    } else {
      ASSERT_TRUE(sender.WaitEvents("OnStreamTransferRefused"));
      ASSERT_TRUE(receiver.WaitEvents("OnStreamTransferRefused"));
      EXPECT_TRUE(fs::is_empty(in));
    }
    EXPECT_TRUE(Eventually([&] { return sender.manager.PendingSendCount() == 0; }));
    EXPECT_EQ(receiver.manager.PendingReceiveCount(), 0u);
    EXPECT_TRUE(sender.Errors().empty());
    EXPECT_TRUE(receiver.Errors().empty());
  }
}

// One stack sends a file to each of two others: two uids, and each end
// names its own receiver.
TEST(VeltoStreams, TwoReceiversGetTwoUidsAndTheirOwnEnds) {
  TempDir dir;
  WritePatternFile(dir.path() / "f.bin", 3000, 9);
  const fs::path in1 = dir.path() / "in1";
  const fs::path in2 = dir.path() / "in2";
  fs::create_directory(in1);
  fs::create_directory(in2);
  StreamPeer me(1, nullptr, "127.0.0.1", kPlugin);
  StreamPeer first(2, AcceptIntoFolder(in1), "127.0.0.1", kPlugin);
  StreamPeer second(3, AcceptIntoFolder(in2), "127.0.0.1", kPlugin);
  for (StreamPeer* p : {&me, &first, &second}) ASSERT_TRUE(p->manager.Prepare());

  // The uid given is not used: the plug-in's stack always takes a new one.
  for (StreamPeer* to : {&first, &second})
    ASSERT_TRUE(me.manager.SendStreamRequest("f.bin", std::make_unique<std::ifstream>(dir.path() / "f.bin"),
                                             "127.0.0.1", to->StreamPort(), 42));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferSent", 2));
  auto sent = me.Transfers("OnStreamTransferSent");
  ASSERT_TRUE(first.WaitEvents("OnStreamTransferReceived"));
  ASSERT_TRUE(second.WaitEvents("OnStreamTransferReceived"));
  const int32_t uid1 = first.Transfers("OnStreamTransferReceived")[0].uid;
  const int32_t uid2 = second.Transfers("OnStreamTransferReceived")[0].uid;
  EXPECT_NE(uid1, uid2);
  EXPECT_NE(uid1, 42);
  for (const auto& s : sent) EXPECT_EQ(s.source, s.uid == uid1 ? first.Key() : second.Key());
  EXPECT_NE(sent[0].source, sent[1].source);
  EXPECT_EQ(Sha256File(in1 / "f.bin"), Sha256File(dir.path() / "f.bin"));
  EXPECT_EQ(Sha256File(in2 / "f.bin"), Sha256File(dir.path() / "f.bin"));
  EXPECT_TRUE(me.Errors().empty());
}

// Records and lookups against raw peers: the notice without an address,
// an offer under an uid already pending, answers from the wrong peer or
// for the wrong kind of entry, and aborts that take one peer's entries.
TEST(VeltoStreams, OneTableKeyedByUid) {
  TempDir dir;
  rawtcp::Fd peer1 = rawtcp::Listen(40001);
  rawtcp::Fd peer2 = rawtcp::Listen(40002);
  rawtcp::Fd peer5 = rawtcp::Listen(40005);
  ASSERT_TRUE(peer1.valid() && peer2.valid() && peer5.valid());
  StreamPeer me(0, nullptr, "127.0.0.1", kPlugin);
  ASSERT_TRUE(me.manager.Prepare());

  ASSERT_TRUE(me.manager.SendStreamRequest("a", std::make_unique<std::istringstream>("abc"), "127.0.0.1", 40001, 0));
  const int32_t uid = UidOf(NextRecord(peer1));
  ASSERT_TRUE(me.manager.SendStreamRequest("b", std::make_unique<std::istringstream>("b"), "127.0.0.1", 40002, 0));
  const int32_t other = UidOf(NextRecord(peer2));
  ASSERT_NE(other, uid);

  // An offer under the uid of an own pending send is not entered; it is
  // refused to its sender.
  ASSERT_TRUE(Post(me.StreamPort(), Request(uid, "x", 1, 5)));
  EXPECT_EQ(NextRecord(peer5), Golden("transfer_ack ", {{13, LE32(uid)}}));
  EXPECT_EQ(me.manager.PendingReceiveCount(), 0u);
  ASSERT_EQ(me.Errors().size(), 1u);
  EXPECT_EQ(me.Errors()[0].text, "StreamTransfer, transfer already pending: " + std::to_string(uid));

  struct Stray {
    const char* label;
    std::function<void()> act;
  };
  const Stray strays[] = {
      {"answer to an uid nobody offered", [&] { EXPECT_FALSE(me.manager.AnswerStreamRequest(999, true, "")); }},
      {"answer to an own send", [&] { EXPECT_FALSE(me.manager.AnswerStreamRequest(uid, true, dir.path())); }},
      {"acceptance from another address",
       [&] { ASSERT_TRUE(SendFrom("127.0.0.2", 40000, Record(kTransferAnswer, uid, 1, ClosedPort()))); }},
      {"sent notice before any sender", [&] { ASSERT_TRUE(Post(40000, Record(kTransferSent, uid))); }},
  };
  size_t errors = 1;
  for (const Stray& s : strays) {
    SCOPED_TRACE(s.label);
    s.act();
    ++errors;
    ASSERT_TRUE(me.host.WaitUntil([&] { return me.Errors().size() >= errors; }, kWaitMs));
    auto all = me.Errors();
    EXPECT_EQ(all.size(), errors);
    EXPECT_EQ(all.back().text, "Pending stream to receive not found!");
    EXPECT_EQ(all.back().layer, "P2P-ST");
    EXPECT_EQ(me.manager.PendingSendCount(), 2u);
    EXPECT_EQ(me.host.EventCount("OnStreamTransferStart") + me.host.EventCount("OnStreamTransferSent") +
                  me.host.EventCount("OnStreamTransferRefused"),
              0u);
  }

  // A pending offer from the peer at offset 5; aborting that peer takes it
  // alone, aborting the peer at offset 1 takes its send alone.
  ASSERT_TRUE(Post(me.StreamPort(), Request(77, "y", 1, 5)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest"));
  EXPECT_EQ(me.manager.PendingReceiveCount(), 1u);
  me.manager.AbortPeerTransfers("127.0.0.1:5");
  EXPECT_EQ(me.manager.PendingReceiveCount(), 0u);
  EXPECT_EQ(me.manager.PendingSendCount(), 2u);
  me.manager.AbortPeerTransfers("127.0.0.1:1");
  EXPECT_EQ(me.manager.PendingSendCount(), 1u);
  // The refusal of the remaining send, from its own peer, ends it.
  ASSERT_TRUE(Post(40000, Record(kTransferAnswer, other, 0)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRefused"));
  EXPECT_EQ(me.Transfers("OnStreamTransferRefused")[0].source, "127.0.0.1:2");
  EXPECT_EQ(me.manager.PendingSendCount(), 0u);
}

// The sender's notice: "transfer_snt ", the uid, and zeros to the end.
TEST(VeltoStreams, SentNoticeCarriesTheUidAlone) {
  FakeHost host(4, htonl(INADDR_LOOPBACK), kPlugin);
  StreamTransferManager manager(host);
  rawtcp::Fd own = rawtcp::Listen(40004);
  rawtcp::Fd dataPort = rawtcp::Listen(0);
  ASSERT_TRUE(own.valid() && dataPort.valid());
  std::istringstream stream("payload");
  StreamSender sender(manager, htonl(INADDR_LOOPBACK), BoundPort(dataPort), &stream, 7, 0x01020304);
  rawtcp::Fd data = rawtcp::Accept(dataPort, kWaitMs);
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(rawtcp::ReadToEnd(data, kWaitMs), "payload");
  EXPECT_EQ(NextRecord(own), Golden("transfer_snt ", {{13, {0x04, 0x03, 0x02, 0x01}}}));
}

// A sent file has one owner: it is deleted once whatever ends the transfer,
// and a file that went whole is closed before its end is reported.
TEST(VeltoStreams, SentFileIsDeletedExactlyOnce) {
  enum class End { Received, Refused, PeerRemoved, Stopped, SenderFailed };
  struct Case {
    const char* label;
    End end;
  };
  const Case cases[] = {
      {"received", End::Received},          {"refused", End::Refused},
      {"peer removed", End::PeerRemoved},   {"manager stopped", End::Stopped},
      {"sender failed", End::SenderFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WritePatternFile(dir.path() / "f.bin", 200000, 5);
    std::atomic<int> deletions{0};
    std::atomic<int> deletionsAtSent{-1};
    std::atomic<int> openAtSent{-1};
    CountedFile* file = new CountedFile(dir.path() / "f.bin", deletions);
    rawtcp::Fd rawPeer;
    std::unique_ptr<StreamPeer> receiver;
    if (c.end == End::SenderFailed || c.end == End::PeerRemoved || c.end == End::Stopped) {
      rawPeer = rawtcp::Listen(40002);
      ASSERT_TRUE(rawPeer.valid());
    } else {
      receiver = std::make_unique<StreamPeer>(
          2, c.end == End::Received ? AcceptIntoFolder(dir.path() / "in") : RefuseAll(), "127.0.0.1", kPlugin);
      fs::create_directory(dir.path() / "in");
      ASSERT_TRUE(receiver->manager.Prepare());
    }
    {
      StreamPeer me(1, nullptr, "127.0.0.1", kPlugin);
      me.host.onEvent = [&](const BaseEvent& event) {
        if (event.name != "OnStreamTransferSent") return;
        openAtSent = file->is_open() ? 1 : 0;
        deletionsAtSent = deletions.load();
      };
      ASSERT_TRUE(me.manager.Prepare());
      ASSERT_TRUE(me.manager.SendStreamRequest("f.bin", std::unique_ptr<std::istream>(file), "127.0.0.1", 40002, 0));
      switch (c.end) {
        case End::Received:
          // The hook runs after the event is recorded: wait for what it saw.
          ASSERT_TRUE(Eventually([&] { return openAtSent.load() != -1; }));
          EXPECT_EQ(openAtSent.load(), 0);
          EXPECT_EQ(deletionsAtSent.load(), 0);
          break;
        case End::Refused: ASSERT_TRUE(me.WaitEvents("OnStreamTransferRefused")); break;
        case End::PeerRemoved:
          ASSERT_EQ(NextRecord(rawPeer).size(), 285u);
          me.manager.AbortPeerTransfers("127.0.0.1:2");
          break;
        case End::Stopped:
          ASSERT_EQ(NextRecord(rawPeer).size(), 285u);
          me.manager.Stop();
          break;
        case End::SenderFailed: {
          const int32_t uid = UidOf(NextRecord(rawPeer));
          ASSERT_TRUE(Post(40001, Record(kTransferAnswer, uid, 1, ClosedPort())));
          ASSERT_TRUE(me.WaitEvents("OnCommunicationError"));
          break;
        }
      }
      EXPECT_TRUE(Eventually([&] { return deletions.load() == 1; }));
      EXPECT_EQ(me.manager.PendingSendCount(), 0u);
    }
    // Nothing deletes it again when the stack goes.
    EXPECT_EQ(deletions.load(), 1);
  }
}

// Offers are bounded per peer and in all; the refusals name the service as
// the plug-in's texts do.
TEST(VeltoStreams, PendingOffersAreCapped) {
  StreamPeer me(0, nullptr, "127.0.0.1", kPlugin);
  ASSERT_TRUE(me.manager.Prepare());
  auto refusals = [&] {
    size_t n = 0;
    for (const auto& e : me.Errors("OnCommunicationError"))
      if (e.text.rfind("StreamTransfer, too many pending offers, refused: ", 0) == 0) ++n;
    return n;
  };
  const size_t perPeer = StreamTransferManager::kMaxPendingOffersPerPeer;
  const size_t inAll = StreamTransferManager::kMaxPendingOffers;
  // One peer: its share, then refusals.
  int32_t uid = 1000;
  for (size_t i = 0; i < perPeer + 4; ++i) ASSERT_TRUE(Post(me.StreamPort(), Request(uid++, "f", 1, 1)));
  ASSERT_TRUE(Eventually([&] { return me.host.EventCount("OnStreamTransferRequest") + refusals() == perPeer + 4; }));
  EXPECT_EQ(me.manager.PendingReceiveCount(), perPeer);
  EXPECT_EQ(refusals(), 4u);
  // Other peers, each on a host of its own, fill the table; one more offer
  // is refused.
  size_t posted = perPeer + 4;
  for (int host = 2; me.manager.PendingReceiveCount() < inAll; ++host) {
    ASSERT_LE(host, 9);
    for (size_t i = 0; i < perPeer; ++i, ++posted)
      ASSERT_TRUE(SendFrom("127.0.0." + std::to_string(host), me.StreamPort(), Request(uid++, "f", 1, 2)));
    ASSERT_TRUE(Eventually([&] { return me.host.EventCount("OnStreamTransferRequest") + refusals() == posted; }));
  }
  ASSERT_TRUE(Post(me.StreamPort(), Request(uid++, "f", 1, 9)));
  ASSERT_TRUE(Eventually([&] { return refusals() == 5u; }));
  EXPECT_EQ(me.manager.PendingReceiveCount(), inAll);
}

}  // namespace cscw
