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

}  // namespace

}  // namespace cscw
