// Start-up of the main window: command-line modes, menus, status bar, the
// user name box, the "Login" posted to the layer below, and the early exits.
#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <fstream>
#include <memory>

#include "cscw/log/logger.h"
#include "quendra/app/errorlogframe.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/mylogframe.h"
#include "quendra/app/tests/frametest_helpers.h"
#include "quendra/services/logrecord.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

using StartUp = FrameBench;

TEST_F(StartUp, CommandLineModes) {
  // Each case starts the main window with the given arguments and checks which menu items are
  // enabled, the four status fields, the user name box, the lesson path and whether a Login
  // reached the lower layer; "no arguments" leaves Connect enabled, any mode word disables it, and
  // only a user name after the mode word logs in at start.
  const std::string samples = InstallLessons().string();  // any folder with lessons
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool connect, disconnect;
    std::string field0, field1, field2, field3;
    std::string userBox;
    bool login;
    std::string lessonPath;  // expected, "" to skip
    // clang-format off
  } cases[] = {
      {"no arguments", {}, true, false, "", "Welcome to Quendra!", "Disconnected", "0", "Local_Lesson", false, ""},
      {"mode word only", {"off"}, false, false, "", "Welcome to Quendra!", "Disconnected", "0", "Local_Lesson", false,
       InstallLessons().string() + "/"},
      {"mode word, empty user, folder", {"off", "", dir.str() + "/Lesson//"}, false, false, "",
       "Welcome to Quendra!", "Disconnected", "0", "Local_Lesson", false, dir.str() + "/Lesson/"},
      {"mode word, user, folder", {"on", "anna", "Lesson"}, false, false, "Connecting...", "", "Disconnected", "0",
       "anna", true, dir.str() + "/Lesson/"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Tags every failure below with the case's name, since all four cases share these checks.
    SCOPED_TRACE(c.name);
    MyFrame* frame = Start(c.args);
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->IsShown());
    // A user given on the command line is named in the title with the host.
    if (c.login)
      EXPECT_TRUE(frame->GetTitle().StartsWith("Orvanta - Tirramel - anna@")) << frame->GetTitle();
    else
      EXPECT_EQ("Orvanta - Tirramel", frame->GetTitle());
    wxMenuBar* menus = frame->GetMenuBar();
    // Items are looked up by id (2 Connect, 3 Disconnect, 4 Open lesson, 5 Close lesson in the
    // table of the next test); the two lesson items stay disabled in every mode.
    EXPECT_EQ(c.connect, menus->IsEnabled(2));
    EXPECT_EQ(c.disconnect, menus->IsEnabled(3));
    EXPECT_FALSE(menus->IsEnabled(4));
    EXPECT_FALSE(menus->IsEnabled(5));
    // Field 0 reads "Connecting..." only while the start-up login is under way, and field 1 then
    // loses the welcome text.
    EXPECT_EQ(c.field0, StatusText(frame, 0));
    EXPECT_EQ(c.field1, StatusText(frame, 1));
    EXPECT_EQ(c.field2, StatusText(frame, 2));
    EXPECT_EQ(c.field3, StatusText(frame, 3));
    // Without a user on the command line the box holds "Local_Lesson"; with one it holds that
    // name.
    EXPECT_EQ(c.userBox, ToStdString(frame->GetLessonPanel()->GetUserNameBox()->GetValue()));
    // An empty expected path skips the check, as in the "no arguments" case.
    if (!c.lessonPath.empty()) {
      EXPECT_EQ(c.lessonPath, frame->GetLessonPath());
    }
    // The lesson list is filled from the installed samples whatever the mode.
    EXPECT_EQ(SampleLessonCount(), frame->GetLessonPanel()->GetLessonList()->GetCount());
    if (c.login) {
      // The Login is posted, not called, so the test waits for it, with the time scaled by the
      // slowdown factor for slow machines.
      ASSERT_TRUE(lower->WaitForCommands(1, 20 * guitest::SlowdownFactor()));
      auto seen = lower->CommandsSeen();
      ASSERT_EQ(1u, seen.size());
      EXPECT_EQ("Login", seen[0].name);
      // The first parameter and the origin are "QD"; the second parameter is the user from the
      // command line.
      EXPECT_EQ("QD", seen[0].params[0]);
      EXPECT_EQ("anna", seen[0].params[1]);
      EXPECT_EQ("QD", seen[0].origin);
      EXPECT_TRUE(frame->IsLoggedIn());
    } else {
      // Posted events are drained first, so an empty command list means no Login was sent rather
      // than one still queued.
      ASSERT_TRUE(AllPostedHandled(frame));
      EXPECT_TRUE(lower->CommandsSeen().empty());
    }
    // No start-up case asks the user anything.
    EXPECT_TRUE(prompter.Questions().empty());
    // Destroy deletes a top-level window later, at idle time, so the loop runs until none is left
    // before the next case starts its own frame.
    frame->Destroy();
    guitest::RunUntil([] { return wxTopLevelWindows.empty(); });
  }
}

TEST_F(StartUp, MenusStatusBarAndWindowsAsBuilt) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  wxMenuBar* menus = frame->GetMenuBar();
  // The window has exactly four menus, in this order.
  ASSERT_EQ(4u, menus->GetMenuCount());
  EXPECT_EQ("&File", menus->GetMenuLabel(0));
  EXPECT_EQ("Co&nnection", menus->GetMenuLabel(1));
  EXPECT_EQ("Lo&g", menus->GetMenuLabel(2));
  EXPECT_EQ("&Help", menus->GetMenuLabel(3));
  struct Item {
    int id;
    const char* label;
    const char* help;
  } items[] = {
      {1, "E&xit\tAlt-X", "Quit this program"},
      {2, "C&onnect\tAlt-C", "Connect to the P2P net"},
      {3, "D&isconnect\tAlt-D", "Disconnect from the P2P net"},
      {4, "O&pen lesson\tAlt-O", "Open a local lesson"},
      {5, "Cl&ose lesson\tAlt-L", "Close selected lesson"},
      {6, "Log File\tAlt-E", "Show Log file dialog"},
      {10, "Log &window\tF10", "Open/Close Log window"},
      {8, "&Help", "Show help dialog"},
      {5014, "&About...\tF1", "Show about dialog"},
  };
  // Each item is found by id across all menus and must have the listed label, with its accelerator
  // after the tab, and help text.
  for (const Item& i : items) {
    wxMenuItem* item = menus->FindItem(i.id);
    ASSERT_NE(nullptr, item) << i.id;
    EXPECT_EQ(i.label, item->GetItemLabel()) << i.id;
    EXPECT_EQ(i.help, item->GetHelp()) << i.id;
  }
  // The Connection menu's count includes its separator.
  EXPECT_EQ(5u, menus->GetMenu(1)->GetMenuItemCount());  // with the separator

  wxStatusBar* bar = frame->GetStatusBar();
  EXPECT_EQ("status_line", bar->GetName());
  ASSERT_EQ(4, bar->GetFieldsCount());
  // A width of -1 makes field 0 variable, so it takes whatever the fixed fields leave.
  EXPECT_EQ(-1, bar->GetStatusWidth(0));
  // The layout's widths and size are the least; they grow with the texts
  // at the platform's font (LessonPanels.PictureOfTheMainWindow checks that
  // the texts fit).
  EXPECT_GE(bar->GetStatusWidth(1), 280);
  EXPECT_GE(bar->GetStatusWidth(2), 75);
  EXPECT_GE(bar->GetStatusWidth(3), 47);

  // Both minimum sides are checked as lower bounds, for the same reason as the status widths.
  EXPECT_GE(frame->GetMinSize().x, 600);
  EXPECT_GE(frame->GetMinSize().y, 480);
  EXPECT_EQ("Errors", frame->GetErrorWindow()->GetTitle());
  EXPECT_FALSE(frame->GetErrorWindow()->IsShown());
  // Start-up makes these four folders relative to the working directory.
  for (const char* f : {"Lesson", "Patch", "Archive", "Log"}) EXPECT_TRUE(fs::is_directory(f)) << f;
  EXPECT_TRUE(fs::is_directory(InstallLessons()));
  EXPECT_EQ("Lesson", lower->ContextFolder());
}

// The Alt+letter accelerators shown in a window's menus that its menu bar's
// mnemonics take first (Alt+C opening "&Connection" instead of Connect).
std::vector<std::string> AcceleratorsTakenByMnemonics(wxMenuBar* bar) {
  // Each title's mnemonic is the letter after its first '&', upper-cased; every item in every menu
  // is then checked for an Alt-only accelerator on that letter. For the main window "&File",
  // "Co&nnection", "Lo&g" and "&Help" give F, N, G and H, while the items use Alt X, C, D, O, L
  // and E, so nothing is taken.
  std::vector<std::string> taken;
  for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
    const wxString title = bar->GetMenuLabel(m);
    const int amp = title.Find('&');
    // A title without '&', or with '&' as its last character, has no mnemonic and is skipped.
    if (amp == wxNOT_FOUND || amp + 1 >= static_cast<int>(title.length())) continue;
    const wxChar mnemonic = wxToupper(title[amp + 1]);
    for (size_t n = 0; n < bar->GetMenuCount(); ++n) {
      for (wxMenuItem* item : bar->GetMenu(n)->GetMenuItems()) {
        // GetAccel returns a new entry that the caller must delete, hence the unique_ptr; it is
        // null for items without an accelerator.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        // The flags must equal Alt alone, so Ctrl or Alt+Shift shortcuts on the same letter are
        // not counted.
        if (accel && accel->GetFlags() == wxACCEL_ALT && wxToupper(accel->GetKeyCode()) == mnemonic)
          taken.push_back(ToStdString(item->GetItemLabel() + " by " + title));
      }
    }
  }
  return taken;
}

TEST_F(StartUp, NoAcceleratorShownIsAMenuMnemonic) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(std::vector<std::string>{}, AcceleratorsTakenByMnemonics(frame->GetMenuBar()));
  // The log viewer's menus are checked the same way: "&File" and "&Help" against Alt O, S and C.
  EXPECT_EQ(std::vector<std::string>{}, AcceleratorsTakenByMnemonics(frame->GetLogViewer()->GetMenuBar()));
}

TEST_F(StartUp, MissingSchemaIsReportedAndNothingStays) {
  // Without the schema file the lesson folder cannot be opened.
  fs::remove(dir.path() / "Lesson" / "CooperativeLessonSchema.xsd");
  EXPECT_EQ(nullptr, Start({}));
  auto questions = prompter.Questions();
  ASSERT_EQ(1u, questions.size());
  EXPECT_EQ("Impossible to find the lesson schema into the Folder: Lesson", questions[0].text);
  EXPECT_EQ("Opening Lesson error!", questions[0].caption);
  // The report is a plain message, not a yes/no question.
  EXPECT_FALSE(questions[0].question);
  EXPECT_TRUE(guitest::RunUntil([] { return wxTopLevelWindows.empty(); }));
  // The program's start-up answers with a failure, so the process ends non-zero.
  EXPECT_FALSE(fs::exists(dir.path() / "Log") && !fs::is_empty(dir.path() / "Log"));
}

TEST_F(StartUp, MissingSchemaInTheLessonFolderArgument) {
  fs::create_directory(dir.path() / "empty");
  // Here the folder comes from the third argument, resolved under the working directory.
  EXPECT_EQ(nullptr, Start({"off", "anna", "empty"}));
  auto questions = prompter.Questions();
  ASSERT_EQ(1u, questions.size());
  // The folder's path, with a trailing slash, stands directly before the message text.
  EXPECT_EQ(dir.str() + "/empty/Impossible to find the lesson schema into the Folder: Lesson", questions[0].text);
  EXPECT_TRUE(guitest::RunUntil([] { return wxTopLevelWindows.empty(); }));
  // The layer went with the window: read what it had seen.
  EXPECT_TRUE(RecordingLowerLayer::CommandsOfLastDeleted().empty());
}

TEST_F(StartUp, LogThatIsAFileEndsTheStartWithAReport) {
  // A plain file named "Log" is put where the log folder should go.
  std::ofstream(dir.path() / "Log") << "a file";
  EXPECT_EQ(nullptr, Start({"off", "anna", "Lesson"}));
  auto questions = prompter.Questions();
  ASSERT_EQ(1u, questions.size());
  // Only part of the text is matched: it must name "Log" as not being a folder.
  EXPECT_NE(std::string::npos, questions[0].text.find("\"Log\" is not a folder"));
  EXPECT_TRUE(guitest::RunUntil([] { return wxTopLevelWindows.empty(); }));
  // The layer went with the window: read what it had seen.
  EXPECT_TRUE(RecordingLowerLayer::CommandsOfLastDeleted().empty());
}

TEST_F(StartUp, StartLineInTheLogFile) {
  // A start with a user name is used so the record carries "anna".
  MyFrame* frame = Start({"on", "anna", "Lesson"});
  ASSERT_NE(nullptr, frame);
  const wxString file = ToWxString(frame->GetLogger()->GetFileName());
  std::vector<LogRecord> records;
  // The logger writes on its own schedule, so the file is re-read until it holds a record.
  EXPECT_TRUE(guitest::RunUntil([&] {
    records = ReadLogFile(file);
    return !records.empty();
  }));
  // Start-up writes exactly one line, the "QD started" record.
  ASSERT_EQ(1u, records.size());
  const LogRecord& r = records[0];
  EXPECT_EQ("APP ", r.GetField(LogRecord::Layer));
  // The date-time is checked only by shape: two-digit day and month, four-digit year, then the
  // time.
  EXPECT_TRUE(testsupport::HasShape(ToStdString(r.GetField(LogRecord::DateTime)), "##/##/####-##:##:##"));
  EXPECT_EQ("anna", r.GetField(LogRecord::Username));
  EXPECT_EQ("QD_Group", r.GetField(LogRecord::Group));
  EXPECT_EQ(" - ", r.GetField(LogRecord::Role));
  EXPECT_EQ("QD_Tool", r.GetField(LogRecord::Tool));
  EXPECT_EQ("QD started", r.GetField(LogRecord::Message));
  // The log file sits in the Log folder under the test's directory, compared as the same path on
  // disk.
  EXPECT_TRUE(fs::equivalent(dir.path() / "Log", fs::path(ToStdString(file)).parent_path()));
}

}  // namespace

}  // namespace quendra
