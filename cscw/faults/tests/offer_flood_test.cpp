// Two hosts of the subnet, each posing as two peers, offer files to a
// joiner without pause (tools/floodhost --offers-only --keys 2). Offers
// that nothing takes are refused, and the administrator's offers take the
// place of the flood's when every place is taken: the joiner joins and
// leaves ten times in a row, and every join completes with the
// administrator's context files, two of them or ten.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cscw/faults/tests/hostilehosts.h"
#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;
using hubtest::ReadFile;

class OfferFlood : public KitNodes, public ::testing::WithParamInterface<int> {};

TEST_P(OfferFlood, TenJoinsInARowTakeTheAdministratorsFiles) {
  Up(4);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Meet({&ann, &bob});
  Run(ann, "create " + kGroup);
  ASSERT_TRUE(bob.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < GetParam(); ++i)
    files.push_back({std::string(1, static_cast<char>('a' + i)) + ".bin", Blob(i + 1, 50000 + 20000 * i)});
  for (const auto& [name, bytes] : files) Share(ann, name, bytes);

  for (int host : {3, 4}) {
    const std::vector<std::string> args = {"ip",
                                           "netns",
                                           "exec",
                                           Host(host),
                                           FloodHostPath(),
                                           "--offers-only",
                                           "--keys",
                                           "2",
                                           "--prefix",
                                           "flood" + std::to_string(host) + "_",
                                           "198.18.0.2"};
    raw_.push_back(std::make_unique<Child>(args));
    ASSERT_TRUE(raw_.back()->WaitLine(Exactly("FLOODING"), kCommandMs));
  }
  // The flood's peers are known to the joiner: their offers are kept for a
  // moment during a join, as an early file of an announcement would be.
  ASSERT_TRUE(bob.child->WaitLine(Event("OnAddPeer", "flood4_1"), kEventMs));
  ASSERT_TRUE(bob.child->WaitLine(Event("OnStreamTransferRequest"), kEventMs));

  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("join " + std::to_string(round));
    Join(bob, round);
    for (const auto& file : files)
      EXPECT_TRUE(Until([&] { return ReadFile(bob.folder.path() / file.first) == file.second; })) << file.first;
    ASSERT_FALSE(HasFailure());
    Run(bob, "leave");
    ASSERT_TRUE(WaitNth(*bob.child, Event("OnGroupLeft"), round, kEventMs));
    for (const auto& [name, bytes] : files) std::filesystem::remove(bob.folder.path() / name);
  }
  EXPECT_EQ(0u, bob.child->CountLines(Event("OnJoinError")));
}

INSTANTIATE_TEST_SUITE_P(Files, OfferFlood, ::testing::Values(2, 10),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace

}  // namespace cscw
