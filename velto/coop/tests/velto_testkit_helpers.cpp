#include "velto_testkit.h"

namespace veltotest {

void VeltoNet::TearDown() {
  net_.SetFilter({});
  net_.ReleaseAll();
  while (!apps_.empty()) apps_.pop_back();
}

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
  for (int round = 0; round < 2; ++round) {
    for (auto& app : apps_) ASSERT_TRUE(app->SyncCommands());
    ASSERT_TRUE(net_.WaitIdle(kWait));
    for (auto& app : apps_) ASSERT_TRUE(app->SyncEvents());
  }
}

bool VeltoNet::InGroup(velto::VeltoApp& app) {
  return app.cscw().Manager().IsMember() && !app.cscw().IsJoinPending();
}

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

std::vector<std::string> VeltoNet::Texts(const std::string& from, const std::string& to) {
  std::vector<std::string> out;
  for (const auto& frame : net_.Sent())
    if ((from.empty() || frame.from == from) && (to.empty() || frame.to == to)) out.push_back(frame.text);
  return out;
}

}  // namespace veltotest
