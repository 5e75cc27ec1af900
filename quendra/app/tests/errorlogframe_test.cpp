// The error window: its lines, its bound, and a close that only hides it.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "quendra/app/errorlogframe.h"
#include "tools/testsupport/gui/guitestsupport.h"

namespace quendra {

namespace {

class ErrorLogFrameTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    owner = new wxFrame(nullptr, wxID_ANY, "owner");
  }
  wxFrame* owner = nullptr;
};

TEST_F(ErrorLogFrameTest, KeepsTheNewestLinesUpToItsBound) {
  struct Case {
    size_t bound;
    int appended;
    std::string expected;
  } cases[] = {
      {3, 0, ""},
      {3, 2, "INFO: 0\nINFO: 1\n"},
      {3, 3, "INFO: 0\nINFO: 1\nINFO: 2\n"},
      {3, 5, "INFO: 2\nINFO: 3\nINFO: 4\n"},
      {1, 4, "INFO: 3\n"},
  };
  for (const Case& c : cases) {
    auto* window = new ErrorLogFrame(owner, wxID_ANY, "Errors", wxDefaultPosition, wxDefaultSize,
                                     wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX, c.bound);
    for (int i = 0; i < c.appended; ++i) window->AppendLine("INFO: " + std::to_string(i));
    EXPECT_EQ(c.expected, window->GetTextCtrl()->GetValue().ToStdString())
        << "bound " << c.bound << ", " << c.appended << " lines";
    // The line count is the smaller of the bound and the number of lines appended: 1 for bound 1
    // with 4 lines.
    EXPECT_EQ(std::min<size_t>(c.bound, c.appended), window->LineCount());
    window->Destroy();
  }
}

TEST_F(ErrorLogFrameTest, LatinOneBytesArriveUnchanged) {
  auto* window = new ErrorLogFrame(owner, wxID_ANY, "Errors");
  window->AppendLine("ERROR: L'amministratore \xe8 via");
  // The expected text is built from the same bytes with From8BitData, so each byte must come
  // through as a single character.
  EXPECT_EQ(wxString::From8BitData("ERROR: L'amministratore \xe8 via\n"), window->GetTextCtrl()->GetValue());
}

TEST_F(ErrorLogFrameTest, ClosingFromItsTitleBarHidesIt) {
  auto* window = new ErrorLogFrame(owner, wxID_ANY, "Errors");
  window->Show();
  window->AppendLine("INFO: before");
  // Close returns false because the window vetoes the close.
  EXPECT_FALSE(window->Close());  // a vetoable close, as from the title bar: refused
  EXPECT_FALSE(window->IsShown());
  // Still there and still collecting.
  window->AppendLine("INFO: after");
  EXPECT_EQ(2u, window->LineCount());
  EXPECT_FALSE(window->GetTextCtrl()->IsEditable());
}

}  // namespace

}  // namespace quendra
