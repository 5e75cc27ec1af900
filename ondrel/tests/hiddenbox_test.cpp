// A box hidden in a locked patcher stays blank: not when the window opens,
// not when it is resized, not when its view changes; unlocked, it shows.
// A box drawn and then hidden or locked away leaves no picture or label.
#include <filesystem>

#include "ondrel/tests/ondrel_fixture.h"

namespace ondrel_test {
namespace {

constexpr uint32_t kBackground = 0xffffff;

class OndrelHiddenBox : public OndrelBox {
 protected:
  void SetUp() override {
    OndrelBox::SetUp();
    std::filesystem::copy_file(
        std::filesystem::path(ONDREL_SOURCE) / ".." / "platform" / "cadenzio" / "scores" / "example.smr",
        scoredir_.path() / "example.smr");
    x_ = Make("hidden user ondrel 20 30 300 160 h");
    Send(x_, 4, "Load example");
    maxrt::RunDeferred();
  }
  // Pixels of the window area [20, 20 + 300) x [30, 30 + 160) that are not
  // the window's background.
  long Painted() {
    t_wind* w = patcher_gethwnd(patcher_);
    long n = 0;
    for (long y = 30; y < 190; ++y)
      for (long x = 20; x < 320; ++x) n += w->w_pixels[y * w->w_width + x] != kBackground;
    return n;
  }
  // The window area of the box, row by row.
  std::vector<uint32_t> Area() {
    t_wind* w = patcher_gethwnd(patcher_);
    std::vector<uint32_t> out;
    for (long y = 30; y < 190; ++y)
      for (long x = 20; x < 320; ++x) out.push_back(w->w_pixels[y * w->w_width + x]);
    return out;
  }
  t_object* x_ = nullptr;
};

TEST_F(OndrelHiddenBox, StaysBlankInALockedPatcherAndShowsWhenUnlocked) {
  maxrt::OpenWindow(patcher_, 400, 300);
  maxrt::RunDeferred();
  EXPECT_EQ(Painted(), 0) << "window opened";
  maxrt::ResizeBox(Box(x_), 400, 200);
  maxrt::RunDeferred();
  EXPECT_EQ(Painted(), 0) << "resized";
  Send(x_, 4, "GoForward");
  Send(x_, 3, "Size 300 160");
  maxrt::RunDeferred();
  EXPECT_EQ(Painted(), 0) << "view changed";
  EXPECT_EQ(maxrt::EndDrawCount(Box(x_)), 0);

  maxrt::SetLocked(patcher_, false);
  EXPECT_TRUE(maxrt::Update(x_));
  EXPECT_GT(Painted(), 0) << "unlocked: hidden boxes show";
}

// A visible box drawn with its score (and, unlocked, its "@ h" label),
// then hidden, shown, locked or unlocked: the window shows the background,
// the score alone, or the score with its label.
TEST_F(OndrelHiddenBox, ABoxDrawnThenHiddenLeavesNothingInALockedPatcher) {
  maxrt::OpenWindow(patcher_, 400, 300);
  maxrt::SetBoxState(Box(x_), BOX_HIDDEN, false);
  maxrt::RunDeferred();
  ASSERT_TRUE(maxrt::Update(x_));
  const std::vector<uint32_t> plain = Area();  // locked: no label
  ASSERT_GT(Painted(), 0);
  enum Shown { kBlank, kPlain, kLabelled };
  enum Step { kHide, kShow, kLock, kUnlock };
  const struct {
    const char* name;
    bool locked;  // when first drawn
    std::vector<Step> steps;
    Shown shown;
  } cases[] = {
      {"drawn unlocked, hidden, locked", false, {kHide, kLock}, kBlank},
      {"drawn unlocked, locked, hidden", false, {kLock, kHide}, kBlank},
      {"drawn locked, hidden", true, {kHide}, kBlank},
      {"drawn unlocked, locked", false, {kLock}, kPlain},
      {"drawn unlocked, hidden", false, {kHide}, kLabelled},  // unlocked: hidden boxes show
      {"drawn locked, hidden, shown", true, {kHide, kShow}, kPlain},
      {"drawn locked, hidden, unlocked", true, {kHide, kUnlock}, kLabelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    maxrt::SetBoxState(Box(x_), BOX_HIDDEN, false);
    maxrt::SetLocked(patcher_, c.locked);
    ASSERT_TRUE(maxrt::Update(x_));
    ASSERT_EQ(Area() == plain, c.locked) << "drawn with the label while unlocked";
    for (Step s : c.steps) {
      if (s == kHide || s == kShow) maxrt::SetBoxState(Box(x_), BOX_HIDDEN, s == kHide);
      if (s == kLock || s == kUnlock) maxrt::SetLocked(patcher_, s == kLock);
    }
    maxrt::RunDeferred();
    switch (c.shown) {
      case kBlank: EXPECT_EQ(Painted(), 0); break;
      case kPlain: EXPECT_TRUE(Area() == plain) << "the score without its label"; break;
      case kLabelled:
        EXPECT_GT(Painted(), 0);
        EXPECT_FALSE(Area() == plain) << "the label on the score";
        break;
    }
  }
}

}  // namespace
}  // namespace ondrel_test
