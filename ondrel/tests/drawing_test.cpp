// Repaints of a box in its patcher window: one per burst of requests, the
// size limits kept at every update, the label only while unlocked, the
// frame only while selected, nothing without a window.
#include "ondrel/tests/ondrel_fixture.h"
#include "platform/gdi/include/gdi.h"

namespace ondrel_test {
namespace {

constexpr uint32_t kFrame = 0xdcdc28;

class OndrelDrawing : public OndrelBox {
 protected:
  void SetUp() override {
    OndrelBox::SetUp();
    x_ = Make("user ondrel 20 30 300 160 unnamed_0");
    b_ = Box(x_);
  }
  uint32_t At(long x, long y) {
    t_wind* w = patcher_gethwnd(patcher_);
    return w->w_pixels[y * w->w_width + x];
  }
  // How many pixels of grey ink (the label's text, anti-aliased) lie in the
  // rectangle [x0, x1) x [y0, y1).
  long GreyInk(long x0, long y0, long x1, long y1) {
    long n = 0;
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) n += At(x, y) == (At(x, y) & 0xff) * 0x010101u && (At(x, y) & 0xff) < 200;
    return n;
  }
  // How many pixels of colour c lie in the rectangle [x0, x1) x [y0, y1).
  long Count(uint32_t c, long x0, long y0, long x1, long y1) {
    long n = 0;
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) n += At(x, y) == c;
    return n;
  }
  t_object* x_ = nullptr;
  t_box* b_ = nullptr;
};

TEST_F(OndrelDrawing, NothingIsDrawnWithoutAWindowAndTheBoxPaintsWhenOneOpens) {
  Send(x_, 4, "GoTop");
  maxrt::RunDeferred();
  EXPECT_EQ(maxrt::EndDrawCount(b_), 0);
  EXPECT_TRUE(maxrt::Update(x_));  // the runtime's update without a window: harmless
  maxrt::SetLocked(patcher_, false);
  maxrt::OpenWindow(patcher_, 400, 300);
  EXPECT_GT(GreyInk(20, 30, 320, 190), 20);
  EXPECT_EQ(GreyInk(0, 0, 400, 30), 0);  // nothing above the box
}

TEST_F(OndrelDrawing, SeveralRequestsBeforeTheQueueRunsRepaintOnce) {
  maxrt::OpenWindow(patcher_, 400, 300);
  for (const char* m : {"GoTop", "GoForward", "GotoMeasure 2", "Color 1 2 3", "Zoom 2"}) Send(x_, 4, m);
  EXPECT_EQ(maxrt::RunDeferred(), 1u);
  EXPECT_EQ(maxrt::EndDrawCount(b_), 1);
  Send(x_, 4, "Zoom -1");  // ignored: no request
  EXPECT_EQ(maxrt::RunDeferred(), 0u);
}

TEST_F(OndrelDrawing, EveryUpdateKeepsTheBoxWithinTheLimits) {
  maxrt::OpenWindow(patcher_, 1600, 1200);
  const struct {
    long w, h;
    std::vector<long> rect;
  } cases[] = {
      {200, 100, {20, 30, 256, 128}},
      {400, 200, {20, 30, 400, 200}},
      {1500, 1100, {20, 30, 1280, 960}},
  };
  for (const auto& c : cases) {
    maxrt::ResizeBox(b_, c.w, c.h);  // the runtime sends "update"
    EXPECT_EQ(Rect(x_), c.rect) << c.w << "x" << c.h;
    EXPECT_EQ(At(20 + c.rect[2] - 1, 30 + c.rect[3] - 1), 0xffffffu) << "background, not stale pixels";
  }
}

TEST_F(OndrelDrawing, LabelOnlyWhileUnlockedFrameOnlyWhileSelected) {
  maxrt::OpenWindow(patcher_, 400, 300);
  const struct {
    bool unlocked, selected;
    bool label, frame;
  } cases[] = {
      {false, false, false, false},
      {true, false, true, false},
      {false, true, false, true},
      {true, true, true, true},
  };
  // The label: "@ unnamed_0" in grey on a white box of its own, the box's
  // top-left corner at (left + 4, top + 10 + 4).
  const char* text = "@ unnamed_0";
  const long lx0 = 24, ly0 = 44;
  const long lx1 = lx0 + gdi::TextWidth(nullptr, text, 11), ly1 = ly0 + gdi::TextHeight(nullptr);
  std::vector<uint32_t> plain;  // the box locked and not selected
  for (const auto& c : cases) {
    maxrt::SetLocked(patcher_, !c.unlocked);
    maxrt::SetBoxState(b_, BOX_SELECTED, c.selected);
    ASSERT_TRUE(maxrt::Update(x_));
    if (plain.empty())
      for (long y = 30; y < 190; ++y)
        for (long x = 20; x < 320; ++x) plain.push_back(At(x, y));
    // Outside the label's box (and the frame) the score is as without a
    // label; inside it every pixel is a grey from 127 (ink) to white.
    long ink = 0, other = 0;
    for (long y = 30; y < 190; ++y) {
      for (long x = 20; x < 320; ++x) {
        const uint32_t px = At(x, y);
        if (px == kFrame) continue;
        if (c.unlocked && x >= lx0 && x < lx1 && y >= ly0 && y < ly1) {
          const uint32_t g = px & 0xff;
          EXPECT_EQ(px, g * 0x010101u) << x << "," << y;
          EXPECT_GE(g, 127u) << x << "," << y;
          ink += g < 200;
        } else {
          other += px != plain[static_cast<size_t>((y - 30) * 300 + (x - 20))];
        }
      }
    }
    EXPECT_EQ(ink > 20, c.label) << c.unlocked << c.selected;
    EXPECT_EQ(other, 0) << c.unlocked << c.selected << ": nothing else changes";
    // The frame: 3 pixels inside the box edge, all round.
    const long frame = Count(kFrame, 20, 30, 320, 190);
    EXPECT_EQ(frame, c.frame ? 2 * 3 * 300 + 2 * 3 * (160 - 6) : 0) << c.unlocked << c.selected;
    EXPECT_EQ(Count(kFrame, 0, 0, 400, 300), frame) << "nothing outside the box";
    if (c.frame) {
      EXPECT_EQ(At(22, 32), kFrame);
      EXPECT_NE(At(23, 33), kFrame);
      EXPECT_EQ(At(319, 189), kFrame);
    }
  }
}

}  // namespace
}  // namespace ondrel_test
