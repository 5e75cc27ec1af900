// A host that pulses with the nickname of a live peer: the nickname is
// contested while both pulse, but stays with the peer reported before, so
// the impostor receives nothing sent to it and cannot talk as it, the peer
// still gets what is sent to it, and the impostor's goodbye drops nobody.
#include <gtest/gtest.h>

#include "cscw/p2p/explorer.h"
#include "cscw/p2p/peercommunicator.h"
#include "cscw/testsupport/hubtest.h"
#include "cscw/testsupport/rawtcp.h"

namespace cscw {

using namespace hubtest;

namespace {

std::string Pulse(const char* tag, const std::string& nickname) {
  const pulse::Datagram d = pulse::Build(tag, 0, nickname);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

constexpr uint32_t kImpostorHost = 0x7F000002;  // 127.0.0.2, offset 5

size_t Claims(const EventLog& log) {
  size_t n = 0;
  for (const std::string& text : log.Texts("OnCommunicationError"))
    if (text == "PeerManager, nickname 'carol' contested by 127.0.0.1:1 and 127.0.0.2:5") ++n;
  return n;
}

}  // namespace

TEST(ExplorerImpostor, HeldNicknameStaysWithItsPeer) {
  Stack admin("admin");
  Stack carol("carol");
  ASSERT_TRUE(admin.pm->Connect(true));
  ASSERT_TRUE(carol.pm->Connect(true));
  ASSERT_EQ(1, carol.pm->GetPortOffset());
  ASSERT_TRUE(admin.log.WaitCount("OnAddPeer", "carol", 1));

  // The impostor's frame port, to see whether anything meant for carol
  // reaches it.
  rawtcp::Fd impostorFrames = rawtcp::Listen(26005, kImpostorHost);
  ASSERT_TRUE(impostorFrames.valid());
  RawPeer sensing("127.0.0.2", 45005);
  RawPeer hereIam("127.0.0.2", 44005);
  ASSERT_TRUE(sensing.ok());
  ASSERT_TRUE(hereIam.ok());
  for (int i = 0; i < 4; ++i) {
    sensing.SendBytes("127.0.0.1", 44000, Pulse(pulse::kSensing, "carol"));
    hereIam.SendBytes("127.0.0.1", 44000, Pulse(pulse::kHereIam, "carol"));
  }
  // While the impostor pulses, carol keeps its nickname for what is sent
  // to it: a message to carol reaches carol, and nothing the impostor.
  ASSERT_TRUE(admin.log.WaitUntil([&] { return Claims(admin.log) == 1; }));
  ASSERT_TRUE(admin.pm->SendToPeer("carol", "while contested"));
  ASSERT_TRUE(carol.log.WaitUntil([&] {
    for (const Ev& e : carol.log.Named("OnMsgRcv"))
      if (e.source == "admin" && e.message == "while contested") return true;
    return false;
  }));
  EXPECT_FALSE(rawtcp::Accept(impostorFrames, 0).valid());
  sensing.SendBytes("127.0.0.1", 44000, Pulse(pulse::kGoodbye, "carol"));
  // A later pulse from elsewhere: once it is in, the impostor's are handled.
  RawPeer marker("127.0.0.3", 44007);
  marker.SendBytes("127.0.0.1", 44000, Pulse(pulse::kHereIam, "marker"));
  ASSERT_TRUE(admin.log.WaitUntil([&] { return admin.pm->GetPeerNickname("127.0.0.3:7") == "marker"; }));

  // Reported once; the impostor's goodbye ended the contest quietly, and
  // carol is still carol.
  EXPECT_EQ("", admin.pm->GetPeerNickname("127.0.0.2:5"));
  EXPECT_EQ(1u, Claims(admin.log));
  EXPECT_EQ("127.0.0.1:1", admin.pm->Peers().FindKey("carol"));
  EXPECT_EQ(0u, admin.log.Count("OnRemovePeer", "carol"));
  EXPECT_EQ(1u, admin.log.Count("OnAddPeer", "carol"));

  // A message to carol reaches carol only.
  ASSERT_TRUE(admin.pm->SendToPeer("carol", "for carol"));
  ASSERT_TRUE(carol.log.WaitUntil([&] {
    for (const Ev& e : carol.log.Named("OnMsgRcv"))
      if (e.source == "admin" && e.message == "for carol") return true;
    return false;
  }));
  EXPECT_FALSE(rawtcp::Accept(impostorFrames, 0).valid());

  // What the impostor sends under its own key is not taken as carol's.
  {
    // A frame from 127.0.0.2 with offset 5: no peer of the table.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    rawtcp::Fd from(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kImpostorHost);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(26000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
    EXPECT_TRUE(rawtcp::WriteAll(from, BuildPeerFrame(5, 0, "ACL 0")));
  }
  ASSERT_TRUE(carol.pm->SendToPeer("admin", "after"));
  ASSERT_TRUE(admin.log.WaitUntil([&] {
    for (const Ev& e : admin.log.Named("OnMsgRcv"))
      if (e.message == "after") return true;
    return false;
  }));
  for (const Ev& e : admin.log.Named("OnMsgRcv")) EXPECT_NE("ACL 0", e.message);

  // Once carol has gone, the nickname is free for whoever claims it next.
  carol.pm->Disconnect();
  ASSERT_TRUE(admin.log.WaitCount("OnRemovePeer", "carol", 1));
  // It counts once per tick of the admin's pulse sender: pulse until it is
  // reported.
  bool reported = false;
  for (int pulse = 0; pulse < 100 && !reported; ++pulse) {
    sensing.SendBytes("127.0.0.1", 44000, Pulse(pulse::kSensing, "carol"));
    reported = admin.log.WaitCount("OnAddPeer", "carol", 2, 300);
  }
  ASSERT_TRUE(reported);
  EXPECT_EQ("127.0.0.2:5", admin.pm->Peers().FindKey("carol"));
}

}  // namespace cscw
