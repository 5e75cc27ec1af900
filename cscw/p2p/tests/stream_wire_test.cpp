// One manager against raw peers: the exact records it sends, what it does
// with the records it is sent, and the records of its workers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cscw/p2p/streamreceiver.h"
#include "cscw/p2p/streamsender.h"
#include "cscw/p2p/tests/stream_testkit.h"

namespace cscw {

using namespace streamtest;
namespace fs = std::filesystem;

namespace {

const uint32_t kLoop = htonl(INADDR_LOOPBACK);

// Port bytes 281-282 of an answer, as a host-order port.
uint16_t AnswerPort(const std::vector<uint8_t>& ack) { return static_cast<uint16_t>((ack.at(281) << 8) | ack.at(282)); }

// An input stream that is neither a file nor a string stream.
class OtherBuf : public std::streambuf {};

}  // namespace

TEST(StreamWire, RequestRecordsAreExact) {
  TempDir dir;
  WritePatternFile(dir.path() / "a.txt", 3000, 7);
  rawtcp::Fd peer = rawtcp::Listen(40001);  // a peer with offset 1
  ASSERT_TRUE(peer.valid());
  StreamPeer me(3);

  auto file = std::make_unique<std::ifstream>(dir.path() / "a.txt", std::ios::binary);
  ASSERT_TRUE(me.manager.SendStreamRequest("a.txt", std::move(file), "127.0.0.1", 40001, 0x11223344));
  EXPECT_EQ(
      NextRecord(peer),
      Golden("transfer_req ", {{13, {0x44, 0x33, 0x22, 0x11}}, {21, Text("a.txt")}, {276, LE32(3000)}, {283, {3, 0}}}));

  auto text = std::make_unique<std::istringstream>(std::string(17, 'x'));
  ASSERT_TRUE(me.manager.SendStreamRequest("COM", std::move(text), "127.0.0.1", 40001, 5));
  EXPECT_EQ(NextRecord(peer),
            Golden("transfer_req ", {{13, LE32(5)}, {17, LE32(1)}, {21, Text("COM")}, {276, LE32(17)}, {283, {3, 0}}}));

  // uid 0: a generated uid, which the pending send is kept under.
  auto more = std::make_unique<std::istringstream>(std::string("t"));
  ASSERT_TRUE(me.manager.SendStreamRequest("n", std::move(more), "127.0.0.1", 40001, 0));
  auto generated = NextRecord(peer);
  ASSERT_EQ(generated.size(), 285u);
  EXPECT_NE(std::vector<uint8_t>(generated.begin() + 13, generated.begin() + 17), LE32(0));
  EXPECT_EQ(me.manager.PendingSendCount(), 3u);
  EXPECT_TRUE(me.host.Events().empty());
}

TEST(StreamWire, StreamsThatCannotBeOfferedSendNothing) {
  rawtcp::Fd peer = rawtcp::Listen(40001);
  ASSERT_TRUE(peer.valid());
  StreamPeer me(0);
  OtherBuf other;
  EXPECT_FALSE(me.manager.SendStreamRequest("x", std::make_unique<std::istream>(&other), "127.0.0.1", 40001, 1));
  EXPECT_FALSE(me.manager.SendStreamRequest("x", std::make_unique<std::ifstream>(), "127.0.0.1", 40001, 1));
  // The caller's type must match the stream.
  EXPECT_FALSE(me.manager.SendStreamRequest("x", std::make_unique<std::istringstream>("a"), 0, "127.0.0.1", 40001, 1));
  EXPECT_TRUE(me.host.Events().empty());

  // A size beyond the record's 32-bit field is refused before anything goes out.
  TempDir dir;
  const fs::path huge = dir.path() / "huge";
  { std::ofstream create(huge); }
  fs::resize_file(huge, (uint64_t(3) << 30));  // sparse
  EXPECT_FALSE(me.manager.SendStreamRequest("huge", std::make_unique<std::ifstream>(huge, std::ios::binary),
                                            "127.0.0.1", 40001, 1));
  auto errors = me.Errors("OnCommunicationError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text,
            "StreamTransferManager, the stream 'huge' is too large to send to 127.0.0.1:1: 3221225472 bytes (at most "
            "2147483647)");
  EXPECT_FALSE(rawtcp::Accept(peer, 0).valid());
  EXPECT_EQ(me.manager.PendingSendCount(), 0u);
}

TEST(StreamWire, UnreachablePeerIsReportedAndRemovedByItsKey) {
  StreamPeer me(0);
  EXPECT_FALSE(me.manager.SendStreamRequest("a", std::make_unique<std::istringstream>("a"), "127.0.0.1", 40009, 1));
  auto errors = me.Errors("OnConnectionError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "StreamTransferManager, sock.AConnect error: 10061, vIP: 127.0.0.1");
  EXPECT_EQ(errors[0].layer, "P2P");
  EXPECT_EQ(me.host.Removed(), std::vector<std::string>{"127.0.0.1:9"});
  EXPECT_EQ(me.manager.PendingSendCount(), 0u);
}

TEST(StreamWire, AnswersAreExactAndAnAcceptedOfferIsReceived) {
  TempDir dir;
  rawtcp::Fd requester = rawtcp::Listen(40005);  // the offering peer, offset 5
  ASSERT_TRUE(requester.valid());
  StreamPeer me(2, AcceptInto(dir.path()));
  ASSERT_TRUE(me.manager.Prepare());

  ASSERT_TRUE(Post(me.StreamPort(), Request(9, "a.txt", 10, 5)));
  auto ack = NextRecord(requester);
  ASSERT_EQ(ack.size(), 285u);
  const uint16_t port = AnswerPort(ack);
  EXPECT_NE(port, 0);
  EXPECT_EQ(ack, Golden("transfer_ack ", {{13, LE32(9)}, {280, {1, uint8_t(port >> 8), uint8_t(port)}}}));

  auto request = me.Transfers("OnStreamTransferRequest");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].layer, "P2P");
  EXPECT_EQ(request[0].source, "127.0.0.1:5");
  EXPECT_EQ(request[0].streamName, "a.txt");
  EXPECT_EQ(request[0].size, 10);
  EXPECT_EQ(request[0].uid, 9);
  EXPECT_EQ(request[0].type, 0);
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferStart"));

  // The data port takes the raw bytes.
  rawtcp::Fd data = rawtcp::Connect(port);
  ASSERT_TRUE(data.valid());
  ASSERT_TRUE(rawtcp::WriteAll(data, "0123456789"));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferReceived"));
  auto received = me.Transfers("OnStreamTransferReceived");
  EXPECT_EQ(received[0].layer, "P2P-ST");
  EXPECT_EQ(received[0].source, "127.0.0.1:5");
  EXPECT_EQ(received[0].uid, 9);
  EXPECT_EQ(received[0].stream, nullptr);
  std::ifstream in(dir.path() / "a.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
  EXPECT_EQ(me.manager.PendingReceiveCount(), 0u);
}

TEST(StreamWire, RefusalIsExactAndForgetsTheOffer) {
  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  StreamPeer me(2, RefuseAll());
  ASSERT_TRUE(me.manager.Prepare());
  ASSERT_TRUE(Post(me.StreamPort(), Request(31, "a.txt", 10, 5)));
  EXPECT_EQ(NextRecord(requester), Golden("transfer_ack ", {{13, LE32(31)}}));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRefused"));
  auto refused = me.Transfers("OnStreamTransferRefused");
  EXPECT_EQ(refused[0].layer, "P2P-ST");
  EXPECT_EQ(refused[0].source, "127.0.0.1:5");
  EXPECT_EQ(refused[0].uid, 31);
  EXPECT_EQ(me.manager.PendingReceiveCount(), 0u);
  EXPECT_EQ(me.host.EventCount("OnStreamTransferStart"), 0u);
}

TEST(StreamWire, OffersThatCannotBeTakenAreRefused) {
  TempDir dir;
  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  StreamPeer me(2, AcceptInto(dir.path()));
  me.manager.SetTextStreamCap(100);
  ASSERT_TRUE(me.manager.Prepare());

  struct Case {
    std::string name;
    int32_t type;
    int32_t size;
    std::string error;
  };
  const Case cases[] = {
      {"", 0, 1, "StreamTransferManager, stream name refused: "},
      {".", 0, 1, "StreamTransferManager, stream name refused: ."},
      {"..", 0, 1, "StreamTransferManager, stream name refused: .."},
      {"../evil", 0, 1, "StreamTransferManager, stream name refused: ../evil"},
      {"/etc/passwd", 0, 1, "StreamTransferManager, stream name refused: /etc/passwd"},
      {"..\\evil", 0, 1, "StreamTransferManager, stream name refused: ..\\evil"},
      {"sub/file", 0, 1, "StreamTransferManager, stream name refused: sub/file"},
      {"t", 2, 1, "StreamTransferManager, stream type refused: 2"},
      {"t", 0, -5, "StreamTransferManager, stream size refused: -5"},
      {"t", 1, 101, "StreamTransferManager, stream size refused: 101"},
  };
  int32_t uid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_TRUE(Post(me.StreamPort(), Request(++uid, c.name, c.size, 5, c.type)));
    EXPECT_EQ(NextRecord(requester), Golden("transfer_ack ", {{13, LE32(uid)}}));
    auto errors = me.Errors("OnCommunicationError");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().text, c.error);
    EXPECT_EQ(errors.back().level, "ERROR");
  }
  EXPECT_EQ(me.host.EventCount("OnStreamTransferRequest"), 0u);
  EXPECT_EQ(me.manager.PendingReceiveCount(), 0u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));

  // A text stream within the cap is offered as usual.
  ASSERT_TRUE(Post(me.StreamPort(), Request(7, "COM", 100, 5, 1)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest"));
}

TEST(StreamWire, RepeatedAnswersStartNothingNew) {
  TempDir dir;
  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  StreamPeer me(2);
  ASSERT_TRUE(me.manager.Prepare());

  EXPECT_FALSE(me.manager.AnswerStreamRequest(999, true, ""));
  auto errors = me.Errors("OnCommunicationError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Pending stream to receive not found!");
  EXPECT_EQ(errors[0].layer, "P2P-ST");

  ASSERT_TRUE(Post(me.StreamPort(), Request(12, "a", 4, 5)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest"));
  // The same offer again is not a second one.
  ASSERT_TRUE(Post(me.StreamPort(), Request(12, "a", 4, 5)));
  EXPECT_TRUE(me.manager.AnswerStreamRequest(12, true, (dir.path() / "a").string()));
  EXPECT_FALSE(me.manager.AnswerStreamRequest(12, true, (dir.path() / "a").string()));
  EXPECT_FALSE(me.manager.AnswerStreamRequest(12, false, ""));
  auto ack = NextRecord(requester);
  ASSERT_EQ(ack.size(), 285u);
  EXPECT_EQ(ack.at(280), 1);
  // Each answer is sent before AnswerStreamRequest returns: a second one
  // would be waiting already.
  EXPECT_FALSE(rawtcp::Accept(requester, 0).valid());
  EXPECT_EQ(me.host.EventCount("OnStreamTransferStart"), 1u);
  EXPECT_EQ(me.host.EventCount("OnStreamTransferRefused"), 0u);
  EXPECT_EQ(me.host.EventCount("OnStreamTransferRequest"), 1u);
  EXPECT_EQ(me.manager.PendingReceiveCount(), 1u);
}

TEST(StreamWire, AcknowledgementsStartOneSenderOrForgetTheOffer) {
  rawtcp::Fd receiver = rawtcp::Listen(40001);  // the offered peer, offset 1
  rawtcp::Fd dataPort = rawtcp::Listen(0);
  ASSERT_TRUE(receiver.valid() && dataPort.valid());
  StreamPeer me(0);
  ASSERT_TRUE(me.manager.Prepare());

  // More than the socket buffers hold: the sender cannot finish (and its
  // offer cannot be retired) before both acceptances below are handled.
  const std::string payload(16 << 20, 'p');
  ASSERT_TRUE(me.manager.SendStreamRequest("p", std::make_unique<std::istringstream>(payload), "127.0.0.1", 40001, 21));
  ASSERT_EQ(NextRecord(receiver).size(), 285u);
  // An acknowledgement for a uid nobody offered starts nothing.
  ASSERT_TRUE(Post(40000, Record(kTransferAnswer, 22, 1, BoundPort(dataPort))));
  // The same acceptance twice: one sender.
  ASSERT_TRUE(Post(40000, Record(kTransferAnswer, 21, 1, BoundPort(dataPort))));
  ASSERT_TRUE(Post(40000, Record(kTransferAnswer, 21, 1, BoundPort(dataPort))));
  rawtcp::Fd data = rawtcp::Accept(dataPort, kWaitMs);
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(rawtcp::ReadToEnd(data, kWaitMs), payload);
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferSent"));
  auto sent = me.Transfers("OnStreamTransferSent");
  EXPECT_EQ(sent[0].source, "127.0.0.1:1");
  EXPECT_EQ(sent[0].uid, 21);
  EXPECT_EQ(sent[0].size, 16 << 20);
  EXPECT_EQ(sent[0].type, 1);
  EXPECT_FALSE(rawtcp::Accept(dataPort, 200).valid());
  EXPECT_EQ(me.manager.PendingSendCount(), 0u);
  EXPECT_EQ(me.Errors("OnCommunicationError").size(), 1u);  // the stray acknowledgement

  // A refusal frees the offer and tells the offering side.
  ASSERT_TRUE(me.manager.SendStreamRequest("q", std::make_unique<std::istringstream>("q"), "127.0.0.1", 40001, 23));
  ASSERT_EQ(NextRecord(receiver).size(), 285u);
  ASSERT_TRUE(Post(40000, Record(kTransferAnswer, 23, 0, 0)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRefused"));
  auto refused = me.Transfers("OnStreamTransferRefused");
  EXPECT_EQ(refused[0].source, "127.0.0.1:1");
  EXPECT_EQ(refused[0].uid, 23);
  EXPECT_EQ(me.manager.PendingSendCount(), 0u);
}

TEST(StreamWire, ShortSlowAndForeignRecordsAreNeverMisread) {
  StreamPeer me(0);
  me.manager.SetRecordTimeoutMs(300);
  ASSERT_TRUE(me.manager.Prepare());
  const std::string notice = Record(kTransferReceived, 5);

  // Cut short, then closed.
  ASSERT_TRUE(Post(40000, notice.substr(0, 100)));
  // Cut short and left open: given up after the time-out.
  rawtcp::Fd stalled = rawtcp::Connect(40000);
  ASSERT_TRUE(stalled.valid());
  ASSERT_TRUE(rawtcp::WriteAll(stalled, notice.substr(0, 200)));
  // A notice from another address than the own one.
  ASSERT_TRUE(SendFrom("127.0.0.2", 40000, notice));
  // Whole, in slow pieces, from the own address: read and handled.
  rawtcp::Fd slow = rawtcp::Connect(40000);
  ASSERT_TRUE(slow.valid());
  ASSERT_TRUE(rawtcp::WriteAll(slow, notice, 100, 50));
  slow.Reset();

  ASSERT_TRUE(me.WaitEvents("OnCommunicationError"));
  // Everything before it was handled first, one connection at a time.
  auto errors = me.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Pending stream to receive not found!");
}

// The workers alone: what they send on the data connection and the notices
// they send to their own manager's port.
TEST(StreamWire, WorkerNoticesAreExact) {
  TempDir dir;
  FakeHost host(4);  // own stream port 40004
  StreamTransferManager manager(host);
  rawtcp::Fd own = rawtcp::Listen(40004);
  rawtcp::Fd dataPort = rawtcp::Listen(0);
  ASSERT_TRUE(own.valid() && dataPort.valid());

  const std::string payload(2500, 'z');
  std::istringstream stream(payload);
  {
    StreamSender sender(manager, kLoop, BoundPort(dataPort), &stream, 2500, 0x0A0B0C0D);
    rawtcp::Fd data = rawtcp::Accept(dataPort, kWaitMs);
    ASSERT_TRUE(data.valid());
    EXPECT_EQ(rawtcp::ReadToEnd(data, kWaitMs), payload);
    EXPECT_EQ(NextRecord(own), Golden("transfer_snt ", {{13, {0x0D, 0x0C, 0x0B, 0x0A}}, {276, {127, 0, 0, 1}}}));
    EXPECT_TRUE(sender.Succeeded());
  }
  EXPECT_THROW(StreamSender(manager, kLoop, BoundPort(dataPort), nullptr, 1, 1), std::runtime_error);

  const fs::path target = dir.path() / "r.bin";
  {
    std::ofstream old(target);
    old << "an older, longer file of the same name";
  }
  {
    StreamReceiver receiver(manager, kLoop, -7, 6, 0, target.string());
    const uint16_t port = receiver.SetupListeningPort();
    ASSERT_NE(port, 0);
    rawtcp::Fd data = rawtcp::Connect(ntohs(port));
    ASSERT_TRUE(data.valid());
    ASSERT_TRUE(rawtcp::WriteAll(data, "abcdef"));
    EXPECT_EQ(NextRecord(own), Golden("transfer_rcv ", {{13, LE32(-7)}}));
    EXPECT_TRUE(receiver.Succeeded());
  }
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdef");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(host.Events().empty());
}

TEST(StreamWire, ReceiverTakesOnlyTheSenderAndNoPartialFile) {
  TempDir dir;
  FakeHost host(4);
  StreamTransferManager manager(host);
  rawtcp::Fd own = rawtcp::Listen(40004);
  ASSERT_TRUE(own.valid());
  const fs::path target = dir.path() / "r.bin";
  {
    StreamReceiver receiver(manager, kLoop, 3, 1000, 0, target.string());
    const uint16_t port = receiver.SetupListeningPort();
    ASSERT_NE(port, 0);
    // A stranger is turned away; the sender's connection is taken.
    ASSERT_TRUE(SendFrom("127.0.0.9", ntohs(port), "stranger"));
    rawtcp::Fd data = rawtcp::Connect(ntohs(port));
    ASSERT_TRUE(data.valid());
    // The sender closes after 10 of 1000 bytes.
    ASSERT_TRUE(rawtcp::WriteAll(data, "0123456789"));
    data.Reset();
    ASSERT_TRUE(host.WaitUntil([&] { return host.EventCount("OnCommunicationError") == 1; }));
    auto errors = host.Infos("OnCommunicationError");
    EXPECT_EQ(
        errors[0].text,
        "ReceivingFile: Ricezione file fallita ('r.bin': the sender closed the connection after 10 of 1000 bytes)");
    EXPECT_FALSE(receiver.Succeeded());
  }
  EXPECT_FALSE(rawtcp::Accept(own, 0).valid());  // no notice
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StreamWire, AFailingHandlerNeverEndsTheControlThread) {
  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  int offers = 0;  // touched on the control thread only
  StreamPeer me(2, [&](const StreamTransferEvent&) -> Answer {
    if (offers++ == 0) throw std::runtime_error("handler failed");
    return Answer{false, ""};
  });
  ASSERT_TRUE(me.manager.Prepare());
  ASSERT_TRUE(Post(me.StreamPort(), Request(1, "a", 1, 5)));
  ASSERT_TRUE(me.WaitEvents("OnFatalError"));
  EXPECT_EQ(me.Errors("OnFatalError")[0].text,
            "P2PLib, StreamTransferManager::WaitForStreamTransferRequest(): handler failed");
  ASSERT_TRUE(Post(me.StreamPort(), Request(2, "b", 1, 5)));
  EXPECT_EQ(NextRecord(requester), Golden("transfer_ack ", {{13, LE32(2)}}));
}

TEST(StreamWire, BusyStreamPortFailsPrepareAndLeavesNoThread) {
  rawtcp::Fd other = rawtcp::Listen(40000);
  ASSERT_TRUE(other.valid());
  std::thread([] {}).join();  // a sanitizer runtime starts its own thread with the first one
  const int threads = testsupport::ThreadCount();
  StreamPeer me(0);
  EXPECT_FALSE(me.manager.Prepare());
  auto errors = me.Errors("OnConnectionError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "P2PLib, StreamTransferManager::Prepare(), error on method: bind() 10048");
  EXPECT_EQ(errors[0].layer, "P2P");
  EXPECT_EQ(testsupport::ThreadCount(), threads);
}

// Forged offers from many ports of one host: the pending table stays within
// its bounds (in all, per peer and per host), offers with an offset outside 0-9 are
// dropped, and offers nobody answers are refused and forgotten in time.
TEST(StreamWire, ForgedOffersLeaveTheTablesBounded) {
  StreamPeer me(2);
  ASSERT_TRUE(me.manager.Prepare());
  const uint16_t offsets[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 255, 65535};
  constexpr int kOffers = 10000;
  constexpr int kBatch = 100;
  auto handled = [&] {
    size_t refused = 0;
    for (const auto& e : me.Errors("OnCommunicationError"))
      if (e.text.rfind("StreamTransferManager, too many pending offers", 0) == 0 ||
          e.text.rfind("StreamTransferManager, port offset refused", 0) == 0)
        ++refused;
    return refused + me.host.EventCount("OnStreamTransferRequest");
  };
  for (int sent = 0; sent < kOffers;) {
    for (int i = 0; i < kBatch; ++i, ++sent)
      ASSERT_TRUE(Post(me.StreamPort(), Request(1000 + sent, "f", 1, offsets[sent % std::size(offsets)])));
    // Batches keep the listen queue short; each waits for the one before.
    ASSERT_TRUE(Eventually([&] { return handled() >= static_cast<size_t>(sent); }));
    ASSERT_LE(me.manager.PendingReceiveCount(), StreamTransferManager::kMaxPendingOffersPerHost);
  }
  // One host, whatever its offsets, holds no more than its share.
  EXPECT_EQ(me.manager.PendingReceiveCount(), StreamTransferManager::kMaxPendingOffersPerHost);
  EXPECT_EQ(me.host.EventCount("OnStreamTransferRequest"), StreamTransferManager::kMaxPendingOffersPerHost);
  auto errors = me.Errors("OnCommunicationError");
  EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                         [](const InfoEvent& e) {
                           return e.text == "StreamTransferManager, port offset refused: 65535, vIP: 127.0.0.1";
                         }),
            errors.end());

  // One peer alone gets no more than its share.
  StreamPeer other(3);
  ASSERT_TRUE(other.manager.Prepare());
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Post(other.StreamPort(), Request(50 + i, "f", 1, 5)));
  ASSERT_TRUE(Eventually([&] { return other.host.Infos("OnCommunicationError").size() >= 24; }));
  EXPECT_EQ(other.manager.PendingReceiveCount(), StreamTransferManager::kMaxPendingOffersPerPeer);

  // Offers that nobody answers expire and are refused to their sender.
  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  other.manager.SetOfferLifetimeMs(100);
  ASSERT_TRUE(Eventually([&] { return other.manager.PendingReceiveCount() == 0; }));
  EXPECT_EQ(NextRecord(requester)[0], 't');
}

// An offer from a key outside the peer table (a peer dropped before its
// offer arrived, so never aborted with it) is refused after a short grace;
// the offer of a known peer waits for its answer.
TEST(StreamWire, OffersOfUnknownKeysAreRefusedAfterTheirGrace) {
  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  StreamPeer me(2);
  me.host.PutPeer("127.0.0.1:6", "known");
  ASSERT_TRUE(me.manager.Prepare());
  me.manager.SetUnknownPeerOfferGraceMs(200);
  ASSERT_TRUE(Post(me.StreamPort(), Request(81, "known.bin", 10, 6)));
  ASSERT_TRUE(Post(me.StreamPort(), Request(82, "stray.bin", 10, 5)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest", 2));
  // The stray offer's refusal reaches its sender's stream port.
  const auto refusal = NextRecord(requester);
  ASSERT_EQ(refusal.size(), static_cast<size_t>(kStreamControlRecordSize));
  EXPECT_EQ(refusal[0], 't');
  ASSERT_TRUE(Eventually([&] { return me.manager.PendingReceiveCount() == 1; }));
  EXPECT_FALSE(me.manager.AnswerStreamRequest(82, true, ""));
  EXPECT_TRUE(me.manager.AnswerStreamRequest(81, false, ""));
}

// A transfer whose worker fails gives its entry, and the stream it holds,
// back at once: nothing waits for the peer to be removed.
TEST(StreamWire, FailedTransferReleasesItsEntryAtOnce) {
  TempDir dir;
  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  StreamPeer me(2, AcceptInto(dir.path()));
  ASSERT_TRUE(me.manager.Prepare());
  ASSERT_TRUE(Post(me.StreamPort(), Request(77, "cut", 1000, 5)));
  auto ack = NextRecord(requester);
  ASSERT_EQ(ack.size(), static_cast<size_t>(kStreamControlRecordSize));
  {
    // The data connection delivers 10 of the 1000 bytes, then closes.
    rawtcp::Fd data = rawtcp::Connect(AnswerPort(ack));
    ASSERT_TRUE(data.valid());
    ASSERT_TRUE(rawtcp::WriteAll(data, std::string(10, 'x')));
  }
  ASSERT_TRUE(Eventually([&] { return me.manager.PendingReceiveCount() == 0; }));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(me.Errors("OnCommunicationError").back().text,
            "ReceivingFile: Ricezione file fallita ('cut': the sender closed the connection after 10 of 1000 bytes)");
}

}  // namespace cscw

namespace cscw {

// A receiver whose disk fills: the error names the file and the cause, the
// unfinished file is removed, and the next small file arrives. The disk is
// a small file system of this test's own, in a mount namespace that only
// this test's process sees.
TEST(StreamWire, FullDiskIsNamedLeavesNothingAndTheNextFileArrives) {
  TempDir dir;
  // Each test runs in a process of its own, single-threaded at this point.
  ASSERT_EQ(0, ::unshare(CLONE_NEWNS)) << std::strerror(errno);
  ASSERT_EQ(0, ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) << std::strerror(errno);
  ASSERT_EQ(0, ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k")) << std::strerror(errno);
  struct Unmount {
    const fs::path& folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{dir.path()};

  rawtcp::Fd requester = rawtcp::Listen(40005);
  ASSERT_TRUE(requester.valid());
  StreamPeer me(2, AcceptInto(dir.path()));
  ASSERT_TRUE(me.manager.Prepare());
  struct Case {
    int32_t uid;
    const char* name;
    int32_t size;
    const char* error;  // empty: the file arrives
  };
  const Case cases[] = {
      {21, "big.bin", 1 << 20, "ReceivingFile: Ricezione file fallita ('big.bin': the disk is full)"},
      // A context file, received under a name of its own, is named as the
      // user knows it.
      {23, ".big.bin.23.part", 1 << 20, "ReceivingFile: Ricezione file fallita ('big.bin': the disk is full)"},
      {22, "small.txt", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t errorsBefore = me.Errors("OnCommunicationError").size();
    ASSERT_TRUE(Post(me.StreamPort(), Request(c.uid, c.name, c.size, 5)));
    auto ack = NextRecord(requester);
    ASSERT_EQ(ack.size(), static_cast<size_t>(kStreamControlRecordSize));
    {
      rawtcp::Fd data = rawtcp::Connect(AnswerPort(ack));
      ASSERT_TRUE(data.valid());
      // The receiver may stop reading half-way: what is left need not go.
      rawtcp::WriteAll(data, std::string(static_cast<size_t>(c.size), 'x'));
    }
    ASSERT_TRUE(Eventually([&] { return me.manager.PendingReceiveCount() == 0; }));
    const auto errors = me.Errors("OnCommunicationError");
    if (*c.error) {
      ASSERT_EQ(errorsBefore + 1, errors.size());
      EXPECT_EQ(c.error, errors.back().text);
      // Nothing is left behind.
      EXPECT_TRUE(fs::is_empty(dir.path()));
    } else {
      EXPECT_EQ(errorsBefore, errors.size());
      ASSERT_TRUE(me.WaitEvents("OnStreamTransferReceived"));
      std::ifstream in(dir.path() / c.name, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(static_cast<size_t>(c.size), 'x'));
    }
  }
}

}  // namespace cscw
