// The lesson model's values.
#include <gtest/gtest.h>

#include "quendra/services/lesson.h"

namespace quendra {

namespace {

// An empty status reads as "READY", and any other text is kept exactly as given: "Busy" and "away"
// are neither upper-cased nor checked against a list. The constructor and SetRoleStatus must agree
// on this.
TEST(LessonRoleTest, StatusReadsReadyWhenEmptyAndIsStoredAsGiven) {
  const std::vector<std::pair<wxString, wxString>> cases = {
      {"", "READY"}, {"READY", "READY"}, {"BUSY", "BUSY"}, {"Busy", "Busy"}, {"away", "away"}};
  for (const auto& [given, reads] : cases) {
    SCOPED_TRACE(given.ToStdString());
    Role built("Violin", "", true, given);
    EXPECT_EQ(built.GetRoleStatus(), reads);
    Role set;
    set.SetRoleStatus(given);
    EXPECT_EQ(set.GetRoleStatus(), reads);
  }
  const Role fresh("Violin");
  EXPECT_EQ(fresh.GetRoleStatus(), "READY");
  const Role copy = fresh;  // the read stored "READY"
  EXPECT_EQ(copy.GetRoleStatus(), "READY");
}

// A default-constructed Role is optional, and a copy shares nothing with its source.
TEST(LessonRoleTest, DefaultsAndCopiesAreIndependent) {
  Role role("Piano", "anna", false, "BUSY", "http://lessons.school.example/p.zip");
  EXPECT_EQ(role.GetRoleName(), "Piano");
  EXPECT_EQ(role.GetMemberName(), "anna");
  EXPECT_FALSE(role.IsOptional());
  EXPECT_EQ(role.GetLocation(), "http://lessons.school.example/p.zip");
  EXPECT_EQ(role.GetParameters(), "");
  EXPECT_EQ(role.GetFileName(), "");
  // Optional is true for a default Role but false in `role`, because the constructor's third
  // argument sets it.
  EXPECT_TRUE(Role().IsOptional());

  Role copy = role;
  copy.SetMemberName("");
  copy.SetRoleStatus("READY");
  EXPECT_EQ(role.GetMemberName(), "anna");
  EXPECT_EQ(role.GetRoleStatus(), "BUSY");
}

// AddRole stores copies in the order they are added, and keeps a second role that has the same
// name.
TEST(LessonModelTest, FieldsInOrderAndRolesOwnedAsCopiesInFileOrder) {
  Lesson lesson("Q1", "Lesson/q.xml", "Quartet", "slow movement", "READY", "http://w");
  EXPECT_EQ(lesson.GetID(), "Q1");
  EXPECT_EQ(lesson.GetFilePath(), "Lesson/q.xml");
  EXPECT_EQ(lesson.GetDescription(), "Quartet");
  EXPECT_EQ(lesson.GetNote(), "slow movement");
  EXPECT_EQ(lesson.GetStatus(), "READY");
  EXPECT_EQ(lesson.GetWebPage(), "http://w");
  EXPECT_TRUE(lesson.GetRoles().empty());

  Role violin("Violin");
  lesson.AddRole(violin);
  lesson.AddRole(Role("Viola"));
  lesson.AddRole(Role("Violin"));
  // This change to the local Role after it was added must not reach the lesson's copy, which the
  // next checks show is still empty.
  violin.SetMemberName("not in the lesson");
  ASSERT_EQ(lesson.GetRoles().size(), 3u);
  EXPECT_EQ(lesson.GetRoles()[0].GetMemberName(), "");
  EXPECT_EQ(lesson.GetRoles()[1].GetRoleName(), "Viola");
  EXPECT_EQ(lesson.GetRoles()[2].GetRoleName(), "Violin");

  // Changes through GetRoles stay in the lesson.
  lesson.GetRoles()[1].SetMemberName("bob");
  EXPECT_EQ(lesson.GetRoles()[1].GetMemberName(), "bob");
  // SetStatus takes any text; nothing restricts it to the READY/BUSY forms.
  lesson.SetStatus("anna");
  EXPECT_EQ(lesson.GetStatus(), "anna");
}

// A lesson node carries an empty role name; a role node carries the lesson's texts as well as the
// role's.
TEST(LessonTreeItemTest, CarriesLessonAndRoleTexts) {
  const MyTreeItemData lessonNode("Quartet", "anna", "", "");
  EXPECT_EQ(lessonNode.GetLessonText(), "Quartet");
  EXPECT_EQ(lessonNode.GetLessonOwner(), "anna");
  EXPECT_EQ(lessonNode.GetRoleName(), "");
  // The node is held through the wxTreeItemData base, as a tree control holds it, and the
  // unique_ptr deletes it through that base.
  std::unique_ptr<wxTreeItemData> roleNode(new MyTreeItemData("Quartet", "anna", "Viola", "bob"));
  EXPECT_EQ(static_cast<MyTreeItemData*>(roleNode.get())->GetRoleName(), "Viola");
}

}  // namespace

}  // namespace quendra
