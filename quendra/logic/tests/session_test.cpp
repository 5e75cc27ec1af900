#include "quendra/logic/session.h"

#include <gtest/gtest.h>

namespace quendra {

// Active lessons are found by file name in local mode (the context hands
// back paths of either separator) and by the whole path when connected.
TEST(SessionTest, LessonKeyByMode) {
  struct Case {
    bool localMode;
    const char* path;
    const char* key;
  } cases[] = {
      {true, "C:\\Lessons\\quartet.xml", "quartet.xml"},     {true, "Lesson/sub\\quartet.xml", "quartet.xml"},
      {true, "\\Lesson/quartet.xml", "quartet.xml"},         {true, "quartet.xml", "quartet.xml"},
      {false, "Lesson\\quartet.xml", "Lesson\\quartet.xml"},
  };
  for (const auto& c : cases) {
    Session s;
    s.localMode = c.localMode;
    EXPECT_EQ(s.LessonKey(c.path), c.key) << c.path;
  }
}

// A user from the command line is never asked to log in and stays shown.
TEST(SessionTest, LoginAndTheNameShownOffline) {
  Session s;
  s.userName = "anna";
  EXPECT_TRUE(s.NeedsLogin());
  EXPECT_EQ(s.ShownUserNameWhenOffline(), "Local_Lesson");
  s.userFromCommandLine = true;
  EXPECT_FALSE(s.NeedsLogin());
  EXPECT_EQ(s.ShownUserNameWhenOffline(), "anna");
}

}  // namespace quendra
