// Three CSCW stacks over the real P2P layer, in one process on loopback
// (ports told apart by the offset each instance finds free).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cscw/layer/cscwpeer.h"
#include "cscw/simnet/simapp.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

constexpr std::chrono::seconds kDiscovery{60};

bool Has(SimApp& app, const std::string& name, const std::string& source, const std::string& text) {
  return app.WaitForEvent(
      name, [&](const SeenEvent& e) { return e.source == source && e.text == text; }, kDiscovery);
}

TEST(CSCWPeerRealNet, GroupKnownToEveryPeerAndGoneWithItsAdministrator) {
  testsupport::TempDir profile;  // the P2P layer's trace log
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  std::vector<std::unique_ptr<SimApp>> apps;
  for (int i = 0; i < 3; ++i) apps.push_back(std::make_unique<SimApp>(DefaultP2PLinkFactory()));
  SimApp& a = *apps[0];
  SimApp& b = *apps[1];
  SimApp& c = *apps[2];

  a.Login("ann");
  ASSERT_TRUE(a.SyncCommands());
  b.Login("bob");
  ASSERT_TRUE(b.SyncCommands());
  ASSERT_TRUE(a.WaitForEvent("OnPeerConnected", {}, kDiscovery));
  ASSERT_TRUE(b.WaitForEvent("OnPeerConnected", {}, kDiscovery));
  const std::string na = a.cscw().GetNickname();
  const std::string nb = b.cscw().GetNickname();
  ASSERT_TRUE(a.WaitForEvent(
      "OnAddPeer", [&](const SeenEvent& e) { return e.source == nb; }, kDiscovery));
  ASSERT_TRUE(b.WaitForEvent(
      "OnAddPeer", [&](const SeenEvent& e) { return e.source == na; }, kDiscovery));

  a.Post("CreateGroup", "QD_Group");
  ASSERT_TRUE(Has(a, "OnGroupJoined", na, "QD_Group"));
  ASSERT_TRUE(Has(b, "OnGroupCreated", na, "QD_Group"));

  // A later starter learns the group through the REF and WKG exchange.
  c.Login("cid");
  ASSERT_TRUE(Has(c, "OnGroupCreated", na, "QD_Group"));
  EXPECT_EQ(c.cscw().GetGroupList(), std::vector<std::string>{"QD_Group"});
  EXPECT_EQ(c.cscw().Groups().GetAdmin("QD_Group"), na);
  c.Post("CreateGroup", "QD_Group");
  ASSERT_TRUE(c.SyncCommands());
  ASSERT_TRUE(c.SyncEvents());
  // Other infos ("AddPeer: ...") may still arrive around it.
  const auto infos = c.Infos();
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Error - Group 'QD_Group' aleady present."), infos.end());

  // The administrator leaves the network: its group goes everywhere. A
  // notice of it may still be on its way (each frame has a connection of
  // its own): the group may come back until its administrator is dropped.
  a.Post("Logout");
  for (SimApp* app : {&b, &c}) {
    ASSERT_TRUE(Has(*app, "OnGroupRemoved", na, "QD_Group"));
    const auto end = std::chrono::steady_clock::now() + kDiscovery;
    while (app->cscw().IsGroupPresent("QD_Group") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(app->cscw().IsGroupPresent("QD_Group"));
  }
  for (SimApp* app : {&a, &b, &c}) EXPECT_TRUE(app->Events("OnFatalError").empty());
  apps.clear();
}

}  // namespace

}  // namespace cscw
