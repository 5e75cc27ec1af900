// Repaints of a box in its patcher window: one per burst of requests, the
// size limits kept at every update, the label only while unlocked, the
// frame only while selected, nothing without a window.
#include "ondrel_fixture.h"

namespace ondrel_test {
namespace {

constexpr uint32_t kLabelGrey = 0x7f7f7f, kFrame = 0xdcdc28;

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
  EXPECT_GT(Count(kLabelGrey, 20, 30, 320, 190), 0);
  EXPECT_EQ(Count(kLabelGrey, 0, 0, 400, 30), 0);  // nothing above the box
}

TEST_F(OndrelDrawing, SeveralRequestsBeforeTheQueueRunsRepaintOnce) {
  maxrt::OpenWindow(patcher_, 400, 300);
  for (const char* m : {"GoTop", "GoForward", "GotoMeasure 2", "Color 1 2 3", "Zoom 2"})
    Send(x_, 4, m);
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
  for (const auto& c : cases) {
    maxrt::SetLocked(patcher_, !c.unlocked);
    maxrt::SetBoxState(b_, BOX_SELECTED, c.selected);
    ASSERT_TRUE(maxrt::Update(x_));
    // The label: "@ unnamed_0" in 6-pixel cells, its top at top + 10 + 4.
    const long label = Count(kLabelGrey, 24, 44, 24 + 11 * 6, 44 + 13);
    EXPECT_EQ(label > 0, c.label) << c.unlocked << c.selected;
    EXPECT_EQ(Count(kLabelGrey, 20, 30, 320, 190), label) << "grey only in the label";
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
