/*
 * Tests the group directory, a list of entries of administrator, name and id. Lookups by name
 * answer with the first entry of that name. AddGroup appends without checking the name, while
 * AddGroupIfAbsent refuses a name already held and any entry beyond kMaxGroups. Removal goes one
 * entry per call, and RemoveGroupBy removes only for the recorded administrator. The last test
 * runs the list from four threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cscw/groupmanager/grouplist.h"

namespace cscw {

namespace {

TEST(GroupListLookup, FirstEntryOfANameAnswersAndOnlyItGoes) {
  GroupList list;
  list.AddGroup("p1", "G", 1);
  list.AddGroup("p2", "G", 2);  // AddGroup does not test the name
  list.AddGroup("p3", "H", 3);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.GetAdmin("G"), "p1");
  EXPECT_EQ(list.GetAdmin("none"), "");
  EXPECT_TRUE(list.SetAdmin("G", "p9"));
  EXPECT_FALSE(list.SetAdmin("none", "p9"));
  EXPECT_TRUE(list.RemoveGroup("G"));
  // Only the first "G" (now under p9) was removed, so the duplicate added under p2 is the one that
  // answers.
  EXPECT_EQ(list.GetAdmin("G"), "p2");
  EXPECT_FALSE(list.RemoveGroup("none"));
  EXPECT_EQ(list.GetGroupNames(), (std::vector<std::string>{"G", "H"}));
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_FALSE(list.HasGroup("H"));
}

TEST(GroupListLookup, GroupIdMatchesNameOrAdministratorOfTheFirstEntry) {
  GroupList list;
  list.AddGroup("p1", "G1", 5);
  list.AddGroup("p2", "p1", 7);  // a group named like an earlier administrator
  struct Case {
    const char* text;
    int32_t id;
  } cases[] = {{"p1", 5}, {"G1", 5}, {"p2", 7}, {"none", -1}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(list.GetGroupId(c.text), c.id) << c.text;
}

TEST(GroupListLookup, LostAdministratorLosesOneEntryPerCall) {
  GroupList list;
  list.AddGroup("p1", "G1", 0);
  list.AddGroup("p2", "G2", 0);
  list.AddGroup("p1", "G3", 0);
  // Each call removes just the earliest entry of that administrator and returns its name; the
  // empty string means none was left.
  EXPECT_EQ(list.RemoveGroupsOf("p1"), "G1");
  EXPECT_EQ(list.GetGroupNames(), (std::vector<std::string>{"G2", "G3"}));
  EXPECT_EQ(list.RemoveGroupsOf("p1"), "G3");
  EXPECT_EQ(list.RemoveGroupsOf("p1"), "");
  EXPECT_EQ(list.Count(), 1u);
}

TEST(GroupListGuard, RemovalOnlyByTheRecordedAdministrator) {
  GroupList list;
  list.AddGroup("admin", "G", 0);
  EXPECT_EQ(list.RemoveGroupBy("G", "other"), GroupList::Removal::NotAdmin);
  EXPECT_TRUE(list.HasGroup("G"));
  EXPECT_EQ(list.RemoveGroupBy("none", "admin"), GroupList::Removal::Absent);
  EXPECT_EQ(list.RemoveGroupBy("G", "admin"), GroupList::Removal::Removed);
  EXPECT_FALSE(list.HasGroup("G"));
}

TEST(GroupListGuard, FirstAnnouncementWins) {
  GroupList list;
  EXPECT_TRUE(list.AddGroupIfAbsent("p1", "G", 4));
  EXPECT_FALSE(list.AddGroupIfAbsent("p2", "G", 9));
  ASSERT_TRUE(list.Find("G"));
  EXPECT_EQ(*list.Find("G"), (GroupEntry{"p1", "G", 4}));
  EXPECT_FALSE(list.Find("H"));
}

TEST(GroupListGuard, AnnouncementsBeyondTheCapacityAreNotTaken) {
  GroupList list;
  for (std::size_t i = 0; i < GroupList::kMaxGroups; ++i)
    ASSERT_TRUE(list.AddGroupIfAbsent("p", "G" + std::to_string(i), 0));
  EXPECT_FALSE(list.AddGroupIfAbsent("p", "one more", 0));
  // AddGroup at capacity adds nothing either, even though it skips the name check.
  list.AddGroup("p", "another", 0);
  EXPECT_EQ(list.Count(), GroupList::kMaxGroups);
  EXPECT_FALSE(list.HasGroup("another"));
}

TEST(GroupListGuard, NamesThatCannotTravelAreInvalid) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"QD_Group", true},
      {"", true},  // the group manager refuses the empty name itself
      {"Gruppo\xE8", true},
      {"two words", false},
      {" lead", false},
      {std::string("a\xB7") + "b", false},
      {std::string("a\xA6") + "b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupList::IsValidGroupName(c.name), c.valid) << c.name;
}

TEST(GroupListGuard, ConcurrentAnnouncementsKeepOneEntryPerName) {
  GroupList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 200; ++i) {
        list.AddGroupIfAbsent("p" + std::to_string(t), "G" + std::to_string(i % 50), i);
        list.HasGroup("G7");
        list.GetGroupNames();
        if (i % 10 == 0) list.RemoveGroupsOf("nobody");
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads each add 200 entries over 50 names ("G0" to "G49"). Each name keeps only the first
  // add, and removing for "nobody" removes nothing, so 50 entries remain whatever the
  // interleaving.
  EXPECT_EQ(list.Count(), 50u);
}

}  // namespace

}  // namespace cscw
