// What a drawing box needs of the runtime: its window painting is what the
// PNG shows, a resize repaints it, "_preset" collects its preset line and
// its save line keeps its rectangle.
#include <png.h>

#include "platform/maxrt/host/script.h"
#include "platform/maxrt/tests/fixture.h"
#include "tools/testsupport/testsupport.h"

namespace maxrt_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A box that paints into the window (not into pixels of its own).
class MaxrtWindowBox : public MaxrtRuntime {
 protected:
  // The "user" line makes a drawing box at left 4, top 3, 6 wide and 5 high. "towindow 1" makes it
  // paint into the patcher window, and 65280 is 0x00ff00.
  void SetUp() override {
    MaxrtRuntime::SetUp();
    x_ = Make("#P user maxrttest 4 3 6 5 painter;");
    b_ = maxrt::AsBox(x_);
    ASSERT_NE(b_, nullptr);
    std::string err;
    ASSERT_TRUE(maxrt::SendText(x_, 0, "towindow 1", &err)) << err;
    ASSERT_TRUE(maxrt::SendText(x_, 0, "color 65280", &err)) << err;  // green
  }
  // Reads one window pixel. Rows are stored top to bottom with w_width pixels each, so the window
  // must be open first.
  uint32_t Window(long x, long y) {
    t_wind* w = patcher_gethwnd(patcher_);
    return w->w_pixels[y * w->w_width + x];
  }
  // The box's PNG as rows: 'g' green, 'b' blue, 'r' red, 'w' white.
  std::vector<std::string> PngRows() {
    // Writes the box's PNG into a temporary directory and reads it back as 8-bit RGB, three bytes
    // per pixel, so i / 3 / width gives a pixel's row.
    testsupport::TempDir dir;
    std::string err;
    EXPECT_TRUE(maxrt::WritePng(b_, dir.path() / "b.png", &err)) << err;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&img, (dir.path() / "b.png").c_str()));
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
    EXPECT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
    std::vector<std::string> rows(img.height);
    for (size_t i = 0; i < px.size(); i += 3) {
      const uint32_t c = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
      rows[i / 3 / img.width] += c == 0x00ff00   ? 'g'
                                 : c == 0xff     ? 'b'
                                 : c == 0xff0000 ? 'r'
                                 : c == 0xffffff ? 'w'
                                                 : '?';
    }
    return rows;
  }
  t_object* x_ = nullptr;
  t_box* b_ = nullptr;
};

TEST_F(MaxrtWindowBox, ThePngShowsWhatTheBoxPaintedIntoTheWindowLabelAndFrameIncluded) {
  // Locked, the box is plain green. Unlocked, it adds the blue label pixel at (2, 2) inside the
  // box. Selected as well, it adds a red one-pixel frame round the edge, with the label still
  // inside.
  const struct {
    bool unlocked, selected;
    std::vector<std::string> rows;
  } cases[] = {
      {false, false, {"gggggg", "gggggg", "gggggg", "gggggg", "gggggg"}},
      {true, false, {"gggggg", "gggggg", "ggbggg", "gggggg", "gggggg"}},
      {true, true, {"rrrrrr", "rggggr", "rgbggr", "rggggr", "rrrrrr"}},
  };
  for (const auto& c : cases) {
    maxrt::SetLocked(patcher_, !c.unlocked);
    maxrt::SetBoxState(b_, BOX_SELECTED, c.selected);
    maxrt::OpenWindow(patcher_, 20, 12);  // repaints the ready box
    EXPECT_EQ(PngRows(), c.rows) << "unlocked " << c.unlocked << " selected " << c.selected;
  }
  EXPECT_EQ(Window(3, 3), 0xffffffu);  // outside the box: the window's background
}

TEST_F(MaxrtWindowBox, ResizeShowsTheBackgroundWhereTheBoxWasAndSendsUpdate) {
  maxrt::ResizeBox(b_, 3, 2);  // no window: nothing to repaint
  EXPECT_THAT(Lines(), IsEmpty());
  // The box is back at 6 by 5 before the window opens, so the first paint covers x 4 to 9 and y 3
  // to 7.
  maxrt::ResizeBox(b_, 6, 5);
  maxrt::OpenWindow(patcher_, 20, 12);
  EXPECT_THAT(Lines(), ElementsAre("out 0 1 updated"));
  // (9, 7) is the bottom-right pixel of the 6 by 5 box.
  ASSERT_EQ(Window(9, 7), 0x00ff00u);
  // At 2 by 2, the box covers only x 4 to 5 and y 3 to 4.
  maxrt::ResizeBox(b_, 2, 2);
  EXPECT_THAT(Lines(), ElementsAre("out 0 1 updated"));
  EXPECT_EQ(Window(9, 7), 0xffffffu);  // left by the box
  EXPECT_EQ(Window(5, 4), 0x00ff00u);  // repainted at the new size
  EXPECT_EQ(PngRows(), (std::vector<std::string>{"gg", "gg"}));
}

TEST_F(MaxrtWindowBox, AHiddenBoxInALockedPatcherGetsNoUpdateAndStaysBlank) {
  // A box is drawn unless it is both hidden and in a locked patcher. When it is not drawn, no
  // "updated" line appears and its pixels stay the white background.
  const struct {
    bool hidden, locked;
    bool drawn;
  } cases[] = {
      {true, true, false},
      {true, false, true},  // unlocked: hidden boxes show
      {false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hidden " << c.hidden << " locked " << c.locked);
    // Closing the window first makes each OpenWindow a fresh paint of the current state.
    maxrt::CloseWindow(patcher_);
    maxrt::SetBoxState(b_, BOX_HIDDEN, c.hidden);
    maxrt::SetLocked(patcher_, c.locked);
    const std::vector<std::string> updated = c.drawn ? std::vector<std::string>{"out 0 1 updated"}
                                                     : std::vector<std::string>{};
    const uint32_t inside = c.drawn ? 0x00ff00u : 0xffffffu;
    maxrt::OpenWindow(patcher_, 20, 12);
    EXPECT_EQ(Lines(), updated) << "window opened";
    EXPECT_EQ(Window(5, 4), inside);
    // At 8 by 6 the box reaches x 11 and y 8, so (11, 8) is its new bottom-right pixel.
    maxrt::ResizeBox(b_, 8, 6);
    EXPECT_EQ(Lines(), updated) << "resized";
    EXPECT_EQ(Window(11, 8), inside);
    // Update returns true whether or not the box drew; only the lines and the pixels show which
    // happened.
    EXPECT_TRUE(maxrt::Update(x_));
    EXPECT_EQ(Lines(), updated) << "update";
    // Restores the fixture's size and drains the lines, so the next case starts from the same
    // state.
    maxrt::ResizeBox(b_, 6, 5);
    Lines();
  }
}

// A box drawn and then hidden, or drawn and then locked away, leaves the
// window's background where it was: no picture and no label stay behind.
TEST_F(MaxrtWindowBox, HidingOrLockingRepaintsTheWindow) {
  // blank is the background with the box gone, plain is the locked picture, and labelled is the
  // unlocked picture with its blue label pixel.
  const std::vector<std::string> blank(5, "wwwwww"), plain(5, "gggggg"),
      labelled{"gggggg", "gggggg", "ggbggg", "gggggg", "gggggg"};
  enum Step { kHide, kShow, kLock, kUnlock };
  const struct {
    const char* name;
    bool locked;  // when first drawn
    std::vector<Step> steps;
    std::vector<std::string> rows;
  } cases[] = {
      {"drawn unlocked, hidden, locked", false, {kHide, kLock}, blank},
      {"drawn unlocked, locked, hidden", false, {kLock, kHide}, blank},
      {"drawn locked, hidden", true, {kHide}, blank},
      {"drawn unlocked, locked", false, {kLock}, plain},
      {"drawn unlocked, hidden", false, {kHide}, labelled},  // unlocked: hidden boxes show
      {"drawn locked, hidden, shown", true, {kHide, kShow}, plain},
      {"drawn locked, hidden, unlocked", true, {kHide, kUnlock}, labelled},
  };
  maxrt::OpenWindow(patcher_, 20, 12);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the box shown and draws once in its first lock state, and the starting
    // picture is checked before any step runs.
    maxrt::SetBoxState(b_, BOX_HIDDEN, false);
    maxrt::SetLocked(patcher_, c.locked);
    ASSERT_TRUE(maxrt::Update(x_));
    ASSERT_EQ(PngRows(), c.locked ? plain : labelled);
    for (Step s : c.steps) {
      if (s == kHide || s == kShow) maxrt::SetBoxState(b_, BOX_HIDDEN, s == kHide);
      if (s == kLock || s == kUnlock) maxrt::SetLocked(patcher_, s == kLock);
    }
    // The steps run with no explicit Update, so the hide and lock changes alone must repaint the
    // window.
    EXPECT_EQ(PngRows(), c.rows);
    Lines();
  }
}

// Both user boxes and the plain newobj answer "preset", so three lines come back, with the plain
// object's line in the middle. Each line is the object followed by "maxrttest list", as rtt_preset
// writes it.
TEST_F(MaxrtRuntime, PresetBufferCollectsLinesAndOnlyABufferTakesThem) {
  t_object* a = Make("#P user maxrttest 1 1 30 20 a;");
  Make("#P newobj 1 1 30 20 maxrttest;");
  t_object* c = Make("#P user maxrttest 50 1 30 20 c;");
  const auto lines = maxrt::CollectPresets(patcher_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0][0].a_type, A_OBJ);
  EXPECT_EQ(lines[0][0].a_w.w_obj, a);
  EXPECT_EQ(maxrt::AtomsToText(&lines[0][1], 2), "maxrttest list");
  EXPECT_EQ(lines[2][0].a_w.w_obj, c);
  EXPECT_EQ(gensym("_preset")->s_thing, nullptr);  // binding put back

  // "_preset" bound to an object: "preset" must not write into it.
  std::string err;
  // With _preset bound to an object, rtt_preset hands that object to binbuf_insert, and IsBinbuf
  // turns it away.
  ASSERT_TRUE(maxrt::SendText(a, 0, "bind _preset", &err)) << err;
  ASSERT_TRUE(maxrt::SendText(c, 0, "preset", &err)) << err;
  EXPECT_EQ(maxrt::FindBound(gensym("_preset")), a);
  // CollectPresets still gets its three lines and leaves a's binding as it found it.
  EXPECT_EQ(maxrt::CollectPresets(patcher_).size(), 3u);
  EXPECT_EQ(maxrt::FindBound(gensym("_preset")), a);

  std::vector<std::string> printed;
  // The script's "preset" command prints each collected line, naming the object as obj followed by
  // its id.
  maxhost::Script s(patcher_, [&](const std::string& l) { printed.push_back(l); });
  ASSERT_TRUE(s.Run("preset", &err)) << err;
  EXPECT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0], "preset obj" + std::to_string(maxrt::ObjectId(a)) + " maxrttest list");
  // Cleared here because rtt_free releases only the box's own name, not a binding made by "bind".
  gensym("_preset")->s_thing = nullptr;
}

TEST_F(MaxrtRuntime, SaveLineKeepsTheBoxRectangleThroughReloads) {
  // Each line is loaded, optionally resized, saved, and loaded again. The second load must give
  // the same rectangle and save the same text.
  const struct {
    const char* line;
    long resize_w, resize_h;  // 0: no resize
    const char* saved;
  } cases[] = {
      {"#P user maxrttest 40 50 300 160 k;", 0, 0, "#P user maxrttest 40 50 300 160 k;\n"},
      {"#P hidden user maxrttest 0 0 1 1 k;", 0, 0, "#P hidden user maxrttest 0 0 1 1 k;\n"},
      {"#P user maxrttest -5 7 30 20 k;", 0, 0, "#P user maxrttest -5 7 30 20 k;\n"},
      {"#P user maxrttest 40 50 300 160 k;", 64, 48, "#P user maxrttest 40 50 64 48 k;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    t_patcher* first = maxrt::NewPatcher();
    std::string err;
    ASSERT_TRUE(maxrt::LoadPatch(first, c.line, "first", {}, &err)) << err;
    // The only object in each patch is the box made from the line.
    t_box* b = maxrt::AsBox(maxrt::Objects(first)[0]);
    if (c.resize_w) maxrt::ResizeBox(b, c.resize_w, c.resize_h);
    // The rectangle after any resize is what both saves must keep: 64 by 48 replaces the width and
    // height, while left and top stay the same.
    const t_rect want = b->b_rect;
    const std::string saved = maxrt::SavePatch(first);
    EXPECT_EQ(saved, c.saved);
    maxrt::FreePatcher(first);

    t_patcher* second = maxrt::NewPatcher();
    ASSERT_TRUE(maxrt::LoadPatch(second, saved, "second", {}, &err)) << err;
    const t_rect got = maxrt::AsBox(maxrt::Objects(second)[0])->b_rect;
    EXPECT_EQ(std::vector<short>({got.top, got.left, got.bottom, got.right}),
              std::vector<short>({want.top, want.left, want.bottom, want.right}));
    // Saving the reloaded patch must give exactly the first save's text.
    EXPECT_EQ(maxrt::SavePatch(second), saved);
    maxrt::FreePatcher(second);
  }
}

}  // namespace
}  // namespace maxrt_test
