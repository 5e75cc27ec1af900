// The control record, stream names and uids, without any network.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "stream_testkit.h"
#include "streamtransfer.h"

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
  EXPECT_EQ(Bytes(req), Golden("transfer_req ", {{13, {4, 3, 2, 1}}, {21, Text("a.txt")}, {276, {0xB8, 0x0B, 0, 0}},
                                                 {283, {7, 0}}}));

  StreamControlRecord text = req;
  text.type = 1;
  text.uid = -2;
  EXPECT_EQ(Bytes(text), Golden("transfer_req ", {{13, {0xFE, 0xFF, 0xFF, 0xFF}}, {17, {1, 0, 0, 0}},
                                                  {21, Text("a.txt")}, {276, {0xB8, 0x0B, 0, 0}}, {283, {7, 0}}}));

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
  const Case cases[] = {
      {"a.txt", true},      {"COM", true},         {"..a", true},        {"a..b", true},
      {"", false},          {".", false},          {"..", false},        {"../evil", false},
      {"a/b", false},       {"..\\x", false},      {"/etc/passwd", false}, {"dir\\file", false},
      {"a/", false},        {std::string("a\0b", 3), false},
  };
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
  // INT32_MIN / -1 wraps instead of trapping.
  EXPECT_NO_FATAL_FAILURE(
      StreamTransferManager::UidFromDraws({1, INT_MIN, 3, INT_MIN, 1, INT_MAX, INT_MIN, 8, 9}, address));

  FakeHost host(0, address);
  StreamTransferManager manager(host);
  for (unsigned seed : {0u, 1u, 42u}) {
    std::srand(seed);
    for (int i = 0; i < 20000; ++i) ASSERT_NE(manager.GenerateUid(), 0);
  }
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
