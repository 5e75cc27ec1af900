// The pulse datagram, and a running instance faced with handcrafted pulses.
#include <gtest/gtest.h>

#include "cscw/p2p/explorer.h"
#include "cscw/testsupport/hubtest.h"

namespace cscw {

using namespace hubtest;

namespace {

std::string Bytes(const pulse::Datagram& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

std::string Pulse(const char* tag, const std::string& nickname, uint32_t watch = 0) {
  return Bytes(pulse::Build(tag, watch, nickname));
}

// Waits for a datagram from `sourcePort` that starts with `tag`.
bool ReceiveFrom(RawPeer& peer, uint16_t sourcePort, const std::string& tag, std::string* bytes) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    uint16_t port = 0;
    if (!peer.Receive(bytes, &port, 500)) continue;
    if (port == sourcePort && bytes->compare(0, tag.size(), tag) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(ExplorerPulse, DatagramLayout) {
  std::string d = Pulse(pulse::kSensing, "bob", 0x04030201);
  ASSERT_EQ(28u, d.size());
  EXPECT_EQ(std::string("sensing \x01\x02\x03\x04"
                        "bob",
                        15),
            d.substr(0, 15));
  EXPECT_EQ(std::string(13, '\0'), d.substr(15));

  // Sixteen characters fill the field with no terminator; more are cut.
  EXPECT_EQ("goodbye ", Pulse(pulse::kGoodbye, "0123456789abcdef").substr(0, 8));
  EXPECT_EQ("0123456789abcdef", Pulse(pulse::kGoodbye, "0123456789abcdef").substr(12));
  EXPECT_EQ("0123456789abcdef", Pulse(pulse::kHereIam, "0123456789abcdefXYZ").substr(12));

  struct Case {
    std::string bytes;
    pulse::Kind kind;
    std::string nickname;
  };
  const std::string good = Pulse(pulse::kHereIam, "amy");
  const std::vector<Case> cases = {
      {Pulse(pulse::kSensing, "amy"), pulse::Kind::Sensing, "amy"},
      {good, pulse::Kind::HereIam, "amy"},
      {Pulse(pulse::kGoodbye, ""), pulse::Kind::Goodbye, ""},
      {Pulse(pulse::kSensing, "0123456789abcdef"), pulse::Kind::Sensing, "0123456789abcdef"},
      {good.substr(0, 12) + std::string("ab\0cd", 5) + std::string(11, '\0'), pulse::Kind::HereIam, "ab"},
      {good.substr(0, 27), pulse::Kind::Unknown, ""},
      {good + "x", pulse::Kind::Unknown, ""},
      {"", pulse::Kind::Unknown, ""},
      {"hereiam " + good.substr(8), pulse::Kind::Unknown, ""},
      {"hereIam" + good.substr(7, 1) + good.substr(8), pulse::Kind::HereIam, "amy"},
      {"hereIam_" + good.substr(8), pulse::Kind::Unknown, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string nickname = "unchanged";
    pulse::Kind kind = pulse::Parse(reinterpret_cast<const uint8_t*>(cases[i].bytes.data()), cases[i].bytes.size(),
                                    &nickname);
    EXPECT_EQ(cases[i].kind, kind) << "case " << i;
    if (kind != pulse::Kind::Unknown) {
      EXPECT_EQ(cases[i].nickname, nickname) << "case " << i;
    }
  }
}

// A test peer at offset 3 of 127.0.0.1 talks to an instance at offset 0.
TEST(ExplorerPulse, InstanceFacesHandcraftedPulses) {
  // Another interface of the namespace, not the one the instance works on.
  ASSERT_EQ(0, Shell("ip link add hubv1 type veth peer name hubv1p && ip addr add 198.18.1.1/24 dev hubv1 && "
                     "ip link set hubv1p up && ip link set hubv1 up"));
  Stack stack("rawtester");
  ASSERT_TRUE(stack.pm->Connect(false));  // lo and the veth: the choice comes up
  ChooseInterface(*stack.pm, "127.0.0.1", stack.log.Named("OnSelectNetworkIntrface").at(0).value);
  ASSERT_TRUE(stack.pm->IsConnected());
  ASSERT_EQ(0, stack.pm->GetPortOffset());
  PeerManager& pm = *stack.pm;
  // Its first cycle puts its own key into its table.
  ASSERT_TRUE(stack.log.WaitUntil([&] { return pm.GetPeerNickname("127.0.0.1:0") == "rawtester"; }));

  RawPeer sender("127.0.0.1", 45003);  // its pulse sender port
  RawPeer listener("0.0.0.0", 44003);  // its pulse receiver port (broadcasts reach the wildcard only)
  ASSERT_TRUE(sender.ok());
  ASSERT_TRUE(listener.ok());

  // The instance's own "sensing " reaches every offset, ours included.
  std::string bytes;
  ASSERT_TRUE(ReceiveFrom(listener, 45000, "sensing ", &bytes));
  EXPECT_EQ(28u, bytes.size());
  EXPECT_EQ(std::string("rawtester") + std::string(7, '\0'), bytes.substr(12));

  // A "sensing " with a 16-character nickname is answered by "hereIam ".
  const std::string sixteen = "sixteen-chars-ab";
  sender.SendBytes("127.0.0.1", 44000, Pulse(pulse::kSensing, sixteen));
  ASSERT_TRUE(ReceiveFrom(listener, 44000, "hereIam ", &bytes));
  ASSERT_EQ(28u, bytes.size());
  EXPECT_EQ(std::string("rawtester") + std::string(7, '\0'), bytes.substr(12));
  ASSERT_TRUE(stack.log.WaitUntil([&] { return pm.GetPeerNickname("127.0.0.1:3") == sixteen; }));
  EXPECT_EQ(0u, stack.log.Count("OnAddPeer"));

  // Heard in a third tick of the instance's sender, the peer is reported,
  // once; pulses within one tick count once.
  for (int pulse = 0; pulse < 200 && stack.log.Count("OnAddPeer") == 0; ++pulse) {
    sender.SendBytes(pulse % 2 ? "127.255.255.255" : "127.0.0.1", 44000,
                     Pulse(pulse::kSensing, sixteen));  // a broadcast counts too
    stack.log.WaitCount("OnAddPeer", sixteen, 1, 100);
  }
  ASSERT_TRUE(stack.log.WaitCount("OnAddPeer", sixteen, 1));
  auto added = stack.log.Named("OnAddPeer");
  EXPECT_EQ("", added[0].layer);

  // What is not a well-formed pulse from offsets 0 to 9 is dropped, and the
  // receiver goes on.
  const std::string valid = Pulse(pulse::kSensing, "other");
  sender.SendBytes("127.0.0.1", 44000, valid);  // another nickname under a known key
  sender.SendBytes("127.0.0.1", 44000, valid.substr(0, 27));
  sender.SendBytes("127.0.0.1", 44000, valid + "!");
  sender.SendBytes("127.0.0.1", 44000, std::string(600, 'x'));
  sender.SendBytes("127.0.0.1", 44000, "hello!! " + valid.substr(8));
  RawPeer offsetTen("127.0.0.1", 45010);
  offsetTen.SendBytes("127.0.0.1", 44000, valid);
  RawPeer belowBase("127.0.0.1", 43999);
  belowBase.SendBytes("127.0.0.1", 44000, Pulse(pulse::kHereIam, "below"));
  RawPeer tempesterAsHere("127.0.0.1", 45001);  // offset 1001 of the "hereIam " base
  tempesterAsHere.SendBytes("127.0.0.1", 44000, Pulse(pulse::kHereIam, "far"));
  // A pulse that reaches the instance on another interface than its own.
  RawPeer elsewhere("198.18.1.1", 45004);
  ASSERT_TRUE(elsewhere.ok());
  elsewhere.SendBytes("198.18.1.1", 44000, Pulse(pulse::kSensing, "elsewhere"));
  // Then a good "hereIam " from offset 5: it arrives after all of the above.
  RawPeer five("127.0.0.1", 44005);
  five.SendBytes("127.0.0.1", 44000, Pulse(pulse::kHereIam, "five"));
  ASSERT_TRUE(stack.log.WaitUntil([&] { return pm.GetPeerNickname("127.0.0.1:5") == "five"; }));
  for (const std::string& key : pm.GetPeerKeys())
    EXPECT_TRUE(key == "127.0.0.1:0" || key == "127.0.0.1:3" || key == "127.0.0.1:5") << key;
  EXPECT_EQ(sixteen, pm.GetPeerNickname("127.0.0.1:3"));  // "other" from the same key changed nothing

  // "goodbye " removes a peer at once; from an unknown key it is counted.
  sender.SendBytes("127.0.0.1", 44000, Pulse(pulse::kGoodbye, sixteen));
  ASSERT_TRUE(stack.log.WaitCount("OnRemovePeer", sixteen, 1));
  EXPECT_EQ("", pm.GetPeerNickname("127.0.0.1:3"));
  RawPeer seven("127.0.0.1", 45007);
  seven.SendBytes("127.0.0.1", 44000, Pulse(pulse::kGoodbye, "ghost"));
  ASSERT_TRUE(stack.log.WaitUntil([&] { return pm.UnknownRemovals() == 1; }));
  // A goodbye naming the own key is ignored.
  RawPeer own("127.0.0.1", 45000);
  own.SendBytes("127.0.0.1", 44000, Pulse(pulse::kGoodbye, "rawtester"));
  auto fiveCounted = [&] {
    PeerInfo info;
    return pm.Peers().Get("127.0.0.1:5", &info) && info.state >= 1;
  };
  for (int pulse = 0; pulse < 200 && !fiveCounted(); ++pulse) {
    five.SendBytes("127.0.0.1", 44000, Pulse(pulse::kHereIam, "five"));
    stack.log.WaitUntil(fiveCounted, 100);
  }
  ASSERT_TRUE(fiveCounted());
  EXPECT_EQ(1u, stack.log.Count("OnRemovePeer"));
  EXPECT_EQ("rawtester", pm.GetPeerNickname("127.0.0.1:0"));
  EXPECT_EQ(0u, stack.log.Count("OnFatalError"));
  EXPECT_EQ(0u, stack.log.Count("OnCommunicationError"));
}

// Ten thousand goodbyes from keys that were never in the table: none of
// them becomes an event (each would be a call on the client's window
// thread); they are counted.
TEST(ExplorerPulse, GoodbyeFloodFromUnknownKeysRaisesNoEvent) {
  Stack stack("flooded");
  ASSERT_TRUE(stack.pm->Connect(true));
  PeerManager& pm = *stack.pm;
  ASSERT_TRUE(stack.log.WaitCount("OnPeerConnected", "flooded", 1));
  const size_t eventsBefore = stack.log.Count("OnRemovePeer") + stack.log.Count("OnCommunicationError");
  RawPeer ghost("127.0.0.5", 45006);
  ASSERT_TRUE(ghost.ok());
  constexpr int kGoodbyes = 10000;
  for (int i = 0; i < kGoodbyes; ++i) ghost.SendBytes("127.0.0.1", 44000, Pulse(pulse::kGoodbye, "ghost"));
  // A marker after the flood: once it is in, the flood has been read.
  RawPeer marker("127.0.0.3", 44005);
  ASSERT_TRUE(stack.log.WaitUntil([&] {
    marker.SendBytes("127.0.0.1", 44000, Pulse(pulse::kHereIam, "marker"));
    return pm.GetPeerNickname("127.0.0.3:5") == "marker";
  }));
  EXPECT_EQ(eventsBefore, stack.log.Count("OnRemovePeer") + stack.log.Count("OnCommunicationError"));
  // The receive buffer may drop some of a burst; what was read is counted.
  EXPECT_GT(pm.UnknownRemovals(), 0u);
  EXPECT_LE(pm.UnknownRemovals(), static_cast<uint64_t>(kGoodbyes));
}

}  // namespace cscw
