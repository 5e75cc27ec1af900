// Windows kept on the screen: moved in by the least distance, cut only when
// larger than the screen's free area.
#include <gtest/gtest.h>

#include "quendra/logic/screenplace.h"

namespace quendra {

namespace {

TEST(ScreenPlace, WindowsMoveOntoTheScreen) {
  struct Case {
    const char* name;
    ScreenRect window, area, expected;
  } cases[] = {
      {"inside: unchanged", {10, 20, 600, 480}, {0, 0, 1280, 1024}, {10, 20, 600, 480}},
      {"the log viewer's place on an 800 px screen", {550, 270, 600, 630}, {0, 0, 1280, 800}, {550, 170, 600, 630}},
      {"past the right edge", {900, 0, 600, 480}, {0, 0, 1280, 800}, {680, 0, 600, 480}},
      {"above and left of the area", {-50, -10, 300, 200}, {0, 24, 1024, 744}, {0, 24, 300, 200}},
      {"an area that does not start at 0 (a second screen)",
       {100, 100, 400, 300},
       {1280, 0, 1024, 768},
       {1280, 100, 400, 300}},
      {"taller than the area: cut and at its top", {0, 300, 600, 900}, {0, 30, 1280, 770}, {0, 30, 600, 770}},
      {"no screen known: unchanged", {550, 270, 600, 630}, {0, 0, 0, 0}, {550, 270, 600, 630}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenRect got = KeepOnScreen(c.window, c.area);
    EXPECT_EQ(c.expected.x, got.x);
    EXPECT_EQ(c.expected.y, got.y);
    EXPECT_EQ(c.expected.width, got.width);
    EXPECT_EQ(c.expected.height, got.height);
  }
}

}  // namespace

}  // namespace quendra
