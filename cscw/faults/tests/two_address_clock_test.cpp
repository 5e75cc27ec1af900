// A host with two addresses on the subnet that connects on the second one
// (the kernel would pick the first as the source): its clock-sync
// connections must leave from the chosen address, or its peers turn them
// away, its clock never reaches theirs and it reports clock-sync errors.
// It starts first, so its clock is the one the others must follow. In both
// builds the three clocks end up within a few milliseconds of each other
// and no stack reports a clock-sync error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cscw/faults/tests/kitbuilds.h"

namespace cscw {

namespace {

using namespace kitnodes;

// Clocks of processes on one machine agree to this, once synchronised.
constexpr int kAgreementUs = 5000;
const std::string kSecondAddress = "198.18.0.201";

class TwoAddressClock : public BuildKit, public ::testing::WithParamInterface<Build> {
 protected:
  int32_t Clock(Node& n) {
    const Lines clock = Run(n, "clock", "CLOCK");
    EXPECT_EQ(1u, clock.size()) << n.user;
    return clock.empty() || clock[0].empty() ? 0 : static_cast<int32_t>(std::atol(clock[0][0].c_str()));
  }
};

TEST_P(TwoAddressClock, ClockOfTheSecondAddressAgreesWithThePeers) {
  Up(3);
  ASSERT_EQ(0, OnHost(1, "ip addr add " + kSecondAddress + "/24 dev eth0"));
  UseBuild(GetParam().plugin, {"--interface", kSecondAddress});
  Node& ann = Start(1, "ann");
  UseBuild(GetParam().plugin);
  Node& bob = Start(2, "bob");
  Node& carol = Start(3, "carol");
  // The first host was offered both addresses.
  EXPECT_EQ(1u, ann.child->CountLines(Event("OnSelectNetworkIntrface")));
  Meet({&ann, &bob, &carol});

  std::vector<Node*> all = {&ann, &bob, &carol};
  int32_t spread = 0;
  const bool agree = Until([&] {
    int32_t low = Clock(ann), high = low;
    for (Node* n : {&bob, &carol}) {
      const int32_t c = Clock(*n);
      low = std::min(low, c);
      high = std::max(high, c);
    }
    spread = high - low;
    return spread <= kAgreementUs;
  });
  EXPECT_TRUE(agree) << "clocks spread over " << spread << " us";
  for (Node* n : all) EXPECT_EQ(0u, n->child->CountLines(ClockSyncError)) << n->user;
}

INSTANTIATE_TEST_SUITE_P(Builds, TwoAddressClock, ::testing::ValuesIn(kBuilds), kRowName);

}  // namespace

}  // namespace cscw
