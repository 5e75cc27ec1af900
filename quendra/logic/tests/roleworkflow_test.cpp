/*
 * Runs the role workflow through Member fixtures, each with its own lesson service, role logic,
 * recording view and session. Logged in, a selection only posts a RoleMessage text, and roles
 * change when that text is delivered back with a sender name. In local mode the choice is taken at
 * once. Members fed the same messages in the same order must end with the same role table, holders
 * and held-role records.
 */
#include "quendra/logic/roleworkflow.h"

#include <gtest/gtest.h>

#include "quendra/testsupport/roletest.h"

namespace quendra {

namespace {

// The defaults give lesson "q1" owned by "bob" and a fixed file, so a case sets only type, role
// and user unless it tests another owner or ID.
std::string Msg(const std::string& type, const std::string& role, const std::string& user,
                const std::string& owner = "bob", const std::string& id = "q1") {
  return RoleMessage::Build(type, id, owner, role, user, "Lesson/quartet.xml");
}

}  // namespace

// Every member applies the same messages in the same order and reaches the
// same table: the first chooser of a role holds it on all sides.
TEST(RoleWorkflowTest, TwoMembersChoosingOneRoleEndWithOneHolderEverywhere) {
  Member anna("anna"), bob("bob");
  for (Member* m : {&anna, &bob}) m->service.AddActiveLesson(MakeQuartet("bob"));

  // Both members choose Violin before either message arrives. Each posts one choice, and the table
  // waits for delivery.
  anna.roles.OnRoleSelected({"Quartet", "bob", "Violin"}, false);
  bob.roles.OnRoleSelected({"Quartet", "bob", "Violin"}, false);
  ASSERT_EQ(anna.view.posted.size(), 1u);
  ASSERT_EQ(bob.view.posted.size(), 1u);
  EXPECT_EQ(anna.view.posted[0], "RoleChoice q1 bob Violin anna Lesson\\quartet.xml");

  const std::string expectedStatus[] = {"Role selected", "Selected role is busy, please select another."};
  int step = 0;
  // The first choice delivered wins on every member and the second finds the role busy, so all
  // members show the same status at each step.
  for (auto [text, from] : {std::pair{anna.view.posted[0], "anna"}, std::pair{bob.view.posted[0], "bob"}}) {
    for (Member* m : {&anna, &bob}) {
      m->Deliver(text, from);
      EXPECT_EQ(m->view.status, expectedStatus[step]) << m->user << " step " << step;
    }
    ++step;
  }
  for (Member* m : {&anna, &bob}) {
    EXPECT_EQ(m->RoleOf("Violin").GetMemberName(), "anna") << m->user;
    EXPECT_EQ(m->RoleOf("Violin").GetRoleStatus(), "BUSY") << m->user;
  }
  // Only the member whose choice won records a held role.
  EXPECT_TRUE(anna.roles.Held().held);
  EXPECT_EQ(anna.roles.Held().roleName, "Violin");
  EXPECT_FALSE(bob.roles.Held().held);
}

// A choice while offline, the free of a role the sender lacks, an unknown type and messages for
// another ID or owner leave the table alone. A forged sender or five words are dropped before any
// status is set, so "untouched" stays, while accepted messages with nothing to show leave an empty
// status. An own free for a lesson not here still clears the held record, and an own release
// clears it without touching the table.
TEST(RoleWorkflowTest, ReaderDecidesByTypeLessonAndState) {
  // Anna's table: Violin held by anna, Viola held by carl, Cello free.
  struct Case {
    const char* name;
    std::string message;
    const char* from;
    bool offline;
    bool active;         // the lesson is active here
    const char* violin;  // member of Violin afterwards
    const char* viola;
    const char* cello;
    bool held;  // anna's record afterwards
    const char* status;
    int resets;
  } cases[] = {
      {"choice of a free role", Msg("RoleChoice", "Cello", "carl"), "carl", false, true, "anna", "carl", "carl", true,
       "Role selected", 0},
      {"choice of a taken role", Msg("RoleChoice", "Viola", "bob"), "bob", false, true, "anna", "carl", "", true,
       "Selected role is busy, please select another.", 0},
      {"choice of a missing role", Msg("RoleChoice", "Harp", "carl"), "carl", false, true, "anna", "carl", "", true,
       "Selected role is busy, please select another.", 0},
      {"choice while offline", Msg("RoleChoice", "Cello", "carl"), "carl", true, true, "anna", "carl", "", true, "", 0},
      {"own free", Msg("RoleFree", "Violin", "anna"), "anna", false, true, "", "carl", "", false, "", 0},
      {"free of another", Msg("RoleFree", "Viola", "carl"), "carl", false, true, "anna", "", "", true, "", 0},
      {"free of a role the sender lacks", Msg("RoleFree", "Violin", "carl"), "carl", false, true, "anna", "carl", "",
       true, "", 0},
      {"other's disconnect", Msg("RoleDisconnect", "Viola", "carl"), "carl", false, true, "anna", "", "", true, "", 0},
      {"own disconnect back while offline", Msg("RoleDisconnect", "Violin", "anna"), "anna", true, true, "", "", "",
       false, "", 1},
      {"own release", Msg("RoleRelease", "Violin", "anna"), "anna", false, true, "anna", "carl", "", false,
       "Role is now free!", 0},
      {"unknown type", Msg("RoleSwap", "Cello", "carl"), "carl", false, true, "anna", "carl", "", true, "", 0},
      {"RemoveFromContext changes nothing", Msg("RemoveFromContext", "Violin", "anna"), "anna", false, true, "anna",
       "carl", "", true, "", 0},
      {"forged user", Msg("RoleFree", "Violin", "anna"), "carl", false, true, "anna", "carl", "", true, "untouched", 0},
      {"five words", "RoleFree q1 bob Violin anna", "anna", false, true, "anna", "carl", "", true, "untouched", 0},
      {"other's choice for a lesson not here", Msg("RoleChoice", "Cello", "carl", "bob", "zz"), "carl", false, true,
       "anna", "carl", "", true, "", 0},
      {"own free for a lesson not here", Msg("RoleFree", "Violin", "anna", "bob", "zz"), "anna", false, true, "anna",
       "carl", "", false, "", 0},
      {"another owner's lesson with the same ID", Msg("RoleChoice", "Cello", "carl", "dora"), "carl", false, true,
       "anna", "carl", "", true, "", 0},
  };
  for (const auto& c : cases) {
    Member anna("anna");
    anna.service.AddActiveLesson(MakeQuartet("bob"));
    // The quartet's roles come in the order Violin, Viola, Cello, and the first two are made busy
    // before any message.
    auto& roles = anna.service.GetActiveLessons()[0]->GetRoles();
    roles[0].SetMemberName("anna");
    roles[0].SetRoleStatus("BUSY");
    roles[1].SetMemberName("carl");
    roles[1].SetRoleStatus("BUSY");
    // The held record names the file with the "Lesson\\" prefix, as messages built by Msg carry
    // it.
    anna.roles.SetHeldRole("q1", "bob", "Violin", "Lesson\\quartet.xml", true);
    anna.session.offline = c.offline;

    // The sender name alone decides whether a message is taken, as the forged row shows.
    anna.Deliver(c.message, c.from);

    EXPECT_EQ(anna.RoleOf("Violin").GetMemberName(), c.violin) << c.name;
    EXPECT_EQ(anna.RoleOf("Viola").GetMemberName(), c.viola) << c.name;
    EXPECT_EQ(anna.RoleOf("Cello").GetMemberName(), c.cello) << c.name;
    EXPECT_EQ(anna.roles.Held().held, c.held) << c.name;
    EXPECT_EQ(anna.view.status, c.status) << c.name;
    EXPECT_EQ(anna.view.resets, c.resets) << c.name;
    // Only the own disconnect while offline resets. The reset also empties the active lessons, so
    // all three roles read empty.
    if (c.resets) {
      EXPECT_TRUE(anna.service.GetActiveLessons().empty()) << c.name;
    }
  }
}

// Two lessons share the ID "q1" under different owners, and UpdateRoleTable changes only the one
// whose owner matches. A second call for the same user and role answers "RoleRelease" instead of
// "RoleChosen". Once the view's tree is empty, it answers with an empty string.
TEST(RoleWorkflowTest, OnlyTheLessonOfTheNamedOwnerChanges) {
  Member anna("anna");
  anna.service.AddActiveLesson(MakeQuartet("bob"));
  anna.service.AddActiveLesson(MakeQuartet("dora"));
  EXPECT_EQ(anna.roles.UpdateRoleTable("q1", "dora", "Cello", "carl"), "RoleChosen");
  EXPECT_EQ(anna.RoleOf("Cello", 0).GetMemberName(), "");
  EXPECT_EQ(anna.RoleOf("Cello", 1).GetMemberName(), "carl");
  EXPECT_EQ(anna.roles.UpdateRoleTable("q1", "dora", "Cello", "carl"), "RoleRelease");
  anna.view.treeEmpty = true;
  EXPECT_EQ(anna.roles.UpdateRoleTable("q1", "dora", "Cello", "carl"), "");
}

// Logged in, a selection only posts. A change sends the free of the old role before the choice of
// the new one, and choosing the own role again sends only its free. A role held by another posts
// nothing and informs the user instead. In local mode the table changes at once, and choosing the
// own role again frees it.
TEST(RoleWorkflowTest, SelectionSendsOrTakesDependingOnLoginAndHeldRole) {
  struct Case {
    const char* name;
    bool loggedIn;
    bool holdViolinFirst;  // Violin was chosen (and, logged in, came back chosen)
    const char* select;
    std::vector<std::string> posted;  // after the first choice
    const char* violin;               // member afterwards
    const char* viola;
    bool held;
    std::vector<std::string> informed;
    // clang-format off
  } cases[] = {
      {"logged in, free role", true, false, "Viola", {"RoleChoice q1 bob Viola anna Lesson\\quartet.xml"}, "",
       "", false, {}},
      {"logged in, change of role", true, true, "Viola",
       {"RoleFree q1 bob Violin anna Lesson\\quartet.xml", "RoleChoice q1 bob Viola anna Lesson\\quartet.xml"},
       "anna", "", true, {}},
      {"logged in, own role again", true, true, "Violin", {"RoleFree q1 bob Violin anna Lesson\\quartet.xml"},
       "anna", "", true, {}},
      {"logged in, another's role", true, false, "Cello", {}, "", "", false, {"The Cello role is busy"}},
      {"local, free role", false, false, "Viola", {}, "", "anna", true, {}},
      {"local, change of role", false, true, "Viola", {}, "", "anna", true, {}},
      {"local, own role again", false, true, "Violin", {}, "", "", false, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    Member anna("anna", c.loggedIn);
    anna.service.AddActiveLesson(MakeQuartet("bob"));
    // Cello is given to another member so that one row meets a busy role.
    auto& cello = anna.service.GetActiveLessons()[0]->GetRoles()[2];
    cello.SetMemberName("carl");
    cello.SetRoleStatus("BUSY");
    if (c.holdViolinFirst) {
      anna.roles.OnRoleSelected({"Quartet", "bob", "Violin"}, false);
      // Logged in, the own choice must come back before Violin is held. Clearing posted leaves
      // only the second selection's messages to compare.
      if (c.loggedIn) anna.Deliver(anna.view.posted.at(0), "anna");
      anna.view.posted.clear();
    }
    anna.roles.OnRoleSelected({"Quartet", "bob", c.select}, false);
    EXPECT_EQ(anna.view.posted, c.posted) << c.name;
    EXPECT_EQ(anna.RoleOf("Violin").GetMemberName(), c.violin) << c.name;
    EXPECT_EQ(anna.RoleOf("Viola").GetMemberName(), c.viola) << c.name;
    EXPECT_EQ(anna.roles.Held().held, c.held) << c.name;
    EXPECT_EQ(anna.view.informed, c.informed) << c.name;
  }
}

TEST(RoleWorkflowTest, LocalChoiceWritesTheLogLineAndKeepsTheParameters) {
  Member anna("anna", false);
  anna.service.AddActiveLesson(MakeQuartet("anna"));
  anna.roles.OnRoleSelected({"Quartet", "anna", "Violin"}, false);
  ASSERT_EQ(anna.view.logLines.size(), 1u);
  // The line carries the role, "Local Mode:" followed by two blanks, the lesson's file with its
  // forward slash and the result word.
  EXPECT_EQ(anna.view.logLines[0], "Violin| Local Mode:  Lesson/quartet.xml RoleChosen");
  EXPECT_EQ(anna.roles.RoleParameters(), "tempo=60");
  EXPECT_TRUE(anna.view.startEnabled);
  ASSERT_TRUE(anna.roles.RememberedItem());
  EXPECT_EQ(anna.roles.RememberedItem()->roleName, "Violin");

  // Selecting the lesson node, with no role name and the flag set, enables Close, disables Start
  // and drops the role's parameters.
  anna.roles.OnRoleSelected({"Quartet", "anna", ""}, true);  // the lesson node
  EXPECT_TRUE(anna.view.closeEnabled);
  EXPECT_FALSE(anna.view.startEnabled);
  EXPECT_EQ(anna.roles.RoleParameters(), "");
}

// Every row ends with no held record and one reset done at once. A RoleDisconnect is posted only
// when a role is held and the group is still there.
TEST(RoleWorkflowTest, DisconnectFreesTheRoleThroughTheGroupOrAtOnce) {
  struct Case {
    const char* name;
    bool holdRole;
    bool inGroup;
    size_t posted;
    int resetsAtOnce;
  } cases[] = {
      {"held role in a group", true, true, 1, 1},
      {"held role, group gone", true, false, 0, 1},
      {"no role held", false, true, 0, 1},
  };
  for (const auto& c : cases) {
    Member anna("anna");
    anna.service.AddActiveLesson(MakeQuartet("bob"));
    if (c.holdRole) {
      anna.roles.OnRoleSelected({"Quartet", "bob", "Violin"}, false);
      anna.Deliver(anna.view.posted.at(0), "anna");
      anna.view.posted.clear();
    }
    anna.session.offline = true;
    anna.roles.OnDisconnect(c.inGroup);
    ASSERT_EQ(anna.view.posted.size(), c.posted) << c.name;
    EXPECT_EQ(anna.view.resets, c.resetsAtOnce) << c.name;
    EXPECT_FALSE(anna.roles.Held().held) << c.name;
    if (!c.posted) continue;
    EXPECT_EQ(anna.view.posted[0], "RoleDisconnect q1 bob Violin anna Lesson\\Lesson\\quartet.xml");
    // A late echo of the own message finds nothing more to change.
    anna.Deliver(anna.view.posted[0], "anna");
    // The reset count stays at one, the lessons stay gone and the held record is back to its
    // default.
    EXPECT_EQ(anna.view.resets, 1) << c.name;
    EXPECT_TRUE(anna.service.GetActiveLessons().empty()) << c.name;
    EXPECT_EQ(anna.roles.Held(), HeldRole{}) << c.name;
  }
}

TEST(RoleWorkflowTest, AnotherMembersDisconnectFreesItsRole) {
  Member anna("anna"), bob("bob");
  for (Member* m : {&anna, &bob}) m->service.AddActiveLesson(MakeQuartet("bob"));
  bob.roles.OnRoleSelected({"Quartet", "bob", "Cello"}, false);
  for (Member* m : {&anna, &bob}) m->Deliver(bob.view.posted.at(0), "bob");
  ASSERT_EQ(anna.RoleOf("Cello").GetMemberName(), "bob");
  bob.view.posted.clear();
  bob.session.offline = true;
  // Going offline before the disconnect posts the RoleDisconnect, which here reaches the other
  // member only.
  bob.roles.OnDisconnect(true);
  anna.Deliver(bob.view.posted.at(0), "bob");
  EXPECT_EQ(anna.RoleOf("Cello").GetMemberName(), "");
  EXPECT_EQ(anna.RoleOf("Cello").GetRoleStatus(), "READY");
}

// A member's "RoleDisconnect" may come after its leave, when the group no
// longer takes it: the leave alone frees what it held, and only that.
TEST(RoleWorkflowTest, AMemberThatLeavesFreesItsRolesWithoutItsMessage) {
  Member anna("anna"), bob("bob"), cy("cy");
  for (Member* m : {&anna, &bob, &cy}) m->service.AddActiveLesson(MakeQuartet("bob"));
  bob.roles.OnRoleSelected({"Quartet", "bob", "Cello"}, false);
  cy.roles.OnRoleSelected({"Quartet", "bob", "Violin"}, false);
  for (Member* m : {&anna, &bob, &cy}) {
    m->Deliver(bob.view.posted.at(0), "bob");
    m->Deliver(cy.view.posted.at(0), "cy");
  }
  // Passing the own name and an empty name as well shows that a leave frees only what the leaving
  // member held. The Violin of the member still present stays busy.
  for (const char* left : {"bob", "anna", ""}) anna.roles.OnMemberLeft(left);
  EXPECT_EQ(anna.RoleOf("Cello").GetMemberName(), "");
  EXPECT_EQ(anna.RoleOf("Cello").GetRoleStatus(), "READY");
  EXPECT_EQ(anna.RoleOf("Violin").GetMemberName(), "cy");
  EXPECT_EQ(anna.RoleOf("Violin").GetRoleStatus(), "BUSY");
  // The late message then changes nothing, whoever took the role meanwhile.
  anna.roles.OnRoleSelected({"Quartet", "bob", "Cello"}, false);
  anna.Deliver(anna.view.posted.back(), "anna");
  ASSERT_EQ(anna.RoleOf("Cello").GetMemberName(), "anna");
  // The late RoleDisconnect names a member that no longer holds Cello, so the new holder keeps it.
  anna.Deliver(Msg("RoleDisconnect", "Cello", "bob"), "bob");
  EXPECT_EQ(anna.RoleOf("Cello").GetMemberName(), "anna");
}

// Local mode with two own lessons and Violin chosen in "q1". AfterOwnLessonRemoved runs after the
// removal, and it keeps the held record and the remembered item only while their lesson is still
// there.
TEST(RoleWorkflowTest, RemovingAnOwnLessonKeepsOrClearsTheHeldRecord) {
  struct Case {
    const char* name;
    bool removeTheHeldRolesLesson;
    HeldRole after;
  } cases[] = {
      {"another lesson went", false, HeldRole{"q1", "anna", "Violin", "Lesson/quartet.xml", true}},
      {"the held role's lesson went", true, HeldRole{}},
  };
  for (const auto& c : cases) {
    Member anna("anna", false);
    anna.service.AddActiveLesson(MakeQuartet("anna"));
    anna.service.AddActiveLesson(MakeQuartet("anna", "q2"));
    anna.roles.OnRoleSelected({"Quartet", "anna", "Violin"}, false);
    anna.service.RemoveActiveLesson(c.removeTheHeldRolesLesson ? "q1" : "q2", "anna");
    anna.roles.AfterOwnLessonRemoved();
    EXPECT_EQ(anna.roles.Held(), c.after) << c.name;
    EXPECT_EQ(anna.roles.RememberedItem().has_value(), !c.removeTheHeldRolesLesson) << c.name;
  }
}

}  // namespace quendra
