// What the main window shows in answer to the layer events, without a window.
#include <gtest/gtest.h>

#include <functional>

#include "quendra/logic/mainwindowstate.h"

namespace quendra {

namespace {

using Step = std::function<void(MainWindowState&)>;

Step Added(const std::string& u) {
  return [u](MainWindowState& s) { s.OnUserAdded(u); };
}
Step Removed(const std::string& u) {
  return [u](MainWindowState& s) { s.OnUserRemoved(u); };
}
Step RemovedFrom(const std::string& u, const std::string& source) {
  return [u, source](MainWindowState& s) { s.OnUserRemoved(u, source); };
}
Step GroupGone(const std::string& source) {
  return [source](MainWindowState& s) { s.OnGroupRemoved(source); };
}
Step JoinError(const std::string& t) {
  return [t](MainWindowState& s) { s.OnJoinError(t); };
}
Step GroupLeft() {
  return [](MainWindowState& s) { s.OnGroupLeft(); };
}
Step Connected() {
  return [](MainWindowState& s) { s.OnPeerConnected(); };
}
Step Disconnected() {
  return [](MainWindowState& s) { s.OnPeerDisconnected(); };
}

// After a crash the earlier session holds the user name until the group
// notices it has gone: a stack refuses the join with 1 (user name listed
// under the lost key) or breaks it off with 5 (no answer); a join that
// reaches a peer that administers the group no more (it moved to another
// group of the name) is refused with 4. The window says what the refusal
// means and tries the join again, a bounded number of times per
// connection; other refusals are not tried again.
// A create refused because the group's announcement came first ends in a
// join, bounded; nothing else does.
TEST(MainWindowStateEvents, CreateThatCrossedTheGroupsAnnouncementJoinsIt) {
  struct Case {
    const char* name;
    bool connected, createAsked, groupPresent, inGroup, joins;
  };
  const Case cases[] = {
      {"create crossed the announcement", true, true, true, false, true},
      {"group still unknown", true, true, false, false, false},
      {"join was asked, not create", true, false, true, false, false},
      {"already in the group", true, true, true, true, false},
      {"not connected", false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowState s;
    if (c.connected) s.OnPeerConnected();
    s.JoinOrCreateGroup(!c.createAsked);
    if (c.inGroup) s.OnUserAdded("anna");
    EXPECT_EQ(c.joins, s.JoinAfterRefusedCreate(c.groupPresent));
    if (c.joins) {
      EXPECT_EQ("JoinGroup", s.JoinOrCreateGroup(c.groupPresent).name);
      EXPECT_FALSE(s.JoinAfterRefusedCreate(c.groupPresent)) << "only once for one create";
    }
  }
}

TEST(MainWindowStateEvents, UserNameStillInUseIsTriedAgainABoundedNumberOfTimes) {
  struct Case {
    const char* code;
    bool retried;
    MainWindowState::Field field;
    std::string shown;  // while retried
    std::string last;   // once the retries are spent
  };
  const Case cases[] = {
      {"1", true, MainWindowState::Welcome, std::string("Username not available!") + MainWindowState::kJoinRetryText,
       "Username not available!"},
      {"5", true, MainWindowState::Welcome, std::string("Join Error!") + MainWindowState::kJoinNoAnswerText,
       "Join Error!"},
      {"0", true, MainWindowState::Progress, std::string("User name already joined!") + MainWindowState::kJoinRetryText,
       "User name already joined!"},
      {"4", true, MainWindowState::Welcome, std::string("Join Error!") + MainWindowState::kJoinMovedText,
       "Join Error!"},
      {"2", false, MainWindowState::Welcome, "Join Error!", "Join Error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    MainWindowState s;
    s.OnPeerConnected();
    const int retries = c.retried ? MainWindowState::kJoinRetries : 0;
    for (int i = 0; i < retries; ++i) {
      EXPECT_TRUE(s.OnJoinError(c.code)) << i;
      EXPECT_EQ(c.shown, s.FieldText(c.field)) << i;
    }
    EXPECT_FALSE(s.OnJoinError(c.code));
    EXPECT_EQ(c.last, s.FieldText(c.field));
    // A new connection may try again.
    s.OnPeerConnected();
    EXPECT_EQ(c.retried, s.OnJoinError(c.code));
  }
}

TEST(MainWindowStateEvents, StatusFieldsAfterEachSequence) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string field0, field1, field2, field3;
    // clang-format off
  } cases[] = {
      {"welcome only", {}, "", "Welcome to Quendra!", "Disconnected", "0"},
      {"three other users", {Added("b"), Added("c"), Added("d")}, "Ready", "Welcome to Quendra!", "Disconnected", "3"},
      {"own user twice", {Added("me"), Added("me")}, "Ready", "Welcome to Quendra!", "Disconnected", "2"},
      {"user removed", {Added("b"), Added("c"), Removed("b")}, "User removed: b", "Welcome to Quendra!", "Disconnected", "1"},
      {"connected", {Connected()}, "", "Welcome to Quendra!", "Connected", "0"},
      {"disconnect resets the count", {Connected(), Added("b"), Added("c"), Disconnected()}, "", "Welcome to Quendra!", "Disconnected", "0"},
      {"count after a new connection", {Added("b"), Added("c"), Disconnected(), Added("d")}, "Ready", "Welcome to Quendra!", "Disconnected", "1"},
      {"join error 0", {JoinError("0")}, std::string("User name already joined!") + MainWindowState::kJoinRetryText, "Welcome to Quendra!", "Disconnected", "0"},
      {"join error 1", {JoinError("1")}, "", std::string("Username not available!") + MainWindowState::kJoinRetryText, "Disconnected", "0"},
      {"join error 2", {JoinError("2")}, "", "Join Error!", "Disconnected", "0"},
      {"join error 4", {JoinError("4")}, "", std::string("Join Error!") + MainWindowState::kJoinMovedText, "Disconnected", "0"},
      // A move to the group that won after a network cut: the group is left
      // without a goodbye, then the winner's members come in.
      {"moved to the winning group", {Added("me"), Added("b"), GroupLeft(), Added("me"), Added("c"), Added("d"), Added("b")},
       "Ready", "Welcome to Quendra!", "Disconnected", "4"},
      {"left, then the own removal", {Added("me"), Added("b"), GroupLeft(), Removed("me")},
       "User removed: me", "Welcome to Quendra!", "Disconnected", "0"},
      {"join error not a number", {JoinError("abc")}, std::string("User name already joined!") + MainWindowState::kJoinRetryText, "Welcome to Quendra!", "Disconnected", "0"},
      {"join error with blanks", {JoinError(" 1")}, "", std::string("Username not available!") + MainWindowState::kJoinRetryText, "Disconnected", "0"},
      {"group removed", {[](MainWindowState& s) { s.OnGroupRemoved(); }}, "Group removed: ", "Welcome to Quendra!", "Disconnected", "0"},
      // An administrator that leaves: its departure and the withdrawal of
      // its groups reach the window in either order.
      {"admin left, then its groups withdrawn", {Added("anna"), Added("me"), RemovedFrom("anna", "a1"), GroupGone("a1")},
       "User removed: anna", "Welcome to Quendra!", "Disconnected", "1"},
      {"admin's groups withdrawn, then it left", {Added("anna"), Added("me"), GroupGone("a1"), RemovedFrom("anna", "a1")},
       "User removed: anna", "Welcome to Quendra!", "Disconnected", "1"},
      {"another peer's group withdrawn after a leaving", {Added("anna"), RemovedFrom("anna", "a1"), GroupGone("c3")},
       "Group removed: ", "Welcome to Quendra!", "Disconnected", "0"},
      {"a withdrawal after the leaving was no longer shown", {Added("anna"), RemovedFrom("anna", "a1"), Added("ben"), GroupGone("a1")},
       "Group removed: ", "Welcome to Quendra!", "Disconnected", "1"},
      {"connection error", {[](MainWindowState& s) { s.OnConnectionError("ERROR", "x"); }}, "Connection Error!", "Welcome to Quendra!", "Disconnected", "0"},
      {"communication error", {[](MainWindowState& s) { s.OnCommunicationError("ERROR", "x"); }}, "Communication Error!", "Welcome to Quendra!", "Disconnected", "0"},
      {"group created by another", {[](MainWindowState& s) { s.OnGroupCreated("QD_Group"); }}, "", "Welcome to Quendra!", "Disconnected", "0"},
      {"own group created", {[](MainWindowState& s) { s.JoinOrCreateGroup(false); s.OnGroupCreated("QD_Group"); }}, "Group created", "Welcome to Quendra!", "Disconnected", "0"},
      {"another group created", {[](MainWindowState& s) { s.JoinOrCreateGroup(false); s.OnGroupCreated("Other"); }}, "Creating group...", "Welcome to Quendra!", "Disconnected", "0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    MainWindowState s;
    s.SetUserName("me");
    s.ShowWelcome();
    for (const Step& step : c.steps) step(s);
    EXPECT_EQ(c.field0, s.FieldText(0)) << c.name;
    EXPECT_EQ(c.field1, s.FieldText(1)) << c.name;
    EXPECT_EQ(c.field2, s.FieldText(2)) << c.name;
    EXPECT_EQ(c.field3, s.FieldText(3)) << c.name;
  }
}

TEST(MainWindowStateEvents, ErrorWindowLinesInEventOrder) {
  MainWindowState s;
  s.OnMessage("INFO", "abc");
  s.OnConnectionError("ERROR", "PeerManager, sock.bind err: 10048");
  s.OnUserAdded("b");  // no line
  s.OnMessage("DEBUG", "");
  // A refused action: a line, and field 0 where the user looks.
  s.Refuse("Web page not opened: x");
  EXPECT_EQ((std::vector<std::string>{"INFO: abc", "ERROR: PeerManager, sock.bind err: 10048",
                                      "DEBUG: ", "ERROR: Web page not opened: x"}),
            s.TakeErrorLines());
  EXPECT_TRUE(s.TakeErrorLines().empty());
  EXPECT_EQ("Web page not opened: x", s.FieldText(MainWindowState::Progress));
}

TEST(MainWindowStateEvents, MenusAfterConnectionInEachMode) {
  for (bool local : {false, true}) {
    MainWindowState s(local);
    EXPECT_EQ(!local, s.ConnectEnabled());
    EXPECT_FALSE(s.DisconnectEnabled());
    s.OnPeerConnected();
    EXPECT_FALSE(s.ConnectEnabled()) << local;
    EXPECT_EQ(!local, s.DisconnectEnabled()) << local;
  }
}

TEST(MainWindowStateCommands, GroupStepAndLoginRecords) {
  MainWindowState s;
  cscw::Command join = s.JoinOrCreateGroup(true);
  EXPECT_EQ("JoinGroup", join.name);
  EXPECT_EQ("QD_Group", join.argument);
  EXPECT_EQ("QD", join.origin);
  EXPECT_EQ("Join to group...", s.FieldText(0));
  EXPECT_FALSE(s.OwnGroupCreated());
  cscw::Command create = s.JoinOrCreateGroup(false);
  EXPECT_EQ("CreateGroup", create.name);
  EXPECT_EQ("QD_Group", create.argument);
  EXPECT_EQ("Creating group...", s.FieldText(0));
  EXPECT_TRUE(s.OwnGroupCreated());

  cscw::Command login = MainWindowState::LoginCommand("anna");
  EXPECT_EQ("Login", login.name);
  EXPECT_EQ("", login.target);
  EXPECT_EQ("", login.argument);
  EXPECT_EQ("QD", login.params[0]);
  EXPECT_EQ("anna", login.params[1]);
  EXPECT_EQ("QD", login.origin);
  cscw::Command logout = MainWindowState::LogoutCommand();
  EXPECT_EQ("Logout", logout.name);
  EXPECT_EQ("QD", logout.origin);
}

}  // namespace

}  // namespace quendra
