/*
 * Unit tests for GroupRecord. It keeps members in admission order and finds them by nickname or
 * user name. It removes and clears members, refuses members past kMaxMembers, and renders the list
 * as text. LoadUserList merges an administrator's serialized list into a joiner's record: unknown
 * members go in front of those already held, and bad or duplicate records are skipped.
 */
#include "cscw/groupmanager/grouprecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cscw/codec/cscwmessage.h"

namespace cscw {

namespace {

// Test texts write '~' for FieldSeparator and '^' for RecordSeparator.
std::string W(std::string text) {
  for (auto& c : text) {
    if (c == '~')
      c = FieldSeparator;
    else if (c == '^')
      c = RecordSeparator;
  }
  return text;
}

std::vector<std::string> Nicks(const GroupRecord& g) { return g.GetNicknames(); }

TEST(GroupRecord, MembersInAdmissionOrderAndLookups) {
  GroupRecord g;
  ASSERT_TRUE(g.AddMember("n1", "anna"));
  ASSERT_TRUE(g.AddMember("n2", "bruno"));
  ASSERT_TRUE(g.AddMember("n3", "carla"));
  EXPECT_EQ(Nicks(g), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(g.GetUserName("n2"), "bruno");
  EXPECT_EQ(g.GetNickname("carla"), "n3");
  EXPECT_EQ(g.GetUserName("zz"), "");
  // GetMemberIndex accepts either a user name ("bruno" gives 1) or a nickname ("n3" gives 2); an
  // empty key gives -1.
  EXPECT_EQ(g.GetMemberIndex("bruno"), 1);
  EXPECT_EQ(g.GetMemberIndex("n3"), 2);
  EXPECT_EQ(g.GetMemberIndex(""), -1);
  // Each record is nickname, FieldSeparator, user name; records are joined by RecordSeparator with
  // no trailing separator.
  EXPECT_EQ(g.GetUserListText(), W("n1~anna^n2~bruno^n3~carla"));

  EXPECT_TRUE(g.RemoveMember("n2"));
  EXPECT_FALSE(g.RemoveMember("n2"));
  EXPECT_EQ(Nicks(g), (std::vector<std::string>{"n1", "n3"}));

  g.SetName("G");
  g.SetAdmin("n1");
  g.SetId(7);
  EXPECT_TRUE(g.IsAdmin("n1"));
  EXPECT_FALSE(g.IsAdmin(""));
  // Clear empties the members, name and admin but keeps the id, 7 here.
  g.Clear();
  EXPECT_EQ(g.GetMemberCount(), 0u);
  EXPECT_EQ(g.GetName(), "");
  EXPECT_EQ(g.GetAdmin(), "");
  EXPECT_EQ(g.GetId(), 7);
  EXPECT_EQ(g.GetUserListText(), "");
}

TEST(GroupRecord, RefusesMembersWithoutNicknameAndStopsAtCapacity) {
  GroupRecord g;
  // A member without a nickname is refused.
  EXPECT_FALSE(g.AddMember("", "anna"));
  for (std::size_t i = 0; i < GroupRecord::kMaxMembers; ++i)
    ASSERT_TRUE(g.AddMember("n" + std::to_string(i), "u" + std::to_string(i)));
  EXPECT_FALSE(g.AddMember("extra", "extra"));
  EXPECT_EQ(g.GetMemberCount(), GroupRecord::kMaxMembers);
}

// A joiner holds itself (and later joiners); the administrator's list puts
// the earlier members in front, in the administrator's order.
TEST(GroupRecord, LoadUserListPutsMissingMembersInFront) {
  struct Case {
    const char* name;
    std::vector<MemberRecord> before;
    std::string list;
    std::vector<std::string> after;
    std::vector<std::string> added;
  };
  // In the fourth case, "~x" has no nickname and "y" has no user name. The second "a~ad" repeats a
  // member, and "c~jo" reuses j's user name. All four are skipped, so only a and b go in front.
  const std::vector<Case> cases = {
      {"joiner alone", {{"j", "jo"}}, W("a~ad^b~bo^j~jo"), {"a", "b", "j"}, {"a", "b"}},
      {"later joiner already known", {{"j", "jo"}, {"k", "ka"}}, W("a~ad^j~jo^k~ka"), {"a", "j", "k"}, {"a"}},
      {"empty list", {{"j", "jo"}}, "", {"j"}, {}},
      {"incomplete and repeated records skipped",
       {{"j", "jo"}},
       W("a~ad^~x^y^b~bo^a~ad^c~jo"),
       {"a", "b", "j"},
       {"a", "b"}},
      {"user name equal to a member's nickname skipped", {{"j", "jo"}}, W("x~j^a~ad"), {"a", "j"}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRecord g;
    for (const auto& m : c.before) g.AddMember(m.nickname, m.userName);
    // LoadUserList returns only the members it added, in list order.
    auto added = g.LoadUserList(c.list);
    EXPECT_EQ(Nicks(g), c.after);
    std::vector<std::string> addedNicks;
    for (const auto& m : added) addedNicks.push_back(m.nickname);
    EXPECT_EQ(addedNicks, c.added);
  }
}

// Kept member j plus kMaxMembers + 10 listed entries: the count is capped at kMaxMembers and j
// stays last, so only kMaxMembers - 1 listed entries fit in front of it.
TEST(GroupRecord, LoadUserListKeepsTheCapacity) {
  GroupRecord g;
  g.AddMember("j", "jo");
  std::vector<CSCWRecord> many;
  for (std::size_t i = 0; i < GroupRecord::kMaxMembers + 10; ++i)
    many.push_back({"n" + std::to_string(i), "u" + std::to_string(i)});
  g.LoadUserList(CSCWMessage::JoinRecords(many));
  EXPECT_EQ(g.GetMemberCount(), GroupRecord::kMaxMembers);
  EXPECT_EQ(g.GetNicknames().back(), "j");
}

}  // namespace

}  // namespace cscw
