/*
 * Checks the connection step helpers with table cases. They cover login answers and the session
 * name, the interface choice list and the address read back from a choice, the commands sent to
 * the group layer, web page addresses, and which received lesson names become a path.
 */
#include "quendra/logic/connectionsteps.h"

#include <gtest/gtest.h>

namespace quendra {

TEST(ConnectionStepsTest, LoginDialogAnswers) {
  struct Case {
    bool ok;
    const char* user;
    const char* password;
    LoginAnswer answer;
  } cases[] = {
      {true, "anna", "pw", LoginAnswer::Complete},
      {true, "anna", "", LoginAnswer::Incomplete},
      {true, "", "pw", LoginAnswer::Incomplete},
      {false, "anna", "pw", LoginAnswer::Cancelled},
  };
  // A dialog that was not accepted is Cancelled even with both fields filled; an empty user or
  // password is Incomplete.
  for (const auto& c : cases) EXPECT_EQ(ReadLoginAnswer(c.ok, c.user, c.password), c.answer) << c.user << c.password;
  EXPECT_EQ(SessionUserName(true, "anna"), "anna");
  EXPECT_EQ(SessionUserName(false, "anna"), "Disconnected:_anna");
}

TEST(ConnectionStepsTest, InterfaceChoiceListsHostsAndReturnsTheAddressWithTheHandle) {
  const auto choices = InterfaceChoices({{"192.168.1.7", "beta"}, {"10.0.0.5", "alpha"}});
  // Entries are sorted by host name, not by address, each with its address in parentheses.
  EXPECT_EQ(choices, (std::vector<std::string>{"alpha(10.0.0.5)", "beta(192.168.1.7)"}));
  struct Case {
    const char* choice;
    const char* address;
  } cases[] = {
      {"beta(192.168.1.7)", "192.168.1.7"}, {"a(b)(c)", "b"}, {"x(1.2.3.4)tail", "1.2.3.4"}, {"none", ""}, {")(", ""},
  };
  // The address is the text inside the first parentheses; text without a proper pair gives "".
  for (const auto& c : cases) EXPECT_EQ(AddressOfChoice(c.choice), c.address) << c.choice;
  const cscw::Command set = SetNetworkInterfaceCommand("10.0.0.5", 7);
  EXPECT_EQ(set.name, "SetNetworkInterface");
  EXPECT_EQ(set.argument, "10.0.0.5");
  // This command has origin "APP" and carries the handle in value, unlike the workflow commands
  // below, whose origin is "QD".
  EXPECT_EQ(set.origin, "APP");
  EXPECT_EQ(set.value, 7);
}

TEST(ConnectionStepsTest, CommandsOfTheWorkflow) {
  struct Case {
    cscw::Command command;
    const char* name;
    const char* argument;
  } cases[] = {
      {GroupCommand(true), "JoinGroup", "QD_Group"},
      {GroupCommand(false), "CreateGroup", "QD_Group"},
      {AddToContextCommand("Lesson/quartet.xml"), "AddToContext", "Lesson/quartet.xml"},
      {RoleMessageCommand("RoleFree a b c d e"), "SendExtMessage", "RoleFree a b c d e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.name, c.name);
    EXPECT_EQ(c.command.argument, c.argument) << c.name;
    EXPECT_EQ(c.command.origin, "QD") << c.name;
    EXPECT_EQ(c.command.target, "") << c.name;
  }
}

TEST(ConnectionStepsTest, WebPageGoesToTheLessonServer) {
  struct Case {
    const char* page;
    const char* server;
    const char* opened;
  } cases[] = {
      {"http://school.example/lessons/a.html", "http://local/", "http://local/lessons/a.html"},
      {"http://school.example/lessons/a.html", "", "http://school.example/lessons/a.html"},
      {"http://school.example", "http://local/", "http://local/"},
  };
  // The page's path moves onto the lesson server. An empty server keeps the page, and a page with
  // no path opens the server's root.
  for (const auto& c : cases) EXPECT_EQ(WebPageAddress(c.page, c.server), c.opened) << c.page;
  for (const char* a : {"http://a/b", "https://a"}) EXPECT_TRUE(IsWebAddress(a)) << a;
  // Only http and https addresses pass. Other schemes, plain paths, a form without ":" and the
  // empty string are refused.
  for (const char* a : {"file:///etc/passwd", "/usr/bin/x", "javascript:x", "HTTP//a", ""})
    EXPECT_FALSE(IsWebAddress(a)) << a;
}

TEST(ConnectionStepsTest, ReceivedLessonsOnlyByPlainNameFromTheContextFolder) {
  struct Case {
    const char* folder;
    const char* name;
    const char* path;  // empty: refused
  } cases[] = {
      {"Lesson", "quartet.xml", "Lesson/quartet.xml"},
      {"/ctx/", "quartet.xml", "/ctx/quartet.xml"},
      {"Lesson", "../secret.xml", ""},
      {"Lesson", "a\\b.xml", ""},
      {"Lesson", "..", ""},
      {"Lesson", "", ""},
  };
  // Only a plain file name is joined to the folder, with '/' added when the folder lacks one. A
  // parent step, a backslash or an empty name gives no path.
  for (const auto& c : cases) EXPECT_EQ(ReceivedLessonPath(c.folder, c.name).value_or(""), c.path) << c.name;
}

}  // namespace quendra
