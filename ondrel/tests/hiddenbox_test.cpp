// A box hidden in a locked patcher stays blank: not when the window opens,
// not when it is resized, not when its view changes; unlocked, it shows.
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

}  // namespace
}  // namespace ondrel_test
