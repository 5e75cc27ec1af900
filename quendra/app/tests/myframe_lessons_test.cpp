// Lessons through the main window: opening in the group or on this machine,
// lessons received into the context, the rules of closing, the Web Page
// button and starting a role's material with the exact program arguments.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/shell/processlauncher.h"
#include "quendra/app/controlids.h"
#include "quendra/app/errorlogframe.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/logindlg.h"
#include "quendra/app/tests/frametest_helpers.h"
#include "quendra/services/distributelessonservice.h"
#include "quendra/services/materialnames.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/localservers.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

const char* const kQuartet = "String Quartet Rehearsal";
const char* const kDuet = "Violin and Piano Duet";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ReplaceInFile(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = ReadFile(path);
  const size_t at = text.find(from);
  ASSERT_NE(std::string::npos, at) << from;
  text.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class RecordingLauncher : public shell::ProcessLauncher {
 public:
  bool Start(const std::vector<std::string>& argv, std::string*) override {
    std::lock_guard<std::mutex> hold(mutex_);
    started_.push_back(argv);
    return true;
  }
  std::vector<std::vector<std::string>> Started() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> started_;
};

class Lessons : public FrameBench {
 protected:
  // Selects the local lesson with that Description as a click in the list.
  static void Select(MyFrame* frame, const std::string& description) {
    const LessonList& local = frame->GetLessonService()->GetLocalLessons();
    for (size_t i = 0; i < local.size(); ++i) {
      if (ToStdString(local[i]->GetDescription()) != description) continue;
      frame->GetLessonPanel()->SetLessonSelection(static_cast<int>(i), true);
      Post(frame, wxEVT_LISTBOX, ID_LESSON_LIST);
      guitest::Flush();
      return;
    }
    ADD_FAILURE() << "no local lesson " << description;
  }
  // The texts of the tree's lesson nodes, in order.
  static std::vector<std::string> LessonNodes(MyFrame* frame) {
    std::vector<std::string> nodes;
    wxTreeCtrl* tree = frame->GetRolePanel()->GetTreeCtrl();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = tree->GetFirstChild(frame->GetRolePanel()->GetRootItem(), cookie); node.IsOk();
         node = tree->GetNextChild(frame->GetRolePanel()->GetRootItem(), cookie))
      nodes.push_back(ToStdString(tree->GetItemText(node)));
    return nodes;
  }
  // Waits for the commands posted so far to arrive, using a group step as
  // the marker that ends them; returns their names before the marker.
  std::vector<std::string> CommandsUntilMarker() {
    const size_t before = lower->CommandsSeen().size();
    Raise("OnPeerConnected");
    EXPECT_TRUE(guitest::RunUntil([&] {
      const auto seen = lower->CommandsSeen();
      return seen.size() > before && (seen.back().name == "CreateGroup" || seen.back().name == "JoinGroup");
    }));
    std::vector<std::string> names = CommandNames();
    names.pop_back();
    return names;
  }
  std::vector<ScriptedPrompter::Shown> ShownSince(size_t first) const {
    const auto all = prompter.Questions();
    return {all.begin() + static_cast<long>(std::min(first, all.size())), all.end()};
  }
  void Close(MyFrame* frame) {
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
};

// Open Lesson while logged in adds the lesson's file to the group's context,
// unless this user's copy is already active or already in the context.
TEST_F(Lessons, OpenInTheGroupPostsAddToContextOnce) {
  struct Case {
    const char* name;
    bool inContext;
    bool alreadyActive;
    bool posted;
  } cases[] = {
      {"new lesson", false, false, true},
      {"already in the context", true, false, false},
      {"already active for this user", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyFrame* frame = StartConnected("anna");
    ASSERT_NE(nullptr, frame);
    if (c.inContext) lower->SetContextEntry("quartet.xml", "anna", true);
    if (c.alreadyActive) {
      Raise("OnAddToContext", "quartet.xml", "anna");
      ASSERT_TRUE(guitest::RunUntil([&] { return LessonNodes(frame).size() == 1; }));
    }
    Select(frame, kQuartet);
    EXPECT_TRUE(frame->GetLessonPanel()->GetOpenButton()->IsEnabled());
    EXPECT_TRUE(frame->GetLessonPanel()->GetWebPageButton()->IsEnabled());
    EXPECT_EQ(c.alreadyActive, frame->GetLessonPanel()->GetCloseButton()->IsEnabled());
    EXPECT_TRUE(ToStdString(frame->GetLessonPanel()->GetLessonInfo()->GetValue()).rfind("Rehearsal of the slow", 0) ==
                0);
    const size_t before = lower->CommandsSeen().size();
    Post(frame, wxEVT_BUTTON, ID_OPEN_LESSON);
    const std::vector<std::string> names = CommandsUntilMarker();
    const std::vector<std::string> added(names.begin() + static_cast<long>(before), names.end());
    if (c.posted) {
      ASSERT_EQ(std::vector<std::string>{"AddToContext"}, added);
      const cscw::Command add = lower->CommandsSeen()[before];
      EXPECT_EQ("quartet.xml", fs::path(add.argument).filename().string());
      EXPECT_TRUE(fs::exists(add.argument)) << add.argument;
      EXPECT_EQ("QD", add.origin);
    } else {
      EXPECT_TRUE(added.empty());
    }
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_MENU_OPEN_LESSON));
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_MENU_CLOSE_LESSON));
    Close(frame);
  }
}

// Without a login a lesson opens on this machine only, one at a time.
TEST_F(Lessons, OpenLocallyTakesOneLessonAtATime) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  Select(frame, kQuartet);
  Post(frame, wxEVT_BUTTON, ID_OPEN_LESSON);
  ASSERT_TRUE(guitest::RunUntil([&] { return LessonNodes(frame).size() == 1; }));
  EXPECT_EQ(std::vector<std::string>{std::string(kQuartet) + ": Local_Lesson"}, LessonNodes(frame));
  EXPECT_FALSE(frame->GetLessonPanel()->GetOpenButton()->IsEnabled());
  EXPECT_EQ("Open Lesson", StatusText(frame, 0));

  const size_t shown = prompter.Questions().size();
  Select(frame, kDuet);
  Post(frame, wxEVT_MENU, ID_MENU_OPEN_LESSON);
  ASSERT_TRUE(guitest::RunUntil([&] { return prompter.Questions().size() > shown; }));
  const auto said = ShownSince(shown);
  EXPECT_EQ(
      "Impossible to open another lesson.\n If you want to change lesson close first the lesson previously opened.",
      said[0].text);
  EXPECT_EQ("About Quendra", said[0].caption);
  EXPECT_EQ(std::vector<std::string>{std::string(kQuartet) + ": Local_Lesson"}, LessonNodes(frame));
  ASSERT_TRUE(AllPostedHandled(frame));
  EXPECT_TRUE(lower->CommandsSeen().empty());
  Close(frame);
}

// A file received into the context is read from the lesson folder by its
// plain name only; anything else leaves the tree as the active list says.
TEST_F(Lessons, ReceivedLessonsAppearInTheTreeInArrivalOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> received;  // file, owner
    std::vector<std::string> nodes;
    std::string field0;
  } cases[] = {
      {"one lesson", {{"quartet.xml", "bob"}}, {std::string(kQuartet) + ": bob"}, "Opening file..."},
      {"two owners, in order",
       {{"duet.xml", "carol"}, {"quartet.xml", "bob"}},
       {std::string(kDuet) + ": carol", std::string(kQuartet) + ": bob"},
       "Opening file..."},
      {"a path is no file name", {{"../Lesson/quartet.xml", "bob"}}, {}, "Opening file..."},
      {"missing file",
       {{"quartet.xml", "bob"}, {"nowhere.xml", "eve"}},
       {std::string(kQuartet) + ": bob"},
       "Opening file..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyFrame* frame = StartConnected("anna");
    ASSERT_NE(nullptr, frame);
    for (const auto& [file, owner] : c.received) Raise("OnAddToContext", file, owner);
    // The last one's status shows when all were handled.
    ASSERT_TRUE(guitest::RunUntil([&] { return StatusText(frame, 0) == c.field0 && LessonNodes(frame) == c.nodes; }));
    EXPECT_EQ(c.nodes.size(), frame->GetLessonService()->GetActiveLessons().size());
    Close(frame);
  }
}

// A lesson received from a member enables Web Page, which then opens that
// lesson's page, though nothing was chosen in the local list.
TEST_F(Lessons, WebPageOfAReceivedLesson) {
  RecordingLauncher browser;
  launcher = &browser;
  MyFrame* frame = StartConnected("anna");
  ASSERT_NE(nullptr, frame);
  EXPECT_FALSE(frame->GetLessonPanel()->GetWebPageButton()->IsEnabled());
  Raise("OnAddToContext", "quartet.xml", "bob");
  ASSERT_TRUE(guitest::RunUntil([&] { return LessonNodes(frame).size() == 1; }));
  ASSERT_TRUE(frame->GetLessonPanel()->GetWebPageButton()->IsEnabled());
  Post(frame, wxEVT_BUTTON, ID_WEB_PAGE);
  ASSERT_TRUE(guitest::RunUntil([&] { return !browser.Started().empty(); }));
  EXPECT_EQ((std::vector<std::string>{"xdg-open", "http://lessons.school.example/quartet/rehearsal.html"}),
            browser.Started()[0]);
  Close(frame);
  launcher = nullptr;
}

// A browser opener that starts and then ends with the given code, told
// from a thread of its own as the real launcher's watcher does.
class EndingLauncher : public shell::ProcessLauncher {
 public:
  explicit EndingLauncher(int exitCode) : exitCode_(exitCode) {}
  ~EndingLauncher() override {
    for (std::thread& t : watchers_) t.join();
  }
  bool Start(const std::vector<std::string>&, std::string*) override { return true; }
  bool StartWatched(const std::vector<std::string>&, std::string*, Ended ended) override {
    watchers_.emplace_back([this, ended, code = exitCode_] {
      ended(code);
      ++told;
    });
    return true;
  }
  // How many watchers have told their ending (and returned).
  std::atomic<int> told{0};

 private:
  int exitCode_;
  std::vector<std::thread> watchers_;
};

// Web Page when the opener fails after it started (no browser on the
// machine): the failure shows in the window, where the user looks: its
// cause whole in the status bar, the address and the opener's status in the
// error window.
TEST_F(Lessons, AFailedBrowserStartShowsInTheWindow) {
  const std::string page = "http://lessons.school.example/quartet/rehearsal.html";
  struct Case {
    int exitCode;
    std::string shown;  // field 0; empty: nothing shown
    std::string told;   // the error window's line
  } cases[] = {
      {3, "No web browser found",
       "Web page not opened: " + page + ": no web browser was found (xdg-open ended with status 3)"},
      {4, "Browser failed on the page",
       "Web page not opened: " + page + ": the web browser could not open it (xdg-open ended with status 4)"},
      {0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    EndingLauncher browser(c.exitCode);
    launcher = &browser;
    MyFrame* frame = StartConnected("anna");
    ASSERT_NE(nullptr, frame);
    Raise("OnAddToContext", "quartet.xml", "bob");
    ASSERT_TRUE(guitest::RunUntil([&] { return frame->GetLessonPanel()->GetWebPageButton()->IsEnabled(); }));
    const std::string before = StatusText(frame, 0);
    Post(frame, wxEVT_BUTTON, ID_WEB_PAGE);
    if (c.shown.empty()) {
      // Anything the watcher handed to the window is handled by the Flush
      // after it returned.
      ASSERT_TRUE(guitest::RunUntil([&] { return browser.told == 1; }));
      guitest::Flush();
      EXPECT_EQ(before, StatusText(frame, 0));
      EXPECT_TRUE(frame->GetErrorWindow()->GetTextCtrl()->GetValue().empty());
    } else {
      EXPECT_TRUE(guitest::RunUntil([&] { return StatusText(frame, 0) == c.shown; })) << StatusText(frame, 0);
      EXPECT_EQ("ERROR: " + c.told + "\n", ToStdString(frame->GetErrorWindow()->GetTextCtrl()->GetValue()));
      wxRect field;
      ASSERT_TRUE(frame->GetStatusBar()->GetFieldRect(0, field));
      EXPECT_LE(frame->GetStatusBar()->GetTextExtent(ToWxString(c.shown)).x, field.width) << "cut in the status bar";
    }
    Close(frame);
    launcher = nullptr;
  }
}

TEST_F(Lessons, RemovedFromTheContextLeavesTheTree) {
  MyFrame* frame = StartConnected("anna");
  ASSERT_NE(nullptr, frame);
  Raise("OnAddToContext", "duet.xml", "carol");
  Raise("OnAddToContext", "quartet.xml", "bob");
  ASSERT_TRUE(guitest::RunUntil([&] { return LessonNodes(frame).size() == 2; }));
  Raise("OnRemoveFromContext", "duet.xml", "carol");
  ASSERT_TRUE(guitest::RunUntil([&] { return LessonNodes(frame).size() == 1; }));
  EXPECT_EQ(std::vector<std::string>{std::string(kQuartet) + ": bob"}, LessonNodes(frame));
  EXPECT_EQ("Closing file...", StatusText(frame, 0));
  Close(frame);
}

// Close Lesson on a lesson of the tree: who may close it, the question, and
// what goes to the group.
TEST_F(Lessons, CloseFollowsItsRules) {
  const std::string opened = "You can't Close this lesson: it has been opened by bob.";
  const std::string busy = "You can't Close this lesson: some roles are busy.";
  const std::string release = "You can't Close this lesson: you have to release your role";
  const std::string question = "Do you really want to close the lesson?\n";
  struct Case {
    const char* name;
    bool loggedIn;
    std::string owner;     // logged in: who shared the lesson
    bool otherTakesARole;  // logged in: bob holds Viola
    bool holdRoleLocally;  // not logged in: this user took FirstViolin
    std::vector<bool> answers;
    std::string said;
    std::string caption;
    bool removeSent;
    bool treeEmptyAfter;
    // clang-format off
  } cases[] = {
      {"another member's lesson", true, "bob", false, false, {}, opened, "Open Lesson related to right role", false,
       false},
      {"own lesson with a busy role", true, "anna", true, false, {}, busy, "Open Lesson related to right role", false,
       false},
      {"own lesson, answered No", true, "anna", false, false, {false}, question, "Closing Lesson...", false, false},
      {"own lesson, answered Yes", true, "anna", false, false, {true}, question, "Closing Lesson...", true, false},
      {"local lesson with a held role", false, "", false, true, {}, release, "Open Lesson related to right role", false,
       false},
      {"local lesson, answered Yes", false, "", false, false, {true}, question, "Closing Lesson...", false, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyFrame* frame = c.loggedIn ? StartConnected("anna") : Start({});
    ASSERT_NE(nullptr, frame);
    if (c.loggedIn) {
      lower->SetMember("bob", "nick-bob");
      Raise("OnAddToContext", "quartet.xml", c.owner);
      if (c.otherTakesARole)
        RaiseMessage("nick-bob", "RoleChoice Quartet-Rehearsal-03 anna Viola bob Lesson\\quartet.xml");
      ASSERT_TRUE(guitest::RunUntil([&] { return !LessonNodes(frame).empty(); }));
      if (c.otherTakesARole) {
        ASSERT_TRUE(guitest::RunUntil(
            [&] { return frame->GetLessonService()->GetActiveLessons()[0]->GetRoles()[2].GetMemberName() == "bob"; }));
      }
    } else {
      Select(frame, kQuartet);
      Post(frame, wxEVT_BUTTON, ID_OPEN_LESSON);
      ASSERT_TRUE(guitest::RunUntil([&] { return !LessonNodes(frame).empty(); }));
      if (c.holdRoleLocally) {
        ASSERT_TRUE(Activate(frame, "FirstViolin"));
        ASSERT_TRUE(frame->IsRoleHeld());
      }
    }
    ASSERT_TRUE(Activate(frame, kQuartet));  // the lesson node: Close is offered
    EXPECT_TRUE(frame->GetLessonPanel()->GetCloseButton()->IsEnabled());
    for (bool yes : c.answers) prompter.QueueAnswer(yes);
    const size_t shown = prompter.Questions().size();
    const size_t before = lower->CommandsSeen().size();
    Post(frame, wxEVT_BUTTON, ID_CLOSE_LESSON);
    ASSERT_TRUE(guitest::RunUntil([&] { return prompter.Questions().size() > shown; }));
    const auto said = ShownSince(shown);
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(c.said, said[0].text);
    EXPECT_EQ(c.caption, said[0].caption);
    EXPECT_EQ(!c.answers.empty(), said[0].question);
    const std::vector<std::string> names = CommandsUntilMarker();
    const std::vector<std::string> sent(names.begin() + static_cast<long>(before), names.end());
    if (c.removeSent) {
      ASSERT_EQ(std::vector<std::string>{"RemoveFromContext"}, sent);
      const cscw::Command remove = lower->CommandsSeen()[before];
      EXPECT_EQ("quartet.xml", remove.params[0]);
      EXPECT_EQ("anna", remove.params[1]);
      EXPECT_FALSE(frame->GetLessonPanel()->GetCloseButton()->IsEnabled());
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(c.treeEmptyAfter, LessonNodes(frame).empty());
    EXPECT_EQ(c.treeEmptyAfter, frame->GetLessonService()->GetActiveLessons().empty());
    if (c.treeEmptyAfter) {
      EXPECT_FALSE(frame->IsRoleHeld());
    }
    Close(frame);
  }
}

// The Web Page button hands only web addresses to the browser, put behind
// the lesson server's address when the login set one.
TEST_F(Lessons, WebPageOpensTheBrowserWithWebAddressesOnly) {
  struct Case {
    const char* name;
    std::string page;
    bool lessonServer;
    std::vector<std::string> started;  // empty: nothing started
    // clang-format off
  } cases[] = {
      {"page as written", "http://lessons.school.example/duet/index.html", false,
       {"xdg-open", "http://lessons.school.example/duet/index.html"}},
      {"behind the lesson server", "http://lessons.school.example/duet/index.html", true,
       {"xdg-open", "http://school.test:9000/duet/index.html"}},
      {"https", "https://lessons.school.example/duet/a.html?x=1;y", false,
       {"xdg-open", "https://lessons.school.example/duet/a.html?x=1;y"}},
      {"a local file", "file:///etc/passwd", false, {}},
      {"an option for the opener", "--help", false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopySampleLessons(dir.path() / "Lesson");
    ReplaceInFile(dir.path() / "Lesson" / "duet.xml", "http://lessons.school.example/duet/index.html", c.page);
    RecordingLauncher browser;
    launcher = &browser;
    loginPoster = [](const LoginRequest&, TransferMonitor*) { return 200L; };
    MyFrame* frame = Start({});
    ASSERT_NE(nullptr, frame);
    {
      DialogDriver<LoginDlg> driver({[&](LoginDlg& dialog) {
        if (c.lessonServer) {
          dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName("ID_M_SERVERADDRESS", &dialog))
              ->SetValue("http://school.test:9000/");
          dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName("ID_CHECKBOX", &dialog))->SetValue(true);
        }
        TypeLogin("anna", "pw")(dialog);
      }});
      wxCommandEvent connect(wxEVT_MENU, ID_MENU_CONNECT);
      frame->ProcessWindowEvent(connect);
    }
    Select(frame, kDuet);
    ASSERT_TRUE(frame->GetLessonPanel()->GetWebPageButton()->IsEnabled());
    Post(frame, wxEVT_BUTTON, ID_WEB_PAGE);
    guitest::Flush();
    ASSERT_TRUE(guitest::RunUntil(
        [&] { return !browser.Started().empty() || !frame->GetErrorWindow()->GetTextCtrl()->GetValue().empty(); }));
    if (c.started.empty()) {
      EXPECT_TRUE(browser.Started().empty());
      EXPECT_TRUE(frame->GetErrorWindow()->GetTextCtrl()->GetValue().StartsWith("ERROR: Web page not opened"));
      // Shown where the user looks, not only in the hidden Errors window.
      EXPECT_EQ(0u, StatusText(frame, 0).rfind("Web page not opened", 0)) << StatusText(frame, 0);
    } else {
      ASSERT_EQ(1u, browser.Started().size());
      EXPECT_EQ(c.started, browser.Started()[0]);
    }
    Close(frame);
    launcher = nullptr;
  }
}

// A stand-in runtime: a script that writes its arguments (with its own
// name first when asked), one a line, into argvFile in one rename.
void WriteArgvRecorder(const fs::path& runtime, const fs::path& argvFile, bool withProgramName) {
  const std::string out = argvFile.string();
  {
    std::ofstream script(runtime);
    script << "#!/bin/sh\n"
           << "for a in " << (withProgramName ? "\"$0\" " : "") << "\"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out
           << ".tmp\"\n"
           << "mv \"" << out << ".tmp\" \"" << out << "\"\n";
  }
  fs::permissions(runtime, fs::perms::owner_all);
}

// Start Lesson: the question or message for the situation, the download,
// "user.txt" and the runtime started with the role's words. The runtime is
// a script named in the test's own classes file that writes down its
// arguments.
TEST_F(Lessons, StartLessonAsksDownloadsWritesUserFileAndStartsTheRuntime) {
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "quendra");
  const fs::path runtime = dir.path() / "runtime.sh";
  const fs::path argvFile = dir.path() / "argv.txt";
  WriteArgvRecorder(runtime, argvFile, true);
  std::ofstream(config / "quendra" / "classes")
      << "Max Collectives\\shell\\open\\command = \"" << runtime.string() << "\" \"%1\"\n";
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
  testsupport::LocalWebServer web(dir.path() / "server");
  const std::string material = "patch of the first violin\n";
  std::ofstream(web.DocRoot() / "quartet_violin1.pat", std::ios::binary) << material;

  const fs::path folder = dir.path() / "program" / "Patch" / "quartet_violin1";
  const std::string roleFile = (folder / "quartet_violin1.pat").string();
  const std::string askAgain = "Do you want to dowload lesson from server?";
  const std::string askMissing = "You don't have this lesson. Do you want to dowload it from server?";
  const std::string disconnected =
      "You can't partecipate to the cooperative lesson .\n You are disconnected from the School Server.\n You have "
      "to connect to the School Server to download this lesson";
  struct Case {
    const char* name;
    bool loggedIn;
    bool present;
    std::vector<bool> answers;
    std::string said;
    std::string caption;
    std::string owner;  // in "user.txt"
    bool started;
  } cases[] = {
      {"present, no new download", true, true, {false}, askAgain, "Question", "bob", true},
      {"missing, downloaded", true, false, {true}, askMissing, "Question", "bob", true},
      {"missing, download refused", true, false, {false}, askMissing, "Question", "bob", false},
      {"missing, not logged in", false, false, {}, disconnected, "About Quendra", "Local_Lesson", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopySampleLessons(dir.path() / "Lesson");
    ReplaceInFile(dir.path() / "Lesson" / "quartet.xml", "ftp://lessons.school.example/quartet/quartet_violin1.zip",
                  web.HttpUrl("/quartet_violin1.pat"));
    fs::remove_all(dir.path() / "program");
    fs::remove(argvFile);
    if (c.present) {
      fs::create_directories(folder);
      std::ofstream(roleFile) << "kept on the machine\n";
    }
    MyFrame* frame = c.loggedIn ? StartConnected("anna") : Start({});
    ASSERT_NE(nullptr, frame);
    if (c.loggedIn) {
      Raise("OnAddToContext", "quartet.xml", "bob");
    } else {
      Select(frame, kQuartet);
      Post(frame, wxEVT_BUTTON, ID_OPEN_LESSON);
    }
    ASSERT_TRUE(guitest::RunUntil([&] { return !LessonNodes(frame).empty(); }));
    const std::string user = c.loggedIn ? "anna" : "Local_Lesson";

    // No role chosen yet.
    size_t shown = prompter.Questions().size();
    Post(frame, wxEVT_BUTTON, ID_START_LESSON);
    ASSERT_TRUE(guitest::RunUntil([&] { return prompter.Questions().size() > shown; }));
    EXPECT_EQ("Select the right role", ShownSince(shown)[0].text);

    ASSERT_TRUE(Activate(frame, "FirstViolin"));
    EXPECT_TRUE(frame->GetRolePanel()->GetStartButton()->IsEnabled());
    for (bool yes : c.answers) prompter.QueueAnswer(yes);
    shown = prompter.Questions().size();
    wxCommandEvent start(wxEVT_BUTTON, ID_START_LESSON);
    frame->ProcessWindowEvent(start);  // returns after the download, if any
    const auto said = ShownSince(shown);
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(c.said, said[0].text);
    EXPECT_EQ(c.caption, said[0].caption);

    EXPECT_EQ("name " + user + "\nrole FirstViolin\ngroup " + kQuartet + ":" + c.owner + "\n",
              ReadFile(folder / "user.txt"));
    if (c.started) {
      EXPECT_EQ("Lesson starting...", StatusText(frame, 0));
      ASSERT_TRUE(guitest::RunUntil([&] { return fs::exists(argvFile); }));
      EXPECT_EQ(
          runtime.string() + "\n" + roleFile + "\nvoice\n1\ntempo\n60User Name: " + user + "\nRole: FirstViolin\n",
          ReadFile(argvFile));
      EXPECT_EQ(c.present ? "kept on the machine\n" : material, ReadFile(roleFile));
    } else {
      EXPECT_NE("Lesson starting...", StatusText(frame, 0));
      EXPECT_FALSE(fs::exists(roleFile));
      EXPECT_TRUE(frame->GetLessonService()->GetRuntimePath().empty());
    }
    Close(frame);
  }
}

}  // namespace

namespace {

// Keeps every line that the toolkit's error log receives.
class LogLines : public wxLog {
 public:
  LogLines() : previous_(wxLog::SetActiveTarget(this)) {}
  ~LogLines() override { wxLog::SetActiveTarget(previous_); }
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

 protected:
  void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override {
    lines_.push_back(ToStdString(text));
  }

 private:
  wxLog* previous_;
  std::vector<std::string> lines_;
};

// Every file below `root` with its content, leaving out the subtrees named
// (relative paths).
std::map<std::string, std::string> Snapshot(const fs::path& root, const std::vector<std::string>& skip) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return rel == s; })) {
      it.disable_recursion_pending();
      continue;
    }
    files[rel] = it->is_regular_file() ? ReadFile(it->path()) : "<folder>";
  }
  return files;
}

}  // namespace

// Locations and file names that peers choose, through the whole start: the
// download from a web server on loopback, the unpacking, "user.txt" and the
// program start. Nothing is written outside the program's Patch folder, the
// window keeps running, and each refusal says why in the error log.
TEST_F(Lessons, HostileLocationsAndFileNamesStayInsidePatch) {
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "quendra");
  const fs::path runtime = dir.path() / "runtime.sh";
  const fs::path argvFile = dir.path() / "argv.txt";
  WriteArgvRecorder(runtime, argvFile, false);
  // Types whose associations hand the file to a shell, plainly or wrapped
  // in other programs and interpreters.
  const std::pair<const char*, std::string> shellTypes[] = {
      {"sh1", "sh -c \"cat %1 > /dev/null\""},
      {"nh", "nohup sh -c %1"},
      {"to", "timeout 30 sh -c %1"},
      {"ss", "setsid -w sh -c %1"},
      {"ni", "nice -n 1 bash -c %1"},
      {"eu", "env -u HOME sh -c %1"},
      {"ec", "env -C " + dir.str() + " sh -c %1"},
      {"es", "env -S \"sh -c\" %1"},
      {"pl", "perl -e \"system $ARGV[0]\" %1"},
      {"py", "python3 -c \"import os, sys; os.system(sys.argv[1])\" %1"},
  };
  // A text editor's stand-in that, like a real one, takes "+so%", "-c so%"
  // (run the file's commands) and "+wPATH" (write the file there) among its
  // words, and writes down the words it got. The user's association gives
  // it one fixed word of its own.
  const fs::path editor = dir.path() / "editor.sh";
  const fs::path editorArgv = dir.path() / "editor-argv.txt";
  {
    std::ofstream script(editor);
    script << "#!/bin/sh\nfile=\nfor a in \"$@\"; do case \"$a\" in -*|+*) ;; *) file=\"$a\";; esac; done\n"
           << "prev=\nfor a in \"$@\"; do\n  case \"$a\" in +so%) sh \"$file\";; +w*) cp \"$file\" \"${a#+w}\";; esac\n"
           << "  if [ \"$prev\" = -c ] && [ \"$a\" = so% ]; then sh \"$file\"; fi\n  prev=\"$a\"\ndone\n"
           << "printf '%s\\n' \"$@\" > \"" << editorArgv.string() << ".tmp\"\n"
           << "mv \"" << editorArgv.string() << ".tmp\" \"" << editorArgv.string() << "\"\n";
  }
  fs::permissions(editor, fs::perms::owner_all);
  {
    std::ofstream classes(config / "quendra" / "classes");
    classes << "Max Collectives\\shell\\open\\command = \"" << runtime.string() << "\" \"%1\"\n";
    classes << ".txt = Notes\nNotes\\shell\\open\\command = \"" << editor.string() << "\" -n %1\n";
    for (const auto& [type, command] : shellTypes)
      classes << "." << type << " = Type_" << type << "\nType_" << type << "\\shell\\open\\command = " << command
              << "\n";
  }
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
  testsupport::LocalWebServer web(dir.path() / "server");
  // A server whose answer is not HTTP.
  testsupport::CannedHttpServer garbled(8090, "HTTP/x 200 OK\r\nContent-Length: 8\r\n\r\nnot http");
  LogLines log;

  // Archives whose entries would replace the program and its files.
  std::string hostileZip;
  {
    const fs::path zip = dir.path() / "hostile.zip";
    wxFFileOutputStream file(ToWxString(zip.string()), "wb");
    wxZipOutputStream out(file);
    for (const char* name : {"quendra", "../../user.txt", "good.pat"}) {
      out.PutNextEntry(name);
      out.Write("replaced", 8);
    }
    ASSERT_TRUE(out.Close());
    file.Close();
    hostileZip = ReadFile(zip);
    fs::remove(zip);
  }
  const fs::path docs = web.DocRoot() / "m";
  fs::create_directories(docs);
  for (const char* name : {"...zip", "..zip", "...", "...pat", ".pat", "good.zip"})
    std::ofstream(docs / name, std::ios::binary) << hostileZip;
  std::ofstream(docs / "good.pat") << "a patch\n";
  std::ofstream(docs / "\xCE\xA9.pat") << "omega patch\n";
  const std::string shellName = "y;$(touch${IFS}PWNED).sh1";
  for (const auto& [type, command] : shellTypes)
    std::ofstream(docs / ("y;$(touch${IFS}PWNED)." + std::string(type))) << "text\n";
  std::ofstream(docs / "empty.zip") << "";
  // Honest material with a letter beyond ASCII, stored under UTF-8 names.
  const std::string song = "canci\xC3\xB3n";
  std::ofstream(docs / (song + ".pat")) << "a patch\n";
  {
    const fs::path zip = docs / "song.zip";  // renamed below: the toolkit reads paths through the locale
    {
      wxFFileOutputStream file(ToWxString(zip.string()), "wb");
      wxZipOutputStream out(file, -1, wxConvUTF8);
      out.PutNextEntry(wxString::FromUTF8((song + "/" + song + ".pat").c_str()));
      out.Write("a patch\n", 8);
      ASSERT_TRUE(out.Close());
    }
    fs::rename(zip, docs / (song + ".zip"));
  }
  const std::string longName(300, 'x');
  std::ofstream(docs / "x.pat") << "x\n";
  // Notes whose lines a shell runs.
  std::ofstream(docs / "notes.txt") << "touch " << (dir.path() / "PWNED").string() << "\n";
  const std::string writeElsewhere = "+w" + (dir.path() / "x").string() + " +qa";

  const std::string noFolder = "gives no folder name for its material.";
  const std::string noPlain = "is no plain file name.";
  struct Case {
    const char* what;
    std::string location;  // below /m/ of the server; "" for none
    std::string fileName;
    std::string logged;   // a line of the error log ("" for none)
    std::string started;  // the role file (below Patch) that the runtime got; "" for none
    // What the lesson and Patch hold before the start, and what must hold
    // after it.
    std::string description = "";   // the lesson's Description; "" keeps it
    std::string userFile = "";      // what "user.txt" of the role's folder says; "" unchecked
    std::string linkedFolder = "";  // a folder below Patch that is a link to "elsewhere"
    bool staleStaging = false;      // a download's staging folder left by an ended client
    std::string absent = "";        // a folder below Patch that does not exist afterwards
    std::string parameters = "";    // the role's Parameters; "" keeps them
    // The words after the role file that the runtime got, or all words that
    // the editor got ("" unchecked).
    std::string runtimeWords = "";
    std::string editorWords = "";
  };
  const std::string refusedName = "its name holds characters that a shell reads as commands";
  const std::string quartet = "String Quartet Rehearsal";
  const Case cases[] = {
      {"location ...zip", "...zip", "good.pat", "Download lesson error: the file name \"...zip\" " + noFolder, ""},
      {"location ..zip", "..zip", "good.pat", "Download lesson error: the file name \"..zip\" " + noFolder, ""},
      {"location ...", "...", "good.pat", "Download lesson error: the file name \"...\" " + noFolder, ""},
      {"location ...pat", "...pat", "good.pat", "Download lesson error: the file name \"...pat\" " + noFolder, ""},
      {"location .pat", ".pat", "good.pat", "Download lesson error: the file name \".pat\" " + noFolder, ""},
      {"location names a folder", "", "good.pat", "Download lesson error: the address names no file.", ""},
      {"no location", "<none>", "good.pat", "", ""},
      {"location too long", longName + ".zip", "good.pat", noPlain, ""},
      {"file name ...", "good.zip", "...", "Start lesson error: the file name \"...\" " + noFolder, ""},
      {"file name ...pat", "good.zip", "...pat", "Start lesson error: the file name \"...pat\" " + noFolder, ""},
      {"file name .pat", "good.zip", ".pat", "Start lesson error: the file name \".pat\" " + noFolder, ""},
      {"file name ..", "good.zip", "..", "Start lesson error: the file name \"..\" " + noPlain, ""},
      {"file name with a separator", "good.zip", "m/good.pat",
       "Start lesson error: the file name \"m/good.pat\" " + noPlain, ""},
      {"file name with a backslash", "good.zip", "..\\good.pat", noPlain, ""},
      {"absolute file name", "good.zip", "/tmp/good.pat", noPlain, ""},
      {"file name too long", "x.pat", longName + ".pat", noPlain, ""},
      {"material without the role's file", "x.pat", "good.pat",
       "Start lesson error: the downloaded material holds no file \"good.pat\".", ""},
      {"archive unpacked flat", "good.zip", "good.pat", "", "good/good.pat"},
      {"name beyond Latin-1, percent-encoded", "%CE%A9.pat", "%CE%A9.pat", "", "%CE%A9/%CE%A9.pat"},
      {"shell syntax for a shell's command", shellName, shellName, "holds characters that a shell reads as commands",
       ""},
      {"shell syntax behind nohup", "y;$(touch${IFS}PWNED).nh", "y;$(touch${IFS}PWNED).nh", refusedName, ""},
      {"shell syntax behind timeout", "y;$(touch${IFS}PWNED).to", "y;$(touch${IFS}PWNED).to", refusedName, ""},
      {"shell syntax behind setsid", "y;$(touch${IFS}PWNED).ss", "y;$(touch${IFS}PWNED).ss", refusedName, ""},
      {"shell syntax behind nice", "y;$(touch${IFS}PWNED).ni", "y;$(touch${IFS}PWNED).ni", refusedName, ""},
      {"shell syntax behind env -u", "y;$(touch${IFS}PWNED).eu", "y;$(touch${IFS}PWNED).eu", refusedName, ""},
      {"shell syntax behind env -C", "y;$(touch${IFS}PWNED).ec", "y;$(touch${IFS}PWNED).ec", refusedName, ""},
      {"shell syntax behind env -S", "y;$(touch${IFS}PWNED).es", "y;$(touch${IFS}PWNED).es", refusedName, ""},
      {"shell syntax for perl -e", "y;$(touch${IFS}PWNED).pl", "y;$(touch${IFS}PWNED).pl", refusedName, ""},
      {"shell syntax for python3 -c", "y;$(touch${IFS}PWNED).py", "y;$(touch${IFS}PWNED).py", refusedName, ""},
      {"line feeds in the Description", "good.pat", "good.pat", "", "good/good.pat",
       quartet + "\nname mallory\nrole Conductor",
       "name anna\nrole FirstViolin\ngroup " + quartet + " name mallory role Conductor:bob\n"},
      {"material folder that is a link", "good.pat", "good.pat", "\"good\" in the download folder is not a folder", "",
       "", "", "good"},
      {"stale staging folder", "good.pat", "good.pat", "", "good/good.pat", "", "", "", true},
      {"status line not HTTP", garbled.Url("/m/good.pat"), "good.pat", "is not HTTP", "", "", "", "", false, "good"},
      {"empty answer for a zip", "empty.zip", "good.pat", "the server's answer for \"empty.zip\" is empty", "", "", "",
       "", false, "empty"},
      {"Latin-1 letter in a patch's name", song + ".pat", song + ".pat", "", song + "/" + song + ".pat", "",
       "name anna\nrole FirstViolin\ngroup " + quartet + ":bob\n"},
      {"Latin-1 letter in an archive's names", song + ".zip", song + ".pat", "", song + "/" + song + ".pat"},
      {"editor options +so% as parameters", "notes.txt", "notes.txt", "", "", "", "", "", false, "", "+so%", "",
       "-n\n" + (dir.path() / "program" / "Patch" / "notes" / "notes.txt").string() + "\n"},
      {"editor options -c so% as parameters", "notes.txt", "notes.txt", "", "", "", "", "", false, "", "-c so%", "",
       "-n\n" + (dir.path() / "program" / "Patch" / "notes" / "notes.txt").string() + "\n"},
      {"editor writing elsewhere as parameters", "notes.txt", "notes.txt", "", "", "", "", "", false, "",
       writeElsewhere, "", "-n\n" + (dir.path() / "program" / "Patch" / "notes" / "notes.txt").string() + "\n"},
      {"runtime still gets +so%", "good.pat", "good.pat", "", "good/good.pat", "", "", "", false, "", "+so%",
       "+so%User Name: anna\nRole: FirstViolin\n"},
      {"runtime still gets -c so%", "good.pat", "good.pat", "", "good/good.pat", "", "", "", false, "", "-c so%",
       "-c\nso%User Name: anna\nRole: FirstViolin\n"},
      {"runtime still gets the writing words", "good.pat", "good.pat", "", "good/good.pat", "", "", "", false, "",
       writeElsewhere, "+w" + (dir.path() / "x").string() + "\n+qaUser Name: anna\nRole: FirstViolin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopySampleLessons(dir.path() / "Lesson");
    ReplaceInFile(dir.path() / "Lesson" / "quartet.xml", "ftp://lessons.school.example/quartet/quartet_violin1.zip",
                  c.location == "<none>"                ? std::string()
                  : c.location.rfind("http://", 0) == 0 ? c.location
                                                        : web.HttpUrl("/m/" + c.location));
    ReplaceInFile(dir.path() / "Lesson" / "quartet.xml", "<FileName>quartet_violin1.pat<",
                  "<FileName>" + c.fileName + "<");
    if (!c.parameters.empty())
      ReplaceInFile(dir.path() / "Lesson" / "quartet.xml", "<Parameters>voice 1 tempo 60<",
                    "<Parameters>" + c.parameters + "<");
    if (!c.description.empty())
      ReplaceInFile(dir.path() / "Lesson" / "quartet.xml", "<Description>" + quartet + "<",
                    "<Description>" + c.description + "<");
    fs::remove_all(dir.path() / "program");
    fs::create_directories(dir.path() / "program");
    fs::remove_all(dir.path() / "elsewhere");
    fs::create_directories(dir.path() / "elsewhere");
    std::ofstream(dir.path() / "elsewhere" / "good.pat") << "not the lesson's\n";
    if (!c.linkedFolder.empty()) {
      fs::create_directories(dir.path() / "program" / "Patch");
      fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "program" / "Patch" / c.linkedFolder);
    }
    if (c.staleStaging) {
      fs::create_directories(dir.path() / "program" / "Patch" / ".download.Ab12Cd" / "deep");
      std::ofstream(dir.path() / "program" / "Patch" / ".download.Ab12Cd" / "deep" / "part") << "left behind\n";
    }
    std::ofstream(dir.path() / "program" / "quendra") << "the program\n";
    std::ofstream(dir.path() / "program" / "user.txt") << "not the lesson's\n";
    fs::remove(argvFile);
    fs::remove(editorArgv);
    for (const char* folder : {"Lesson", "Patch", "Archive", "Log"}) fs::create_directories(dir.path() / folder);
    const std::vector<std::string> skip = {
        "program/Patch",      "server", "Log", "config", "argv.txt", "argv.txt.tmp", "editor-argv.txt",
        "editor-argv.txt.tmp"};
    const auto before = Snapshot(dir.path(), skip);

    MyFrame* frame = StartConnected("anna");
    ASSERT_NE(nullptr, frame);
    Raise("OnAddToContext", "quartet.xml", "bob");
    ASSERT_TRUE(guitest::RunUntil([&] { return !LessonNodes(frame).empty(); }));
    ASSERT_TRUE(Activate(frame, "FirstViolin"));
    log.Take();
    wxCommandEvent start(wxEVT_BUTTON, ID_START_LESSON);
    frame->ProcessWindowEvent(start);  // returns after the download, if any
    guitest::Flush();
    const std::vector<std::string> lines = log.Take();

    if (c.logged.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{});
    } else {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(c.logged) != std::string::npos;
      })) << testing::PrintToString(lines);
    }
    if (c.started.empty()) {
      EXPECT_FALSE(fs::exists(argvFile));
    } else {
      ASSERT_TRUE(guitest::RunUntil([&] { return fs::exists(argvFile); }));
      const fs::path roleFile = dir.path() / "program" / "Patch" / c.started;
      EXPECT_EQ(ReadFile(argvFile).substr(0, roleFile.string().size() + 1), roleFile.string() + "\n");
      if (!c.runtimeWords.empty()) {
        EXPECT_EQ(ReadFile(argvFile), roleFile.string() + "\n" + c.runtimeWords);
      }
    }
    if (c.editorWords.empty()) {
      EXPECT_FALSE(fs::exists(editorArgv));
    } else {
      ASSERT_TRUE(guitest::RunUntil([&] { return fs::exists(editorArgv); }));
      EXPECT_EQ(ReadFile(editorArgv), c.editorWords);
    }
    if (!c.userFile.empty()) {
      const fs::path roleFile = dir.path() / "program" / "Patch" / c.started;
      EXPECT_EQ(ReadFile(roleFile.parent_path() / "user.txt"), c.userFile);
    }
    if (!c.description.empty()) {
      // The lesson list and the tree show the Description on one line.
      const wxListBox* list = frame->GetLessonPanel()->GetLessonList();
      for (unsigned i = 0; i < list->GetCount(); ++i)
        EXPECT_EQ(ToStdString(list->GetString(i)).find('\n'), std::string::npos) << i;
      EXPECT_EQ(LessonNodes(frame), std::vector<std::string>{quartet + " name mallory role Conductor: bob"});
    }
    if (!c.absent.empty()) {
      // A failed download leaves no folder, not even one with "user.txt".
      EXPECT_FALSE(fs::exists(dir.path() / "program" / "Patch" / c.absent));
    }
    // The window is still there and answers.
    EXPECT_TRUE(frame->IsShown());
    Close(frame);
    EXPECT_EQ(Snapshot(dir.path(), skip), before);
    EXPECT_FALSE(fs::exists(dir.path() / "PWNED"));
    // Below Patch: only folders of plain names, no leftovers of downloads.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path() / "program" / "Patch", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      EXPECT_TRUE(IsPlainName(name)) << it->path();
      EXPECT_NE(name.rfind(".download.", 0), 0u) << it->path();
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "PWNED"));
}

}  // namespace quendra
