// GroupForming: what a peer's directory keeps when it hears an announcement
// of a name it knows, and what the peer does about its own group.
#include <gtest/gtest.h>

#include "cscw/groupmanager/forming.h"

namespace cscw {

namespace {

using Answer = GroupForming::Answer;

TEST(GroupForming, TheDirectoryKeepsTheBestClaimAndTheOwnGroupYieldsToIt) {
  struct Row {
    const char* name;
    std::optional<GroupEntry> held;  // the directory's entry before
    GroupForming::Standing own;      // "me" is this peer
    std::vector<std::string> lostAdmins, lostMembers;
    GroupClaim heard;
    GroupEntry after;
    Answer answer;
  };
  const GroupForming::Standing outside;
  const GroupForming::Standing memberOf5a{"G", "a", 5, true, {"a", "me"}};
  const GroupForming::Standing adminOf3{"G", "me", 3, true, {"me"}};
  const GroupForming::Standing adminOf5WithB{"G", "me", 5, true, {"me", "b"}};
  const std::vector<Row> rows = {
      {"a new name", std::nullopt, outside, {}, {}, {5, "a"}, {"a", "G", 5}, Answer::Nothing},
      {"a lower id wins", GroupEntry{"a", "G", 5}, outside, {}, {}, {3, "b"}, {"b", "G", 3}, Answer::Nothing},
      {"a higher id loses", GroupEntry{"a", "G", 3}, outside, {}, {}, {5, "b"}, {"a", "G", 3}, Answer::Nothing},
      {"no id ranks last", GroupEntry{"a", "G", 0}, outside, {}, {}, {9, "b"}, {"b", "G", 9}, Answer::Nothing},
      {"outside, the same id names the new administrator",
       GroupEntry{"a", "G", 5},
       outside,
       {},
       {},
       {5, "b"},
       {"b", "G", 5},
       Answer::Nothing},
      {"a member moves to a lower id",
       GroupEntry{"a", "G", 5},
       memberOf5a,
       {},
       {},
       {3, "b"},
       {"b", "G", 3},
       Answer::Move},
      {"an administrator tells the sender of a losing claim",
       GroupEntry{"me", "G", 3},
       adminOf3,
       {},
       {},
       {5, "b"},
       {"me", "G", 3},
       Answer::AnnounceToSender},
      {"a twin whose administrator this side lost wins",
       GroupEntry{"a", "G", 5},
       memberOf5a,
       {"b"},
       {},
       {5, "b"},
       {"b", "G", 5},
       Answer::Move},
      {"a twin of a member this side lost loses",
       GroupEntry{"a", "G", 5},
       memberOf5a,
       {},
       {"b"},
       {5, "b"},
       {"a", "G", 5},
       Answer::Nothing},
      {"a member that took over is called back",
       GroupEntry{"me", "G", 5},
       adminOf5WithB,
       {},
       {},
       {5, "b"},
       {"me", "G", 5},
       Answer::AnnounceToAll},
      {"a joiner takes the same id as the group's new administrator",
       GroupEntry{"b", "G", 5},
       GroupForming::Standing{"G", "b", 5, true, {"me"}, true},
       {},
       {},
       {5, "a"},
       {"a", "G", 5},
       Answer::Move},
      {"the own administrator's claim sets a stale entry right",
       GroupEntry{"b", "G", 5},
       memberOf5a,
       {},
       {},
       {5, "a"},
       {"a", "G", 5},
       Answer::Nothing},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GroupList groups;
    if (r.held) groups.AddGroup(r.held->admin, r.held->name, r.held->id);
    GroupForming forming;
    for (const auto& n : r.lostAdmins) forming.NoteLost(n, true);
    for (const auto& n : r.lostMembers) forming.NoteLost(n, false);
    const auto outcome = forming.Announced(groups, "G", r.heard, r.own, "me");
    EXPECT_EQ(groups.GetEntries(), std::vector<GroupEntry>{r.after});
    EXPECT_EQ(outcome.added, !r.held.has_value());
    EXPECT_EQ(outcome.best, r.after);
    EXPECT_EQ(outcome.answer, r.answer);
  }
}

TEST(GroupForming, LossesCountUntilTheGroupChangesAndAMemberBackIsNoLongerLost) {
  GroupForming forming;
  forming.NoteLost("m", false);
  EXPECT_TRUE(forming.LostMember("m"));
  forming.NoteBack("m");
  EXPECT_FALSE(forming.LostMember("m"));
  forming.NoteLost("a", true);
  const GroupForming::Standing own{"G", "b", 5, true, {"b", "me"}};
  EXPECT_TRUE(forming.Yields({5, "a"}, own));
  forming.Forget();
  // Without losses the lower nickname decides between twins.
  EXPECT_TRUE(forming.Yields({5, "a"}, own));
  EXPECT_FALSE(forming.Yields({5, "c"}, own));
}

// A twin administered by a member of this group (one it lost, or one still
// listed) holds the group off while its side may still come back; heard
// again after the patience, it did not, and the lower nickname decides ("b"
// over "me"), so the two sides cannot both hold for good.
TEST(GroupForming, AMembersTwinHoldsTheGroupOffOnlyForThePatience) {
  struct Row {
    const char* name;
    bool listed;  // "b" still on the list, or lost
    std::chrono::milliseconds patience;
    Answer first, second;
  };
  const auto forever = std::chrono::hours(1);
  const auto none = std::chrono::milliseconds(0);
  const Row rows[] = {
      {"a lost member's, heard again within the patience", false, forever, Answer::Nothing, Answer::Nothing},
      {"a lost member's, heard again after it", false, none, Answer::Nothing, Answer::Move},
      {"a listed member's, heard again within the patience", true, forever, Answer::AnnounceToAll,
       Answer::AnnounceToAll},
      {"a listed member's, heard again after it", true, none, Answer::AnnounceToAll, Answer::Move},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const GroupForming::Standing own{
        "G", "me", 5, true, r.listed ? std::vector<std::string>{"me", "b"} : std::vector<std::string>{"me", "m"}};
    GroupList groups;
    groups.AddGroup("me", "G", 5);
    GroupForming forming;
    forming.SetTwinPatience(r.patience);
    if (!r.listed) forming.NoteLost("b", false);
    EXPECT_EQ(forming.Announced(groups, "G", {5, "b"}, own, "me").answer, r.first);
    EXPECT_EQ(forming.Announced(groups, "G", {5, "b"}, own, "me").answer, r.second);
  }
}

// A peer that yielded its group to a twin and joins there is not called back
// by the administrator it left, which may not have yielded yet; a third
// claim of the id is still the group's new administrator.
TEST(GroupForming, AJoinerIsNotCalledBackByTheTwinItLeft) {
  GroupList groups;
  groups.AddGroup("b", "G", 5);
  GroupForming forming;
  forming.Left("a");
  const GroupForming::Standing joining{"G", "b", 5, true, {"me"}, true};
  EXPECT_EQ(forming.Announced(groups, "G", {5, "a"}, joining, "me").answer, Answer::Nothing);
  EXPECT_EQ(groups.Find("G")->admin, "b");
  EXPECT_EQ(forming.Announced(groups, "G", {5, "c"}, joining, "me").answer, Answer::Move);
  forming.Forget();
  EXPECT_EQ(forming.Announced(groups, "G", {5, "a"}, joining, "me").answer, Answer::Move);
}

}  // namespace

}  // namespace cscw
