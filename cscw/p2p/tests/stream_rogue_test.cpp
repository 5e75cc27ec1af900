// A host on the subnet against the stream port: silent and slow control
// connections, a host whose own stream port takes no connections, and one
// host posing as several peers by its port offsets. None of them may delay
// or keep out the offer of an honest peer.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "cscw/p2p/tests/stream_testkit.h"

namespace cscw {

using namespace streamtest;

namespace {

constexpr uint32_t kRogueHost = 0x7F000002;  // 127.0.0.2
const std::string kRogue = "127.0.0.2";

// True while the other side has neither closed nor reset the connection.
bool StillOpen(const rawtcp::Fd& fd) {
  pollfd p{fd.get(), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

}  // namespace

// Ten silent connections and a slow one are held open on the stream port
// while an honest offer is handled; the slow one's record is handled too
// once its last bytes arrive.
TEST(StreamRogue, SilentAndSlowControlConnectionsDelayNoOffer) {
  StreamPeer me(0);
  // The silent connections' own time-out is far beyond the test's waits:
  // the offer must not wait for it.
  me.manager.SetRecordTimeoutMs(10 * kWaitMs);
  ASSERT_TRUE(me.manager.Prepare());
  std::vector<rawtcp::Fd> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(rawtcp::Connect(me.StreamPort()));
    ASSERT_TRUE(silent.back().valid());
  }
  const std::string slowRecord = Request(8, "slow", 1, 2);
  rawtcp::Fd slow = rawtcp::Connect(me.StreamPort());
  ASSERT_TRUE(slow.valid());
  ASSERT_TRUE(rawtcp::WriteAll(slow, slowRecord.substr(0, 100)));

  ASSERT_TRUE(Post(me.StreamPort(), Request(7, "honest", 1, 1)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest", 1));
  EXPECT_EQ(me.Transfers("OnStreamTransferRequest")[0].streamName, "honest");
  for (const auto& fd : silent) EXPECT_TRUE(StillOpen(fd));

  ASSERT_TRUE(rawtcp::WriteAll(slow, slowRecord.substr(100)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest", 2));
  EXPECT_EQ(me.Transfers("OnStreamTransferRequest")[1].streamName, "slow");
  for (const auto& fd : silent) EXPECT_TRUE(StillOpen(fd));
}

// Offers with bad names from a host (under several port offsets) whose
// stream ports take no connections: their refusals wait on that host, the
// refusal to an honest peer goes out meanwhile, and new offers are handled
// at once.
TEST(StreamRogue, RefusalsToAHostThatTakesNoConnectionsHoldUpNobody) {
  // The rogue's stream ports: each accept queue (of one) is full, so further
  // connection attempts go unanswered until the connect time-out.
  constexpr uint16_t kRogueOffsets[] = {3, 4, 5, 6, 7, 8};
  std::vector<rawtcp::Fd> rogueListeners;
  std::vector<rawtcp::Fd> fillers;
  for (uint16_t offset : kRogueOffsets) {
    rogueListeners.push_back(rawtcp::Listen(40000 + offset, kRogueHost, 0));
    ASSERT_TRUE(rogueListeners.back().valid());
    fillers.push_back(rawtcp::Connect(40000 + offset, kRogueHost));
    ASSERT_TRUE(fillers.back().valid());
  }
  rawtcp::Fd honestListener = rawtcp::Listen(40001);
  ASSERT_TRUE(honestListener.valid());

  StreamPeer me(0);
  ASSERT_TRUE(me.manager.Prepare());
  constexpr int kRogueOffers = 24;
  for (int i = 0; i < kRogueOffers; ++i)
    ASSERT_TRUE(
        SendFrom(kRogue, me.StreamPort(), Request(100 + i, "../bad", 1, kRogueOffsets[i % std::size(kRogueOffsets)])));
  ASSERT_TRUE(Eventually([&] { return me.Errors("OnCommunicationError").size() >= kRogueOffers; }));

  ASSERT_TRUE(Post(me.StreamPort(), Request(7, "../also-bad", 1, 1)));
  const std::vector<uint8_t> answer = NextRecord(honestListener);
  EXPECT_EQ(answer, Golden("transfer_ack ", {{13, LE32(7)}}));
  ASSERT_TRUE(Post(me.StreamPort(), Request(8, "good", 1, 1)));
  ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest", 1));
  // All of that while the rogue's refusals still wait their turn.
  EXPECT_GT(me.manager.PendingAnswerCount(), 0u);
}

// One host with four port offsets offers far more than its share: it holds
// no more than the per-host cap, and an honest peer's offer still gets in.
TEST(StreamRogue, OneHostWithFourOffsetsCannotKeepAnHonestOfferOut) {
  StreamPeer me(0);
  ASSERT_TRUE(me.manager.Prepare());
  const size_t perPeer = StreamTransferManager::kMaxPendingOffersPerPeer;
  int32_t uid = 1000;
  size_t posted = 0;
  auto handled = [&] {
    size_t refused = 0;
    for (const auto& e : me.Errors("OnCommunicationError"))
      if (e.text.rfind("StreamTransferManager, too many pending offers, refused: ", 0) == 0) ++refused;
    return me.host.EventCount("OnStreamTransferRequest") + refused;
  };
  for (uint16_t offset = 0; offset < 4; ++offset)
    for (size_t i = 0; i < perPeer; ++i, ++posted)
      ASSERT_TRUE(SendFrom(kRogue, me.StreamPort(), Request(uid++, "f", 1, offset)));
  ASSERT_TRUE(Eventually([&] { return handled() == posted; }));
  EXPECT_EQ(me.manager.PendingReceiveCount(), StreamTransferManager::kMaxPendingOffersPerHost);

  ASSERT_TRUE(Post(me.StreamPort(), Request(uid, "honest", 1, 1)));
  ASSERT_TRUE(Eventually([&] { return handled() == posted + 1; }));
  const auto offers = me.Transfers("OnStreamTransferRequest");
  ASSERT_EQ(offers.size(), StreamTransferManager::kMaxPendingOffersPerHost + 1);
  EXPECT_EQ(offers.back().streamName, "honest");
  EXPECT_EQ(offers.back().source, "127.0.0.1:1");
}

}  // namespace cscw

namespace cscw {

// Two hosts with two port offsets each fill every place of the offer table
// (one machine with two addresses does it). An offer from the group's
// administrator or a member then takes the place of the oldest unanswered
// offer from outside the group, which is refused; an offer from a peer
// outside the group is refused as before. In both builds.
TEST(StreamRogue, FullTableGivesWayToTheGroupOnly) {
  struct Case {
    const char* name;
    bool groupPeer;  // the honest offer comes from the administrator or a member
  };
  const Case cases[] = {{"from the group", true}, {"from outside the group", false}};
  const P2PProfile profiles[] = {P2PProfile::Client(), P2PProfile::Plugin()};
  for (const P2PProfile& profile : profiles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (profile.stream.keyedByUid ? ", plug-in" : ", client"));
      // The rogues' stream ports, to see the refusal of the evicted offer.
      std::vector<rawtcp::Fd> rogueListeners;
      for (const char* rogue : {"127.0.0.2", "127.0.0.3"})
        for (uint16_t offset : {3, 4}) {
          uint32_t address = 0;
          inet_pton(AF_INET, rogue, &address);
          rogueListeners.push_back(rawtcp::Listen(40000 + offset, ntohl(address)));
          ASSERT_TRUE(rogueListeners.back().valid());
        }
      StreamPeer me(0, nullptr, "127.0.0.1", profile);
      if (c.groupPeer) me.host.PutGroupPeer("127.0.0.1:1");
      ASSERT_TRUE(me.manager.Prepare());
      const size_t perPeer = StreamTransferManager::kMaxPendingOffersPerPeer;
      int32_t uid = 1000;
      for (const char* rogue : {"127.0.0.2", "127.0.0.3"})
        for (uint16_t offset : {3, 4})
          for (size_t i = 0; i < perPeer; ++i)
            ASSERT_TRUE(SendFrom(rogue, me.StreamPort(), Request(uid++, "f", 1, offset)));
      ASSERT_TRUE(Eventually([&] { return me.host.EventCount("OnStreamTransferRequest") == 4 * perPeer; }));
      ASSERT_EQ(me.manager.PendingReceiveCount(), StreamTransferManager::kMaxPendingOffers);

      ASSERT_TRUE(Post(me.StreamPort(), Request(uid, "honest", 1, 1)));
      if (c.groupPeer) {
        ASSERT_TRUE(me.WaitEvents("OnStreamTransferRequest", 4 * perPeer + 1));
        EXPECT_EQ(me.Transfers("OnStreamTransferRequest").back().streamName, "honest");
        // The first rogue offer was let go: refused to its sender.
        const std::vector<uint8_t> refusal = NextRecord(rogueListeners[0]);
        EXPECT_EQ(refusal, Golden("transfer_ack ", {{13, LE32(1000)}}));
        // A later refusal of it by the layer above is no error.
        me.manager.AnswerStreamRequest(1000, false, "");
      } else {
        ASSERT_TRUE(Eventually([&] {
          for (const auto& e : me.Errors("OnCommunicationError"))
            if (e.text.find("too many pending offers, refused: " + std::to_string(uid)) != std::string::npos)
              return true;
          return false;
        }));
        EXPECT_EQ(me.host.EventCount("OnStreamTransferRequest"), 4 * perPeer);
      }
      EXPECT_EQ(me.manager.PendingReceiveCount(), StreamTransferManager::kMaxPendingOffers);
      for (const auto& e : me.Errors("OnCommunicationError"))
        EXPECT_EQ(e.text.find("not found"), std::string::npos) << e.text;
    }
  }
}

}  // namespace cscw
