// A host's link cut (`ip link set eth0 down`) long enough for the others to
// drop it, then restored: both sides remove each other, find each other
// again, and the two groups of one name become one again by themselves;
// nothing of the split is left in any process.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cscw/faults/tests/talkkit.h"

namespace cscw {

namespace {

using namespace kitnodes;
using hubtest::ReadFile;

const std::string kUnsentAnnouncement = "Error in sending Change Group Admin";

struct CutCase {
  const char* name;
  int cut;  // index of the cut node: 0 the administrator, 1 a member
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

const CutCase kCutCases[] = {
    {"Member", 1},
    {"Administrator", 0},
};

class LinkCut : public TalkKit, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LinkCut, PeersAreDroppedFoundAgainAndTheGroupTakesTheCutPeerBack) {
  const std::vector<Node*> all = GroupOfThree();
  ASSERT_FALSE(HasFailure());
  Node& ann = *all[0];
  // A first file crosses, so that what a transfer starts once and keeps is
  // there before the counts.
  const std::string warm = Blob(1, 20000);
  Share(ann, "warm.bin", warm);
  std::map<Node*, ProcessCounts> before;
  for (Node* n : all) {
    ASSERT_TRUE(Until([&] {
      auto t = Tables(*n);
      return ReadFile(n->folder.path() / "warm.bin") == warm && t["members"] == 3 && t["peers"] == 3 &&
             t["sends"] == 0 && t["receives"] == 0;
    })) << n->user;
    before[n] = Counts(*n);
  }

  Node& cut = *all[GetParam().cut];
  std::vector<Node*> others;
  for (Node* n : all)
    if (n != &cut) others.push_back(n);
  SetLink(cut.host, false);
  // Each side drops the other.
  for (Node* n : others) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(n->child->WaitLine(Event("OnRemovePeer", cut.nick), kLostMs));
    EXPECT_TRUE(n->child->WaitLine(Event("OnUserRemoved", cut.nick, cut.user), kEventMs));
    EXPECT_TRUE(cut.child->WaitLine(Event("OnRemovePeer", n->nick), kLostMs));
  }
  // The others' group goes on under the first remaining member.
  const std::string admin = others[0]->nick;
  for (Node* n : others) EXPECT_TRUE(Until([&] { return Admin(*n) == admin && Members(*n).size() == 2; }));

  SetLink(cut.host, true);
  for (Node* n : others) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(WaitNth(*n->child, Event("OnAddPeer", cut.nick), 2, kLostMs));
    EXPECT_TRUE(WaitNth(*cut.child, Event("OnAddPeer", n->nick), 2, kLostMs));
  }
  // The two groups of one name meet again as one, by themselves: the side
  // that lost its administrator (the others when it was the one cut, the
  // cut member otherwise) moves to the group that kept it.
  const std::string kept = ann.nick;
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] { return Admin(*n) == kept && Members(*n).size() == 3 && Admin(*n, kGroup) == kept; }));
  }
  // The group talks and shares across the restored link.
  Run(cut, "ext back again");
  for (Node* n : others) EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", cut.nick, "back again"), kEventMs));
  const std::string late = Blob(2, 100000);
  Share(cut, "late.bin", late);
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      auto t = Tables(*n);
      return ReadFile(n->folder.path() / "late.bin") == late && t["members"] == 3 && t["peers"] == 3 &&
             t["sends"] == 0 && t["receives"] == 0 && TempFiles(*n).empty() && NoMoreThan(Counts(*n), before[n]);
    })) << "before: "
        << before[n] << ", after: " << Counts(*n) << "\n"
        << DescribeProcess(n->child->pid());
    // The cut peer may only have reported the announcement it could not
    // send while it was cut off.
    const size_t unsent = n == &cut ? n->child->CountLines(Event("OnFatalError", "", kUnsentAnnouncement)) : 0;
    EXPECT_EQ(unsent, n->child->CountLines(Event("OnFatalError")));
    EXPECT_EQ(0u, n->child->CountLines(Event("OnJoinError")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkCut, ::testing::ValuesIn(kCutCases), kRowName);

}  // namespace

}  // namespace cscw
