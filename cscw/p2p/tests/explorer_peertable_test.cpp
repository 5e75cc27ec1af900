// The peer table: entries, states and the ageing window.
#include <gtest/gtest.h>

#include "cscw/p2p/peertable.h"

namespace cscw {

TEST(PeerTable, AddOrRefreshCountsTicksWithPulsesOfTheSameNickname) {
  PeerTable table;
  PulseOutcome heard;
  EXPECT_TRUE(table.AddOrRefresh("10.0.0.2:1", "bob", &heard));
  EXPECT_EQ(0, heard.state);
  PeerInfo info;
  ASSERT_TRUE(table.Get("10.0.0.2:1", &info));
  for (int slot : info.window) EXPECT_EQ(1, slot);
  EXPECT_FALSE(table.StateIsTwo("10.0.0.2:1"));

  // Pulses within one tick count once: a fast pulser gains nothing.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &heard));
    EXPECT_EQ(0, heard.state);
  }
  // The first pulse of each later tick raises the state; state 2 is
  // reported once.
  table.Age();
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &heard));
  EXPECT_EQ(1, heard.state);
  EXPECT_FALSE(heard.announce);
  table.Age();
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &heard));
  EXPECT_EQ(2, heard.state);
  EXPECT_TRUE(heard.announce);
  EXPECT_TRUE(table.StateIsTwo("10.0.0.2:1"));
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &heard));
  EXPECT_FALSE(heard.announce);
  for (int i = 0; i < 3; ++i) {
    table.Age();
    EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "bob", &heard));
    EXPECT_EQ(3, heard.state);
    EXPECT_FALSE(heard.announce);
  }

  // Another nickname under a known key changes nothing.
  EXPECT_FALSE(table.AddOrRefresh("10.0.0.2:1", "mallory", &heard));
  EXPECT_EQ(PeerTable::kRefused, heard.state);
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
  EXPECT_TRUE(table.Remove("10.0.0.10:3").removed);
  EXPECT_FALSE(table.Remove("10.0.0.10:3").removed);
  EXPECT_EQ("10.0.0.5:0", table.FindKey("solo"));
  table.Clear();
  EXPECT_TRUE(table.Empty());
  EXPECT_TRUE(table.GetKeys().empty());
}

// Brings a key to state 2 or more with one pulse per tick; whether it was
// reported present at some pulse.
bool Establish(PeerTable& table, const std::string& key, const std::string& nickname) {
  bool announced = false;
  for (int tick = 0; tick < 3; ++tick) {
    PulseOutcome heard;
    table.AddOrRefresh(key, nickname, &heard);
    announced = announced || heard.announce;
    table.Age();
  }
  return announced;
}

// A nickname that two keys carry stays with the key reported present
// before they met; when none was, it names neither until one has gone.
TEST(PeerTable, NicknameOfTwoKeysIsContestedUntilOneGoes) {
  struct Case {
    const char* name;
    bool ownerFirst;   // the owner is heard (and reported) before the copy
    bool ownerLeaves;  // the owner goes, else the copy
  };
  const Case cases[] = {
      {"copy after the owner, copy leaves", true, false},
      {"copy after the owner, owner leaves", true, true},
      {"copy before the owner, copy leaves", false, false},
      {"copy before the owner, owner leaves", false, true},
  };
  const std::string owner = "10.0.0.9:0", copy = "10.0.0.10:0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerTable table;
    PulseOutcome heard;
    const std::string& first = c.ownerFirst ? owner : copy;
    const std::string& second = c.ownerFirst ? copy : owner;
    if (c.ownerFirst) {
      EXPECT_TRUE(Establish(table, owner, "carol"));
    } else {
      table.AddOrRefresh(copy, "carol", &heard);
      EXPECT_EQ("", heard.rival);
    }
    EXPECT_TRUE(table.AddOrRefresh(second, "carol", &heard));
    EXPECT_EQ(first, heard.rival);
    // Both keys are kept; neither is reported while both pulse.
    for (int tick = 0; tick < 4; ++tick) {
      for (const std::string& key : {owner, copy}) {
        table.AddOrRefresh(key, "carol", &heard);
        EXPECT_FALSE(heard.announce) << key;
        EXPECT_NE("", heard.rival) << key;
      }
      table.Age();
    }
    // The owner reported before keeps its nickname for what is sent to it;
    // the copy never gets it.
    EXPECT_EQ(c.ownerFirst ? owner : "", table.FindKey("carol"));
    EXPECT_EQ(c.ownerFirst ? std::vector<std::string>{owner} : std::vector<std::string>{}, table.UncontestedKeys());
    std::string nickname;
    // The owner reported before is still heard; a key never reported is not.
    EXPECT_EQ(c.ownerFirst, table.Heard(owner, &nickname));
    EXPECT_FALSE(table.Heard(copy, &nickname));

    const std::string& leaving = c.ownerLeaves ? owner : copy;
    const std::string& staying = c.ownerLeaves ? copy : owner;
    const PeerTable::Removal removal = table.Remove(leaving);
    EXPECT_TRUE(removal.removed);
    EXPECT_EQ("carol", removal.nickname);
    // Only a key that was reported present is reported gone.
    EXPECT_EQ(c.ownerFirst && c.ownerLeaves, removal.report);
    EXPECT_EQ(staying, table.FindKey("carol"));
    EXPECT_EQ(std::vector<std::string>{staying}, table.UncontestedKeys());
    // The key that stays is reported at its next pulse, unless it was.
    table.AddOrRefresh(staying, "carol", &heard);
    EXPECT_EQ(!(c.ownerFirst && !c.ownerLeaves), heard.announce);
    EXPECT_EQ("", heard.rival);
  }
}

// The own nickname is never another key's in the own table, also when the
// other key is heard before the own pulses.
TEST(PeerTable, OwnNicknameIsNeverAnotherKeys) {
  PeerTable table;
  table.SetOwn("10.0.0.1:0", "me");
  PulseOutcome heard;
  for (int pulse = 0; pulse < 5; ++pulse) {
    EXPECT_FALSE(table.AddOrRefresh("10.0.0.66:3", "me", &heard));
    EXPECT_EQ(PeerTable::kClaimed, heard.state);
    EXPECT_EQ("10.0.0.1:0", heard.rival);
  }
  EXPECT_EQ("", table.Nickname("10.0.0.66:3"));
  EXPECT_TRUE(Establish(table, "10.0.0.1:0", "me"));
  EXPECT_EQ("10.0.0.1:0", table.FindKey("me"));
  // Others' nicknames are entered as usual.
  EXPECT_TRUE(table.AddOrRefresh("10.0.0.66:3", "other", &heard));
  table.Clear();
  EXPECT_TRUE(table.AddOrRefresh("10.0.0.66:3", "me", &heard));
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
