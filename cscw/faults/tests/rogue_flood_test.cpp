// A rogue host floods two honest peers with well-formed pulses, stream
// offers, message frames and clock records (tools/floodhost): the two still
// exchange 1000 messages with none lost or doubled and a file, every table stays within
// its bound, and once the rogue is gone nothing of it is left. The rogue
// either takes the connections to its peers' message ports or refuses them
// (then each honest peer tries to greet each of its ten keys again and
// again); either way the honest peers never lose each other: their group
// stays one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cscw/faults/tests/hostilehosts.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/p2p/streamtransfer.h"
#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;
using hubtest::ReadFile;

struct FloodCase {
  const char* name;
  bool refuse;  // the rogue refuses connections
};
void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class RogueFlood : public KitNodes, public ::testing::WithParamInterface<FloodCase> {
 protected:
  Child& StartRogue() {
    std::vector<std::string> args = {"ip", "netns", "exec", Host(3), FloodHostPath()};
    if (GetParam().refuse) args.push_back("--refuse");
    args.insert(args.end(), {"198.18.0.1", "198.18.0.2"});
    raw_.push_back(std::make_unique<Child>(args));
    Child& rogue = *raw_.back();
    EXPECT_TRUE(rogue.WaitLine(Exactly("FLOODING"), kCommandMs));
    return rogue;
  }

  // The tables of `n` are within their bounds: the rogue counts as at most
  // ten peers (one per port offset of its address), never as a member.
  void ExpectWithinBounds(Node& n) {
    auto t = Tables(n);
    EXPECT_LE(t["peers"], 3u + 10u) << n.user;
    EXPECT_LE(t["groups"], GroupList::kMaxGroups) << n.user;
    EXPECT_LE(t["groups"], 1u + 10u * GroupList::kMaxGroupsPerAdmin) << n.user;
    EXPECT_EQ(t["members"], 2u) << n.user;
    EXPECT_LE(t["receives"], StreamTransferManager::kMaxPendingOffers) << n.user;
    EXPECT_LE(t["history"], 2000u) << n.user;
    EXPECT_EQ(t["validations"], 0u) << n.user;
  }
};

TEST_P(RogueFlood, HonestPeersExchangeEveryMessageAndAFileAndTablesStayBounded) {
  Up(3);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Meet({&ann, &bob});
  Run(ann, "create " + kGroup);
  ASSERT_TRUE(bob.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  Join(bob);
  const std::string warm = Blob(1, 20000);
  Share(ann, "warm.bin", warm);
  std::map<Node*, ProcessCounts> before;
  for (Node* n : {&ann, &bob}) {
    ASSERT_TRUE(Until([&] {
      auto t = Tables(*n);
      return ReadFile(n->folder.path() / "warm.bin") == warm && t["sends"] == 0 && t["receives"] == 0;
    }));
    before[n] = Counts(*n);
  }

  Child& rogue = StartRogue();
  ASSERT_FALSE(HasFailure());
  // The flood has reached both: the rogue counts as a peer.
  for (Node* n : {&ann, &bob}) ASSERT_TRUE(n->child->WaitLine(Event("OnAddPeer", "rogue0"), kEventMs)) << n->user;

  // 500 messages from each, sent without waiting for one another.
  constexpr int kEach = 500;
  for (int i = 0; i < kEach; ++i) {
    ann.child->Send("ext ann " + std::to_string(i));
    bob.child->Send("ext bob " + std::to_string(i));
    if (i % 100 == 0) {
      ExpectWithinBounds(ann);
      ExpectWithinBounds(bob);
    }
  }
  // A file crosses during the flood.
  const std::string during = Blob(2, 300000);
  Share(bob, "during.bin", during);
  for (Node* n : {&ann, &bob}) {
    SCOPED_TRACE(n->user);
    for (Node* from : {&ann, &bob}) {
      ASSERT_TRUE(n->child->WaitLine(Event("OnExtMessage", from->nick, from->user + " " + std::to_string(kEach - 1)),
                                     kEventMs * 3));
      std::vector<std::string> got, sent;
      for (const std::string& line : n->child->Lines()) {
        const auto f = Fields(line);
        if (f.size() > 4 && f[1] == "OnExtMessage" && f[3] == from->nick) got.push_back(f[4]);
      }
      for (int i = 0; i < kEach; ++i) sent.push_back(from->user + " " + std::to_string(i));
      // Each message travels on a connection of its own, and the receiver
      // reads its connections side by side: neighbours may swap, but none
      // is lost or doubled.
      std::sort(got.begin(), got.end());
      std::sort(sent.begin(), sent.end());
      EXPECT_EQ(got, sent) << "from " << from->user;
    }
    EXPECT_TRUE(Until([&] { return ReadFile(n->folder.path() / "during.bin") == during; }));
    ExpectWithinBounds(*n);
  }
  rogue.Send("quit");
  ASSERT_TRUE(rogue.WaitLine(Exactly("BYE"), kCommandMs));

  // Once the rogue is silent, its peers, offers and groups go.
  for (Node* n : {&ann, &bob}) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      auto t = Tables(*n);
      return t["peers"] == 2 && t["groups"] == 1 && t["members"] == 2 && t["sends"] == 0 && t["receives"] == 0 &&
             TempFiles(*n).empty() && NoMoreThan(Counts(*n), before[n]);
    })) << "before: "
        << before[n] << ", after: " << Counts(*n) << "\n"
        << DescribeProcess(n->child->pid());
    EXPECT_EQ(0u, n->child->CountLines(Event("OnJoinError")));
    // The honest peers never lost each other.
    Node& other = n == &ann ? bob : ann;
    EXPECT_EQ(0u, n->child->CountLines(Event("OnRemovePeer", other.nick)));
    EXPECT_EQ(Members(*n), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(Admin(*n), ann.nick);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RogueFlood,
                         ::testing::Values(FloodCase{"TakesConnections", false}, FloodCase{"RefusesConnections", true}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace cscw
