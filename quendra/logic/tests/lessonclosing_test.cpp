/*
 * Checks the two steps of closing a lesson and the command sent afterwards. DecideCloseRequest
 * turns login state, a held role, the owner and a busy-role count into a request kind and a
 * refusal text. An overload takes a Lesson and derives the owner and the count from its roles.
 * DecideCloseQuestion then picks which confirmation to ask, or refuses. RemoveFromContextCommand
 * builds the command that drops the lesson's file for a user.
 */
#include "quendra/logic/lessonclosing.h"

#include <gtest/gtest.h>

#include "quendra/services/lesson.h"

namespace quendra {

// The viewing user is always "anna" in this table. Logged in, another owner is refused with that
// owner named, and a busy role is refused when a role is held. Logged out while still holding a
// role asks for the release first. Logged out with nothing held closes.
TEST(LessonClosingTest, WhoMayCloseALesson) {
  struct Case {
    bool loggedIn;
    bool roleHeld;
    const char* owner;
    int busy;
    CloseRequest request;
    const char* text;
  } cases[] = {
      {true, false, "anna", 0, CloseRequest::Close, ""},
      {true, true, "anna", 1, CloseRequest::SomeRolesBusy, "You can't Close this lesson: some roles are busy."},
      {true, false, "bob", 0, CloseRequest::OpenedByOther, "You can't Close this lesson: it has been opened by bob."},
      {false, true, "anna", 1, CloseRequest::ReleaseRoleFirst,
       "You can't Close this lesson: you have to release your role"},
      {false, false, "anna", 0, CloseRequest::Close, ""},
  };
  for (const auto& c : cases) {
    const auto d = DecideCloseRequest(c.loggedIn, c.roleHeld, c.owner, "anna", c.busy);
    EXPECT_EQ(d.request, c.request) << c.owner << c.busy;
    EXPECT_EQ(d.text, c.text) << c.owner << c.busy;
  }
}

// A question about the user's own role comes only when exactly one role is busy, the second value
// equals the user and the held ID equals the lesson's "q1". No busy role asks about all roles
// being free, whatever that second value. Every other row refuses.
TEST(LessonClosingTest, TheQuestionOrTheRefusal) {
  struct Case {
    int busy;
    const char* status;
    const char* heldId;
    CloseQuestion question;
  } cases[] = {
      {0, "bob", "", CloseQuestion::AskAllFree}, {1, "anna", "q1", CloseQuestion::AskOwnRole},
      {1, "anna", "q2", CloseQuestion::Refuse},  // the busy role is in another lesson
      {1, "bob", "q1", CloseQuestion::Refuse},   {2, "anna", "q1", CloseQuestion::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecideCloseQuestion(c.busy, c.status, "anna", "q1", c.heldId), c.question) << c.busy << c.status;
}

// Both steps on a lesson of anna's with a held role in it: the request
// counts the roles marked "BUSY", the confirmation those not "READY".
TEST(LessonClosingTest, BothStepsCountTheLessonsRoles) {
  struct Case {
    const char* first;
    const char* second;
    CloseRequest request;
    CloseQuestion question;
  } cases[] = {
      {"READY", "", CloseRequest::Close, CloseQuestion::AskAllFree},  // empty reads READY
      {"BUSY", "READY", CloseRequest::SomeRolesBusy, CloseQuestion::AskOwnRole},
      {"BUSY", "BUSY", CloseRequest::SomeRolesBusy, CloseQuestion::Refuse},
      {"Taken", "READY", CloseRequest::Close, CloseQuestion::AskOwnRole},
      {"Taken", "Busy", CloseRequest::Close, CloseQuestion::Refuse},
  };
  // Row four traces the two counts. "Taken" is not "BUSY", so the request sees no busy role and
  // closes. It is also not "READY", so the question sees one role in use, the user's own, and asks
  // about it. "Busy" differs from "BUSY" only in case, so it counts for the question alone.
  for (const auto& c : cases) {
    Lesson lesson("q1", "Lesson/quartet.xml", "Quartet", "", "anna", "");
    // Violin is held by the lesson's owner. Cello belongs to nobody, so it only moves the counts
    // through its status.
    lesson.AddRole(Role("Violin", "anna", false, c.first));
    lesson.AddRole(Role("Cello", "", false, c.second));
    EXPECT_EQ(DecideCloseRequest(true, true, lesson, "anna").request, c.request) << c.first << "," << c.second;
    EXPECT_EQ(DecideCloseQuestion(lesson, "anna", "q1"), c.question) << c.first << "," << c.second;
  }
  Lesson bobs("q1", "Lesson/quartet.xml", "Quartet", "", "bob", "");
  EXPECT_EQ(DecideCloseRequest(true, false, bobs, "anna").text,
            "You can't Close this lesson: it has been opened by bob.");
}

// Either separator ends the path and the last one found wins, so the mixed row keeps only the
// name; a bare name passes unchanged.
TEST(LessonClosingTest, RemovalNamesTheFileNotThePath) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"Lesson/quartet.xml", "quartet.xml"},
      {"C:\\lessons\\quartet.xml", "quartet.xml"},
      {"a/b\\quartet.xml", "quartet.xml"},
      {"quartet.xml", "quartet.xml"},
  };
  for (const auto& c : cases) {
    const cscw::Command cmd = RemoveFromContextCommand(c.path, "anna");
    EXPECT_EQ(cmd.name, "RemoveFromContext");
    EXPECT_EQ(cmd.params[0], c.name) << c.path;
    EXPECT_EQ(cmd.params[1], "anna");
    EXPECT_EQ(cmd.origin, "QD");
    EXPECT_EQ(cmd.argument, "");
  }
}

}  // namespace quendra
