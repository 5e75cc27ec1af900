// Two peers on loopback (offsets 0 and 1), each a fake host with a real
// manager: offers, answers, data and notices all go over real sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cscw/p2p/tests/stream_testkit.h"

namespace cscw {

using namespace streamtest;
namespace fs = std::filesystem;

namespace {

class StreamPair : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(inbox());
    ASSERT_TRUE(a.manager.Prepare());
    ASSERT_TRUE(b.manager.Prepare());
  }
  fs::path inbox() const { return dir.path() / "inbox"; }
  bool Offer(const fs::path& file, int32_t uid = 0) {
    return a.manager.SendStreamRequest(file.filename().string(),
                                       std::make_unique<std::ifstream>(file, std::ios::binary), "127.0.0.1",
                                       b.StreamPort(), uid);
  }
  // Files in the inbox, by name.
  std::vector<std::string> InboxNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inbox())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  StreamPeer a{0};
  StreamPeer b{1, AcceptInto(dir.path() / "inbox")};
};

}  // namespace

TEST_F(StreamPair, FilesArriveByteIdentical) {
  struct Case {
    std::string name;
    uint64_t size;
  };
  const Case cases[] = {{"empty.bin", 0}, {"one.bin", 1}, {"odd.bin", 2500}, {"mib.bin", 1 << 20}};
  // A file of the same name already in the inbox is replaced.
  {
    std::ofstream old(inbox() / "one.bin");
    old << "an older file";
  }
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir.path() / c.name;
    WritePatternFile(source, c.size, static_cast<uint32_t>(c.size));
    ASSERT_TRUE(Offer(source));
    ++n;
    ASSERT_TRUE(a.WaitEvents("OnStreamTransferSent", n));
    ASSERT_TRUE(b.WaitEvents("OnStreamTransferReceived", n));
    EXPECT_EQ(Sha256File(inbox() / c.name), Sha256File(source));
    EXPECT_EQ(fs::file_size(inbox() / c.name), c.size);

    // One uid through every record and event of the transfer.
    const auto request = b.Transfers("OnStreamTransferRequest").back();
    const auto start = b.Transfers("OnStreamTransferStart").back();
    const auto received = b.Transfers("OnStreamTransferReceived").back();
    const auto sent = a.Transfers("OnStreamTransferSent").back();
    EXPECT_NE(request.uid, 0);
    EXPECT_EQ(start.uid, request.uid);
    EXPECT_EQ(received.uid, request.uid);
    EXPECT_EQ(sent.uid, request.uid);
    EXPECT_EQ(received.source, "127.0.0.1:0");
    EXPECT_EQ(sent.source, "127.0.0.1:1");
    EXPECT_EQ(received.streamName, c.name);
    EXPECT_EQ(sent.size, static_cast<int32_t>(c.size));
    EXPECT_EQ(received.type, 0);
    EXPECT_EQ(received.stream, nullptr);
    EXPECT_EQ(sent.layer, "P2P-ST");
  }
  EXPECT_EQ(InboxNames(), (std::vector<std::string>{"empty.bin", "mib.bin", "odd.bin", "one.bin"}));
  EXPECT_EQ(a.manager.PendingSendCount(), 0u);
  EXPECT_EQ(b.manager.PendingReceiveCount(), 0u);
  EXPECT_TRUE(a.Errors().empty());
  EXPECT_TRUE(b.Errors().empty());
}

TEST_F(StreamPair, HundredMebibyteFileArrivesByteIdentical) {
  const fs::path source = dir.path() / "big.bin";
  WritePatternFile(source, uint64_t(100) << 20, 100);
  ASSERT_TRUE(Offer(source, 4711));
  ASSERT_TRUE(b.WaitEvents("OnStreamTransferReceived", 1, 300000));
  ASSERT_TRUE(a.WaitEvents("OnStreamTransferSent", 1, 300000));
  EXPECT_EQ(Sha256File(inbox() / "big.bin"), Sha256File(source));
  EXPECT_EQ(b.Transfers("OnStreamTransferReceived")[0].uid, 4711);
}

TEST_F(StreamPair, TextStreamArrivesWithItsText) {
  std::string text = "history";
  text += '\xB7';
  text += std::string("\0zero\0", 6);
  text += std::string(70000, 'h');  // more than one chunk
  ASSERT_TRUE(
      a.manager.SendStreamRequest("COM", std::make_unique<std::istringstream>(text), "127.0.0.1", b.StreamPort(), 0));
  ASSERT_TRUE(
      a.manager.SendStreamRequest("COM", std::make_unique<std::istringstream>(""), "127.0.0.1", b.StreamPort(), 0));
  ASSERT_TRUE(b.WaitEvents("OnStreamTransferReceived", 2));
  ASSERT_TRUE(a.WaitEvents("OnStreamTransferSent", 2));
  auto received = b.Transfers("OnStreamTransferReceived");
  for (const auto& event : received) {
    EXPECT_EQ(event.type, 1);
    EXPECT_EQ(event.streamName, "COM");
    EXPECT_NE(event.stream, nullptr);
    std::string got;
    bool atStart = false;
    ASSERT_TRUE(b.ReceivedText(event.uid, got, atStart));
    EXPECT_TRUE(atStart);
    EXPECT_EQ(got, event.size == 0 ? std::string() : text);
  }
  EXPECT_TRUE(fs::is_empty(inbox()));  // nothing touched the disk
}

TEST_F(StreamPair, FileShorterThanItsOfferFailsOnBothSides) {
  // The file shrinks between the offer and the answer: the sender reaches
  // its end early and must report a failure, never a sent transfer.
  const fs::path source = dir.path() / "shrinks.bin";
  WritePatternFile(source, 300000, 7);
  const AnswerPolicy accept = AcceptInto(inbox());
  StreamPeer c{2, [&](const StreamTransferEvent& offer) {
                 fs::resize_file(source, 100000);
                 return accept(offer);
               }};
  ASSERT_TRUE(c.manager.Prepare());
  ASSERT_TRUE(a.manager.SendStreamRequest("shrinks.bin", std::make_unique<std::ifstream>(source, std::ios::binary),
                                          "127.0.0.1", c.StreamPort(), 0));
  ASSERT_TRUE(a.WaitEvents("OnCommunicationError"));
  EXPECT_NE(a.Errors("OnCommunicationError")[0].text.find("ended after 100000 of 300000"), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return a.manager.PendingSendCount() == 0 && c.manager.PendingReceiveCount() == 0; }));
  EXPECT_TRUE(Eventually([&] { return fs::is_empty(inbox()); }));
  EXPECT_EQ(a.host.EventCount("OnStreamTransferSent"), 0u);
  EXPECT_EQ(c.host.EventCount("OnStreamTransferReceived"), 0u);
}

TEST_F(StreamPair, RefusedOfferIsForgottenOnBothSides) {
  StreamPeer c{2, RefuseAll()};
  ASSERT_TRUE(c.manager.Prepare());
  const fs::path source = dir.path() / "no.bin";
  WritePatternFile(source, 10, 1);
  ASSERT_TRUE(a.manager.SendStreamRequest("no.bin", std::make_unique<std::ifstream>(source, std::ios::binary),
                                          "127.0.0.1", c.StreamPort(), 99));
  ASSERT_TRUE(c.WaitEvents("OnStreamTransferRefused"));
  ASSERT_TRUE(a.WaitEvents("OnStreamTransferRefused"));
  auto atReceiver = c.Transfers("OnStreamTransferRefused")[0];
  auto atSender = a.Transfers("OnStreamTransferRefused")[0];
  EXPECT_EQ(atReceiver.source, "127.0.0.1:0");  // the offering peer
  EXPECT_EQ(atSender.source, "127.0.0.1:2");    // the refusing peer
  EXPECT_EQ(atSender.uid, 99);
  EXPECT_EQ(atSender.streamName, "no.bin");
  EXPECT_EQ(a.manager.PendingSendCount(), 0u);
  EXPECT_EQ(c.manager.PendingReceiveCount(), 0u);
  EXPECT_EQ(a.host.EventCount("OnStreamTransferSent"), 0u);
  EXPECT_EQ(c.host.EventCount("OnStreamTransferStart"), 0u);
}

namespace {
// A transfer big enough to be caught in the middle: a sparse file of the
// largest size the record can announce.
fs::path MakeHugeSparse(const fs::path& folder) {
  const fs::path huge = folder / "huge.bin";
  { std::ofstream create(huge); }
  fs::resize_file(huge, 0x7FFFFFFF);
  return huge;
}

// The temporary file of a receive under way, when there is one.
bool PartialGrowing(const fs::path& inbox) {
  for (const auto& e : fs::directory_iterator(inbox))
    if (e.path().filename().string().rfind(".stream-", 0) == 0 && fs::file_size(e.path()) > 0) return true;
  return false;
}
}  // namespace

TEST_F(StreamPair, PeerRemovedMidTransferLeavesNothingBehind) {
  const int threads = testsupport::ThreadCount();
  const int descriptors = testsupport::OpenDescriptorCount();
  ASSERT_TRUE(Offer(MakeHugeSparse(dir.path())));
  ASSERT_TRUE(b.WaitEvents("OnStreamTransferStart"));
  ASSERT_TRUE(Eventually([&] { return PartialGrowing(inbox()); }));
  EXPECT_GT(testsupport::ThreadCount(), threads);

  // Each side learns that the other is gone (goodbye pulse or time-out).
  a.host.RemovePeer(b.Key());
  b.host.RemovePeer(a.Key());

  EXPECT_EQ(a.manager.PendingSendCount(), 0u);
  EXPECT_EQ(b.manager.PendingReceiveCount(), 0u);
  // A worker that was in the middle of a read or write notices its end on
  // its own; wait for that rather than for a fixed time.
  // No more than before: a thread or descriptor of an earlier step that
  // was still closing when they were counted may be gone too (loaded
  // machine).
  EXPECT_TRUE(Eventually([&] { return testsupport::ThreadCount() <= threads; }))
      << testsupport::ThreadCount() << " threads, " << threads << " before";
  EXPECT_TRUE(Eventually([&] { return testsupport::OpenDescriptorCount() <= descriptors; }))
      << testsupport::OpenDescriptorCount() << " descriptors, " << descriptors << " before";
  EXPECT_TRUE(Eventually([&] { return fs::is_empty(inbox()); }));
  EXPECT_EQ(a.host.EventCount("OnStreamTransferSent"), 0u);
  EXPECT_EQ(b.host.EventCount("OnStreamTransferReceived"), 0u);

  // The managers go on serving.
  const fs::path small = dir.path() / "after.bin";
  WritePatternFile(small, 4096, 3);
  ASSERT_TRUE(Offer(small));
  ASSERT_TRUE(b.WaitEvents("OnStreamTransferReceived"));
  EXPECT_EQ(Sha256File(inbox() / "after.bin"), Sha256File(small));
}

TEST(StreamStop, StopMidTransferEndsEveryThreadAndFile) {
  TempDir dir;
  fs::create_directories(dir.path() / "inbox");
  std::thread([] {}).join();  // a sanitizer runtime starts its own thread with the first one
  const int threads = testsupport::ThreadCount();
  const int descriptors = testsupport::OpenDescriptorCount();
  {
    StreamPeer a{0};
    StreamPeer b{1, AcceptInto(dir.path() / "inbox")};
    ASSERT_TRUE(a.manager.Prepare());
    ASSERT_TRUE(b.manager.Prepare());
    const fs::path huge = MakeHugeSparse(dir.path());
    ASSERT_TRUE(a.manager.SendStreamRequest("huge.bin", std::make_unique<std::ifstream>(huge, std::ios::binary),
                                            "127.0.0.1", b.StreamPort(), 0));
    ASSERT_TRUE(Eventually([&] { return PartialGrowing(dir.path() / "inbox"); }));
    b.manager.Stop();
    a.manager.Stop();
    EXPECT_EQ(a.manager.PendingSendCount(), 0u);
    EXPECT_EQ(b.manager.PendingReceiveCount(), 0u);
    // A joined thread can still be counted in /proc for a moment after the
    // join returns; one that was never joined stays counted.
    EXPECT_TRUE(Eventually([&] { return testsupport::ThreadCount() == threads; }))
        << testsupport::ThreadCount() << " threads, " << threads << " before";
    EXPECT_TRUE(fs::is_empty(dir.path() / "inbox"));
    // A stopped manager can be prepared again on the same port.
    EXPECT_TRUE(b.manager.Prepare());
  }
  EXPECT_TRUE(Eventually([&] { return testsupport::ThreadCount() == threads; }))
      << testsupport::ThreadCount() << " threads, " << threads << " before";
  EXPECT_EQ(testsupport::OpenDescriptorCount(), descriptors);
}

}  // namespace cscw
