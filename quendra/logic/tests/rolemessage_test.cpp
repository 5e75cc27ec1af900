/*
 * Checks RoleMessage, the six blank-separated words that carry a role change between members: how
 * they are built and read, and which type names are known. Also checks RoleSenderMatches, which
 * takes a message only from the member that belongs to the user it names.
 */
#include "quendra/logic/rolemessage.h"

#include <gtest/gtest.h>

namespace quendra {

// Only the part after the first slash is kept, behind "Lesson\\", and later slashes stay as they
// are. A file without a slash, or an empty one, leaves just the prefix.
TEST(RoleMessageTest, BuildsSixWordsWithTheFileAfterItsFirstSlash) {
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"Lesson/quartet.xml", "RoleChoice q1 bob Violin anna Lesson\\quartet.xml"},
      {"Lesson/sub/quartet.xml", "RoleChoice q1 bob Violin anna Lesson\\sub/quartet.xml"},
      {"quartet.xml", "RoleChoice q1 bob Violin anna Lesson\\"},
      {"", "RoleChoice q1 bob Violin anna Lesson\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoleMessage::Build("RoleChoice", "q1", "bob", "Violin", "anna", c.file), c.text) << c.file;
}

// Words are split at each single blank. Fewer than six words are refused and words past six are
// dropped. A trailing blank gives an empty file, and a double blank gives an empty ID that shifts
// every later word by one.
TEST(RoleMessageTest, ReadsSixWordsAndRefusesFewer) {
  struct Case {
    const char* text;
    bool read;
    const char* role;
    const char* file;
  } cases[] = {
      {"RoleChoice q1 bob Violin anna Lesson\\quartet.xml", true, "Violin", "Lesson\\quartet.xml"},
      {"RoleChoice q1 bob Violin anna Lesson\\a extra words", true, "Violin", "Lesson\\a"},
      {"RoleChoice q1 bob Violin anna", false, "", ""},
      {"RoleChoice q1 bob Violin anna ", true, "Violin", ""},
      {"RoleChoice  q1 bob Violin anna", true, "bob", "anna"},  // two blanks: an empty ID
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto m = RoleMessage::Parse(c.text);
    ASSERT_EQ(m.has_value(), c.read) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->roleName, c.role) << c.text;
    EXPECT_EQ(m->file, c.file) << c.text;
  }
  // The round trip does not return the file as given: "L/x" comes back as "Lesson\\x".
  const auto round = RoleMessage::Parse(RoleMessage::Build("RoleFree", "q1", "bob", "Viola", "anna", "L/x"));
  ASSERT_TRUE(round);
  EXPECT_EQ((std::vector<std::string>{round->type, round->lessonId, round->owner, round->roleName, round->userName,
                                      round->file}),
            (std::vector<std::string>{"RoleFree", "q1", "bob", "Viola", "anna", "Lesson\\x"}));
}

TEST(RoleMessageTest, KnowsItsSevenTypes) {
  for (const char* t :
       {"RoleChoice", "RoleFree", "RoleDisconnect", "RoleChosen", "RoleBusy", "RoleRelease", "RemoveFromContext"})
    EXPECT_TRUE(RoleMessage::IsKnownType(t)) << t;
  for (const char* t : {"", "rolechoice", "RoleChoice2", "AddToContext"})
    EXPECT_FALSE(RoleMessage::IsKnownType(t)) << t;
}

// A message is taken only when the source equals the nickname the lookup gives for the named user.
// An unknown user, whose nickname is empty, is refused, and so is an empty user name. An empty
// source is accepted, and without a lookup nothing is.
TEST(RoleMessageTest, OnlyTheMemberOfTheNamedUserSpeaksForIt) {
  const NicknameOfUser lookup = [](const std::string& user) {
    return user == "anna" ? std::string("n-anna") : user == "bob" ? std::string("n-bob") : std::string();
  };
  struct Case {
    const char* source;
    const char* user;
    bool taken;
  } cases[] = {
      {"n-anna", "anna", true}, {"n-bob", "anna", false},  // bob writes anna's name
      {"n-eve", "eve", false},                             // not a member
      {"n-anna", "", false},    {"", "anna", true},        // history handed to a joining member
  };
  for (const auto& c : cases) EXPECT_EQ(RoleSenderMatches(c.source, c.user, lookup), c.taken) << c.source << c.user;
  EXPECT_FALSE(RoleSenderMatches("n-anna", "anna", nullptr));
}

}  // namespace quendra
