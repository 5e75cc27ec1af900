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

TEST(ScreenPlace, ClientsOpenSideBySideOrCascaded) {
  const ScreenRect wide{0, 0, 1920, 1050}, narrow{0, 24, 1280, 776};
  struct Case {
    const char* name;
    int slot, count;
    ScreenRect area, expected;
  } cases[] = {
      {"three across a wide screen: first", 0, 3, wide, {0, 0, 600, 480}},
      {"three across a wide screen: third, at its share", 2, 3, wide, {1280, 0, 600, 480}},
      {"two on a narrow screen: side by side", 1, 2, narrow, {640, 24, 600, 480}},
      {"three on a narrow screen: cascaded", 2, 3, narrow, {80, 104, 600, 480}},
      {"one alone", 0, 1, narrow, {0, 24, 600, 480}},
      {"many cascaded stay on the screen", 9, 10, {0, 0, 800, 600}, {200, 120, 600, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, SlotPlace(c.slot, c.count, 600, 480, c.area));
  }
}

// Side by side, each window has its share of the width to grow into: a
// window that widens within its share stays clear of the next one.
TEST(ScreenPlace, SlotsSideBySideLeaveRoomToWiden) {
  const ScreenRect wide{0, 0, 2400, 1050};
  struct Case {
    int count, width;
    ScreenRect area;
    int share;
  } cases[] = {
      {3, 656, wide, 800},
      {2, 656, {0, 0, 1920, 1050}, 960},
      {3, 656, {0, 0, 1920, 1050}, 0},
      {1, 656, {0, 0, 1280, 1024}, 1280},
      {2, 656, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(c.share, SlotWidth(c.count, c.width, c.area));
    if (c.share == 0) continue;
    // Widened to its share, slot i ends where slot i + 1 begins.
    for (int slot = 0; slot + 1 < c.count; ++slot) {
      const ScreenRect here = SlotPlace(slot, c.count, c.width, 480, c.area);
      const ScreenRect next = SlotPlace(slot + 1, c.count, c.width, 480, c.area);
      EXPECT_LE(here.x + c.share, next.x) << slot;
    }
  }
}

TEST(ScreenPlace, WindowSlotText) {
  struct Case {
    const char* text;
    bool ok;
    int slot, count;
  } cases[] = {
      {"0/3", true, 0, 3},  {"2/3", true, 2, 3},    {"3/3", false, 0, 0},           {"1", false, 0, 0},
      {"/3", false, 0, 0},  {"1/", false, 0, 0},    {"-1/3", false, 0, 0},          {"1/0", false, 0, 0},
      {"a/3", false, 0, 0}, {"1/3/4", false, 0, 0}, {"99999999999/3", false, 0, 0}, {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int slot = -7, count = -7;
    EXPECT_EQ(c.ok, ParseWindowSlot(c.text, &slot, &count));
    if (c.ok) {
      EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(c.count, count);
    } else {
      EXPECT_EQ(-7, slot);
    }
  }
}

// A client's log viewer and error window open beside their own main window
// where the screen has room, else over its right part; on the screen.
TEST(ScreenPlace, OwnedWindowsOpenBesideTheirOwner) {
  const ScreenRect screen{0, 0, 1920, 1050};
  struct Case {
    const char* name;
    ScreenRect owner;
    int width, steps;
    ScreenRect expected;
  } cases[] = {
      {"right of it", {0, 0, 656, 560}, 600, 1, {656, 0, 600, 630}},
      {"right of it, one step lower", {0, 0, 656, 560}, 600, 2, {656, 40, 600, 630}},
      {"left of it at the right edge", {1264, 100, 656, 560}, 600, 1, {664, 100, 600, 630}},
      {"over its right part on a narrow screen", {312, 254, 656, 533}, 802, 1, {478, 254, 802, 630}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenRect area = c.expected.width == 802 ? ScreenRect{0, 0, 1280, 1024} : screen;
    const ScreenRect got = BesideOwner(c.owner, c.width, 630, c.steps, area);
    EXPECT_EQ(c.expected, got);
    // Clear of the owner, or its left part (its title and lesson list)
    // stays in sight.
    const bool clear = got.x + got.width <= c.owner.x || got.x >= c.owner.x + c.owner.width;
    EXPECT_TRUE(clear || got.x > c.owner.x + c.owner.width / 4) << got.x;
  }
}

// Over their owner, by cascade steps, on the screen.
TEST(ScreenPlace, OwnedWindowsOpenOverTheirOwner) {
  const ScreenRect screen{0, 0, 1920, 1050};
  EXPECT_EQ((ScreenRect{1240, 40, 600, 630}), OverOwner({1200, 0, 600, 480}, 600, 630, 1, screen));
  EXPECT_EQ((ScreenRect{680, 80, 300, 200}), OverOwner({600, 0, 600, 480}, 300, 200, 2, screen));
  // Near the right edge: moved in by the least distance.
  EXPECT_EQ((ScreenRect{1320, 40, 600, 630}), OverOwner({1500, 0, 600, 480}, 600, 630, 1, screen));
}

}  // namespace

}  // namespace quendra
