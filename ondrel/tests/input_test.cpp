// The mouse and the keys: what each key does, the pointer shape over the
// box by mode, a click that hits nothing and a note dragged to its place.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ondrel/tests/ondrel_fixture.h"

namespace ondrel_test {
namespace {

class OndrelInput : public OndrelBox {
 protected:
  void SetUp() override {
    OndrelBox::SetUp();
    maxrt::OpenWindow(patcher_, 400, 300);
    x_ = Make("user ondrel 20 30 300 160 k");
    maxrt::RunDeferred();
    Lines();
    id_ = std::to_string(maxrt::ObjectId(x_));
  }
  // Lines with "out <id> " shortened to "out ".
  std::vector<std::string> Emitted() {
    std::vector<std::string> out;
    for (const auto& l : Lines())
      out.push_back(l.rfind("out " + id_ + " ", 0) == 0 ? "out " + l.substr(5 + id_.size()) : l);
    return out;
  }
  t_object* x_ = nullptr;
  std::string id_;
};

TEST_F(OndrelInput, KeysActAsTheirMessages) {
  const std::string cursor = "out 0 cursor 0 0 0 0 0";
  const struct {
    long code;
    std::vector<std::string> lines;
    size_t redraws;
    // clang-format off
  } cases[] = {
      {1, {"out 1 GoTop"}, 1},        {4, {"out 1 GoBottom"}, 1},
      {11, {"out 1 GoBackward"}, 1},  {12, {"out 1 GoForward"}, 1},
      {28, {cursor}, 1},              {29, {cursor}, 1},
      {30, {cursor}, 1},              {31, {cursor}, 1},
      {43, {cursor}, 1},              {45, {cursor}, 1},
      {42, {}, 1},                    {47, {}, 1},  // zoom in and out: no answer
      {0, {}, 0},                     {65, {}, 0},
      {256 + 1, {}, 0},                // only the low byte is kept, the code is not GoTop
  };
  // clang-format on
  for (const auto& c : cases) {
    ASSERT_TRUE(maxrt::Key(x_, c.code));
    EXPECT_EQ(Emitted(), c.lines) << c.code;
    EXPECT_EQ(maxrt::RunDeferred(), c.redraws) << c.code;
  }
}

TEST_F(OndrelInput, PointerShapeFollowsTheModeInsideTheBox) {
  const struct {
    long mode;
    long h, v;
    long shape;  // expected pointer afterwards
  } cases[] = {
      {1, 100, 100, 1}, {2, 100, 100, 4}, {3, 100, 100, 6},
      {4, 100, 100, 5}, {0, 100, 100, 5},  // mode 0 leaves the pointer as it was
      {2, 100, 29, 1},                     // above the top
      {2, 100, 191, 1},                    // below the bottom
      {2, 100, 30, 4},                     // on the top edge: inside
  };
  for (const auto& c : cases) {
    Send(x_, 0, "mode " + std::to_string(c.mode));
    ASSERT_TRUE(maxrt::Idle(x_, c.h, c.v));
    EXPECT_EQ(maxrt::Cursor(), c.shape) << "mode " << c.mode << " at " << c.h << "," << c.v;
  }
  ASSERT_TRUE(maxrt::IdleOut(x_));
  EXPECT_EQ(maxrt::Cursor(), CURSOR_ARROW);
}

TEST_F(OndrelInput, AClickThatHitsNothingAnswersTheCursorAndRedrawsOnly) {
  Send(x_, 3, "CommandOnExecute pitch");
  Lines();
  long mouse_read = 0;  // by a drag
  maxrt::SetMouseSource([&](maxrt::MouseState*) { return ++mouse_read, false; });
  ASSERT_TRUE(maxrt::Click(x_, 100, 100, 0));  // target 0: nothing can be hit
  EXPECT_EQ(Emitted(), std::vector<std::string>{"out 0 cursor 0 0 0 0 0"});
  EXPECT_EQ(mouse_read, 0) << "no drag";
  EXPECT_EQ(maxrt::RunDeferred(), 1u);
}

// A note dragged one staff step up: the click's command carries the drag,
// so the answer, the score and the picture all show the note a step higher.
// The head and the staff step are measured in the picture, at magnifications
// whose staff spaces are even, odd and other than the default.
TEST_F(OndrelInput, DraggingANoteAStepUpMovesItThere) {
  namespace fs = std::filesystem;
  fs::copy_file(fs::path(ONDREL_SOURCE) / ".." / "platform" / "cadenzio" / "scores" / "example.smr",
                scoredir_.path() / "example.smr");
  // The same score in a box of a second patcher, edited by the message
  // that the drag should make.
  t_patcher* other = maxrt::NewPatcher();
  maxrt::OpenWindow(other, 400, 300);
  std::vector<t_atom> line;
  std::string err;
  ASSERT_TRUE(maxrt::ParseAtoms("#P user ondrel 20 30 300 160 reference", &line, &err)) << err;
  t_object* reference = maxrt::CreateFromLine(other, line, &err);
  ASSERT_NE(reference, nullptr) << err;
  Send(x_, 0, "target 5");
  Send(x_, 3, "CommandOnExecute pitch");
  auto pixels = [](t_patcher* p) {
    const t_wind* w = patcher_gethwnd(p);
    std::vector<uint32_t> box;
    for (long y = 30; y < 190; ++y)
      for (long x = 20; x < 320; ++x) box.push_back(w->w_pixels[y * w->w_width + x]);
    return box;
  };
  constexpr uint32_t kBlue = 0x0000ff, kBlack = 0x000000, kWhite = 0xffffff;

  for (const char* zoom : {"Zoom 1", "Zoom 1.5", "Zoom 1.125", "Zoom 0.75"}) {
    SCOPED_TRACE(zoom);
    for (t_object* x : {x_, reference}) {
      Send(x, 4, "Load example");
      Send(x, 4, "Color 0 0 255");  // notes blue
      Send(x, 4, zoom);
    }
    maxrt::RunDeferred();
    Lines();
    const std::vector<uint32_t> before = pixels(patcher_);
    auto at = [&](long x, long y) { return before[static_cast<size_t>(y * 300 + x)]; };

    // The upper staff: its five lines in the first column from the left
    // that holds only white paper and one-pixel black lines (just after
    // the line that starts the staff).
    std::vector<long> lines;
    for (long x = 0; x < 300 && lines.size() < 5; ++x) {
      lines.clear();
      for (long y = 0; y < 160; ++y) {
        const bool ink = at(x, y) == kBlack, paper = at(x, y) == kWhite;
        if ((!ink && !paper) || (ink && y > 0 && at(x, y - 1) == kBlack)) {
          lines.clear();
          break;
        }
        if (ink) lines.push_back(y);
      }
    }
    ASSERT_GE(lines.size(), 5u) << "no staff";
    const long sp = lines[1] - lines[0];
    for (size_t i = 1; i < 5; ++i) ASSERT_EQ(lines[i] - lines[i - 1], sp) << "staff lines " << i;
    ASSERT_GE(sp, 4) << "a staff step of at least 2 pixels";

    // The first note head (g4) on it: its leftmost fully blue column (the
    // edges of the anti-aliased head are blends of blue), and its height
    // from the fully blue rows over its left half-space, which the stem
    // (right of the head, going up) does not reach.
    long hx = -1, hy = -1;
    for (long x = 0; x < 300 && hx < 0; ++x)
      for (long y = std::max(0L, lines[0] - 3 * sp); y < std::min(160L, lines[4] + 3 * sp) && hx < 0; ++y)
        if (at(x, y) == kBlue) hx = x, hy = y;
    ASSERT_GE(hx, 0) << "no note";
    auto blueRow = [&](long y) {
      for (long x = hx; x < hx + sp / 2; ++x)
        if (at(x, y) == kBlue) return true;
      return false;
    };
    long top = hy, bottom = hy;
    while (top > 0 && blueRow(top - 1)) --top;
    while (bottom < 159 && blueRow(bottom + 1)) ++bottom;
    ASSERT_LE(bottom - top + 1, sp + 2) << "one head, one staff space high";

    // Press in the middle of the head and drag one staff step (half a
    // space) up, passing half of it on the way.
    const long step = (sp + 1) / 2;
    const long h = 20 + hx + sp / 2, v = 30 + (top + bottom) / 2;
    maxrt::SetMouseSource(
        maxrt::MousePath({{h, v - step / 2, true}, {h + 1, v - step, true}, {h + 1, v - step, false}}));
    ASSERT_TRUE(maxrt::Click(x_, h, v, 0));
    EXPECT_EQ(Emitted(), (std::vector<std::string>{"out 1 click replace\\ 0\\ 0\\ 0\\ 0\\ 0\\ a4:16 "
                                                   "replace\\ 0\\ 0\\ 0\\ 0\\ 0\\ g4:16",
                                                   "out 0 cursor 0 0 0 0 0"}));

    Send(x_, 4, "Save dragged");
    std::ifstream saved(scoredir_.path() / "dragged.smr");
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_NE(text.str().find("\nvoice a4:16 a4:16 b4:16\n"), std::string::npos) << text.str();

    Send(reference, 4, "ExecuteCommand replace\\ 0\\ 0\\ 0\\ 0\\ 0\\ a4:16");
    maxrt::RunDeferred();
    const std::vector<uint32_t> after = pixels(patcher_);
    EXPECT_NE(after, before);
    EXPECT_TRUE(after == pixels(other)) << "the dragged note is drawn where the edit puts it";
  }
}

}  // namespace
}  // namespace ondrel_test
