// The peer table: entries, states and the ageing window.
#include <gtest/gtest.h>

#include "cscw/p2p/peertable.h"

namespace cscw {

TEST(PeerTable, AddOrRefreshCountsPulsesOfTheSameNickname) {
  PeerTable table;
  int state = -5;
  EXPECT_TRUE(table.AddOrRefresh("10.0.0.2:1", "bob", &state));
  EXPECT_EQ(0, state);
  PeerInfo info;
  ASSERT_TRUE(table.Get("10.0.0.2:1", &info));
  for (int slot : info.window) EXPECT_EQ(1, slot);
  EXPECT_FALSE(table.StateIsTwo("10.0.0.2:1"));

  // The third pulse brings state 2, the only time it is 2.
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &state));
  EXPECT_EQ(1, state);
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &state));
  EXPECT_EQ(2, state);
  EXPECT_TRUE(table.StateIsTwo("10.0.0.2:1"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &state));
    EXPECT_EQ(3, state);
  }

  // Another nickname under a known key changes nothing.
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "mallory", &state));
  EXPECT_EQ(-1, state);
  EXPECT_EQ("bob", table.Nickname("10.0.0.2:1"));
  EXPECT_EQ("", table.Nickname("10.0.0.2:2"));
  EXPECT_FALSE(table.StateIsTwo("10.0.0.2:2"));
}

TEST(PeerTable, LookupsRemovalAndClear) {
  PeerTable table;
  EXPECT_EQ("", table.FindKey("anyone"));
  table.AddOrRefresh("10.0.0.9:0", "twin");
  table.AddOrRefresh("10.0.0.10:3", "other");
  table.AddOrRefresh("10.0.0.5:0", "solo");
  // Key order is text order: "10.0.0.10:3" < "10.0.0.5:0" < "10.0.0.9:0".
  EXPECT_EQ((std::vector<std::string>{"10.0.0.10:3", "10.0.0.5:0", "10.0.0.9:0"}), table.GetKeys());
  EXPECT_EQ("10.0.0.9:0", table.FindKey("twin"));
  EXPECT_EQ("", table.FindKey("nobody"));
  EXPECT_TRUE(table.Remove("10.0.0.10:3"));
  EXPECT_FALSE(table.Remove("10.0.0.10:3"));
  EXPECT_EQ("10.0.0.5:0", table.FindKey("solo"));
  table.Clear();
  EXPECT_TRUE(table.Empty());
  EXPECT_TRUE(table.GetKeys().empty());
}

// A nickname stays with the key that holds it: another key that claims it
// gets no entry (also one that sorts first), until the holder has gone.
TEST(PeerTable, HeldNicknameIsRefusedToAnotherKey) {
  PeerTable table;
  int state = 0;
  std::string holder;
  ASSERT_TRUE(table.AddOrRefresh("10.0.0.9:0", "carol"));
  for (int pulse = 0; pulse < 5; ++pulse) {
    EXPECT_FALSE(table.AddOrRefresh("10.0.0.10:0", "carol", &state, &holder));
    EXPECT_EQ(PeerTable::kClaimed, state);
    EXPECT_EQ("10.0.0.9:0", holder);
  }
  EXPECT_EQ("", table.Nickname("10.0.0.10:0"));
  EXPECT_EQ("10.0.0.9:0", table.FindKey("carol"));
  // The holder's own pulses and other nicknames are untouched.
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.9:0", "carol", &state));
  EXPECT_EQ(1, state);
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.9:0", "mallory", &state));
  EXPECT_EQ(PeerTable::kRefused, state);
  // Once the holder is dropped, the nickname is free.
  ASSERT_TRUE(table.Remove("10.0.0.9:0"));
  EXPECT_TRUE(table.AddOrRefresh("10.0.0.10:0", "carol", &state));
  EXPECT_EQ("10.0.0.10:0", table.FindKey("carol"));
}

TEST(PeerTable, SilentPeerExpiresAtTheEleventhTick) {
  PeerTable table;
  table.AddOrRefresh("silent:0", "s");
  table.AddOrRefresh("talker:0", "t");
  for (int tick = 1; tick <= 30; ++tick) {
    std::vector<std::string> expired = table.Age();
    table.AddOrRefresh("talker:0", "t");  // heard once per cycle
    if (tick < 11) {
      EXPECT_TRUE(expired.empty()) << "tick " << tick;
    } else {
      // Never removed here, so it stays expired from the eleventh tick on.
      EXPECT_EQ(std::vector<std::string>{"silent:0"}, expired) << "tick " << tick;
    }
  }
  PeerInfo info;
  ASSERT_TRUE(table.Get("silent:0", &info));
  for (int slot : info.window) EXPECT_EQ(0, slot);
}

}  // namespace cscw
