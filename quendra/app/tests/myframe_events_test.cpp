// Layer events raised from another thread, as the layers below raise them,
// against the status bar, the member count, the error window and the menus;
// window events; the tree of active lessons; a picture of the main window.
#include <gtest/gtest.h>
#include <wx/menu.h>

#include <thread>

#include "quendra/app/errorlogframe.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/mylogframe.h"
#include "quendra/app/tests/frametest_helpers.h"
#include "quendra/services/lesson.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

using LayerEvents = FrameBench;

// One event for RaiseFromWorker to replay. For a Status event, levelOrText carries the event's
// text and text stays empty. For an Info event, levelOrText is the level and text is the message.
// value reaches only Info events, and source only Status events, defaulting to the nickname
// "peer".
struct Raised {
  enum Kind { Info, Status } kind;
  std::string name, levelOrText, text;
  int32_t value = 0;
  std::string source = "peer";
};

// The text goes into levelOrText, which is where RaiseFromWorker reads a Status event's text;
// value stays 0 and source stays "peer".
Raised Status(const std::string& name, const std::string& text = "") { return {Raised::Status, name, text, ""}; }
// A status event about the peer `source` (its nickname).
Raised StatusOf(const std::string& source, const std::string& name, const std::string& text) {
  return {Raised::Status, name, text, "", 0, source};
}
// value lets a case mark an info message with a code such as cscw::kInfoCommandRefused, which the
// "refused command" case expects to show in status field 0.
Raised Info(const std::string& name, const std::string& level, const std::string& text, int32_t value = 0) {
  return {Raised::Info, name, level, text, value};
}

// Raises the events one after another on a thread of its own.
void RaiseFromWorker(RecordingLowerLayer* lower, const std::vector<Raised>& events) {
  // The lambda captures lower and events by reference; the join below keeps both alive for the
  // thread's whole run.
  std::thread worker([&] {
    for (const Raised& r : events) {
      if (r.kind == Raised::Info) {
        cscw::InfoEvent e(r.name, r.levelOrText, r.text, 0, "CSCW", r.value);
        lower->Replay(e);
      } else {
        cscw::StatusEvent e(r.name, r.source, 0, "CSCW-GM", r.levelOrText, "");
        lower->Replay(e);
      }
    }
  });
  // When this returns, every event has been handed to Replay, but the GUI thread may not have
  // shown them yet, so callers still pump with RunUntil.
  worker.join();
}

// Each case gets a fresh window, so counts and texts never carry over between cases. Example: in
// "disconnect after two users, then one more", the count is expected to be "1" and not "3", so
// OnPeerDisconnected must start the count again before user d is added.
TEST_F(LayerEvents, FromAWorkerThreadInEventOrder) {
  // field0 to field3 are the four status bar fields expected after the last event, and errorText
  // is the whole error window text. connect and disconnect are the expected enabled states of menu
  // ids 2 and 3. A disconnected window keeps 2 on and 3 off, a connected one turns 2 off and 3 on,
  // and local mode turns both off.
  struct Case {
    const char* name;
    bool local;
    std::vector<Raised> events;
    std::string field0, field1, field2, field3;
    std::string errorText;
    bool connect, disconnect;
    // clang-format off
  } cases[] = {
      {"three users", false, {Status("OnUserAdded", "b"), Status("OnUserAdded", "c"), Status("OnUserAdded", "d")},
       "Ready", "Welcome to Quendra!", "Disconnected", "3", "", true, false},
      {"disconnect after two users, then one more", false,
       {Status("OnUserAdded", "b"), Status("OnUserAdded", "c"), Status("OnPeerDisconnected"), Status("OnUserAdded", "d")},
       "Ready", "Welcome to Quendra!", "Disconnected", "1", "", true, false},
      {"user removed", false, {Status("OnUserAdded", "b"), Status("OnUserRemoved", "b")},
       "User removed: b", "Welcome to Quendra!", "Disconnected", "0", "", true, false},
      // The group's administrator leaves: its lost peer reports the user
      // removed, then the groups it administered withdrawn, after (or
      // before) its own leave message.
      {"administrator lost after its leaving", false,
       {StatusOf("a1", "OnUserAdded", "anna"), StatusOf("b2", "OnUserAdded", "Local_Lesson"),
        StatusOf("a1", "OnUserRemoved", "anna"), StatusOf("a1", "OnGroupRemoved", "QD_Group"),
        StatusOf("b2", "OnGroupCreated", "QD_Group")},
       "User removed: anna", "Welcome to Quendra!", "Disconnected", "1", "", true, false},
      {"administrator's group withdrawn before its leaving", false,
       {StatusOf("a1", "OnUserAdded", "anna"), StatusOf("a1", "OnGroupRemoved", "QD_Group"),
        StatusOf("a1", "OnUserRemoved", "anna")},
       "User removed: anna", "Welcome to Quendra!", "Disconnected", "0", "", true, false},
      {"join error 1", false, {Status("OnJoinError", "1")}, "", std::string("Username not available!") + MainWindowState::kJoinRetryText, "Disconnected", "0", "", true, false},
      {"join error 2", false, {Status("OnJoinError", "2")}, "", "Join Error!", "Disconnected", "0", "", true, false},
      {"join error 4", false, {Status("OnJoinError", "4")}, "", std::string("Join Error!") + MainWindowState::kJoinMovedText, "Disconnected", "0", "", true, false},
      {"moved to the winning group", false,
       {Status("OnUserAdded", "me"), Status("OnUserAdded", "b"), Status("OnGroupLeft", "me"), Status("OnUserAdded", "me"),
        Status("OnUserAdded", "c"), Status("OnUserAdded", "b"), Status("OnGroupJoined", "QD_Group")},
       "Ready", "Welcome to Quendra!", "Disconnected", "3", "", true, false},
      {"join error 0", false, {Status("OnJoinError", "0")}, std::string("User name already joined!") + MainWindowState::kJoinRetryText, "Welcome to Quendra!", "Disconnected", "0", "", true, false},
      {"info message", false, {Info("OnInfoMessage", "INFO", "abc")}, "", "Welcome to Quendra!", "Disconnected", "0", "INFO: abc\n", true, false},
      {"refused command", false, {Info("OnInfoMessage", "INFO", "You need to login before doing that!", cscw::kInfoCommandRefused)},
       "You need to login before doing that!", "Welcome to Quendra!", "Disconnected", "0",
       "INFO: You need to login before doing that!\n", true, false},
      {"errors in order", false,
       {Info("OnConnectionError", "ERROR", "one"), Info("OnDebugMessage", "DEBUG", "two"), Info("OnCommunicationError", "ERROR", "three"),
        Info("OnFatalError", "ERROR", "four")},
       "Communication Error!", "Welcome to Quendra!", "Disconnected", "0", "ERROR: one\nDEBUG: two\nERROR: three\nERROR: four\n", true, false},
      {"group removed", false, {Status("OnGroupRemoved", "QD_Group")}, "Group removed: ", "Welcome to Quendra!", "Disconnected", "0", "", true, false},
      {"connected, group unknown", false, {Status("OnPeerConnected")}, "Creating group...", "Welcome to Quendra!", "Connected", "0", "", false, true},
      {"connected in local mode", true, {Status("OnPeerConnected")}, "Creating group...", "Welcome to Quendra!", "Connected", "0", "", false, false},
      {"events with no visible effect", false, {Status("OnGroupJoined"), Status("OnGroupCreated", "Other")},
       "", "Welcome to Quendra!", "Disconnected", "0", "", true, false},
      {"received file missing from the lesson folder", false, {Status("OnAddToContext", "nowhere.xml")},
       "Opening file...", "Welcome to Quendra!", "Disconnected", "0", "", true, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument "off" starts local mode; no arguments starts the window without a login.
    MyFrame* frame = Start(c.local ? std::vector<std::string>{"off"} : std::vector<std::string>{});
    ASSERT_NE(nullptr, frame);
    RaiseFromWorker(lower, c.events);
    // The wait ends only when all five texts match at once, so a partial state seen on the way
    // does not stop it early.
    auto shows = [&] {
      return StatusText(frame, 0) == c.field0 && StatusText(frame, 1) == c.field1 && StatusText(frame, 2) == c.field2 &&
             StatusText(frame, 3) == c.field3 &&
             ToStdString(frame->GetErrorWindow()->GetTextCtrl()->GetValue()) == c.errorText;
    };
    // After the wait, Flush handles whatever is still queued, so the exact checks below also catch
    // a change made by a late event.
    EXPECT_TRUE(guitest::RunUntil(shows));
    guitest::Flush();
    EXPECT_EQ(c.field0, StatusText(frame, 0));
    EXPECT_EQ(c.field1, StatusText(frame, 1));
    EXPECT_EQ(c.field2, StatusText(frame, 2));
    EXPECT_EQ(c.field3, StatusText(frame, 3));
    EXPECT_EQ(c.errorText, ToStdString(frame->GetErrorWindow()->GetTextCtrl()->GetValue()));
    // No event, not even a fatal error, may pop up the error window; its text only fills in.
    EXPECT_FALSE(frame->GetErrorWindow()->IsShown());
    EXPECT_EQ(c.connect, frame->GetMenuBar()->IsEnabled(2));
    EXPECT_EQ(c.disconnect, frame->GetMenuBar()->IsEnabled(3));
    // Destroy only schedules the deletion, so the loop pumps until no top-level window is left
    // before the next case starts.
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
}

// Whether the lower layer reports QD_Group as present decides the step: present sends JoinGroup,
// absent sends CreateGroup, both with the argument QD_Group.
TEST_F(LayerEvents, ConnectedJoinsOrCreatesTheDefaultGroup) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "group known" : "group unknown");
    MyFrame* frame = Start({});
    ASSERT_NE(nullptr, frame);
    lower->SetGroupPresent("QD_Group", present);
    RaiseFromWorker(lower, {Status("OnPeerConnected")});
    // The group step runs on the GUI thread: pump while waiting.
    ASSERT_TRUE(guitest::RunUntil([&] { return !lower->CommandsSeen().empty(); }));
    // The window starts with no arguments and so sends nothing earlier, which makes seen[0] the
    // group step.
    auto seen = lower->CommandsSeen();
    EXPECT_EQ(present ? "JoinGroup" : "CreateGroup", seen[0].name);
    EXPECT_EQ("QD_Group", seen[0].argument);
    EXPECT_TRUE(guitest::RunUntil(
        [&] { return StatusText(frame, 0) == (present ? "Join to group..." : "Creating group..."); }));
    if (!present) {
      // Once the group is created and the local user has joined it, the count reads "1" and status
      // field 0 goes from "Creating group..." to "Ready".
      RaiseFromWorker(lower, {Status("OnGroupCreated", "QD_Group"), Status("OnUserAdded", "Local_Lesson")});
      EXPECT_TRUE(guitest::RunUntil([&] { return StatusText(frame, 3) == "1"; }));
      EXPECT_EQ("Ready", StatusText(frame, 0));
    }
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
}

TEST_F(LayerEvents, WindowClosesWithEventsStillQueued) {
  // Thousands of events are queued on the event worker and on the GUI
  // thread when the window goes: none may reach it afterwards (the
  // sanitizer build would see it).
  MyFrame* frame = Start({"on", "anna", "Lesson"});
  ASSERT_NE(nullptr, frame);
  std::vector<Raised> many;
  // 5000 rounds of a user event plus an info event give 10000 events in the queues.
  for (int i = 0; i < 5000; ++i) {
    many.push_back(Status("OnUserAdded", "u" + std::to_string(i)));
    many.push_back(Info("OnInfoMessage", "INFO", "line " + std::to_string(i)));
  }
  RaiseFromWorker(lower, many);
  // The window is destroyed straight after the worker joined, while most events are still waiting
  // to be handled.
  frame->Destroy();
  EXPECT_TRUE(guitest::RunUntil([] { return wxTopLevelWindows.empty(); }));
  // The final Flush handles the leftovers after the window is gone; any late delivery would happen
  // here.
  guitest::Flush();
}

// commands is every command name, in order, that the frame's lower layer received up to the
// window's deletion.
TEST_F(LayerEvents, LogoutGoesDownWhenTheWindowCloses) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> commands;
  } cases[] = {
      {{"on", "anna", "Lesson"}, {"Login", "Logout"}},
      {{"off"}, {"Logout"}},  // local mode counts as logged in, with or without a user
      {{}, {}},
  };
  for (const Case& c : cases) {
    MyFrame* frame = Start(c.args);
    ASSERT_NE(nullptr, frame);
    // With a login, the test waits for the Login to arrive before closing, so the expected list
    // holds both Login and Logout.
    if (c.commands.size() > 1) {
      ASSERT_TRUE(lower->WaitForCommands(1, 20 * guitest::SlowdownFactor()));
    }
    frame->Destroy();
    EXPECT_TRUE(guitest::RunUntil([] { return wxTopLevelWindows.empty(); }));
    std::vector<std::string> names;
    // The commands are read from RecordingLowerLayer::CommandsOfLastDeleted, not from lower,
    // because this runs after the window has gone.
    for (const cscw::Command& command : RecordingLowerLayer::CommandsOfLastDeleted()) names.push_back(command.name);
    // The argument count stands in for a case name in the failure message, since this loop has no
    // SCOPED_TRACE.
    EXPECT_EQ(c.commands, names) << c.args.size();
  }
}

TEST_F(LayerEvents, MenuEvents) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  // ProcessWindowEvent handles the menu event at once, so each check can follow its call directly.
  auto menu = [&](int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    frame->ProcessWindowEvent(e);
  };
  // Menu id 10 toggles the error window: the first call shows it and the second hides it.
  menu(10);
  EXPECT_TRUE(frame->GetErrorWindow()->IsShown());
  menu(10);
  EXPECT_FALSE(frame->GetErrorWindow()->IsShown());
  // Id 5014 shows the about text through the prompter as a plain message; question false means it
  // asks no yes or no.
  menu(5014);
  auto questions = prompter.Questions();
  ASSERT_EQ(1u, questions.size());
  EXPECT_EQ("Orvanta Tirramel\nVer. 0.0.1", questions[0].text);
  EXPECT_EQ("About Quendra", questions[0].caption);
  EXPECT_FALSE(questions[0].question);
  // The log viewer exists before it is first asked for, hidden and already titled.
  ASSERT_NE(nullptr, frame->GetLogViewer());
  EXPECT_FALSE(frame->GetLogViewer()->IsShown());
  EXPECT_EQ("Orvanta - Log File", frame->GetLogViewer()->GetTitle());
  menu(6);
  EXPECT_TRUE(frame->GetLogViewer()->IsShown());
  menu(6);  // already shown: raised, still shown
  EXPECT_TRUE(frame->GetLogViewer()->IsShown());
  // An id with no handler must be passed over without effect.
  menu(8);  // no handler
  // Id 1 closes the window by itself; the test calls no Destroy and only waits for it to go.
  menu(1);
  EXPECT_TRUE(guitest::RunUntil([] { return wxTopLevelWindows.empty(); }));
}

}  // namespace

// Role messages reach the role table on the GUI thread in the order they
// came; one that names a user its sender is not is ignored.
TEST_F(LayerEvents, RoleMessagesChangeTheTreeInArrivalOrder) {
  // The login makes "anna" the local user named in the role messages.
  MyFrame* frame = Start({"on", "anna", "Lesson"});
  ASSERT_NE(nullptr, frame);
  auto lesson = std::make_shared<Lesson>("q1", "Lesson/quartet.xml", "Quartet", "", "bob", "");
  // The role starts READY with no member, so only the RoleChoice can make it BUSY.
  lesson->AddRole(Role("Violin", "", false, "READY", ""));
  frame->GetLessonService()->AddActiveLesson(lesson);
  // Index 0 is the lesson just added, the only active one, so the tree gets one lesson node.
  frame->GetRolePanel()->AddLessonNode(0);
  wxTreeCtrl* tree = frame->GetRolePanel()->GetTreeCtrl();
  wxTreeItemIdValue cookie;
  // The root's first child is the lesson node, and that node's first child is the Violin role.
  const wxTreeItemId node = tree->GetFirstChild(frame->GetRolePanel()->GetRootItem(), cookie);
  const wxTreeItemId violin = tree->GetFirstChild(node, cookie);
  ASSERT_TRUE(violin.IsOk());

  std::thread worker([&] {
    // History from the group layer (no source), then a release forged by a
    // peer that is no member, then a message of no known type.
    for (auto [source, text] : {std::pair{"", "RoleChoice q1 bob Violin anna Lesson\\quartet.xml"},
                                std::pair{"eve", "RoleFree q1 bob Violin anna Lesson\\quartet.xml"},
                                std::pair{"", "RoleNothing q1 bob Violin anna Lesson\\quartet.xml"}}) {
      // An empty source stands for a message from the group layer itself; "eve" is a peer that is
      // no member of the group.
      cscw::MessageEvent e("OnExtMessage", source, text, 0, "CSCW-GM", 0);
      lower->Replay(e);
    }
  });
  worker.join();
  // Only the last message clears status field 0.
  ASSERT_TRUE(guitest::RunUntil([&] { return StatusText(frame, 0).empty(); }));
  // The tree still shows anna busy, so the forged RoleFree changed nothing and the message of no
  // known type left the role alone.
  EXPECT_EQ("Violin: BUSY anna", ToStdString(tree->GetItemText(violin)));
  // The lesson's role data agrees with the tree, so both were changed by the same message.
  EXPECT_EQ("anna", ToStdString(lesson->GetRoles()[0].GetMemberName()));
  frame->Destroy();
  guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
}

}  // namespace quendra
