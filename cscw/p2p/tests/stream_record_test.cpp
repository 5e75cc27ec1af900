// The control record, stream names and uids, without any network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "cscw/p2p/streamtransfer.h"
#include "cscw/p2p/tests/stream_testkit.h"

namespace cscw {

using namespace streamtest;

namespace {
std::vector<uint8_t> Bytes(const StreamControlRecord& record) {
  auto b = record.Encode();
  return std::vector<uint8_t>(b.begin(), b.end());
}
}  // namespace

TEST(StreamRecord, EachCommandEncodesAtItsOffsets) {
  StreamControlRecord req;
  req.command = kTransferRequest;
  req.uid = 0x01020304;
  req.type = 0;
  req.name = "a.txt";
  req.size = 3000;
  req.offset = 7;
  EXPECT_EQ(Bytes(req), Golden("transfer_req ",
                               {{13, {4, 3, 2, 1}}, {21, Text("a.txt")}, {276, {0xB8, 0x0B, 0, 0}}, {283, {7, 0}}}));

  StreamControlRecord text = req;
  text.type = 1;
  text.uid = -2;
  EXPECT_EQ(Bytes(text), Golden("transfer_req ", {{13, {0xFE, 0xFF, 0xFF, 0xFF}},
                                                  {17, {1, 0, 0, 0}},
                                                  {21, Text("a.txt")},
                                                  {276, {0xB8, 0x0B, 0, 0}},
                                                  {283, {7, 0}}}));

  StreamControlRecord ack;
  ack.command = kTransferAnswer;
  ack.uid = 9;
  ack.accept = 1;
  ack.dataPort = htons(0xABCD);
  EXPECT_EQ(Bytes(ack), Golden("transfer_ack ", {{13, LE32(9)}, {280, {1, 0xAB, 0xCD}}}));

  StreamControlRecord snt;
  snt.command = kTransferSent;
  snt.uid = 9;
  snt.address = htonl(0xC0A8010A);  // 192.168.1.10
  snt.size = 1234;                  // not carried: the address takes its place
  EXPECT_EQ(Bytes(snt), Golden("transfer_snt ", {{13, LE32(9)}, {276, {192, 168, 1, 10}}}));

  StreamControlRecord rcv;
  rcv.command = kTransferReceived;
  rcv.uid = 9;
  EXPECT_EQ(Bytes(rcv), Golden("transfer_rcv ", {{13, LE32(9)}}));
}

TEST(StreamRecord, DecodeNeedsAWholeRecordAndKeepsTheNameInItsField) {
  StreamControlRecord req;
  req.command = kTransferRequest;
  req.uid = 77;
  req.name = std::string(300, 'n');  // cut to the 255 bytes of its field
  req.size = -1;
  req.offset = 0x0102;
  auto bytes = req.Encode();

  StreamControlRecord out;
  EXPECT_FALSE(StreamControlRecord::Decode(bytes.data(), 284, out));
  ASSERT_TRUE(StreamControlRecord::Decode(bytes.data(), bytes.size(), out));
  EXPECT_EQ(out.command, "transfer_req ");
  EXPECT_EQ(out.uid, 77);
  // A full field has no terminator: the name stops at its end, not in the size.
  EXPECT_EQ(out.name, std::string(255, 'n'));
  EXPECT_EQ(out.size, -1);
  EXPECT_EQ(out.offset, 0x0102);

  StreamControlRecord ack;
  ack.command = kTransferAnswer;
  ack.accept = 1;
  ack.dataPort = htons(40123);
  auto ackBytes = ack.Encode();
  ASSERT_TRUE(StreamControlRecord::Decode(ackBytes.data(), ackBytes.size(), out));
  EXPECT_EQ(out.dataPort, htons(40123));
  EXPECT_EQ(out.accept, 1);
}

TEST(StreamRecord, OnlyPlainBaseNamesAreUsable) {
  struct Case {
    std::string name;
    bool plain;
  };
  // clang-format off
  const Case cases[] = {
      {"a.txt", true},      {"COM", true},         {"..a", true},        {"a..b", true},
      {"", false},          {".", false},          {"..", false},        {"../evil", false},
      {"a/b", false},       {"..\\x", false},      {"/etc/passwd", false}, {"dir\\file", false},
      {"a/", false},        {std::string("a\0b", 3), false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(IsPlainStreamName(c.name), c.plain) << "name: " << c.name;
}

TEST(StreamRecord, UidFollowsTheFormulaAndNeverFailsOrIsZero) {
  const uint32_t address = htonl(0xC0A8010A);  // 192.168.1.10: A = 0x0A01A8C0
  // 1*|2-3| + ((4*5)/(6+7) + 8*9) * A, wrapped to 32 bits.
  const uint32_t a = 0x0A01A8C0u;
  const int32_t expected = static_cast<int32_t>(1u + (1u + 72u) * a);
  EXPECT_EQ(StreamTransferManager::UidFromDraws({1, 2, 3, 4, 5, 6, 7, 8, 9}, address), expected);

  // A zero divisor gives no uid instead of a division by zero.
  EXPECT_EQ(StreamTransferManager::UidFromDraws({1, 2, 3, 4, 5, 0, 0, 8, 9}, address), 0);
  EXPECT_EQ(StreamTransferManager::UidFromDraws({1, 2, 3, 4, 5, INT_MAX, INT_MIN + 1, 8, 9}, address), 0);
  // INT32_MIN / -1 wraps instead of trapping: the quotient is INT32_MIN
  // again, |INT32_MIN - 3| is 0x7FFFFFFD.
  EXPECT_EQ(StreamTransferManager::UidFromDraws({1, INT_MIN, 3, INT_MIN, 1, INT_MAX, INT_MIN, 8, 9}, address),
            static_cast<int32_t>(0x7FFFFFFDu + (0x80000000u + 72u) * a));

  FakeHost host(0, address);
  StreamTransferManager manager(host);
  for (int i = 0; i < 20000; ++i) ASSERT_NE(manager.GenerateUid(), 0);
}

// Two processes started alike draw different uids: a sender restarted at
// once, or a second instance on the same host, does not reuse the first
// one's uids.
TEST(StreamRecord, UidsOfTwoProcessesDiffer) {
  auto drawInChild = [](int* readEnd) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // A stack's own source, built in the child as a started process
      // builds it (the process-wide one of FakeHost may predate the fork).
      struct OwnSourceHost : FakeHost {
        using FakeHost::FakeHost;
        RandomSource random;
        RandomSource& Random() override { return random; }
      } host(0, htonl(0xC0A8010A));
      StreamTransferManager manager(host);
      int32_t uids[4];
      for (auto& uid : uids) uid = manager.GenerateUid();
      const bool ok = write(fds[1], uids, sizeof uids) == static_cast<ssize_t>(sizeof uids);
      _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    *readEnd = fds[0];
    return pid;
  };
  int first = -1, second = -1;
  const pid_t a = drawInChild(&first);
  const pid_t b = drawInChild(&second);
  int32_t uidsA[4] = {}, uidsB[4] = {};
  ASSERT_EQ(read(first, uidsA, sizeof uidsA), static_cast<ssize_t>(sizeof uidsA));
  ASSERT_EQ(read(second, uidsB, sizeof uidsB), static_cast<ssize_t>(sizeof uidsB));
  close(first);
  close(second);
  int status = 0;
  waitpid(a, &status, 0);
  waitpid(b, &status, 0);
  EXPECT_NE(std::vector<int32_t>(uidsA, uidsA + 4), std::vector<int32_t>(uidsB, uidsB + 4));
  for (int i = 0; i < 4; ++i) EXPECT_NE(uidsA[i], uidsB[i]) << "draw " << i;
}

TEST(StreamRecord, StreamKindGivesTheType) {
  TempDir dir;
  WritePatternFile(dir.path() / "f", 10, 1);
  std::ifstream file(dir.path() / "f", std::ios::binary);
  std::ifstream closed;
  std::istringstream text("abc");
  std::stringstream both("abcd");
  std::istream none(nullptr);
  EXPECT_EQ(StreamTransferManager::StreamTypeOf(file), 0);
  EXPECT_EQ(StreamTransferManager::StreamTypeOf(text), 1);
  EXPECT_EQ(StreamTransferManager::StreamTypeOf(both), 1);
  EXPECT_EQ(StreamTransferManager::StreamTypeOf(closed), -1);
  EXPECT_EQ(StreamTransferManager::StreamTypeOf(none), -1);
  EXPECT_EQ(StreamTransferManager::GetStreamSize(file), 10);
  EXPECT_EQ(StreamTransferManager::GetStreamSize(both), 4);
  EXPECT_EQ(both.tellg(), std::streampos(0));
}

// Each failed step of a control connection keeps its text, and only a failed
// connect counts the peer as gone (the caller drops it on the code).
TEST(StreamRecord, ControlConnectFailuresCarryTheirStepAndCode) {
  struct Case {
    ControlConnectStep step;
    int code;
    std::string text;
    bool unreachable;
  };
  const std::vector<Case> cases = {
      {ControlConnectStep::kOpen, 10024, "PeerComunicator, sock.open err: 10024", false},
      {ControlConnectStep::kReuseAddress, 10022, "PeerComunicator, sock.setreusableaddress err: 10022", false},
      {ControlConnectStep::kLinger, 10022, "PeerComunicator, sock.setlinger err: 10022", false},
      {ControlConnectStep::kConnect, 10061, "StreamTransfer, sock.AConnect error: 10061, vIP: 10.0.0.2", true},
      {ControlConnectStep::kConnected, 0, "", false},
  };
  for (const auto& c : cases) {
    const ControlConnectResult result{c.step, c.code};
    EXPECT_EQ(result.Text("StreamTransfer", "10.0.0.2"), c.text);
    EXPECT_EQ(result.PeerUnreachable(), c.unreachable) << c.text;
    EXPECT_EQ(result.Connected(), c.step == ControlConnectStep::kConnected) << c.text;
  }
}

}  // namespace cscw
