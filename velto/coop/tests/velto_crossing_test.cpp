// Objects that create the same group at the same moment: their
// announcements cross. Whatever order they arrive in, every stack ends in
// one group with the others.
#include <algorithm>
#include <random>

#include "tools/testsupport/testsupport.h"
#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

using VeltoCrossing = VeltoNet;

bool IsAnnouncement(const cscw::SimNetwork::Frame& f) { return f.text.rfind("WKG ", 0) == 0; }

// One round: three stacks create "G" while every announcement is held;
// then the nine announcements are delivered. Rounds 0 to 5 deliver them
// creator by creator, the creators in each of the six orders; later rounds
// deliver the frames in a seeded random order. What the stacks send
// meanwhile waits behind the held frames of its sender-receiver pair, as on
// one connection: a withdrawal never overtakes its own announcement.
void CrossAndRelease(int round, cscw::SimNetwork& net, const std::vector<velto::VeltoApp*>& apps, std::mt19937& order) {
  net.SetFilter([](const cscw::SimNetwork::Frame& f) {
    return IsAnnouncement(f) ? cscw::SimNetwork::Verdict::Hold : cscw::SimNetwork::Verdict::Deliver;
  });
  for (auto* app : apps) app->Create("G");
  ASSERT_TRUE(apps[0]->WaitUntil([&] { return net.Held().size() == 9; }, kWait));
  net.KeepPairOrder(true);
  net.SetFilter({});
  std::vector<cscw::SimNetwork::Frame> held = net.Held();
  if (round < 6) {
    std::vector<std::string> creators;
    for (auto* app : apps) creators.push_back(app->cscw().Link().GetNickname());
    std::sort(creators.begin(), creators.end());
    for (int i = 0; i < round; ++i) std::next_permutation(creators.begin(), creators.end());
    auto rank = [&](const cscw::SimNetwork::Frame& f) { return std::find(creators.begin(), creators.end(), f.from); };
    std::stable_sort(held.begin(), held.end(), [&](const auto& x, const auto& y) { return rank(x) < rank(y); });
  } else {
    std::shuffle(held.begin(), held.end(), order);
  }
  for (const auto& f : held) ASSERT_TRUE(net.Release(f.seq));
}

TEST_F(VeltoCrossing, ThreeCreationsThatCrossEndInOneGroupOfThree) {
  std::mt19937 order(20261214);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<velto::VeltoApp*> apps = {&Add("anna"), &Add("ben"), &Add("carl")};
    net_.ClearSent();  // the failure message shows this round's frames
    CrossAndRelease(round, net_, apps, order);
    for (auto* app : apps)
      ASSERT_TRUE(
          app->WaitUntil([&] { return InGroup(*app) && app->cscw().Manager().GetMembers().size() == 3; }, kWait))
          << Describe() << SentLog();
    Settle();
    const std::string admin = apps[0]->cscw().Manager().GetAdmin();
    const auto members = apps[0]->cscw().Manager().GetMembers();
    for (auto* app : apps) {
      EXPECT_TRUE(InGroup(*app));
      EXPECT_EQ(admin, app->cscw().Manager().GetAdmin());
      EXPECT_EQ(members, app->cscw().Manager().GetMembers());
      EXPECT_EQ(admin, app->cscw().Groups().GetAdmin("G"));
    }
    // The administrator is a member and every stack counts three members.
    EXPECT_TRUE(
        std::any_of(members.begin(), members.end(), [&](const cscw::MemberRecord& m) { return m.nickname == admin; }));
    if (HasFailure()) return;
    TearDown();
  }
}

}  // namespace
}  // namespace veltotest
