// The log viewer window: its controls, menus and title, and what it shows
// after a load, a layer or filter choice, a refresh, an open and a save.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "cscw/log/filelogger.h"
#include "quendra/app/loggridtable.h"
#include "quendra/app/logpanel.h"
#include "quendra/app/mylogframe.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/gui/guitestsupport.h"
#include "tools/testsupport/gui/textfitcheck.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Answers the viewer's dialogs from queued paths and records its messages.
class FakePrompter : public LogViewPrompter {
 public:
  // Both dialogs take the next queued path, so a test queues one path for each dialog it expects.
  wxString ChooseOpenPath(wxWindow*) override { return Next(); }
  wxString ChooseSavePath(wxWindow*) override { return Next(); }
  void ShowMessage(wxWindow*, const wxString& text) override { messages.push_back(ToStdString(text)); }

  std::deque<std::string> paths;  // an empty path stands for Cancel
  Texts messages;

 private:
  // An empty queue also yields an empty path, which the viewer treats as Cancel.
  wxString Next() {
    if (paths.empty()) return wxString();
    const std::string path = paths.front();
    paths.pop_front();
    return ToWxString(path);
  }
};

// A log with all three layer codes, blanks and case differences in values,
// " - " fields and an empty line.
const char* const kLog =
    "APP |01/02/2024-10:00:00| - | - |anna|QD_Group| - |QD_Tool| - | - |QD started\n"
    "CSCW|01/02/2024-10:00:01| - |u1|Anna|G1|Viola| - | - | - |joined\n"
    "P2P |01/02/2024-10:00:02|10.0.0.1:5000|u1| - | - | - | - | - | - |pulse\n"
    "APP |01/02/2024-10:00:03| - | - |bob |QD_Group|Cello|QD_Tool| - | - |QD Local Mode: x\n"
    "\n"
    "CSCW|01/02/2024-10:00:04| - |u2|bob|G1| - |Other| - | - |left\n"
    "P2P |01/02/2024-10:00:05|10.0.0.2:5000|U1| - | - | - | - | - | - |pulse\n"
    "APP |01/02/2024-10:00:07| - | - |ANNA|qd_group| - |QD_Tool| - | - |QD shout\n";

// Each test gets a temporary folder holding kLog under a date-style name and a viewer pointed at
// it; nothing is read until a test asks for a load.
class MyLogFrameTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    logFile = (dir.path() / "13122026_101010.log").string();
    Write(logFile, kLog);
    // The viewer has no parent; 620 by 640 is the size the picture test later expects as its
    // least.
    frame = new MyLogFrame(nullptr, "Log", wxDefaultPosition, wxSize(620, 640));
    auto owned = std::make_unique<FakePrompter>();
    prompter = owned.get();
    // The viewer owns the prompter from here on; the raw pointer is valid as long as the frame
    // lives.
    frame->SetPrompter(std::move(owned));
    frame->SetLogFileName(ToWxString(logFile));
    panel = frame->GetPanel();
    grid = panel->GetGrid();
  }

  // Binary mode keeps line endings exactly as written, so saved text can be compared byte for
  // byte.
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Loads run on a loader thread; the event loop is pumped until the viewer reports it has
  // finished.
  void WaitShown() {
    ASSERT_TRUE(guitest::RunUntil([this] { return !frame->IsLoading(); }));
  }

  // Chooses an entry of a filter list as the user does.
  void Choose(LogFilterKind kind, const std::string& value) {
    wxComboBox* combo = panel->GetFilter(kind);
    // The exact, case-sensitive entry must exist, so a wrong value fails here instead of silently
    // choosing nothing.
    ASSERT_NE(combo->FindString(ToWxString(value), true), wxNOT_FOUND) << value;
    // Setting the selection in code sends no event, so the event a user's choice would send is
    // built by hand: id, source, text and index.
    combo->SetStringSelection(ToWxString(value));
    wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
    event.SetEventObject(combo);
    event.SetString(ToWxString(value));
    event.SetInt(combo->GetSelection());
    // The event is handled at once; the reload it starts is then awaited.
    combo->GetEventHandler()->ProcessEvent(event);
    WaitShown();
  }

  // Sends a command with this id straight to the frame's handler; buttons use the default type and
  // menu items pass wxEVT_MENU.
  void Click(int id, wxEventType type = wxEVT_BUTTON) {
    wxCommandEvent event(type, id);
    frame->GetEventHandler()->ProcessEvent(event);
  }

  Texts Headers() {
    Texts out;
    for (int c = 0; c < grid->GetNumberCols(); ++c) out.push_back(ToStdString(grid->GetColLabelValue(c)));
    return out;
  }
  // The seconds of the Date-Time cells ("empty" for an empty row).
  Texts Rows() {
    Texts out;
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      // Column 1 is Date-Time; "01/02/2024-10:00:03" gives "03", so each row is named by its
      // seconds.
      const std::string dt = ToStdString(grid->GetCellValue(r, 1));
      out.push_back(dt.empty() ? "empty" : dt.substr(dt.size() - 2));
    }
    return out;
  }
  Texts Entries(LogFilterKind kind) {
    Texts out;
    for (const auto& s : panel->GetFilter(kind)->GetStrings()) out.push_back(ToStdString(s));
    return out;
  }
  Texts FilterTexts() {
    Texts out;
    // The current text of all six filters, in the panel's order.
    for (const auto& t : panel->FilterTexts()) out.push_back(ToStdString(t));
    return out;
  }

  testsupport::TempDir dir;
  std::string logFile;
  MyLogFrame* frame = nullptr;
  FakePrompter* prompter = nullptr;
  LogPanel* panel = nullptr;
  wxGrid* grid = nullptr;
};

TEST_F(MyLogFrameTest, ControlsMenusStatusBarAndTitle) {
  struct Control {
    int kind;
    const char* text;
    wxPoint at;
    wxSize size;
  };
  // Filter ids run from 1000 in LogFilterKind order; each entry holds the least position and size
  // of the filter's text label.
  const Control combos[] = {
      {1000, "Layer", {27, 28}, {30, 20}},   {1001, "IP", {182, 28}, {30, 20}},
      {1002, "UserID", {325, 28}, {40, 20}}, {1003, "Username", {27, 52}, {50, 20}},
      {1004, "Group", {182, 52}, {30, 20}},  {1005, "Tool", {325, 52}, {30, 20}},
  };
  // Least positions of the lists themselves: three columns of two rows.
  const wxPoint comboAt[] = {{80, 25}, {218, 25}, {366, 25}, {80, 49}, {218, 49}, {366, 49}};
  for (int i = 0; i < kLogFilterCount; ++i) {
    SCOPED_TRACE(combos[i].text);
    wxComboBox* combo = panel->GetFilter(static_cast<LogFilterKind>(i));
    EXPECT_EQ(combo->GetId(), combos[i].kind);
    // The layout's places and sizes are the least: a control moves right
    // and grows when the text before it or its own needs the room.
    EXPECT_GE(combo->GetPosition().x, comboAt[i].x);
    EXPECT_EQ(combo->GetPosition().y, comboAt[i].y);
    // The first list of each row (Layer, Username) is at least 95 wide, the others at least 100.
    EXPECT_GE(combo->GetSize().x, i % 3 == 0 ? 95 : 100);
    EXPECT_TRUE(combo->HasFlag(wxCB_READONLY));
    EXPECT_EQ(combo->GetValue(), "- All -");
    // The label is found by its text among the panel's children.
    auto* label = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByLabel(combos[i].text, panel));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->GetPosition().x, combos[i].at.x);
    EXPECT_EQ(label->GetPosition().y, combos[i].at.y);
    EXPECT_GE(label->GetSize().x, combos[i].size.x);
    EXPECT_GE(label->GetSize().y, combos[i].size.y);
  }
  // The layer list is fixed before any load, while the field lists hold only "- All -" until a
  // file is read.
  EXPECT_EQ(Entries(LogFilterKind::Layer), (Texts{"- All -", "Application", "CSCW", "Peer To Peer"}));
  EXPECT_EQ(Entries(LogFilterKind::Tool), (Texts{"- All -"}));
  // Window ids 2, 104 and 103 are the frame box and the two buttons.
  EXPECT_NE(dynamic_cast<wxStaticBox*>(panel->FindWindow(2)), nullptr);
  EXPECT_EQ(panel->FindWindow(104)->GetLabel(), "Refresh Log");
  EXPECT_EQ(panel->FindWindow(103)->GetLabel(), "Open File");
  EXPECT_NE(dynamic_cast<LogGridTable*>(grid->GetTable()), nullptr);
  EXPECT_EQ(Headers(), (Texts{"Layer", "Date-Time", "IP:Port", "UserID", "Username", "Group", "Role", "Tool", "CMD",
                              "ACMD", "Message"}));
  // No rows before a load, and row labels are hidden, leaving all the width to the columns.
  EXPECT_EQ(grid->GetNumberRows(), 0);
  EXPECT_EQ(grid->GetRowLabelSize(), 0);

  struct Item {
    int id;
    const char* text;
    const char* help;
  };
  const Item items[] = {{103, "O&pen\tAlt-O", "Open log file"},
                        {102, "S&ave\tAlt-S", "Save in file"},
                        {100, "C&lose\tAlt-C", "Close this window"},
                        {101, "&Help", "Show help dialog"}};
  wxMenuBar* bar = frame->GetMenuBar();
  ASSERT_EQ(bar->GetMenuCount(), 2u);
  EXPECT_EQ(bar->GetMenuLabel(0), "&File");
  EXPECT_EQ(bar->GetMenuLabel(1), "&Help");
  // The File menu holds Open, Save and Close plus a separator; Help sits in its own menu.
  EXPECT_EQ(bar->GetMenu(0)->GetMenuItemCount(), 4u);  // the separator too
  for (const auto& item : items) {
    wxMenuItem* found = bar->FindItem(item.id);
    ASSERT_NE(found, nullptr) << item.id;
    EXPECT_EQ(found->GetItemLabel(), item.text);
    EXPECT_EQ(found->GetHelp(), item.help);
  }
  ASSERT_NE(frame->GetStatusBar(), nullptr);
  EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);
  EXPECT_EQ(frame->GetStatusBar()->GetName(), "status_line");

  struct Title {
    std::string set;
    std::string title;
  };
  // The title is "Orvanta - Log File: " followed by the name, and an empty name keeps the prefix;
  // the name read back is what was set.
  for (const Title& t : {Title{"Log/a.log", "Orvanta - Log File: Log/a.log"}, Title{"", "Orvanta - Log File: "}}) {
    frame->SetTitleFileName(ToWxString(t.set));
    EXPECT_EQ(ToStdString(frame->GetTitle()), t.title);
    EXPECT_EQ(ToStdString(frame->GetTitleFileName()), t.set);
  }
  // A title set without that prefix leaves no file name to read back.
  frame->SetTitle("Orvanta");
  EXPECT_EQ(frame->GetTitleFileName(), "");
}

TEST_F(MyLogFrameTest, CloseRequestAndCloseItemOnlyHide) {
  frame->Show();
  // Close is vetoed (returns false) and only hides the window.
  EXPECT_FALSE(frame->Close());
  EXPECT_FALSE(frame->IsShown());
  frame->Show();
  Click(MyLogFrame::ID_CLOSE, wxEVT_MENU);
  EXPECT_FALSE(frame->IsShown());
  Click(MyLogFrame::ID_HELP, wxEVT_MENU);  // does nothing
  // Reloading still works after the window was hidden: eight rows, one per line of kLog including
  // the empty one.
  frame->ReloadLogFile();                  // still works
  WaitShown();
  EXPECT_EQ(grid->GetNumberRows(), 8);
}

TEST_F(MyLogFrameTest, ReloadShowsEveryRecordAndFillsTheLists) {
  frame->ReloadLogFile();
  // The call returns at once while the loader thread reads the file.
  EXPECT_TRUE(frame->IsLoading());  // read on the loader's thread
  WaitShown();
  EXPECT_EQ(ToStdString(frame->GetTitleFileName()), logFile);
  EXPECT_EQ(ToStdString(frame->GetCurrentFileName()), logFile);
  // Rows keep file order, and the empty line becomes a row of its own.
  EXPECT_EQ(Rows(), (Texts{"00", "01", "02", "03", "empty", "04", "05", "07"}));
  // 55 and 110 pixels at the least; wider when the font needs it.
  EXPECT_GE(grid->GetColSize(0), 55);
  EXPECT_GE(grid->GetColSize(1), 110);
  // A column cannot be made narrower than its content.
  grid->SetColSize(10, 5);
  EXPECT_GT(grid->GetColSize(10), 5);
  grid->AutoSizeColumn(10, false);
  EXPECT_GT(grid->GetColSize(10), grid->GetColSize(2));  // the messages are wider than the addresses
  // After a load every filter reads "- All -".
  EXPECT_EQ(FilterTexts(), Texts(6, "- All -"));
  struct Case {
    LogFilterKind kind;
    Texts entries;
  };
  // The expected lists show how entries are gathered: " - " fields are left out, the empty line
  // adds "", duplicates merge ignoring case while keeping the first spelling (Anna, ANNA, U1 and
  // qd_group disappear), and "bob " with its trailing blank stays apart from "bob".
  const Case cases[] = {
      {LogFilterKind::IP, {"- All -", "10.0.0.1:5000", "", "10.0.0.2:5000"}},
      {LogFilterKind::UserID, {"- All -", "u1", "", "u2"}},
      {LogFilterKind::Username, {"- All -", "anna", "bob ", "", "bob"}},
      {LogFilterKind::Group, {"- All -", "QD_Group", "G1", ""}},
      {LogFilterKind::Tool, {"- All -", "QD_Tool", "", "Other"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Entries(c.kind), c.entries) << LogFilter(c.kind).label;
  // Under "- All -" layers the IP and Tool lists are usable.
  for (auto kind : {LogFilterKind::IP, LogFilterKind::Tool}) EXPECT_TRUE(panel->GetFilter(kind)->IsEnabled());
}

// Choices accumulate: each step re-reads the file under all current choices, and the layer decides
// the columns shown and which filters are disabled and ignored.
TEST_F(MyLogFrameTest, LayerAndFieldChoicesFilterTheFreshFile) {
  frame->ReloadLogFile();
  WaitShown();
  struct Step {
    LogFilterKind kind;
    const char* value;
    Texts headers;
    Texts rows;
    Texts disabled;
  };
  const Texts all = {"Layer", "Date-Time", "IP:Port", "UserID", "Username", "Group",
                     "Role",  "Tool",      "CMD",     "ACMD",   "Message"};
  const Texts cscw = {"Layer", "Date-Time", "UserID", "Username", "Group", "Role", "Message"};
  // clang-format off
  const Step steps[] = {
      {LogFilterKind::Tool, "QD_Tool", all, {"00", "03", "07"}, {}},
      {LogFilterKind::Layer, "CSCW", cscw, {"01", "04"}, {"IP", "Tool"}},  // Tool ignored, still shown
      {LogFilterKind::UserID, "u2", cscw, {"04"}, {"IP", "Tool"}},
      {LogFilterKind::UserID, "- All -", cscw, {"01", "04"}, {"IP", "Tool"}},
      {LogFilterKind::Layer, "- All -", all, {"00", "03", "07"}, {}},  // Tool applies again
      {LogFilterKind::Tool, "- All -", all, {"00", "01", "02", "03", "empty", "04", "05", "07"}, {}},
      {LogFilterKind::Username, "anna", all, {"00"}, {}},  // exactly that spelling
      {LogFilterKind::Username, "bob ", all, {"03"}, {}},
      {LogFilterKind::Layer, "Peer To Peer", {"Layer", "Date-Time", "IP:Port", "UserID", "Message"},
       {"02", "05"}, {"Username", "Group", "Tool"}},
      {LogFilterKind::IP, "10.0.0.2:5000", {"Layer", "Date-Time", "IP:Port", "UserID", "Message"},
       {"05"}, {"Username", "Group", "Tool"}},
      {LogFilterKind::Layer, "Application", {"Layer", "Date-Time", "Username", "Group", "Role", "Tool", "CMD", "ACMD", "Message"},
       {"03"}, {"IP", "UserID"}},
  };
  // clang-format on
  for (const auto& s : steps) {
    // Each step is labelled with its filter and value in failures.
    SCOPED_TRACE(std::string(LogFilter(s.kind).label) + " " + s.value);
    Choose(s.kind, s.value);
    EXPECT_EQ(ToStdString(panel->GetFilter(s.kind)->GetValue()), s.value);
    EXPECT_EQ(Headers(), s.headers);
    EXPECT_EQ(Rows(), s.rows);
    Texts disabled;
    // Names of disabled filters, collected in LogFilters order so they compare with the expected
    // list.
    for (const auto& entry : LogFilters())
      if (!panel->GetFilter(entry.kind)->IsEnabled()) disabled.push_back(entry.label);
    EXPECT_EQ(disabled, s.disabled);
  }
  // Disabled lists keep their text, and the lists are not rebuilt.
  EXPECT_EQ(ToStdString(panel->GetIPCombo()->GetValue()), "10.0.0.2:5000");
  EXPECT_EQ(Entries(LogFilterKind::UserID), (Texts{"- All -", "u1", "", "u2"}));
  EXPECT_EQ(ToStdString(frame->GetTitleFileName()), logFile);
}

TEST_F(MyLogFrameTest, AnEmptyLineShowsAsAnEmptyRowUnderAllOnly) {
  frame->ReloadLogFile();
  WaitShown();
  for (const char* layer : {"Application", "CSCW", "Peer To Peer", "- All -"}) {
    Choose(LogFilterKind::Layer, layer);
    const Texts rows = Rows();
    // The count must be 1 under "- All -" and 0 under every single layer.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "empty"), std::string(layer) == "- All -") << layer;
  }
}

TEST_F(MyLogFrameTest, LinesOfTheRunningLoggerAppearOnRefreshAndOnAFilterChange) {
  // A real file logger writes into the test folder, and the viewer is pointed at its file so the
  // lines it adds can be read back.
  cscw::fileLogger logger;
  ASSERT_TRUE(logger.SetDirectory(dir.str()));
  logger.SetLevel(1);
  const std::string file = logger.GetFileName();
  frame->SetLogFileName(ToWxString(file));
  const auto line = [](int n) {
    return "APP |" + GetDateTimeString() + "| - | - |anna|QD_Group| - |QD_Tool| - | - |QD line " + std::to_string(n);
  };
  // The logger's lines may land later, so the file is polled until it holds n records.
  const auto waitLines = [&](std::size_t n) {
    ASSERT_TRUE(guitest::RunUntil([&] { return ReadLogFile(ToWxString(file)).size() >= n; }));
  };
  logger.WriteLevel1(line(1));
  waitLines(1);
  // Each way of reading the file (reload, Refresh button, a filter choice) picks up the line
  // written just before it: 1, 2, then 3 rows.
  frame->ReloadLogFile();
  WaitShown();
  EXPECT_EQ(grid->GetNumberRows(), 1);

  logger.WriteLevel1(line(2));
  waitLines(2);
  Click(LogPanel::ID_REFRESH_LOG);
  WaitShown();
  EXPECT_EQ(grid->GetNumberRows(), 2);

  logger.WriteLevel1(line(3));
  waitLines(3);
  Choose(LogFilterKind::Username, "anna");
  EXPECT_EQ(grid->GetNumberRows(), 3);
  // The newest line shows last, in the Message column (10).
  EXPECT_EQ(grid->GetCellValue(2, 10), "QD line 3");
}

TEST_F(MyLogFrameTest, OpenReadsTheChosenPathAndRefreshGoesBackToTheLogFile) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const std::string second = (elsewhere / "second.log").string();
  // A one-record file whose fields other than its date differ from kLog.
  Write(second, "P2P |d|10.9.9.9:1|x| - | - | - | - | - | - |other file\n");

  // Cancelling Open starts no load and sets no file name.
  prompter->paths = {""};  // Cancel changes nothing
  Click(LogPanel::ID_OPEN_FILE);
  EXPECT_FALSE(frame->IsLoading());
  EXPECT_EQ(frame->GetTitleFileName(), "");

  frame->ReloadLogFile();
  WaitShown();
  prompter->paths = {second};
  // The menu's Open reads the chosen file and names it in the title and as the current file.
  Click(MyLogFrame::ID_OPEN, wxEVT_MENU);
  WaitShown();
  EXPECT_EQ(ToStdString(frame->GetTitleFileName()), second);
  EXPECT_EQ(ToStdString(frame->GetCurrentFileName()), second);
  ASSERT_EQ(grid->GetNumberRows(), 1);
  EXPECT_EQ(grid->GetCellValue(0, 10), "other file");
  EXPECT_EQ(Entries(LogFilterKind::IP), (Texts{"- All -", "10.9.9.9:1"}));

  // Refresh goes back to the log file given by SetLogFileName while the title still names the
  // opened file.
  Click(LogPanel::ID_REFRESH_LOG);
  WaitShown();
  EXPECT_EQ(grid->GetNumberRows(), 8);  // the application's log file
  EXPECT_EQ(ToStdString(frame->GetTitleFileName()), second);
  EXPECT_EQ(ToStdString(frame->GetCurrentFileName()), logFile);
  // A field filter reads the file named in the title.
  Choose(LogFilterKind::IP, "- All -");
  ASSERT_EQ(grid->GetNumberRows(), 1);
  EXPECT_EQ(grid->GetCellValue(0, 10), "other file");
  // The layer list reads the current file.
  Choose(LogFilterKind::Layer, "- All -");
  EXPECT_EQ(grid->GetNumberRows(), 8);
  EXPECT_EQ(ToStdString(frame->GetTitleFileName()), logFile);
}

TEST_F(MyLogFrameTest, AFilterChosenBeforeAnyFileEmptiesTheGrid) {
  // No log file name and nothing opened yet.
  frame->SetLogFileName("");
  Choose(LogFilterKind::Layer, "CSCW");
  EXPECT_EQ(grid->GetNumberRows(), 0);
  // The CSCW layout still applies: seven columns and no rows.
  EXPECT_EQ(grid->GetNumberCols(), 7);
  prompter->paths = {""};
  // With no file name the reload asks for a file instead; the queued Cancel leaves nothing
  // loading.
  frame->ReloadLogFile();  // no log file name: Open, cancelled
  EXPECT_FALSE(frame->IsLoading());
}

TEST_F(MyLogFrameTest, SaveReplacesTheChosenFileAndRefusesTheLoggersFile) {
  frame->ReloadLogFile();
  WaitShown();
  // Under Peer To Peer two rows remain; column 4 of that layout is Message.
  Choose(LogFilterKind::Layer, "Peer To Peer");
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const std::string target = (elsewhere / "saved.log").string();
  Write(target, "old 1\nold 2\nold 3\nold 4\n");
  grid->SetCellValue(1, 4, "edited");  // a save writes what the cells hold

  prompter->paths = {target};
  Click(MyLogFrame::ID_SAVE, wxEVT_MENU);
  // The target's four old lines are replaced by the shown rows written as full eleven-field lines,
  // with the edited cell and the hidden fields as " - ".
  EXPECT_EQ(Read(target),
            "P2P |01/02/2024-10:00:02|10.0.0.1:5000|u1| - | - | - | - | - | - |pulse\n"
            "P2P |01/02/2024-10:00:05|10.0.0.2:5000|U1| - | - | - | - | - | - |edited\n");
  EXPECT_TRUE(prompter->messages.empty());
  // Saving changes neither the title nor the file it names.
  EXPECT_EQ(ToStdString(frame->GetTitleFileName()), logFile);

  const std::string before = Read(logFile);
  // Choosing the running log file as the target leaves it untouched and shows one message.
  prompter->paths = {logFile};
  Click(MyLogFrame::ID_SAVE, wxEVT_MENU);
  EXPECT_EQ(Read(logFile), before);
  ASSERT_EQ(prompter->messages.size(), 1u);

  // A cancelled Save writes nothing and shows no message.
  prompter->paths = {""};  // Cancel
  Click(MyLogFrame::ID_SAVE, wxEVT_MENU);
  EXPECT_EQ(prompter->messages.size(), 1u);
}

TEST_F(MyLogFrameTest, ALargeLogLoadsBesideAWorkingWindow) {
  std::string text;
  // 50,000 lines alternate between P2P and CSCW, with user ids u0 to u9 by n modulo 10.
  const int lines = 50000;
  for (int n = 0; n < lines; ++n)
    text += (n % 2 ? "CSCW|d| - |u" : "P2P |d|ip|u") + std::to_string(n % 10) + "|name| - | - | - | - | - |line " +
            std::to_string(n) + "\n";
  Write(logFile, text);
  frame->Show();
  frame->ReloadLogFile();
  // The window keeps handling its events while the file is read.
  bool handled = false;
  // The callback can only run if the window's event loop keeps turning during the load.
  frame->CallAfter([&] { handled = true; });
  ASSERT_TRUE(guitest::RunUntil([&] { return handled; }));
  WaitShown();
  EXPECT_EQ(grid->GetNumberRows(), lines);
  EXPECT_EQ(grid->GetCellValue(lines - 1, 10), "line 49999");
  // "- All -" plus u0 to u9 makes 11 entries.
  EXPECT_EQ(Entries(LogFilterKind::UserID).size(), 11u);
  Choose(LogFilterKind::UserID, "u3");
  EXPECT_EQ(grid->GetNumberRows(), lines / 10);
  EXPECT_EQ(grid->GetCellValue(0, 10), "line 3");
}

TEST_F(MyLogFrameTest, PictureOfAFilteredLog) {
  std::string text;
  // 60 lines: the layer cycles APP, CSCW, P2P by n modulo 3 and the user by n modulo 4, and the
  // minutes are always 00 because n stays below 60.
  for (int n = 0; n < 60; ++n) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s|13/12/2026-10:%02d:%02d|10.0.0.%d:5000|id%d|user%d|Group%d|Role%d|%s| - | - |%s %d\n",
                  n % 3 == 0   ? "APP "
                  : n % 3 == 1 ? "CSCW"
                               : "P2P ",
                  n / 60, n % 60, n % 4, n % 4, n % 4, n % 2, n % 3, n % 3 == 0 ? "QD_Tool" : " - ",
                  n % 3 == 1 ? "member joined the group" : "QD started", n);
    text += line;
  }
  Write(logFile, text);
  frame->Show();
  frame->ReloadLogFile();
  WaitShown();
  Choose(LogFilterKind::Layer, "CSCW");
  Choose(LogFilterKind::Username, "user1");
  // CSCW with user1 needs n modulo 3 to be 1 and n modulo 4 to be 1, so n is 1, 13, 25, 37 or 49:
  // five rows.
  EXPECT_EQ(grid->GetNumberRows(), 5);
  const std::string picture = guitest::OutputFolder() + "/logviewer-filtered.png";
  ASSERT_TRUE(guitest::SaveWindowPicture(frame, picture));
  // A file above 1,000 bytes shows that a real picture was written.
  EXPECT_GT(fs::file_size(picture), 1000u);
  // What the picture must show: every label, list, button, header and cell
  // whole at this font, under "- All -" too, and each filter's list right
  // of its label.
  for (const std::string& cut : guitest::CutTexts(frame)) ADD_FAILURE() << cut;
  Choose(LogFilterKind::Layer, "- All -");
  for (const std::string& cut : guitest::CutTexts(frame)) ADD_FAILURE() << cut;
  // For each filter's label: its right edge must not pass the list's left edge, and its top must
  // be above the list's bottom.
  const auto labels = panel->GetChildren();
  for (const auto& entry : LogFilters()) {
    wxComboBox* combo = panel->GetFilter(entry.kind);
    for (wxWindow* child : labels) {
      auto* label = dynamic_cast<wxStaticText*>(child);
      if (label == nullptr || label->GetLabelText() != entry.label) continue;
      EXPECT_LE(label->GetRect().GetRight(), combo->GetRect().GetLeft()) << entry.label;
      EXPECT_EQ(label->GetRect().GetTop() < combo->GetRect().GetBottom(), true) << entry.label;
    }
  }
  // The least size asked for stays the least.
  EXPECT_GE(frame->GetSize().x, 620);
  EXPECT_GE(frame->GetSize().y, 640);
}

}  // namespace

}  // namespace quendra
