// The lesson panels: the tree of active lessons with its texts and colours,
// the list of local lessons, and a picture of the main window.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/grid.h>
#include <wx/statusbr.h>

#include <cmath>
#include <fstream>

#include "cscw/log/logger.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/logpanel.h"
#include "quendra/app/mylogframe.h"
#include "quendra/app/tests/frametest_helpers.h"
#include "quendra/logic/mainwindowstate.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/gui/textfitcheck.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

// Adds one helper that builds lessons with chosen roles; the frame, its lesson service and the
// temporary folder come from FrameBench and its Start call.
class LessonPanels : public FrameBench {
 protected:
  // A lesson of the given roles, made active in the frame's service.
  static LessonPtr Lesson(const wxString& description, const wxString& owner, const std::vector<Role>& roles) {
    // Only builds the lesson; callers make it active with AddActiveLesson. The id is derived from
    // the description, so "Quartet 50%" gets the id "id-Quartet 50%". Roles are added in the given
    // order, and the tree test walks the role nodes in that same order.
    auto lesson = std::make_shared<quendra::Lesson>("id-" + description, "Lesson/x.xml", description, "", owner, "");
    for (const Role& r : roles) lesson->AddRole(r);
    return lesson;
  }
};

// Role node text is the name, a colon, the status and the member name, with "READY" shown for an
// empty status. A free "Violin" therefore reads "Violin: READY " with a trailing space. The cases
// show red only for the exact status "BUSY", so "Flute" with "busy" keeps the optional grey.
TEST_F(LessonPanels, RoleNodesTextsAndColours) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  LessonRolePanel* panel = frame->GetRolePanel();
  wxTreeCtrl* tree = panel->GetTreeCtrl();
  EXPECT_TRUE(panel->IsTreeEmpty());

  // One row per role: the role put into the lesson, the tree text expected for its node and the
  // text colour expected for that node.
  struct Case {
    Role role;
    std::string text;
    wxColour colour;
  } cases[] = {
      {Role("Violin", "", true, "", "a"), "Violin: READY ", LessonRolePanel::OptionalRoleColour()},
      {Role("Cello", "", false, "", "a"), "Cello: READY ", wxColour(0, 0, 0)},
      {Role("Viola", "bob", true, "BUSY", "a"), "Viola: BUSY bob", wxColour(255, 0, 0)},
      {Role("Bass", "carl", false, "BUSY", "a"), "Bass: BUSY carl", wxColour(255, 0, 0)},
      {Role("Piano 100%", "", false, "READY", "a"), "Piano 100%: READY ", wxColour(0, 0, 0)},
      {Role("Flute", "dan", true, "busy", "a"), "Flute: busy dan", LessonRolePanel::OptionalRoleColour()},
  };
  std::vector<Role> roles;
  for (const Case& c : cases) roles.push_back(c.role);
  DistributeLessonService* service = frame->GetLessonService();
  // The quartet becomes active index 0 and "Solo", which has no roles, becomes index 1.
  // AddLessonNode takes these indices into the active list.
  service->AddActiveLesson(Lesson("Quartet 50%", "anna", roles));
  service->AddActiveLesson(Lesson("Solo", "bob", {}));
  panel->AddLessonNode(0);
  panel->AddLessonNode(1);
  // Index 7 is past the two active lessons; the child count of 2 checked below shows that no node
  // was added for it.
  panel->AddLessonNode(7);  // outside the list: nothing
  EXPECT_FALSE(panel->IsTreeEmpty());

  // The cookie carries the iteration state between GetFirstChild and GetNextChild, so lesson nodes
  // come back in the order they were added.
  wxTreeItemIdValue cookie;
  wxTreeItemId quartet = tree->GetFirstChild(panel->GetRootItem(), cookie);
  wxTreeItemId solo = tree->GetNextChild(panel->GetRootItem(), cookie);
  ASSERT_TRUE(quartet.IsOk());
  ASSERT_TRUE(solo.IsOk());
  EXPECT_EQ(2u, tree->GetChildrenCount(panel->GetRootItem(), false));
  EXPECT_EQ("Quartet 50%: anna", tree->GetItemText(quartet));
  EXPECT_TRUE(tree->IsExpanded(quartet));
  EXPECT_EQ("Solo: bob", tree->GetItemText(solo));
  EXPECT_EQ(0u, tree->GetChildrenCount(solo));
  EXPECT_TRUE(tree->IsSelected(solo));  // the last added lesson is selected

  // The static_cast relies on every node's data being a MyTreeItemData. A lesson node carries an
  // empty role name, which tells it apart from its role nodes.
  auto* lessonData = static_cast<MyTreeItemData*>(tree->GetItemData(quartet));
  EXPECT_EQ("Quartet 50%", lessonData->GetLessonText());
  EXPECT_EQ("anna", lessonData->GetLessonOwner());
  EXPECT_EQ("", lessonData->GetRoleName());

  // Walking the children in step with the cases relies on AddRole keeping insertion order and the
  // tree adding role nodes in that order.
  ASSERT_EQ(std::size(cases), tree->GetChildrenCount(quartet, false));
  wxTreeItemIdValue roleCookie;
  wxTreeItemId item = tree->GetFirstChild(quartet, roleCookie);
  for (const Case& c : cases) {
    ASSERT_TRUE(item.IsOk());
    EXPECT_EQ(c.text, ToStdString(tree->GetItemText(item)));
    // Streaming c.text names the role whose colour differs when the expectation fails.
    EXPECT_EQ(c.colour, tree->GetItemTextColour(item)) << c.text;
    auto* data = static_cast<MyTreeItemData*>(tree->GetItemData(item));
    EXPECT_EQ(c.role.GetRoleName(), data->GetRoleName());
    EXPECT_EQ("anna", data->GetLessonOwner());
    item = tree->GetNextChild(quartet, roleCookie);
  }

  // After ResetTree the root item still exists with no children, so GetRootItem stays usable for
  // the count below.
  panel->ResetTree();
  EXPECT_TRUE(panel->IsTreeEmpty());
  EXPECT_EQ(0u, tree->GetChildrenCount(panel->GetRootItem()));
}

TEST_F(LessonPanels, LocalListFollowsTheServiceList) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  LessonPanel* panel = frame->GetLessonPanel();
  const LessonList& local = frame->GetLessonService()->GetLocalLessons();
  ASSERT_EQ(SampleLessonCount(), local.size());
  // Rows must match the service's local lessons index by index, so the list neither sorts nor
  // filters them.
  for (size_t i = 0; i < local.size(); ++i) EXPECT_EQ(local[i]->GetDescription(), panel->GetLessonList()->GetString(i));
  EXPECT_EQ("< Lesson info >", panel->GetLessonInfo()->GetValue());
  EXPECT_EQ(wxNOT_FOUND, panel->GetSelectedLesson());
  // The second argument is passed as true in both calls; an index past the list's end leaves the
  // earlier selection of 1 in place.
  panel->SetLessonSelection(1, true);
  EXPECT_EQ(1, panel->GetSelectedLesson());
  panel->SetLessonSelection(9, true);  // outside: ignored
  EXPECT_EQ(1, panel->GetSelectedLesson());
  // Even with a lesson selected, the four buttons stay disabled in a frame started with no
  // arguments; the label names the button that broke this.
  for (wxButton* b : {panel->GetOpenButton(), panel->GetCloseButton(), panel->GetWebPageButton(),
                      frame->GetRolePanel()->GetStartButton()})
    EXPECT_FALSE(b->IsEnabled()) << b->GetLabel();

  // A folder without the schema: the list empties along with the service's.
  fs::create_directory(dir.path() / "noschema");
  // The false argument leaves the schema out of the copy. The failed load empties both the panel's
  // list and the service's local lessons rather than keeping the earlier ones.
  CopySampleLessons(dir.path() / "noschema", false);
  EXPECT_FALSE(panel->LoadLessonListFromFolder(ToWxString((dir.path() / "noschema").string() + "/")));
  EXPECT_EQ(0u, panel->GetLessonList()->GetCount());
  EXPECT_TRUE(frame->GetLessonService()->GetLocalLessons().empty());
  // Reloading from the usual folder restores the full sample list, so a failed load does not
  // stick.
  EXPECT_TRUE(panel->LoadLocalLessonList());
  EXPECT_EQ(SampleLessonCount(), panel->GetLessonList()->GetCount());
}

TEST_F(LessonPanels, PictureOfTheMainWindow) {
  MyFrame* frame = Start({"off", "anna", "Lesson"});
  ASSERT_NE(nullptr, frame);
  DistributeLessonService* service = frame->GetLessonService();
  LessonPtr quartet = service->GetLocalLessons().at(1);
  // Copy-constructs the local lesson, so setting the status and the first role below changes only
  // the active copy, not the entry in the local list.
  auto active = std::make_shared<quendra::Lesson>(*quartet);
  active->SetStatus("anna");
  active->GetRoles().at(0).SetRoleStatus("BUSY");
  active->GetRoles().at(0).SetMemberName("anna");
  service->AddActiveLesson(active);
  frame->GetRolePanel()->AddLessonNode(0);
  frame->GetLessonPanel()->SetLessonSelection(1, true);
  frame->GetLessonPanel()->SetLessonInfo(quartet->GetNote());
  // Waits until the frame is mapped and flushes pending paints, so the saved picture shows drawn
  // controls and not an empty window.
  ASSERT_TRUE(guitest::RunUntil([&] { return frame->IsShownOnScreen(); }));
  guitest::Flush();
  const std::string path = guitest::OutputFolder() + "/quendra-main-window.png";
  ASSERT_TRUE(guitest::SaveWindowPicture(frame, path));
  // A PNG over 1000 bytes is a rough check that real pixels were written.
  EXPECT_GT(fs::file_size(path), 1000u);

  // What the picture must show: every text whole at this font, the status
  // fields with each text they can take, ...
  for (const std::string& cut : guitest::CutTexts(frame)) ADD_FAILURE() << cut;
  wxStatusBar* bar = frame->GetStatusBar();
  // Field 0 is skipped. Each later field gets every fixed text it can show, one after another, and
  // each must fit whole.
  for (int field = 1; field < MainWindowState::kFieldCount; ++field)
    for (const std::string& text : MainWindowState::FixedFieldTexts(field)) {
      bar->SetStatusText(ToWxString(text), field);
      for (const std::string& cut : guitest::CutTexts(bar)) ADD_FAILURE() << cut;
    }
  // ... the lesson list's rows without scrolling (four at least), and four
  // lines of the lesson's information.
  LessonPanel* lessons = frame->GetLessonPanel();
  const int rows = static_cast<int>(lessons->GetLessonList()->GetCount());
  // The list must show min(rows, 4) rows at once: with 2 lessons both must be visible, with 10 at
  // least 4.
  EXPECT_GE(lessons->GetLessonList()->GetCountPerPage(), std::min(rows, 4));
  // The info box's client height must hold four character heights, so four lines show without
  // scrolling.
  EXPECT_GE(lessons->GetLessonInfo()->GetClientSize().y, 4 * lessons->GetLessonInfo()->GetCharHeight());
  // The least size asked for stays the least; the window is on the screen.
  EXPECT_GE(frame->GetSize().x, 600);
  EXPECT_GE(frame->GetSize().y, 480);
  // The client area of display 0 leaves out desktop panels, so the frame must fit inside the
  // usable part of the screen.
  const wxRect screen = wxDisplay(0u).GetClientArea();
  EXPECT_TRUE(screen.Contains(frame->GetScreenRect())) << frame->GetScreenRect().x << "," << frame->GetScreenRect().y;
  // So is the log viewer, at its place or moved in, and at its size or
  // larger.
  ASSERT_NE(nullptr, frame->GetLogViewer());
  const wxRect viewer = frame->GetLogViewer()->GetRect();
  EXPECT_TRUE(screen.Contains(viewer)) << viewer.x << "," << viewer.y << " " << viewer.width << "x" << viewer.height;
  // Capping by the screen keeps the check possible on small displays. A 1024×768 area asks for 600
  // wide and 630 high; a 500-wide area asks for only 500.
  EXPECT_GE(viewer.width, std::min(600, screen.width));
  EXPECT_GE(viewer.height, std::min(630, screen.height));
}

// The information box at the window's opening size: each sample lesson's
// Note shows with every line whole, none cut at the bottom edge.
TEST_F(LessonPanels, InfoBoxShowsEveryLineOfTheNotesWhole) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(guitest::RunUntil([&] { return frame->IsShownOnScreen(); }));
  wxTextCtrl* info = frame->GetLessonPanel()->GetLessonInfo();
  // The height of "Ag" covers both ascender and descender, so it stands for one full line.
  const int lineHeight = info->GetTextExtent("Ag").y;
  for (const LessonPtr& lesson : frame->GetLessonService()->GetLocalLessons()) {
    SCOPED_TRACE(ToStdString(lesson->GetDescription()));
    frame->GetLessonPanel()->SetLessonInfo(lesson->GetNote());
    // Scrolling to position 0 makes the coordinates below relative to the first line, so a long
    // Note that scrolled would show up as its last line lying outside the box.
    info->ShowPosition(0);
    guitest::Flush();
    const wxPoint first = info->PositionToCoords(0);
    const wxPoint last = info->PositionToCoords(info->GetLastPosition());
    // wxDefaultPosition means the last position could not be mapped to a point in the control.
    ASSERT_NE(wxDefaultPosition, last);
    EXPECT_GE(first.y, 0);
    // The top of the last line plus one line height must stay within the client height; otherwise
    // that line is cut at the bottom.
    EXPECT_LE(last.y + lineHeight, info->GetClientSize().y)
        << "the last line starts at " << last.y << " in " << info->GetClientSize().y << " pixels";
  }
  const std::string path = guitest::OutputFolder() + "/quendra-lesson-info.png";
  EXPECT_TRUE(guitest::SaveWindowPicture(frame, path));
}

// The log viewer as the main window opens it on a log of the three layers:
// every column in view beside the scroll bar, every header and cell whole.
TEST_F(LessonPanels, LogViewerOpensWithEveryColumnInView) {
  MyFrame* frame = Start({"off", "anna", "Lesson"});
  ASSERT_NE(nullptr, frame);
  {
    // The inner scope closes the stream, so the lines are flushed to the logger's file before the
    // viewer reads it.
    std::ofstream log(frame->GetLogger()->GetFileName(), std::ios::app);
    // 40 rounds of three lines give the 120 rows asserted below. Each line has eleven
    // '|'-separated fields, matching the grid's 11 columns. n % 10 varies the time digits, and n %
    // 3 + 1 cycles the last address byte through 1 to 3.
    for (int n = 0; n < 40; ++n)
      log << "P2P |14/12/2026-17:0" << n % 10 << ":1" << n % 10 << "|198.18.0." << n % 3 + 1 << ":6000|p" << 1000000 + n
          << "abcdefgh| - | - | - | - | - | - |Peer connected: 198.18.0.2:6000\n"
          << "CSCW|14/12/2026-17:0" << n % 10 << ":2" << n % 10 << "| - |p" << 1000000 + n
          << "abcdefgh|anna|QD_Group|Lead| - | - | - |User 'ben' joined the group 'QD_Group'.\n"
          << "APP |14/12/2026-17:0" << n % 10 << ":3" << n % 10
          << "| - | - |anna|QD_Group|Lead|QD_Tool|StartLesson|RoleBusy|Networked Ensemble: Lead and Second\n";
  }
  Post(frame, wxEVT_MENU, 6);
  MyLogFrame* viewer = frame->GetLogViewer();
  // The grid is read only after loading has finished, since an earlier read could see fewer rows.
  ASSERT_TRUE(guitest::RunUntil([&] { return viewer->IsShownOnScreen() && !viewer->IsLoading(); }));
  guitest::Flush();
  wxGrid* grid = viewer->GetPanel()->GetGrid();
  ASSERT_EQ(11, grid->GetNumberCols());
  ASSERT_GE(grid->GetNumberRows(), 120);
  int columns = 0;
  for (int c = 0; c < grid->GetNumberCols(); ++c) columns += grid->GetColSize(c);
  // The summed column widths must fit the grid window's client width, so no horizontal scrolling
  // is needed to see every column.
  EXPECT_LE(columns, grid->GetGridWindow()->GetClientSize().x);
  EXPECT_EQ(0, viewer->GetPanel()->MissingGridWidth());
  for (const std::string& cut : guitest::CutTexts(viewer)) ADD_FAILURE() << cut;
  const wxRect screen = wxDisplay(0u).GetClientArea();
  EXPECT_TRUE(screen.Contains(viewer->GetScreenRect()));
  // Raise puts the viewer above the main frame, so the picture shows it uncovered.
  viewer->Raise();
  guitest::Flush();
  const std::string path = guitest::OutputFolder() + "/quendra-log-viewer.png";
  EXPECT_TRUE(guitest::SaveWindowPicture(viewer, path));
}

// A free optional role is set apart from the others (grey, in italics) and
// still reads as well as ordinary text: its contrast on the tree's
// background is that asked of body text (4.5 to 1).
TEST_F(LessonPanels, OptionalRolesAreReadable) {
  // Relative luminance as in WCAG: each channel is linearised and then weighted. White gives 1.0
  // and black gives 0, for a contrast of (1 + 0.05) / (0 + 0.05) = 21.
  const auto luminance = [](const wxColour& c) {
    const auto channel = [](unsigned char v) {
      const double x = v / 255.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
  };
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  const wxColour background = frame->GetRolePanel()->GetTreeCtrl()->GetBackgroundColour();
  const wxColour grey = LessonRolePanel::OptionalRoleColour();
  // Taking max and min makes the ratio independent of which colour is lighter. On a white
  // background the grey's luminance must be at most 1.05 / 4.5 − 0.05 ≈ 0.183.
  const double lighter = std::max(luminance(background), luminance(grey));
  const double darker = std::min(luminance(background), luminance(grey));
  EXPECT_GE((lighter + 0.05) / (darker + 0.05), 4.5);
  EXPECT_NE(grey, wxColour(0, 0, 0));
  // Italics apply only to a free optional role; a held optional role and a required role are both
  // plain.
  EXPECT_TRUE(LessonRolePanel::RoleNodeItalic(Role("Violin", "", true, "", "a")));
  EXPECT_FALSE(LessonRolePanel::RoleNodeItalic(Role("Violin", "bob", true, "BUSY", "a")));
  EXPECT_FALSE(LessonRolePanel::RoleNodeItalic(Role("Cello", "", false, "", "a")));
}

}  // namespace

}  // namespace quendra
