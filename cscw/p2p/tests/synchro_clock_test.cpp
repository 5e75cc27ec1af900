// Clock synchronisation: the records, the serial comparison of offsets, the
// clock at start, convergence of two peers, the measurement's debug text and
// the handling of peers that do not answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "cscw/p2p/peersynchro.h"
#include "cscw/testsupport/fakehost.h"
#include "cscw/testsupport/rawtcp.h"

namespace cscw {

namespace {

constexpr uint16_t kSynchroBase = 29000;
constexpr int64_t kSecond = 1000000;

// Clock readings and offsets wrap at 32 bits: the step from b to a is their
// difference modulo 2^32.
int32_t Step(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Clocks count as equal within this much (a loaded sanitizer run is slow;
// the effects tested are seconds).
constexpr int32_t kTolerance = 250000;
// Readings taken "right after" one another, on a loaded machine.
constexpr int32_t kSlack = 2000000;

// A raw clock that runs with the machine's clock, shifted by an amount a
// test can change (to stand for a peer started earlier or later).
struct ShiftedClock {
  std::shared_ptr<std::atomic<int64_t>> shift = std::make_shared<std::atomic<int64_t>>(0);
  explicit ShiftedClock(int64_t initial = 0) { shift->store(initial); }
  ClockSource Source() const {
    auto s = shift;
    return [s] { return GetMicroseconds() + s->load(); };
  }
};

// Two peers on loopback, offsets 0 and 1, that know each other.
struct Pair {
  FakeHost hostA{0};
  FakeHost hostB{1};
  ShiftedClock clockA;
  ShiftedClock clockB;
  std::unique_ptr<PeerSynchro> a;
  std::unique_ptr<PeerSynchro> b;

  Pair(int64_t shiftA, int64_t shiftB) : clockA(shiftA), clockB(shiftB) {
    for (FakeHost* h : {&hostA, &hostB}) {
      h->PutPeer(hostA.Key(), "a");
      h->PutPeer(hostB.Key(), "b");
    }
    a = std::make_unique<PeerSynchro>(hostA, clockA.Source());
    b = std::make_unique<PeerSynchro>(hostB, clockB.Source());
  }
  ~Pair() {
    a->Stop();
    b->Stop();
  }
};

// The wrapped difference of two synchronised clocks read at one moment of
// the machine's clock: offsets plus raw shifts.
int32_t ClockDifference(const PeerSynchro& x, int64_t shiftX, const PeerSynchro& y, int64_t shiftY) {
  uint32_t cx = static_cast<uint32_t>(shiftX) + static_cast<uint32_t>(x.GetOffset());
  uint32_t cy = static_cast<uint32_t>(shiftY) + static_cast<uint32_t>(y.GetOffset());
  return static_cast<int32_t>(cx - cy);
}

bool WaitForDebug(const FakeHost& host, size_t count, int timeoutMs = 20000) {
  return host.WaitUntil([&] { return host.EventCount("OnDebugMessage") >= count; }, timeoutMs);
}

std::string Bytes(const std::array<uint8_t, SynchroRecord::kSize>& a) { return std::string(a.begin(), a.end()); }

// A connection to a synchro port from a source address of our choosing
// (any 127.x.y.z address is loopback).
rawtcp::Fd ConnectFrom(const char* source, uint16_t port) {
  rawtcp::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return rawtcp::Fd();
  return fd;
}

}  // namespace

TEST(SynchroRecordTest, EncodesTagAndLittleEndianNumbersAtTheirOffsets) {
  struct Case {
    const char* tag;
    int32_t first;
    int32_t second;
    const char* expected;  // 18 bytes
  };
  const Case cases[] = {
      {kStartSyncTag, 0x12345678, 0, "startsync \x78\x56\x34\x12\0\0\0\0"},
      {kRoundSyncTag, -2, 0, "roundsync \xFE\xFF\xFF\xFF\0\0\0\0"},
      {kEndSyncTag, INT32_MIN, 0x01020304, "end__sync \0\0\0\x80\x04\x03\x02\x01"},
      {kCheckSyncTag, 1, -1, "checksync \x01\0\0\0\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    SynchroRecord record{c.tag, c.first, c.second};
    std::string expected(c.expected, SynchroRecord::kSize);
    EXPECT_EQ(Bytes(record.Encode()), expected) << c.tag;
    auto bytes = record.Encode();
    SynchroRecord back = SynchroRecord::Decode(bytes.data());
    EXPECT_EQ(back.tag, c.tag);
    EXPECT_EQ(back.first, c.first);
    EXPECT_EQ(back.second, c.second);
  }
}

TEST(SynchroOffsetTest, OffsetOnlyGrowsComparedAsSerialNumbers) {
  struct Case {
    int32_t start;
    int32_t candidate;
    bool raised;
  };
  const Case cases[] = {
      {100, 200, true},
      {200, 100, false},
      {100, 100, false},
      {-50, -10, true},
      // Across the signed wrap: INT32_MIN + 10 is 20 ahead of INT32_MAX - 9.
      {INT32_MAX - 9, INT32_MIN + 10, true},
      {INT32_MIN + 10, INT32_MAX - 9, false},
      // Across the unsigned wrap.
      {-5, 5, true},
      {5, -5, false},
      // Half the circle apart counts as not ahead.
      {0, INT32_MIN, false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    PeerSynchro synchro(host, [] { return int64_t{0}; });
    // From the fresh offset 0 to `start` in steps of a quarter circle or less.
    const uint32_t target = static_cast<uint32_t>(c.start);
    for (int quarter = 1; quarter <= 4; ++quarter) {
      const uint32_t step = static_cast<uint32_t>(uint64_t{target} * quarter / 4);
      if (step != 0) synchro.SetOffsetIfGreater(static_cast<int32_t>(step));
    }
    ASSERT_EQ(synchro.GetOffset(), c.start);
    EXPECT_EQ(synchro.SetOffsetIfGreater(c.candidate), c.raised) << c.start << " -> " << c.candidate;
    EXPECT_EQ(synchro.GetOffset(), c.raised ? c.candidate : c.start);
  }
}

TEST(SynchroClockTest, ReadsAboutZeroAfterStartAndAgainAfterRestart) {
  FakeHost host;
  ShiftedClock clock(123 * kSecond);
  PeerSynchro synchro(host, clock.Source());
  EXPECT_EQ(synchro.GetPeriod(), 0);
  synchro.Start();
  int32_t first = synchro.GetSynchroTime();
  EXPECT_GE(first, 0);
  EXPECT_LT(first, kSlack);
  EXPECT_EQ(synchro.GetPeriod(), SynchroServer::kDefaultPeriodMs);
  synchro.SetPeriod(250);
  EXPECT_EQ(synchro.GetPeriod(), 250);

  // Ten seconds pass on this peer: the clock follows them.
  clock.shift->fetch_add(10 * kSecond);
  int32_t later = synchro.GetSynchroTime();
  EXPECT_GE(later - first, 10 * kSecond);
  EXPECT_LT(later - first, 10 * kSecond + kSlack);

  synchro.Stop();
  EXPECT_EQ(synchro.GetPeriod(), 0);
  EXPECT_EQ(synchro.GetOffset(), 0);
  synchro.Start();
  int32_t again = synchro.GetSynchroTime();
  EXPECT_GE(again, 0);
  EXPECT_LT(again, kSlack);
}

// A peer started 10 s after another jumps forward to the earlier one's
// clock; the earlier one keeps its own, also when the later one measures it.
TEST(SynchroClockTest, LaterPeerJumpsForwardEarlierPeerStays) {
  Pair pair(0, 777 * kSecond);
  pair.a->Start();
  pair.clockA.shift->fetch_add(10 * kSecond);  // A has run for 10 s ...
  pair.b->Start();                             // ... when B starts
  const int32_t offsetA = pair.a->GetOffset();
  const int32_t offsetB = pair.b->GetOffset();
  // 10 s, and whatever passed between the two starts.
  int32_t before = ClockDifference(*pair.a, pair.clockA.shift->load(), *pair.b, pair.clockB.shift->load());
  EXPECT_GE(before, 10 * kSecond);
  EXPECT_LT(before, 15 * kSecond);

  // B measures A first: pushing B's clock, which is behind, changes nothing.
  pair.b->SyncWithPeer(pair.hostA.Key());
  ASSERT_TRUE(WaitForDebug(pair.hostB, 1));
  EXPECT_EQ(pair.a->GetOffset(), offsetA);

  // A measures B: B's clock jumps forward by about 10 s.
  pair.a->SyncWithPeer(pair.hostB.Key());
  ASSERT_TRUE(WaitForDebug(pair.hostA, 1));
  EXPECT_EQ(pair.a->GetOffset(), offsetA);
  const int32_t jump = Step(pair.b->GetOffset(), offsetB);
  EXPECT_NEAR(jump, before, kTolerance);
  int32_t after = ClockDifference(*pair.a, pair.clockA.shift->load(), *pair.b, pair.clockB.shift->load());
  EXPECT_LE(std::abs(after), kTolerance);
  EXPECT_TRUE(pair.hostA.Infos("OnConnectionError").empty());
  EXPECT_TRUE(pair.hostB.Infos("OnConnectionError").empty());
}

// Clocks just before and just after the wrap-around still converge forward.
TEST(SynchroClockTest, ConvergesForwardAcrossTheWrapAround) {
  // B's offset lies near INT32_MAX; A is 10 s ahead, so B's new offset
  // wraps past it to a negative value.
  const int64_t shiftB = -(int64_t{INT32_MAX} - kSecond) - GetMicroseconds();
  Pair pair(0, shiftB);
  pair.b->Start();
  pair.a->Start();
  pair.clockA.shift->fetch_add(10 * kSecond);
  const int32_t offsetB = pair.b->GetOffset();
  ASSERT_GT(offsetB, INT32_MAX - 9 * kSecond);
  pair.a->SyncWithPeer(pair.hostB.Key());
  ASSERT_TRUE(WaitForDebug(pair.hostA, 1));
  EXPECT_LT(pair.b->GetOffset(), 0);  // wrapped
  int32_t after = ClockDifference(*pair.a, pair.clockA.shift->load(), *pair.b, pair.clockB.shift->load());
  EXPECT_LE(std::abs(after), kTolerance);
}

// With every echo taking 200 us, a pass gives -100: the fourth pass is
// within its tolerance of 120.
TEST(SynchroServerTest, DebugTextForAFixedEchoTime) {
  FakeHost hostA{0};
  FakeHost hostB{1};
  hostA.PutPeer(hostB.Key(), "b");
  hostB.PutPeer(hostA.Key(), "a");
  // Every reading of A's raw clock is 200 us after the one before, so each
  // record's echo takes 200 us.
  auto ticks = std::make_shared<std::atomic<uint32_t>>(5000);
  PeerSynchro a(hostA, [ticks] { return int64_t{ticks->fetch_add(200)}; });
  PeerSynchro b(hostB);
  b.Start();
  a.Start();
  a.SyncWithPeer(hostB.Key());
  ASSERT_TRUE(WaitForDebug(hostA, 1));
  auto debug = hostA.Infos("OnDebugMessage");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].text, "-100(30), -100(60), -100(90), -100(120), --> valore finale: -100");
  EXPECT_EQ(debug[0].level, "DEBUG");
  EXPECT_EQ(debug[0].layer, "P2P");
  a.Stop();
  b.Stop();
}

// The measured side, driven by a raw peer: the exact records it answers
// with, and the offset it takes from "end__sync ": the server's clock as it
// is known to have been at least, whatever the server guessed for the delay.
TEST(SynchroClientTest, AnswersRecordsByteExactAndTakesTheServerClock) {
  FakeHost host{3};
  host.PutPeer("127.0.0.1:5", "measuring");
  PeerSynchro synchro(host, [] { return GetMicroseconds() + 42 * kSecond; });
  synchro.Start();
  rawtcp::Fd peer = rawtcp::Connect(kSynchroBase + 3);
  ASSERT_TRUE(peer.valid());

  auto send = [&](const SynchroRecord& r) { return rawtcp::WriteAll(peer, Bytes(r.Encode())); };
  auto receive = [&] {
    std::string bytes(SynchroRecord::kSize, '\0');
    EXPECT_TRUE(rawtcp::ReadExact(peer, bytes.data(), bytes.size(), 5000));
    return bytes;
  };
  ASSERT_TRUE(send({kStartSyncTag, -123456, 0}));
  EXPECT_EQ(receive(), std::string("roundsync \xC0\x1D\xFE\xFF\0\0\0\0", 18));

  // The server's clock is 30 s ahead of this peer's. Its first echo took
  // 40 ms (say it waited in the listen backlog), so its v adds 20 ms that
  // did not pass on the way back; the client takes the server's clock at t1.
  const int32_t offsetBefore = synchro.GetOffset();
  const int32_t serverClock = synchro.GetSynchroTime() + 30 * static_cast<int32_t>(kSecond);
  const int32_t t1 = -123456 + 40000;
  ASSERT_TRUE(send({kEndSyncTag, serverClock + 20000, t1}));
  EXPECT_EQ(receive(), std::string("checksync \x00\xBA\xFE\xFF\0\0\0\0", 18));
  bool clean = false;
  rawtcp::ReadToEnd(peer, 5000, &clean);
  EXPECT_TRUE(clean);
  const int32_t raised = Step(synchro.GetOffset(), offsetBefore);
  EXPECT_LE(raised, 30 * kSecond + 1000);  // not the 20 ms more
  EXPECT_GT(raised, 30 * kSecond - kSlack);
  EXPECT_TRUE(host.Infos("OnConnectionError").empty());
}

// A measured peer at offset 3 and a raw server whose clock runs 30 s ahead
// of it; the test plays the server's side of each pass.
struct RawServerPasses {
  FakeHost host{3};
  ShiftedClock clock{42 * kSecond};
  PeerSynchro synchro{host, clock.Source()};
  uint32_t rawToServer = 0;  // the server's clock less this peer's raw clock
  int32_t start = 0;

  RawServerPasses() {
    host.PutPeer("127.0.0.1:5", "measuring");
    synchro.Start();
    rawToServer = static_cast<uint32_t>(synchro.GetSynchroTime() + 30 * static_cast<int32_t>(kSecond)) -
                  synchro.RawClock();
    start = synchro.GetOffset();
  }
  // One pass. `held` passes on both clocks between the echo's arrival and
  // the server's reading of its clock for "end__sync ", which it then sends
  // at once.
  void Pass(int64_t held) {
    rawtcp::Fd peer = rawtcp::Connect(kSynchroBase + 3);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(rawtcp::WriteAll(peer, Bytes(SynchroRecord{kStartSyncTag, 1000, 0}.Encode())));
    std::string bytes(SynchroRecord::kSize, '\0');
    ASSERT_TRUE(rawtcp::ReadExact(peer, bytes.data(), bytes.size(), 5000));
    clock.shift->fetch_add(held);
    // t1 equal to t0: no half echo of the server's is in v.
    const int32_t serverClock = static_cast<int32_t>(synchro.RawClock() + rawToServer);
    ASSERT_TRUE(rawtcp::WriteAll(peer, Bytes(SynchroRecord{kEndSyncTag, serverClock, 1000}.Encode())));
    ASSERT_TRUE(rawtcp::ReadExact(peer, bytes.data(), bytes.size(), 5000));
    bool clean = false;
    rawtcp::ReadToEnd(peer, 5000, &clean);
  }
  int32_t Raised() const { return Step(synchro.GetOffset(), start); }
};

// A pass whose echo is long (the server was held up) adds nothing beyond
// what the short passes gave.
TEST(SynchroClientTest, ALongEchoDoesNotPushTheClockAhead) {
  RawServerPasses server;
  server.Pass(0);
  server.Pass(0);
  const int32_t afterShort = server.Raised();
  EXPECT_GT(afterShort, 30 * kSecond - kSlack);
  EXPECT_LE(afterShort, 30 * kSecond + kSlack);
  server.Pass(8 * kSecond);  // 8 s held: counting its half would add 4 s
  EXPECT_LE(server.Raised() - afterShort, kSlack);
  EXPECT_TRUE(server.host.Infos("OnConnectionError").empty());
}

// A server that is slow to answer every echo (say it is loaded): no short
// echo is there to fall back on, and still its clock is taken as it was
// when "end__sync " left, not half an echo later.
TEST(SynchroClientTest, AServerSlowToAnswerEveryEchoDoesNotPushTheClockAhead) {
  RawServerPasses server;
  for (int pass = 0; pass < 4; ++pass) server.Pass(8 * kSecond);
  EXPECT_GT(server.Raised(), 30 * kSecond - kSlack);
  EXPECT_LE(server.Raised(), 30 * kSecond + kSlack);  // half an echo would add 4 s
  EXPECT_TRUE(server.host.Infos("OnConnectionError").empty());
}

// The measuring side toward a raw peer: the records it sends and how it
// reads the answers.
TEST(SynchroServerTest, SendsRecordsInOrderToTheMeasuredPeer) {
  FakeHost host{0};
  host.PutPeer("127.0.0.1:5", "raw");
  PeerSynchro synchro(host, [] { return GetMicroseconds() + 9 * kSecond; });
  rawtcp::Fd listener = rawtcp::Listen(kSynchroBase + 5);
  ASSERT_TRUE(listener.valid());
  synchro.Start();
  synchro.SyncWithPeer("127.0.0.1:5");

  // Serve as many passes as the server makes; check the records of each.
  int passes = 0;
  while (host.EventCount("OnDebugMessage") == 0) {
    rawtcp::Fd conn = rawtcp::Accept(listener, 100);
    if (!conn.valid()) continue;
    ++passes;
    uint8_t bytes[SynchroRecord::kSize];
    ASSERT_TRUE(rawtcp::ReadExact(conn, bytes, sizeof bytes, 5000));
    SynchroRecord start = SynchroRecord::Decode(bytes);
    EXPECT_EQ(start.tag, kStartSyncTag);
    EXPECT_EQ(start.second, 0);
    ASSERT_TRUE(rawtcp::WriteAll(conn, Bytes(SynchroRecord{kRoundSyncTag, start.first, 0}.Encode())));
    ASSERT_TRUE(rawtcp::ReadExact(conn, bytes, sizeof bytes, 5000));
    SynchroRecord end = SynchroRecord::Decode(bytes);
    EXPECT_EQ(end.tag, kEndSyncTag);
    // The second number is the raw clock at sending, after the first.
    EXPECT_GE(static_cast<int32_t>(static_cast<uint32_t>(end.second) - static_cast<uint32_t>(start.first)), 0);
    // The first is the synchronised clock at that moment plus half the echo.
    EXPECT_LE(std::abs(Step(synchro.GetSynchroTime(), end.first)), kSlack);
    ASSERT_TRUE(rawtcp::WriteAll(conn, Bytes(SynchroRecord{kCheckSyncTag, end.second, 0}.Encode())));
    bool clean = false;
    rawtcp::ReadToEnd(conn, 5000, &clean);
    EXPECT_TRUE(clean);
  }
  EXPECT_GE(passes, 1);
  EXPECT_LE(passes, SynchroServer::kMaxPasses);
  EXPECT_TRUE(host.Infos("OnConnectionError").empty());
}

// A peer that accepts but never answers costs one failed pass; the caller
// of SyncWithPeer is never held by it.
TEST(SynchroServerTest, SilentPeerCostsOneFailedPass) {
  FakeHost host{0};
  host.PutPeer("127.0.0.1:6", "silent");
  PeerSynchro synchro(host);
  rawtcp::Fd listener = rawtcp::Listen(kSynchroBase + 6);
  ASSERT_TRUE(listener.valid());
  synchro.Start();
  synchro.SyncWithPeer("127.0.0.1:6");
  // Returned while the measurement, which waits a second for an answer that
  // never comes, is still ahead.
  EXPECT_EQ(host.EventCount("OnDebugMessage"), 0u);
  rawtcp::Fd conn = rawtcp::Accept(listener, 10000);
  ASSERT_TRUE(conn.valid());

  ASSERT_TRUE(WaitForDebug(host, 1));
  auto debug = host.Infos("OnDebugMessage");
  EXPECT_EQ(debug[0].text, "-1(30), --> valore finale: -1");
  auto errors = host.Infos("OnConnectionError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "P2PLib, SynchroServer::SendSynchroMsg(), error on method: recv() 10060");
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].layer, "P2P");
}

TEST(SynchroServerTest, PeerWithNothingListeningEndsAfterOnePass) {
  FakeHost host{0};
  host.PutPeer("127.0.0.1:7", "gone");
  PeerSynchro synchro(host);
  synchro.Start();
  synchro.SyncWithPeer("127.0.0.1:7");
  ASSERT_TRUE(WaitForDebug(host, 1));
  EXPECT_EQ(host.Infos("OnDebugMessage")[0].text, "-1(30), --> valore finale: -1");
  auto errors = host.Infos("OnConnectionError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "P2PLib, SynchroServer::SendSynchroMsg(), error on method: connect() 10061, IP: ");
}

// A peer that is not (or no longer) in the table, and the own key, are not
// measured.
TEST(SynchroServerTest, MeasuresOnlyKnownOtherPeers) {
  FakeHost host{0};
  host.PutPeer(host.Key(), "me");
  rawtcp::Fd listener = rawtcp::Listen(kSynchroBase + 8);
  ASSERT_TRUE(listener.valid());
  PeerSynchro synchro(host);
  synchro.Start();
  synchro.SyncWithPeer("127.0.0.1:8");  // unknown
  synchro.SyncWithPeer(host.Key());     // own
  // A known peer queued last: once it is measured, the ones before it have
  // been passed over.
  host.PutPeer("127.0.0.1:9", "gone");
  synchro.SyncWithPeer("127.0.0.1:9");
  ASSERT_TRUE(WaitForDebug(host, 1));
  EXPECT_FALSE(rawtcp::Accept(listener, 0).valid());
  EXPECT_EQ(host.EventCount("OnDebugMessage"), 1u);

  // The periodic round walks the table and passes over the own key: every
  // measurement is of the unreachable peer.
  synchro.SetPeriod(20);
  ASSERT_TRUE(WaitForDebug(host, 4));
  synchro.Stop();
  for (const InfoEvent& e : host.Infos("OnDebugMessage")) EXPECT_EQ(e.text, "-1(30), --> valore finale: -1");
}

TEST(SynchroClientTest, ReportsABusyPortOnce) {
  FakeHost host{2};
  // Another socket listens on the port without address reuse.
  rawtcp::Fd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kSynchroBase + 2);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  PeerSynchro synchro(host);
  synchro.Start();
  auto errors = host.Infos("OnConnectionError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "P2PLib, SynchroClient::Prepare(), error on method: Socket.Bind() 10048");
  synchro.Stop();
  EXPECT_EQ(host.Infos("OnConnectionError").size(), 1u);
}

// Clock records count only from the address of a peer in the table: a
// forged "end__sync " from a third host moves no clock and gets no answer.
TEST(SynchroClientTest, ForgedEndSyncFromAThirdHostChangesNoClock) {
  struct Case {
    const char* source;
    bool answered;
  };
  const Case cases[] = {{"127.0.0.3", false}, {"127.0.0.1", true}};
  FakeHost host{3};
  host.PutPeer("127.0.0.1:5", "measuring");
  PeerSynchro synchro(host);
  synchro.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    rawtcp::Fd peer = ConnectFrom(c.source, kSynchroBase + 3);
    ASSERT_TRUE(peer.valid());
    const int32_t before = synchro.GetOffset();
    const int32_t ahead = synchro.GetSynchroTime() + 1000 * static_cast<int32_t>(kSecond);
    // All four records at once, as a forger that does not wait would send.
    std::string records = Bytes(SynchroRecord{kStartSyncTag, 1, 0}.Encode()) +
                          Bytes(SynchroRecord{kEndSyncTag, ahead, 1}.Encode());
    ASSERT_TRUE(rawtcp::WriteAll(peer, records));
    const std::string answer = rawtcp::ReadToEnd(peer, 60000);
    if (c.answered) {
      EXPECT_EQ(answer.size(), 2u * SynchroRecord::kSize);
      EXPECT_GT(Step(synchro.GetOffset(), before), 900 * kSecond);
    } else {
      EXPECT_EQ(answer, "");
      EXPECT_EQ(synchro.GetOffset(), before);
    }
  }
}

// A handler above that throws, on the measuring thread and on the answering
// thread: each reports "OnFatalError" and goes on serving.
TEST(SynchroThreadsTest, ThrowingHandlerEndsNoThread) {
  FakeHost host{0};
  host.PutPeer("127.0.0.1:7", "gone");
  std::atomic<bool> answering{false};
  host.onEvent = [&](const BaseEvent& e) {
    if (e.name == "OnDebugMessage" || (answering && e.name == "OnConnectionError"))
      throw std::runtime_error("handler failed on " + e.name);
  };
  PeerSynchro synchro(host);
  synchro.Start();

  // The measuring thread: twice a measurement of a peer that is not there.
  for (size_t round = 1; round <= 2; ++round) {
    synchro.SyncWithPeer("127.0.0.1:7");
    ASSERT_TRUE(host.WaitUntil([&] { return host.EventCount("OnDebugMessage") >= round; }, 60000));
    ASSERT_TRUE(host.WaitUntil(
        [&] {
          size_t n = 0;
          for (const auto& info : host.Infos("OnFatalError"))
            if (info.text == "P2PLib, SynchroServer::run(): handler failed on OnDebugMessage") ++n;
          return n >= round;
        },
        60000));
  }

  // The answering thread: a known peer sends a record it does not expect
  // (an error event, whose handler throws); the next measurement is answered.
  host.PutPeer("127.0.0.1:5", "measuring");
  answering = true;
  {
    rawtcp::Fd peer = rawtcp::Connect(kSynchroBase + 0);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(rawtcp::WriteAll(peer, Bytes(SynchroRecord{kCheckSyncTag, 1, 0}.Encode())));
    rawtcp::ReadToEnd(peer, 60000);
  }
  ASSERT_TRUE(host.WaitUntil(
      [&] {
        for (const auto& info : host.Infos("OnFatalError"))
          if (info.text == "P2PLib, SynchroClient::WaitForSynchro(): handler failed on OnConnectionError") return true;
        return false;
      },
      60000));
  rawtcp::Fd peer = rawtcp::Connect(kSynchroBase + 0);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(rawtcp::WriteAll(peer, Bytes(SynchroRecord{kStartSyncTag, 5, 0}.Encode())));
  std::string round(SynchroRecord::kSize, '\0');
  EXPECT_TRUE(rawtcp::ReadExact(peer, round.data(), round.size(), 60000));
  EXPECT_EQ(round.substr(0, 10), kRoundSyncTag);
}

}  // namespace cscw
