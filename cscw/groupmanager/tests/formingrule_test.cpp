// The rule between two groups of one name: every peer must reach the same
// verdict from its own side, so each row also checks the other side's.
#include "cscw/groupmanager/formingrule.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace cscw {
namespace {

TEST(FormingRule, LowestPositiveIdWinsAndIdsWithoutOneRankLast) {
  struct Row {
    int32_t challenger, holder;
    bool wins;
  };
  const Row rows[] = {{5, 9, true}, {9, 5, false},  {5, 5, false},        {0, 9, false},
                      {9, 0, true}, {-3, 0, false}, {1, 2147483647, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.challenger) + " against " + std::to_string(r.holder));
    EXPECT_EQ(r.wins, FormingRule::LowerId({r.challenger, "a"}, {r.holder, "b"}));
  }
}

TEST(FormingRule, TwinsAreOnePositiveIdUnderTwoAdministrators) {
  EXPECT_TRUE(FormingRule::Twins({7, "a"}, {7, "b"}));
  EXPECT_FALSE(FormingRule::Twins({7, "a"}, {7, "a"}));
  EXPECT_FALSE(FormingRule::Twins({7, "a"}, {8, "b"}));
  EXPECT_FALSE(FormingRule::Twins({0, "a"}, {0, "b"}));
}

// Each row: what the side that holds `holder`'s group lost, and whether
// `challenger`'s group wins there. Opposite sides of one cut must agree:
// the side that lost its administrator yields, the one that lost a member
// holds.
TEST(FormingRule, BetweenTwinsWhoLostWhomDecidesElseTheLowerNickname) {
  struct Row {
    const char* what;
    std::string challenger, holder;
    std::set<std::string> lostAdmins, lostMembers;
    bool wins;
  };
  const Row rows[] = {
      {"nothing lost: the lower nickname", "anna", "ben", {}, {}, true},
      {"nothing lost: the higher nickname loses", "ben", "anna", {}, {}, false},
      {"the administrator lost on this side is heard again", "zoe", "ben", {"zoe"}, {}, true},
      {"a member lost on this side took over over there", "anna", "ben", {}, {"anna"}, false},
      {"a lost administrator counts before a lost member", "anna", "ben", {"anna"}, {"anna"}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const FormingRule::Losses losses{&r.lostAdmins, &r.lostMembers};
    EXPECT_EQ(r.wins, FormingRule::TwinWins({7, r.challenger}, {7, r.holder}, losses));
  }
  // No losses given: the nickname alone.
  EXPECT_TRUE(FormingRule::TwinWins({7, "anna"}, {7, "ben"}, {}));
}

// A member's administrator that announces the name under another id has
// left the member's group; anyone else's claim says nothing about it.
TEST(FormingRule, AnAdministratorUnderAnotherIdHasLeftTheGroup) {
  struct Row {
    const char* what;
    GroupClaim heard, own;
    bool movedOn;
  };
  const Row rows[] = {
      {"the administrator, another id", {9, "anna"}, {7, "anna"}, true},
      {"the administrator, another id that ranks after", {7, "anna"}, {9, "anna"}, true},
      {"the administrator, the group's id", {7, "anna"}, {7, "anna"}, false},
      {"another peer, another id", {9, "ben"}, {7, "anna"}, false},
      {"a group without administrator", {9, ""}, {7, ""}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.movedOn, FormingRule::AdminMovedOn(r.heard, r.own));
  }
}

}  // namespace
}  // namespace cscw
