/*
 * Fixture methods for two kinds of test network. VeltoNet builds each stack on the shared
 * SimNetwork through its factory and brings everything to rest with Settle, which alternates
 * command syncs, network idleness, greeting completion and event syncs. Create and Join drive a
 * stack, wait for InGroup, then Settle. Texts, SentLog and Describe read the sent-frame log and
 * per-stack state. VeltoLoopback stacks use the real P2P link, which has no idleness to wait on,
 * so its helpers wait on observable results instead: mutual OnAddPeer events, directory entries
 * and member lists.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "velto/coop/tests/velto_testkit.h"
#include "velto/coop/velto_peermanager.h"

namespace veltotest {

// The filter is cleared before ReleaseAll so released frames are not caught again by a test's
// filter; stacks are then destroyed newest first.
void VeltoNet::TearDown() {
  net_.SetFilter({});
  net_.ReleaseAll();
  while (!apps_.empty()) apps_.pop_back();
}

// Settle at the end lets the greetings with earlier stacks finish before the caller gets the
// stack.
velto::VeltoApp& VeltoNet::Add(const std::string& user) {
  apps_.push_back(std::make_unique<velto::VeltoApp>(net_.Factory()));
  velto::VeltoApp& app = *apps_.back();
  app.Login(user);
  EXPECT_TRUE(app.SyncCommands());
  EXPECT_TRUE(app.WaitForEvent("OnPeerConnected", {}, kWait)) << user;
  Settle();
  return app;
}

void VeltoNet::Settle() {
  // A second round carries through any commands, frames or greetings that the first round's
  // deliveries set off.
  for (int round = 0; round < 2; ++round) {
    for (auto& app : apps_) ASSERT_TRUE(app->SyncCommands());
    ASSERT_TRUE(net_.WaitIdle(kWait));
    // Greetings of new peers go out on each stack's greeting worker once
    // the network has told it of the peer; the network then carries them.
    for (auto& app : apps_) ASSERT_TRUE(app->cscw().WaitGreetingsSent(kWait));
    ASSERT_TRUE(net_.WaitIdle(kWait));
    for (auto& app : apps_) ASSERT_TRUE(app->SyncEvents());
  }
}

std::string VeltoNet::Describe() {
  std::string out;
  for (auto& app : apps_) {
    velto::CSCWPeer& cscw = app->cscw();
    velto::GroupManager& manager = cscw.Manager();
    out += Nick(*app) + ": group '" + manager.GetGroupName() + "' id " + std::to_string(manager.GetGroupId()) +
           " admin " + manager.GetAdmin() + " member " + (manager.IsMember() ? "yes" : "no") + " members [";
    for (const auto& m : manager.GetMembers()) out += " " + m.nickname;
    out += " ] join " + std::string(cscw.IsJoinPending() ? "pending" : "idle") +
           (cscw.IsJoinTimerArmed() ? " timer armed" : "") + " wanted '" + cscw.WantedGroup() + "' directory [";
    for (const auto& e : cscw.Groups().GetEntries()) out += " " + e.name + "/" + std::to_string(e.id) + "/" + e.admin;
    out += " ]\n";
  }
  return out;
}

std::string VeltoNet::SentLog() {
  std::string out;
  for (const auto& f : net_.Sent()) out += std::to_string(f.seq) + " " + f.from + ">" + f.to + ": " + f.text + "\n";
  return out;
}

// Membership alone is not enough: a joiner can be a member while its join is still pending.
bool VeltoNet::InGroup(velto::VeltoApp& app) { return app.cscw().Manager().IsMember() && !app.cscw().IsJoinPending(); }

void VeltoNet::Create(velto::VeltoApp& creator, const std::string& group) {
  creator.Create(group);
  ASSERT_TRUE(creator.WaitUntil([&] { return InGroup(creator); }, kWait));
  Settle();
}

void VeltoNet::Join(velto::VeltoApp& joiner, const std::string& group) {
  joiner.Join(group);
  ASSERT_TRUE(joiner.WaitUntil([&] { return InGroup(joiner); }, kWait));
  Settle();
}

// An empty from or to matches any nickname, so Texts("", "") returns every frame; only the frame
// text is returned.
std::vector<std::string> VeltoNet::Texts(const std::string& from, const std::string& to) {
  std::vector<std::string> out;
  for (const auto& frame : net_.Sent())
    if ((from.empty() || frame.from == from) && (to.empty() || frame.to == to)) out.push_back(frame.text);
  return out;
}

void VeltoNet::HoldEverything() {
  net_.SetFilter([](const cscw::SimNetwork::Frame&) { return cscw::SimNetwork::Verdict::Hold; });
}

bool VeltoNet::ReleaseOne(std::mt19937& order) {
  // ReleaseOneOfAPair returns false when nothing is held; after a release, waiting for idleness
  // finishes that delivery before the next draw.
  if (!net_.ReleaseOneOfAPair(order)) return false;
  EXPECT_TRUE(net_.WaitIdle(kWait));
  return true;
}

void VeltoLoopback::TearDown() {
  while (!apps_.empty()) apps_.pop_back();
}

// A default-constructed VeltoApp uses the real P2P link; the loop then waits for OnAddPeer on both
// sides with every earlier stack that is connected.
velto::VeltoApp& VeltoLoopback::Add(const std::string& user) {
  apps_.push_back(std::make_unique<velto::VeltoApp>());
  velto::VeltoApp& app = *apps_.back();
  app.Login(user);
  EXPECT_TRUE(app.SyncCommands());
  EXPECT_TRUE(app.WaitForEvent("OnPeerConnected", {}, kWait)) << user;
  for (auto& other : apps_) {
    // The pointer cast yields null instead of throwing, so stacks with another link are skipped.
    auto* link = dynamic_cast<velto::PeerManager*>(&other->cscw().Link());
    if (other.get() == &app || !link || !link->IsConnected()) continue;
    const std::string mine = Nick(app), theirs = Nick(*other);
    EXPECT_TRUE(app.WaitForEvent(
        "OnAddPeer", [&](const cscw::SeenEvent& e) { return e.source == theirs; }, kWait));
    EXPECT_TRUE(other->WaitForEvent(
        "OnAddPeer", [&](const cscw::SeenEvent& e) { return e.source == mine; }, kWait));
  }
  return app;
}

void VeltoLoopback::Sync() {
  for (auto& app : apps_) ASSERT_TRUE(app->SyncCommands());
  for (auto& app : apps_) ASSERT_TRUE(app->SyncEvents());
}

bool VeltoLoopback::InGroup(velto::VeltoApp& app) {
  return app.cscw().Manager().IsMember() && !app.cscw().IsJoinPending();
}

void VeltoLoopback::Create(velto::VeltoApp& creator, const std::string& group) {
  creator.Create(group);
  ASSERT_TRUE(creator.WaitUntil([&] { return InGroup(creator); }, kWait));
  // Every stack, creator included, must hold the group in its directory before a later Join can
  // find it.
  for (auto& app : apps_) ASSERT_TRUE(app->WaitUntil([&] { return app->cscw().Groups().HasGroup(group); }, kWait));
}

void VeltoLoopback::WaitHeard(velto::VeltoApp& joiner, const std::string& group) {
  ASSERT_TRUE(joiner.WaitUntil([&] { return joiner.cscw().Groups().HasGroup(group); }, kWait)) << group;
}

void VeltoLoopback::Join(velto::VeltoApp& joiner, const std::string& group) {
  // An ASSERT inside WaitHeard only returns from WaitHeard, so this wrapper stops Join as well.
  ASSERT_NO_FATAL_FAILURE(WaitHeard(joiner, group));
  joiner.Join(group);
  ASSERT_TRUE(joiner.WaitUntil([&] { return InGroup(joiner); }, kWait));
  // Member lists hold user names, so the joiner is looked up by GetUserName, not by nickname.
  const std::string user = joiner.cscw().Manager().GetUserName();
  for (auto& app : apps_) {
    // Stacks outside the group are skipped, because they keep no member list for it.
    if (!app->cscw().Manager().IsMember()) continue;
    ASSERT_TRUE(app->WaitUntil(
        [&] {
          const auto m = Members(*app);
          return std::find(m.begin(), m.end(), user) != m.end();
        },
        kWait));
  }
}

}  // namespace veltotest
