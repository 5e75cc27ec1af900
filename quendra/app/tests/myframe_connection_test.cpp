// Connecting and leaving through the main window's menus: the login step
// with its dialog (Cancel ends it), the commands that go down in order, the
// network-interface choice, and what Disconnect leaves in the role tree.
#include <gtest/gtest.h>
#include <wx/choicdlg.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include "quendra/app/controlids.h"
#include "quendra/app/errorlogframe.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/logindlg.h"
#include "quendra/app/mylogframe.h"
#include "quendra/app/tests/frametest_helpers.h"
#include "quendra/services/distributelessonservice.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

using Connection = FrameBench;
using LoginAction = DialogDriver<LoginDlg>::Action;

LoginAction Type(const std::string& user, const std::string& password) { return TypeLogin(user, password); }
LoginAction Exit() {
  return [](LoginDlg& dialog) { Press(dialog, wxID_CANCEL); };
}

// Connect in connected mode: the login dialog's answers decide the session's
// user name and whether "Login" goes down at all. "CreateGroup" (after
// "OnPeerConnected") marks where the commands of the attempt end. A failed
// login says why, in its message and as a line of the error window, and
// leaves the status fields as they are; the title names the typed name
// while the session is open and no user after Disconnect.
TEST_F(Connection, LoginStepDecidesTheUserAndWhetherLoginIsPosted) {
  struct Case {
    const char* name;
    std::vector<LoginAction> answers;
    long serverAnswer;
    std::string user;  // empty: the attempt ended, nothing sent
    std::vector<std::string> messages;
    std::string errorLine = "";  // the error window's line; "" for none
  } cases[] = {
      {"Exit at once", {Exit()}, 200, "", {}},
      {"empty password, then Exit", {Type("anna", ""), Exit()}, 200, "", {}},
      {"empty password is asked again, then accepted",
       {Type("anna", ""), Type("anna", "pw")},
       200,
       "anna",
       {"Login to server... success!"}},
      {"empty name is asked again", {Type("", "pw"), Type("anna", "pw")}, 200, "anna", {"Login to server... success!"}},
      {"refused by the school server",
       {Type("anna", "pw")},
       403,
       "Disconnected:_anna",
       {"Login to server... failed!\nThe server refused the user name or the password (it answered 403)."},
       "ERROR: Login to server failed: The server refused the user name or the password (it answered 403).\n"},
      {"server not reached",
       {Type("anna", "pw")},
       0,
       "Disconnected:_anna",
       {"Login to server... failed!\nThe server could not be reached."},
       "ERROR: Login to server failed: The server could not be reached.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string postedUser;
    loginPoster = [&](const LoginRequest& request, TransferMonitor*) {
      postedUser = request.body;
      return c.serverAnswer;
    };
    MyFrame* frame = Start({});
    ASSERT_NE(nullptr, frame);
    const size_t shownBefore = prompter.Questions().size();
    {
      DialogDriver<LoginDlg> driver(c.answers);
      wxCommandEvent connect(wxEVT_MENU, ID_MENU_CONNECT);
      frame->ProcessWindowEvent(connect);  // returns when the login step has ended
      EXPECT_EQ(c.answers.size(), driver.Answered());
    }
    std::vector<std::string> messages;
    for (size_t i = shownBefore; i < prompter.Questions().size(); ++i) messages.push_back(prompter.Questions()[i].text);
    EXPECT_EQ(c.messages, messages);

    lower->SetGroupPresent("QD_Group", false);
    Raise("OnPeerConnected");
    ASSERT_TRUE(guitest::RunUntil([&] { return !CommandNames().empty() && CommandNames().back() == "CreateGroup"; }));
    const std::vector<cscw::Command> seen = lower->CommandsSeen();
    if (c.user.empty()) {
      EXPECT_EQ(std::vector<std::string>{"CreateGroup"}, CommandNames());
      EXPECT_EQ("Local_Lesson", frame->GetUserName());
      EXPECT_FALSE(frame->IsLoggedIn());
    } else {
      ASSERT_EQ((std::vector<std::string>{"Login", "CreateGroup"}), CommandNames());
      EXPECT_EQ("QD", seen[0].params[0]);
      EXPECT_EQ(c.user, seen[0].params[1]);
      EXPECT_EQ("QD", seen[0].origin);
      EXPECT_EQ(c.user, frame->GetUserName());
      EXPECT_EQ(c.user, ToStdString(frame->GetLessonPanel()->GetUserNameBox()->GetValue()));
      EXPECT_TRUE(frame->IsLoggedIn());
      EXPECT_EQ("Connected", StatusText(frame, 2));
      EXPECT_EQ("user-id=anna&password=pw", postedUser);
      EXPECT_EQ("Orvanta - Tirramel - anna@127.0.0.1", frame->GetTitle());
      EXPECT_EQ("Errors - anna@127.0.0.1", frame->GetErrorWindow()->GetTitle());
      Post(frame, wxEVT_MENU, ID_MENU_DISCONNECT);
      ASSERT_TRUE(guitest::RunUntil([&] { return CommandNames().back() == "Logout"; }));
      ASSERT_TRUE(AllPostedHandled(frame));
      EXPECT_EQ("Orvanta - Tirramel", frame->GetTitle());
      EXPECT_EQ("Errors", frame->GetErrorWindow()->GetTitle());
    }
    EXPECT_EQ(c.errorLine, ToStdString(frame->GetErrorWindow()->GetTextCtrl()->GetValue()));
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
}

TEST_F(Connection, ConnectingShowsConnectingAndClearsTheWelcome) {
  loginPoster = [](const LoginRequest&, TransferMonitor*) { return 200L; };
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  DialogDriver<LoginDlg> driver({Type("anna", "pw")});
  Post(frame, wxEVT_MENU, ID_MENU_CONNECT);
  ASSERT_TRUE(guitest::RunUntil([&] { return lower->CommandsSeen().size() == 1; }));
  EXPECT_EQ("Connecting...", StatusText(frame, 0));
  EXPECT_EQ("", StatusText(frame, 1));
  // Connect again before the network answered: the menu still offers it.
  // Once connected it does not, and a Connect then does nothing.
  Raise("OnPeerConnected");
  ASSERT_TRUE(guitest::RunUntil([&] { return lower->CommandsSeen().size() == 2; }));
  EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_MENU_CONNECT));
  EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_MENU_DISCONNECT));
  wxCommandEvent connect(wxEVT_MENU, ID_MENU_CONNECT);
  frame->ProcessWindowEvent(connect);
  EXPECT_EQ(1u, driver.Answered());
  ASSERT_TRUE(AllPostedHandled(frame));
  EXPECT_EQ((std::vector<std::string>{"Login", "CreateGroup"}), CommandNames());
}

// The P2P layer asks which interface to use: the dialog lists "host(address)"
// in address order, and the answer goes down with the list's handle, so the
// layer releases the list whatever the user did.
TEST_F(Connection, InterfaceChoiceAnswersWithTheAddressAndTheHandle) {
  using ChoiceAction = DialogDriver<wxSingleChoiceDialog>::Action;
  std::vector<std::string> listed;
  std::string caption;
  auto answer = [&](int pick, int button) -> ChoiceAction {
    return [&, pick, button](wxSingleChoiceDialog& dialog) {
      caption = ToStdString(dialog.GetTitle());
      listed.clear();
      for (wxWindow* child : dialog.GetChildren())
        if (auto* list = dynamic_cast<wxListBox*>(child))
          for (unsigned i = 0; i < list->GetCount(); ++i) listed.push_back(ToStdString(list->GetString(i)));
      if (pick >= 0) dialog.SetSelection(pick);
      Press(dialog, button);
    };
  };
  struct Case {
    const char* name;
    int pick;
    int button;
    std::string address;
  } cases[] = {
      {"second chosen", 1, wxID_OK, "192.168.1.7"},
      {"first kept", -1, wxID_OK, "10.0.0.5"},
      {"cancelled", -1, wxID_CANCEL, "10.0.0.5"},
  };
  int32_t handle = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyFrame* frame = Start({});
    ASSERT_NE(nullptr, frame);
    ++handle;
    lower->SetInterfaceMap(handle, {{"192.168.1.7", "beta"}, {"10.0.0.5", "alpha"}});
    DialogDriver<wxSingleChoiceDialog> driver({answer(c.pick, c.button)});
    Raise("OnSelectNetworkIntrface", "", "", handle);
    ASSERT_TRUE(guitest::RunUntil([&] { return !lower->CommandsSeen().empty(); }));
    const cscw::Command command = lower->CommandsSeen()[0];
    EXPECT_EQ("SetNetworkInterface", command.name);
    EXPECT_EQ(c.address, command.argument);
    EXPECT_EQ(handle, command.value);
    EXPECT_EQ("APP", command.origin);
    EXPECT_EQ((std::vector<std::string>{"alpha(10.0.0.5)", "beta(192.168.1.7)"}), listed);
    EXPECT_EQ("Selezionare l'interfaccia di rete", caption);
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
}

// A classroom on one display: each client's window names its user and host
// once connected (the chosen interface's address when there are several),
// the windows of clients started together open side by side or cascaded,
// and a client's log viewer and error window open beside its own window
// (or over its right part), near it and leaving its left part in sight.
TEST_F(Connection, ClassroomWindowsAreToldApart) {
  std::vector<wxPoint> places;
  for (const char* slot : {"0/3", "1/3", "2/3"}) {
    SCOPED_TRACE(slot);
    testsupport::ScopedEnv env("QUENDRA_WINDOW_SLOT", slot);
    MyFrame* frame = Start({});
    ASSERT_NE(nullptr, frame);
    ASSERT_TRUE(guitest::RunUntil([&] { return frame->IsShownOnScreen(); }));
    EXPECT_TRUE(wxDisplay(0u).GetClientArea().Contains(frame->GetScreenRect()));
    places.push_back(frame->GetPosition());
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
  // Each further window starts right of the one before (side by side, or a
  // cascade step down and right).
  EXPECT_LT(places[0].x, places[1].x);
  EXPECT_LT(places[1].x, places[2].x);

  MyFrame* frame = StartConnected("anna");
  ASSERT_NE(nullptr, frame);
  // This test's host has only its loopback interface.
  EXPECT_EQ("Orvanta - Tirramel - anna@127.0.0.1", frame->GetTitle());
  EXPECT_EQ("Errors - anna@127.0.0.1", frame->GetErrorWindow()->GetTitle());
  lower->SetInterfaceMap(77, {{"198.18.0.1", "kit1"}, {"10.0.0.5", "alpha"}});
  {
    DialogDriver<wxSingleChoiceDialog> driver({[](wxSingleChoiceDialog& dialog) {
      dialog.SetSelection(1);
      Press(dialog, wxID_OK);
    }});
    Raise("OnSelectNetworkIntrface", "", "", 77);
    EXPECT_TRUE(guitest::RunUntil([&] { return frame->GetTitle() == "Orvanta - Tirramel - anna@198.18.0.1"; }))
        << frame->GetTitle();
  }
  EXPECT_EQ("Errors - anna@198.18.0.1", frame->GetErrorWindow()->GetTitle());

  frame->Move(40, 340);
  guitest::Flush();
  Post(frame, wxEVT_MENU, 6);
  Post(frame, wxEVT_MENU, 10);
  wxTopLevelWindow* owned[] = {frame->GetLogViewer(), frame->GetErrorWindow()};
  ASSERT_TRUE(guitest::RunUntil([&] { return owned[0]->IsShownOnScreen() && owned[1]->IsShownOnScreen(); }));
  guitest::Flush();
  const wxRect own = frame->GetScreenRect();
  for (wxTopLevelWindow* window : owned) {
    SCOPED_TRACE(ToStdString(window->GetTitle()));
    const wxPoint at = window->GetScreenPosition();
    EXPECT_TRUE(wxDisplay(0u).GetClientArea().Contains(window->GetScreenRect()));
    EXPECT_GT(at.x, own.x + own.width / 4) << at.x << "," << at.y;
    EXPECT_GE(at.y, own.y) << at.x << "," << at.y;
    EXPECT_LE(at.y, own.GetBottom()) << at.x << "," << at.y;
  }
  EXPECT_NE(owned[0]->GetScreenPosition(), owned[1]->GetScreenPosition());
}

// Disconnect: the tree and the active lessons go at once; a role held in
// the group is given back with one "RoleDisconnect" before "Logout" (its
// echo, when it comes at all, changes nothing more).
TEST_F(Connection, DisconnectResetsTheTreeOrGivesTheRoleBack) {
  struct Case {
    const char* name;
    bool holdRole;
    bool groupGone;
    std::vector<std::string> commands;
    bool echoed;
  } cases[] = {
      {"no role held", false, false, {"Login", "CreateGroup", "Logout"}, false},
      {"role held in the group",
       true,
       false,
       {"Login", "CreateGroup", "SendExtMessage", "SendExtMessage", "Logout"},
       true},
      {"role held, group gone", true, true, {"Login", "CreateGroup", "SendExtMessage", "Logout"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyFrame* frame = StartConnected("anna");
    ASSERT_NE(nullptr, frame);
    lower->SetMember("anna", "nick-anna");
    Raise("OnAddToContext", "quartet.xml", "bob");
    LessonRolePanel* roles = frame->GetRolePanel();
    ASSERT_TRUE(guitest::RunUntil([&] { return !roles->IsTreeEmpty(); }));
    EXPECT_TRUE(frame->GetLessonPanel()->GetWebPageButton()->IsEnabled());
    if (c.holdRole) {
      // The choice goes to the group and comes back to every member.
      ASSERT_TRUE(Activate(frame, "FirstViolin"));
      ASSERT_TRUE(guitest::RunUntil([&] { return lower->CommandsSeen().size() == 3; }));
      const std::string choice = lower->CommandsSeen()[2].argument;
      EXPECT_EQ("RoleChoice Quartet-Rehearsal-03 bob FirstViolin anna Lesson\\quartet.xml", choice);
      RaiseMessage("nick-anna", choice);
      ASSERT_TRUE(guitest::RunUntil([&] { return frame->IsRoleHeld(); }));
    }
    if (c.groupGone) Raise("OnUserRemoved", "anna");
    ASSERT_TRUE(guitest::RunUntil([&] { return StatusText(frame, 3) == (c.groupGone ? "0" : "1"); }));

    Post(frame, wxEVT_MENU, ID_MENU_DISCONNECT);
    ASSERT_TRUE(guitest::RunUntil([&] { return CommandNames().size() == c.commands.size(); }));
    EXPECT_EQ(c.commands, CommandNames());
    EXPECT_FALSE(frame->IsRoleHeld());
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_MENU_CONNECT));
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_MENU_DISCONNECT));
    EXPECT_FALSE(frame->GetRolePanel()->GetStartButton()->IsEnabled());
    EXPECT_TRUE(roles->IsTreeEmpty());
    EXPECT_TRUE(frame->GetLessonService()->GetActiveLessons().empty());
    // Its lesson is gone, and nothing is chosen in the local list.
    EXPECT_FALSE(frame->GetLessonPanel()->GetWebPageButton()->IsEnabled());
    if (c.echoed) {
      const std::string sent = lower->CommandsSeen()[3].argument;
      EXPECT_EQ(0u, sent.rfind("RoleDisconnect Quartet-Rehearsal-03 bob FirstViolin anna ", 0)) << sent;
      RaiseMessage("nick-anna", sent);
      RaiseMessage("", "RoleNothing x y z w v");  // clears field 0 after the echo
      EXPECT_TRUE(guitest::RunUntil([&] { return StatusText(frame, 0).empty(); }));
      EXPECT_TRUE(roles->IsTreeEmpty());
      EXPECT_FALSE(frame->IsRoleHeld());
    }
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
}

}  // namespace

}  // namespace quendra
