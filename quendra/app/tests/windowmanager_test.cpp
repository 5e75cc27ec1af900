// The windows under a window manager (openbox on the test's own X server):
// it takes the frame from the window's size and places windows that ask
// for no place. The lists show every row, the classroom's windows open in
// their slots, and the log viewer and the error window open where they
// leave their own main window in sight. Pictures of the screen go to the
// test output folder.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include <cstdint>
#include <cstdio>

#include "quendra/app/errorlogframe.h"
#include "quendra/app/lessonpanel.h"
#include "quendra/app/lessonrolepanel.h"
#include "quendra/app/myframe.h"
#include "quendra/app/mylogframe.h"
#include "quendra/app/tests/frametest_helpers.h"
#include "quendra/logic/screenplace.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/localservers.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

// The output of a command, or empty when it could not run.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The whole screen as the X server shows it, frames of the window manager
// included, as a PNG in the test output folder.
wxImage ScreenImage();

// Saves the screen once every shown window has drawn its content (its
// client area's middle is no longer the server's black).
void SaveScreenPicture(const std::string& name) {
  wxImage image;
  EXPECT_TRUE(guitest::RunUntil([&] {
    for (wxWindow* window : wxTopLevelWindows) window->Refresh();
    guitest::Flush();
    image = ScreenImage();
    if (!image.IsOk()) return false;
    for (wxWindow* window : wxTopLevelWindows) {
      if (!window->IsShownOnScreen()) continue;
      const wxPoint middle = window->ClientToScreen(
          wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2));
      if (!wxRect(image.GetSize()).Contains(middle)) continue;
      if (image.GetRed(middle.x, middle.y) == 0 && image.GetGreen(middle.x, middle.y) == 0 &&
          image.GetBlue(middle.x, middle.y) == 0)
        return false;
    }
    return true;
  })) << name
      << ": windows not drawn";
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(guitest::OutputFolder() + "/" + name), wxBITMAP_TYPE_PNG));
}

// The screen read from "xwd -root" (24 or 32 bits a pixel); no image when
// it cannot be read.
wxImage ScreenImage() {
  const std::string dump = CommandOutput("xwd -root -silent 2>/dev/null");
  const auto field = [&](size_t i) -> std::uint32_t {
    if (dump.size() < 4 * (i + 1)) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(dump.data()) + 4 * i;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  };
  const std::uint32_t headerSize = field(0), width = field(4), height = field(5), lsbFirst = field(7) == 0,
                      bits = field(11), stride = field(12), ncolors = field(19);
  const size_t data = headerSize + 12u * ncolors;
  if ((bits != 32 && bits != 24) || width == 0 || dump.size() < data + size_t{stride} * height) return wxImage();
  const std::uint32_t masks[3] = {field(14), field(15), field(16)};
  wxImage image(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(dump.data()) + data + size_t{y} * stride + x * (bits / 8);
      std::uint32_t pixel = 0;
      for (std::uint32_t k = 0; k < bits / 8; ++k)
        pixel |= std::uint32_t{p[lsbFirst ? k : bits / 8 - 1 - k]} << (8 * k);
      unsigned char rgb[3];
      for (int c = 0; c < 3; ++c) {
        std::uint32_t value = pixel & masks[c], mask = masks[c];
        while (mask && !(mask & 1)) {
          mask >>= 1;
          value >>= 1;
        }
        rgb[c] = static_cast<unsigned char>(value);
      }
      image.SetRGB(static_cast<int>(x), static_cast<int>(y), rgb[0], rgb[1], rgb[2]);
    }
  }
  return image;
}

class UnderWindowManager : public FrameBench {
 protected:
  void SetUp() override {
    FrameBench::SetUp();
    if (CommandOutput("command -v openbox && command -v xwd").find("xwd") == std::string::npos)
      GTEST_SKIP() << "openbox and xwd are not installed";
    openbox_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                           (dir.path() / "openbox.log").string());
    // The manager announces itself on the root window once it manages it.
    ASSERT_TRUE(guitest::RunUntil([] {
      return CommandOutput("xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
             std::string::npos;
    })) << "openbox did not start";
  }
  void TearDown() override {
    FrameBench::TearDown();
    openbox_.reset();
  }
  // Where the window's content is on the screen, as the X server has it
  // (not where the program asked it to be).
  static wxRect ShownRect(wxTopLevelWindow* window) {
    return wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
  }
  // Waits until the window is shown with its frame around it.
  static bool Managed(wxTopLevelWindow* window) {
    return guitest::RunUntil([&] {
      wxSize decorations = window->GetSize() - window->GetClientSize();
      return window->IsShownOnScreen() && decorations.y > 0;
    });
  }

  // Waits until the window is shown where the program puts it (`asked`,
  // its frame's top left): its content no further from that corner than
  // the manager's decorations. A window asks for its place again once
  // mapped, and the manager shows it at a place of its own until that
  // request is through (long, on a loaded machine).
  static bool ShownAt(wxTopLevelWindow* window, const ScreenRect& asked) {
    return guitest::RunUntil([&] {
      const wxPoint offset = ShownRect(window).GetTopLeft() - wxPoint(asked.x, asked.y);
      const wxSize decorations = window->GetSize() - window->GetClientSize();
      return offset.x >= 0 && offset.y >= 0 && offset.x <= decorations.x && offset.y <= decorations.y;
    });
  }
  static ScreenRect Area() {
    const wxRect area = wxDisplay(0u).GetClientArea();
    return {area.x, area.y, area.width, area.height};
  }

  std::unique_ptr<testsupport::ChildProcess> openbox_;
};

TEST_F(UnderWindowManager, MainWindowListsShowEveryRow) {
  MyFrame* frame = Start({});
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(Managed(frame));
  guitest::Flush();
  wxListBox* list = frame->GetLessonPanel()->GetLessonList();
  ASSERT_EQ(SampleLessonCount(), list->GetCount());
  // The list gets the height it asks for, which holds its rows whole, once
  // the manager's frame is around the window.
  EXPECT_TRUE(guitest::RunUntil([&] { return list->GetSize().y >= list->GetMinSize().y; }))
      << list->GetSize().y << " < " << list->GetMinSize().y;
  EXPECT_TRUE(wxDisplay(0u).GetClientArea().Contains(frame->GetScreenRect()));
  SaveScreenPicture("wm-main-window.png");
}

// Each client opens in its slot, also where the manager would otherwise
// place it; its log viewer and error window open beside it (or over it
// but leaving it in sight), on the screen.
TEST_F(UnderWindowManager, WindowsOpenWhereTheProgramPutsThem) {
  std::vector<wxRect> places;
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    testsupport::ScopedEnv env("QUENDRA_WINDOW_SLOT", std::to_string(slot) + "/3");
    MyFrame* frame = Start({});
    ASSERT_NE(nullptr, frame);
    ASSERT_TRUE(Managed(frame));
    guitest::Flush();
    const ScreenRect asked = SlotPlace(slot, 3, frame->GetSize().x, frame->GetSize().y, Area());
    EXPECT_TRUE(ShownAt(frame, asked)) << ShownRect(frame).x << "," << ShownRect(frame).y << " asked " << asked.x << ","
                                       << asked.y;
    // Cascaded on this screen.
    if (!places.empty()) {
      const wxRect before = places.back();
      const wxRect now = ShownRect(frame);
      EXPECT_TRUE(before.x < now.x && before.y < now.y)
          << now.x << "," << now.y << " after " << before.x << "," << before.y;
    }
    places.push_back(ShownRect(frame));
  }
  SaveScreenPicture("wm-classroom.png");
  for (wxWindow* window : wxTopLevelWindows) window->Destroy();
  guitest::RunUntil([] { return wxTopLevelWindows.empty(); });

  MyFrame* frame = StartConnected("anna");
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(Managed(frame));
  Post(frame, wxEVT_MENU, 6);
  Post(frame, wxEVT_MENU, 10);
  wxTopLevelWindow* owned[] = {frame->GetLogViewer(), frame->GetErrorWindow()};
  ASSERT_TRUE(Managed(owned[0]));
  ASSERT_TRUE(Managed(owned[1]));
  guitest::Flush();
  // Not in a slot: centred.
  ASSERT_TRUE(ShownAt(frame, CentredPlace(frame->GetSize().x, frame->GetSize().y, Area())));
  const wxRect own = ShownRect(frame);
  const wxRect screen = wxDisplay(0u).GetClientArea();
  for (wxTopLevelWindow* window : owned) {
    SCOPED_TRACE(ToStdString(window->GetTitle()));
    // Beside its owner where the screen has room; over it otherwise, but
    // right of its left edge and below its top, so that the owner's title,
    // menus and lesson list stay in sight. Waited for, as the window asks
    // for its place again once mapped.
    EXPECT_TRUE(guitest::RunUntil([&] {
      const wxRect rect = ShownRect(window);
      return screen.Contains(rect) && rect.x > own.x + own.width / 4 && rect.y >= own.y;
    })) << ShownRect(window).x
        << "," << ShownRect(window).y << " owner " << own.x << "," << own.y;
  }
  SaveScreenPicture("wm-owned-windows.png");
}

}  // namespace

}  // namespace quendra
