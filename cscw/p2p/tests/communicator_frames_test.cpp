// Message frames: the bytes on the wire, reading a frame to its end within
// the limit and the time-out, frames that are dropped, and the reaction to a
// peer that cannot be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cscw/p2p/peercommunicator.h"
#include "cscw/testsupport/fakehost.h"
#include "cscw/testsupport/rawtcp.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

constexpr uint16_t kCommBase = 26000;
const std::string kB7 = "\xB7";
const std::string kA6 = "\xA6";

// A communicator listening on loopback at the given offset.
struct Receiver {
  FakeHost host;
  PeerCommunicator comm{host};
  explicit Receiver(uint16_t offset) : host(offset) {
    comm.StartListening();
    EXPECT_TRUE(WaitListening());
  }
  // Listening once a connection gets through (an empty one, which is dropped).
  bool WaitListening() {
    for (int i = 0; i < 1000; ++i) {
      if (rawtcp::Connect(kCommBase + host.GetPortOffset()).valid()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~Receiver() { comm.Stop(); }
  bool WaitMessages(size_t n) {
    return host.WaitUntil([&] { return host.MessageCount() >= n; });
  }
};

// Sends raw bytes as one frame from a plain socket.
void SendRaw(uint16_t offset, const std::string& bytes, size_t piece = 0, int pauseMs = 0) {
  rawtcp::Fd fd = rawtcp::Connect(kCommBase + offset);
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(rawtcp::WriteAll(fd, bytes, piece, pauseMs));
}

}  // namespace

TEST(CommunicatorFrameTest, ParsesOrDropsFrames) {
  struct Case {
    std::string bytes;
    bool accepted;
    std::string offset;
    int32_t time;
    std::string message;
  };
  const Case cases[] = {
      {"2" + kB7 + "1500" + kA6 + "hello", true, "2", 1500, "hello"},
      {"0" + kB7 + "-42" + kA6 + "x", true, "0", -42, "x"},
      {"9" + kB7 + "7" + kA6, true, "9", 7, ""},
      {"1" + kB7 + "5" + kA6 + "a" + kB7 + "b" + kA6 + "c", true, "1", 5, "a" + kB7 + "b" + kA6 + "c"},
      {"3" + kB7 + "12.9" + kA6 + "m", true, "3", 12, "m"},
      {"3" + kB7 + "-2147483648" + kA6 + "m", true, "3", INT32_MIN, "m"},
      {"3" + kB7 + "x" + kA6 + "m", true, "3", 0, "m"},
      {"2" + kB7 + "1500 no time separator", false, "", 0, ""},
      {"2 no separators", false, "", 0, ""},
      {"2" + kA6 + "1500" + kB7 + "swapped", false, "", 0, ""},
      {"12" + kB7 + "1500" + kA6 + "two digits", false, "", 0, ""},
      {"a" + kB7 + "1500" + kA6 + "letter", false, "", 0, ""},
      {kB7 + "1500" + kA6 + "no offset", false, "", 0, ""},
      {"-1" + kB7 + "1500" + kA6 + "sign", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    PeerFrame frame;
    EXPECT_EQ(ParsePeerFrame(c.bytes, &frame), c.accepted) << c.bytes;
    if (!c.accepted) continue;
    EXPECT_EQ(frame.offset, c.offset);
    EXPECT_EQ(frame.time, c.time);
    EXPECT_EQ(frame.message, c.message);
  }
}

// The sender's bytes as a raw listener sees them: offset, 0xB7, the clock in
// signed decimal (the synchronised clock for -1), 0xA6, the message, and an
// orderly close.
TEST(CommunicatorWireTest, ExactBytesOnTheWire) {
  struct Case {
    int32_t time;
    int32_t hostClock;
    std::string message;
    std::string expected;
  };
  const std::string withSeparators = "CHT a" + kB7 + "b" + kA6 + "c";
  const Case cases[] = {
      {1500, 0, withSeparators, "3" + kB7 + "1500" + kA6 + withSeparators},
      {-1, -123456, "MSG", "3" + kB7 + "-123456" + kA6 + "MSG"},
      {-1, 987654, "", "3" + kB7 + "987654" + kA6},
      {-7, 55, "x", "3" + kB7 + "-7" + kA6 + "x"},
      {INT32_MIN, 0, "m", "3" + kB7 + "-2147483648" + kA6 + "m"},
  };
  rawtcp::Fd listener = rawtcp::Listen(kCommBase + 2);
  ASSERT_TRUE(listener.valid());
  FakeHost host(3);
  PeerCommunicator comm(host);
  for (const Case& c : cases) {
    host.SetClock([clock = c.hostClock] { return clock; });
    ASSERT_TRUE(comm.Send(c.message, "127.0.0.1:2", c.time));
    rawtcp::Fd conn = rawtcp::Accept(listener, 5000);
    ASSERT_TRUE(conn.valid());
    bool clean = false;
    EXPECT_EQ(rawtcp::ReadToEnd(conn, 5000, &clean), c.expected);
    EXPECT_TRUE(clean) << "the sender must close without a reset";
  }
  EXPECT_TRUE(host.Events().empty());
  EXPECT_TRUE(host.Removed().empty());
}

// Frames from a raw peer: good ones come up with the sender's key, bad ones
// are dropped, and the loop goes on after each.
TEST(CommunicatorReceiveTest, DeliversGoodFramesAndDropsBadOnes) {
  Receiver rx(4);
  SendRaw(4, "7" + kB7 + "-99" + kA6 + "first" + kB7 + kA6);
  SendRaw(4, "");                     // connected and closed
  SendRaw(4, "7" + kB7 + "1" + kA6);  // empty message: delivered as empty
  SendRaw(4, "77" + kB7 + "1" + kA6 + "bad offset");
  SendRaw(4, "7" + kB7 + "1 no time separator");
  SendRaw(4, std::string("7") + kB7 + "5" + kA6 + "cut" + std::string(1, '\0') + "after nul");
  SendRaw(4, "5" + kB7 + "2147483647" + kA6 + "last");
  ASSERT_TRUE(rx.WaitMessages(4));
  auto messages = rx.host.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].key, "127.0.0.1:7");
  EXPECT_EQ(messages[0].text, "first" + kB7 + kA6);
  EXPECT_EQ(messages[0].clock, -99);
  EXPECT_EQ(messages[1].text, "");
  EXPECT_EQ(messages[2].text, "cut");
  EXPECT_EQ(messages[3].key, "127.0.0.1:5");
  EXPECT_EQ(messages[3].text, "last");
  EXPECT_EQ(messages[3].clock, INT32_MAX);
  EXPECT_TRUE(rx.host.Infos("OnCommunicationError").empty());
  auto debug = rx.host.Infos("OnDebugMessage");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].text, "PeerComunicator, listening on port: 26004");
}

// A large frame written in small pieces with pauses arrives whole; a frame of
// exactly the limit too; one byte more is reported and not delivered.
TEST(CommunicatorReceiveTest, ReadsFramesToTheEndUpToTheLimit) {
  Receiver rx(1);
  const int limit = rx.host.Profile().maxFrameBytes;
  ASSERT_EQ(limit, 25600);
  const std::string header = "6" + kB7 + "10" + kA6;
  std::string big(25000 - header.size(), 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  SendRaw(1, header + big, 100, 1);
  const std::string exact(limit - header.size(), 'e');
  SendRaw(1, header + exact);
  SendRaw(1, header + exact + "!");  // one byte over
  SendRaw(1, header + "after");
  ASSERT_TRUE(rx.WaitMessages(3));
  auto messages = rx.host.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, big);
  EXPECT_EQ(messages[1].text, exact);
  EXPECT_EQ(messages[2].text, "after");
  auto errors = rx.host.Infos("OnCommunicationError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "PeerComunicator, frame longer than 25600 bytes from: 127.0.0.1, dropped");
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].layer, "P2P");
}

// A silent sender is dropped at its read time-out; others get through.
TEST(CommunicatorReceiveTest, SilentSenderTimesOutOthersGetThrough) {
  Receiver rx(2);
  rx.comm.SetReadTimeout(300);
  rawtcp::Fd silent = rawtcp::Connect(kCommBase + 2);
  ASSERT_TRUE(silent.valid());
  SendRaw(2, "8" + kB7 + "3" + kA6 + "behind the silent one");
  ASSERT_TRUE(rx.WaitMessages(1));
  EXPECT_EQ(rx.host.Messages()[0].text, "behind the silent one");
  ASSERT_TRUE(rx.host.WaitUntil([&] { return rx.host.EventCount("OnCommunicationError") >= 1; }));
  auto errors = rx.host.Infos("OnCommunicationError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "PeerComunicator, sock.recv err: 10060, from: 127.0.0.1");
}

// Silent connections held open (more of them than are read at once) delay
// nobody: 100 frames from another peer arrive while they stay silent, long
// before the read time-out would free the receiver.
TEST(CommunicatorReceiveTest, SilentConnectionsHoldBackNoFrame) {
  Receiver rx(2);
  rx.comm.SetReadTimeout(600000);
  std::vector<rawtcp::Fd> silent;
  for (size_t i = 0; i < PeerCommunicator::kMaxOpenConnections + 6; ++i) {
    silent.push_back(rawtcp::Connect(kCommBase + 2));
    ASSERT_TRUE(silent.back().valid());
  }
  FakeHost host(6);
  PeerCommunicator tx(host);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.Send("frame " + std::to_string(i), "127.0.0.1:2", i));
  ASSERT_TRUE(rx.host.WaitUntil([&] { return rx.host.MessageCount() >= 100; }, 60000));
  auto messages = rx.host.Messages();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(messages[i].text, "frame " + std::to_string(i));
  // The oldest silent ones made room for the newer connections.
  auto errors = rx.host.Infos("OnCommunicationError");
  ASSERT_GE(errors.size(), 6u);
  EXPECT_EQ(errors[0].text, "PeerComunicator, too many connections, dropped one from: 127.0.0.1");
}

// A handler above that throws costs its own frame only: the receive thread
// reports "OnFatalError" and the next frame arrives.
TEST(CommunicatorReceiveTest, ThrowingHandlerDoesNotEndTheReceiveThread) {
  Receiver rx(3);
  rx.host.onMessage = [](const FakeHost::Message& m) {
    if (m.text == "throw") throw std::runtime_error("handler failed");
  };
  SendRaw(3, "1" + kB7 + "0" + kA6 + "throw");
  ASSERT_TRUE(rx.host.WaitUntil([&] { return rx.host.EventCount("OnFatalError") >= 1; }));
  EXPECT_EQ(rx.host.Infos("OnFatalError")[0].text, "PeerComunicator, run(): handler failed");
  SendRaw(3, "1" + kB7 + "0" + kA6 + "after");
  ASSERT_TRUE(rx.WaitMessages(2));
  EXPECT_EQ(rx.host.Messages()[1].text, "after");
}

// The receiver closes a frame's connection once it has read it, before the
// frame goes up: a sender waits for that close before its next frame to
// this peer, so a handler above that waits (or sends back to that sender and
// waits in turn) holds up no sender. Here the handler holds its frame until
// the sender has seen the connection end.
TEST(CommunicatorReceiveTest, FrameConnectionEndsBeforeTheHandlerReturns) {
  Receiver rx(3);
  std::atomic<bool> seenEnd{false};
  std::atomic<bool> heldUntilSeen{false};
  rx.host.onMessage = [&](const FakeHost::Message& m) {
    if (m.text == "hold") heldUntilSeen = rx.host.WaitUntil([&] { return seenEnd.load(); }, 60000);
  };
  rawtcp::Fd fd = rawtcp::Connect(kCommBase + 3);
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(rawtcp::WriteAll(fd, "1" + kB7 + "0" + kA6 + "hold"));
  rawtcp::ShutdownSend(fd);
  bool clean = false;
  EXPECT_EQ(rawtcp::ReadToEnd(fd, 120000, &clean), "");
  seenEnd = true;
  EXPECT_TRUE(clean);
  ASSERT_TRUE(rx.WaitMessages(1));
  ASSERT_TRUE(rx.host.WaitUntil([&] { return heldUntilSeen.load(); }, 120000))
      << "the connection stayed open while its frame's handler ran";
  SendRaw(3, "1" + kB7 + "0" + kA6 + "next");
  ASSERT_TRUE(rx.WaitMessages(2));
  EXPECT_EQ(rx.host.Messages()[1].text, "next");
}

// A message the receiver would not read whole is refused by the sender: an
// error event and false, nothing on the wire, the peer kept.
TEST(CommunicatorSendTest, MessageLongerThanTheFrameLimitIsRefused) {
  struct Case {
    size_t length;
    bool sent;
  };
  const Case cases[] = {{30000, false}, {25600 - 6, false}, {25600 - 7, true}, {10, true}};
  Receiver rx(4);
  FakeHost host(6);
  host.PutPeer("127.0.0.1:4", "rx");
  PeerCommunicator tx(host);
  size_t delivered = 0;
  for (const Case& c : cases) {
    // The header here is "6", 0xB7, "1234", 0xA6: 7 bytes.
    const std::string message(c.length, 'm');
    host.ClearRecords();
    EXPECT_EQ(tx.Send(message, "127.0.0.1:4", 1234), c.sent) << c.length;
    if (c.sent) {
      ++delivered;
      ASSERT_TRUE(rx.WaitMessages(delivered));
      EXPECT_EQ(rx.host.Messages().back().text.size(), c.length);
      EXPECT_TRUE(host.Infos().empty());
    } else {
      auto errors = host.Infos();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].name, "OnCommunicationError");
      EXPECT_EQ(errors[0].text, "PeerComunicator, message too long for 127.0.0.1:4: " + std::to_string(c.length + 7) +
                                    " bytes, the limit is 25600");
    }
    EXPECT_TRUE(host.Removed().empty());
  }
  EXPECT_EQ(rx.host.MessageCount(), delivered);
  EXPECT_TRUE(rx.host.Infos("OnCommunicationError").empty());
}

// A receiver that takes the connection and then reads nothing more (a peer
// that vanished mid-frame) holds a Send only for the frame's time limit, and
// Stop wakes a Send that waits: the test fails on a hang, not on a figure.
TEST(CommunicatorSendTest, ReceiverGoneMidFrameNeverHoldsTheSender) {
  enum class End { TimeLimit, Stop };
  for (End end : {End::TimeLimit, End::Stop}) {
    SCOPED_TRACE(end == End::TimeLimit ? "time limit" : "stop");
    rawtcp::Fd listener = rawtcp::Listen(kCommBase + 2);
    ASSERT_TRUE(listener.valid());
    P2PProfile profile = P2PProfile::Client();
    profile.maxFrameBytes = 64 * 1024 * 1024;
    FakeHost host(3, htonl(INADDR_LOOPBACK), profile);
    host.PutPeer("127.0.0.1:2", "gone");
    PeerCommunicator comm(host);
    comm.SetSendTimeout(end == End::TimeLimit ? 500 : 3600000);
    // More than the two socket buffers together can hold.
    const std::string message(32 * 1024 * 1024, 'v');
    auto sending = std::async(std::launch::async, [&] { return comm.Send(message, "127.0.0.1:2", 1); });
    rawtcp::Fd held = rawtcp::Accept(listener, 60000);
    ASSERT_TRUE(held.valid());
    if (end == End::Stop) {
      // Stopped while the frame waits (or before it began: false as well).
      comm.Stop();
    }
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_FALSE(sending.get());
    if (end == End::TimeLimit) {
      // Kept for a later try while the peer is listed; reported once the
      // pulses let it go.
      EXPECT_TRUE(host.Infos("OnCommunicationError").empty());
      EXPECT_TRUE(host.Removed().empty());
      EXPECT_EQ(comm.KeptFrames("127.0.0.1:2"), 1u);
      comm.ForgetPeer("127.0.0.1:2");
      auto errors = host.Infos("OnCommunicationError");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].text, "PeerComunicator, sock.send err: 10060");
    } else {
      // A stop is no peer failure: nobody is told, nobody removed.
      EXPECT_TRUE(host.Infos("OnCommunicationError").empty());
      EXPECT_TRUE(host.Removed().empty());
    }
  }
}

// From one communicator to another: a 25 000-byte message and a negative
// clock stamp arrive unchanged.
TEST(CommunicatorSendTest, LargeMessageBetweenTwoCommunicators) {
  Receiver rx(5);
  FakeHost host(6);
  host.SetClock([] { return -2000000000; });
  PeerCommunicator tx(host);
  std::string message(25000 - 16, '\0');
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(1 + i % 250);
  ASSERT_TRUE(tx.Send(message, "127.0.0.1:5", -1));
  ASSERT_TRUE(rx.WaitMessages(1));
  auto got = rx.host.Messages()[0];
  EXPECT_EQ(got.key, "127.0.0.1:6");
  EXPECT_EQ(got.clock, -2000000000);
  EXPECT_EQ(got.text, message);
}

// Nothing listens at a listed peer's port: three attempts, then false, and
// the frame is kept with the peer, unreported. A key that cannot be read
// sends nothing and reports nothing.
TEST(CommunicatorSendTest, UnreachableListedPeerIsKeptNotRemoved) {
  FakeHost host(0);
  host.PutPeer("127.0.0.1:5", "gone");
  PeerCommunicator comm(host);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(comm.Send("hello", "127.0.0.1:5", -1));
  // A refused connection fails at once, yet the three attempts stay about a
  // second apart, so a peer restarting its listener is not dropped.
  EXPECT_GE(std::chrono::steady_clock::now() - begun,
            std::chrono::milliseconds(2 * PeerCommunicator::kAttemptSpacingMs - 50));
  EXPECT_TRUE(host.Infos().empty());
  EXPECT_TRUE(host.Removed().empty());
  EXPECT_EQ(comm.KeptFrames("127.0.0.1:5"), 1u);
  // A later frame waits behind the kept one, without attempts of its own.
  const auto second = std::chrono::steady_clock::now();
  EXPECT_FALSE(comm.Send("again", "127.0.0.1:5", -1));
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(PeerCommunicator::kAttemptSpacingMs));
  EXPECT_EQ(comm.KeptFrames("127.0.0.1:5"), 2u);

  EXPECT_FALSE(comm.Send("hello", "", -1));
  EXPECT_FALSE(comm.Send("hello", "no-colon", -1));
  EXPECT_TRUE(host.Infos().empty());
  EXPECT_TRUE(host.Removed().empty());
}

// Frames kept for a listed peer end in one of two ways: the peer listens
// again and gets every frame once, in order; or the pulses drop it (the
// table lets go of the key, or the layer forgets the peer) and its frames
// are reported once with the attempts text, the peer not removed twice.
TEST(CommunicatorSendTest, KeptFramesReachAPeerBackOrAreReportedWhenItIsDropped) {
  enum class End { PeerBack, TableLetsGo, Forgotten };
  for (End end : {End::PeerBack, End::TableLetsGo, End::Forgotten}) {
    SCOPED_TRACE(static_cast<int>(end));
    FakeHost host(4);
    host.SetClock([] { return 4242; });
    host.PutPeer("127.0.0.1:5", "away");
    PeerCommunicator comm(host);
    comm.StartListening();  // the retries run with the listener
    EXPECT_FALSE(comm.Send("one", "127.0.0.1:5", 1));
    for (const char* text : {"two", "three"}) EXPECT_FALSE(comm.Send(text, "127.0.0.1:5", 1));
    ASSERT_EQ(comm.KeptFrames("127.0.0.1:5"), 3u);
    if (end == End::PeerBack) {
      Receiver rx(5);
      ASSERT_TRUE(rx.WaitMessages(3));
      EXPECT_TRUE(comm.Send("four", "127.0.0.1:5", 1));
      ASSERT_TRUE(rx.WaitMessages(4));
      std::vector<std::string> texts;
      for (const auto& m : rx.host.Messages()) texts.push_back(m.text);
      EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three", "four"}));
      EXPECT_TRUE(host.Infos("OnCommunicationError").empty());
      EXPECT_TRUE(host.Removed().empty());
      EXPECT_EQ(comm.KeptFrames("127.0.0.1:5"), 0u);
      rx.comm.Stop();
      comm.Stop();
      continue;
    }
    if (end == End::TableLetsGo)
      host.RemovePeer("127.0.0.1:5");
    else
      comm.ForgetPeer("127.0.0.1:5");
    ASSERT_TRUE(host.WaitUntil([&] { return host.Infos("OnCommunicationError").size() >= 1; }));
    comm.Stop();
    const auto errors = host.Infos("OnCommunicationError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "PeerComunicator, error!, vIP: 127.0.0.1:5, reached max num of attempt (3)");
    EXPECT_EQ(errors[0].clock, 4242);
    EXPECT_EQ(host.Removed().size(), end == End::TableLetsGo ? 1u : 0u);
    EXPECT_EQ(comm.KeptFrames("127.0.0.1:5"), 0u);
  }
}

// A frame whose bytes the peer has not taken yet (a lost segment, here a
// receiver whose window is shut) is never overtaken: the next frame's
// connection starts only once the peer holds the whole of the one before.
TEST(CommunicatorSendTest, NextFrameWaitsUntilThePeerHoldsTheOneBefore) {
  rawtcp::Fd listener = rawtcp::Listen(kCommBase + 6);
  ASSERT_TRUE(listener.valid());
  const int tiny = 1;  // the system's least: a window of a kilobyte or two
  ASSERT_EQ(setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
  FakeHost host(0);
  host.PutPeer("127.0.0.1:6", "slow");
  PeerCommunicator comm(host);
  const std::string first(16 * 1024, 'f');
  auto sending = std::async(
      std::launch::async, [&] { return comm.Send(first, "127.0.0.1:6", 1) && comm.Send("second", "127.0.0.1:6", 2); });
  rawtcp::Fd one = rawtcp::Accept(listener, 60000);
  ASSERT_TRUE(one.valid());
  // While the first frame's bytes wait, no second connection comes.
  rawtcp::Fd early = rawtcp::Accept(listener, 500);
  EXPECT_FALSE(early.valid()) << "the second frame overtook the first";
  EXPECT_EQ(rawtcp::ReadToEnd(one, 60000), BuildPeerFrame(0, 1, first));
  rawtcp::Fd two = early.valid() ? std::move(early) : rawtcp::Accept(listener, 60000);
  ASSERT_TRUE(two.valid());
  EXPECT_EQ(rawtcp::ReadToEnd(two, 60000), BuildPeerFrame(0, 2, "second"));
  EXPECT_TRUE(sending.get());
}

// A send to a peer that refuses connections waits for its next attempts
// without holding its lane: sends to a listening peer from another thread go
// on meanwhile, each as quick as ever. (Holding the lane, the refused send
// would keep the one under way for its two seconds.)
TEST(CommunicatorSendTest, RefusingPeerHoldsUpNoOtherSend) {
  using Clock = std::chrono::steady_clock;
  Receiver rx(3);
  FakeHost host(0);
  host.PutPeer("127.0.0.1:5", "refuses");
  PeerCommunicator comm(host);
  std::atomic<bool> refusedEnded{false};
  std::thread refused([&] {
    EXPECT_FALSE(comm.Send("lost", "127.0.0.1:5", 1));
    refusedEnded = true;
  });
  // Honest sends one after another until the refused one has ended.
  size_t sent = 0;
  Clock::duration longest{};
  while (!refusedEnded.load() && sent < 5000) {
    const auto begun = Clock::now();
    EXPECT_TRUE(comm.Send("m" + std::to_string(sent), "127.0.0.1:3", 2));
    longest = std::max(longest, Clock::now() - begun);
    ++sent;
  }
  refused.join();
  EXPECT_LT(longest, std::chrono::milliseconds(PeerCommunicator::kAttemptSpacingMs));
  ASSERT_TRUE(rx.WaitMessages(sent));
  EXPECT_TRUE(host.Removed().empty());
  EXPECT_EQ(comm.KeptFrames("127.0.0.1:5"), 1u);
}

// The removal handler sends again from another thread and waits for it: the
// send lock is no longer held then.
TEST(CommunicatorSendTest, RemovalHandlerMaySendAgain) {
  Receiver rx(3);
  FakeHost host(0);
  PeerCommunicator comm(host);
  bool resent = false;
  host.onRemovePeer = [&](const std::string&) {
    std::thread other([&] { resent = comm.Send("after removal", "127.0.0.1:3", 9); });
    other.join();
  };
  EXPECT_FALSE(comm.Send("lost", "127.0.0.1:8", 1));
  EXPECT_TRUE(resent);
  ASSERT_TRUE(rx.WaitMessages(1));
  EXPECT_EQ(rx.host.Messages()[0].text, "after removal");
}

// The sender closes first, so its local port lingers after the frame; a
// service that binds with reuse (as every service of an instance starting on
// this machine does) must still get that port.
TEST(CommunicatorSendTest, SendersLocalPortCanBeBoundAgainAtOnce) {
  rawtcp::Fd listener = rawtcp::Listen(kCommBase + 4);
  ASSERT_TRUE(listener.valid());
  FakeHost host(0);
  PeerCommunicator comm(host);
  auto sending = std::async(std::launch::async, [&] { return comm.Send("hello", "127.0.0.1:4", 1); });
  rawtcp::Fd conn = rawtcp::Accept(listener, 60000);
  ASSERT_TRUE(conn.valid());
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  ASSERT_EQ(getpeername(conn.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
  EXPECT_EQ(rawtcp::ReadToEnd(conn, 60000), BuildPeerFrame(0, 1, "hello"));
  conn.Reset();  // both sides have closed: the sender's end waits out its time
  ASSERT_TRUE(sending.get());
  TcpSocket again;
  ASSERT_EQ(again.Open(), 0);
  EXPECT_EQ(again.Bind(htonl(INADDR_LOOPBACK), peer.sin_port, true), 0) << ntohs(peer.sin_port);
}

// Stop closes every socket; listening can start again afterwards.
TEST(CommunicatorLifeTest, StopClosesTheListenerAndListeningRestarts) {
  const int fdsBefore = testsupport::OpenDescriptorCount();
  {
    Receiver rx(7);
    rx.comm.Stop();
    EXPECT_FALSE(rawtcp::Connect(kCommBase + 7).valid());
    rx.comm.StartListening();
    ASSERT_TRUE(rx.WaitListening());
    SendRaw(7, "1" + kB7 + "0" + kA6 + "again");
    ASSERT_TRUE(rx.WaitMessages(1));
    EXPECT_EQ(rx.host.Messages()[0].text, "again");
    EXPECT_EQ(rx.host.EventCount("OnDebugMessage"), 2u);
  }
  EXPECT_EQ(testsupport::OpenDescriptorCount(), fdsBefore);
}

// A message to several peers goes out over the send lanes side by side: each
// peer still gets one caller's messages in call order, each key gets its own
// outcome, and the failures of keys the table does not hold (no pulses
// decide for them) are reported at once, in the order of the keys. The
// peers are raw listeners that take one connection after another, so what
// they read is in the order the connections were made.
TEST(CommunicatorSendToEachTest, KeepsEachPeersOrderAndReportsInKeyOrder) {
  constexpr int kBatches = 20;
  std::vector<std::string> keys;
  std::vector<std::vector<std::string>> got(6);
  std::vector<std::thread> peers;
  std::vector<rawtcp::Fd> listeners;
  for (uint16_t offset = 1; offset <= 6; ++offset) {
    listeners.push_back(rawtcp::Listen(kCommBase + offset));
    ASSERT_TRUE(listeners.back().valid());
    keys.push_back("127.0.0.1:" + std::to_string(offset));
  }
  for (size_t p = 0; p < keys.size(); ++p) {
    const int frames = kBatches + (p < 2 ? 1 : 0);
    peers.emplace_back([&, p, frames] {
      for (int i = 0; i < frames; ++i) {
        rawtcp::Fd conn = rawtcp::Accept(listeners[p], 60000);
        if (!conn.valid()) return;
        got[p].push_back(rawtcp::ReadToEnd(conn, 60000));
      }
    });
  }
  FakeHost host(0);
  PeerCommunicator comm(host);

  // Nobody listens at offsets 9 and 8; two keys cannot be read at all.
  std::vector<std::string> mixed = {"127.0.0.1:9", keys[0], "", keys[1], "not a key", "127.0.0.1:8"};
  const std::vector<bool> outcome = comm.SendToEach("first", mixed, 5);
  EXPECT_EQ(outcome, (std::vector<bool>{false, true, false, true, false, false}));
  EXPECT_EQ(host.Removed(), (std::vector<std::string>{"127.0.0.1:9", "127.0.0.1:8"}));
  const auto errors = host.Infos("OnCommunicationError");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].text.find("127.0.0.1:9"), std::string::npos);
  EXPECT_NE(errors[1].text.find("127.0.0.1:8"), std::string::npos);

  for (int i = 0; i < kBatches; ++i) {
    const std::vector<bool> sent = comm.SendToEach("m" + std::to_string(i), keys, i);
    EXPECT_EQ(sent, std::vector<bool>(keys.size(), true)) << i;
  }
  for (auto& peer : peers) peer.join();
  for (size_t p = 0; p < keys.size(); ++p) {
    SCOPED_TRACE(keys[p]);
    std::vector<std::string> expected;
    if (p < 2) expected.push_back(BuildPeerFrame(0, 5, "first"));
    for (int i = 0; i < kBatches; ++i) expected.push_back(BuildPeerFrame(0, i, "m" + std::to_string(i)));
    EXPECT_EQ(got[p], expected);
  }
  EXPECT_EQ(host.Removed().size(), 2u);
}

}  // namespace cscw
