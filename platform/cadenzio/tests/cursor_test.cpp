// The tree cursor: moves at each level, their ends, and points of the view.
#include "platform/cadenzio/tests/decoder_fixture.h"

namespace {

using TreeCursor = DecoderTest;
using Path = std::vector<unsigned>;

// One table row: the hit level to set, the move code, the start and expected paths, and whether
// MoveTreeCursor should report a move. As the rows show, index 0 changes with part and staff
// moves, index 2 with measure moves and index 4 with event moves.
struct Move {
  Path from;
  int level;
  int move;
  Path to;
  bool moved;
};

TEST_F(TreeCursor, MovesAndTheirEnds) {
  // In the example score, measure 0 of part 0 holds events 0 to 2, so RIGHT from event 2 fails.
  // Each part has measures 0 to 3, and NEXT from part 0's last measure continues into part 1. A
  // move to another measure keeps the event index only as far as that measure allows: BEGIN from
  // event 3 of measure 2 lands on event 2. Level none and move codes 10 and -1 fail and leave the
  // cursor alone.
  const Move cases[] = {
      {{0, 0, 0, 0, 0}, cadenzio::kLevelEvent, cadenzio::TCP_RIGHT, {0, 0, 0, 0, 1}, true},
      {{0, 0, 0, 0, 2}, cadenzio::kLevelEvent, cadenzio::TCP_RIGHT, {0, 0, 0, 0, 2}, false},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelEvent, cadenzio::TCP_LEFT, {0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 1}, cadenzio::kLevelEvent, cadenzio::TCP_END, {0, 0, 0, 0, 2}, true},
      {{0, 0, 0, 0, 2}, cadenzio::kLevelEvent, cadenzio::TCP_BEGIN, {0, 0, 0, 0, 0}, true},
      {{0, 0, 0, 0, 2}, cadenzio::kLevelEvent, cadenzio::TCP_NEXT, {0, 0, 1, 0, 0}, true},
      {{0, 0, 1, 0, 0}, cadenzio::kLevelEvent, cadenzio::TCP_PREV, {0, 0, 0, 0, 2}, true},
      {{0, 0, 3, 0, 0}, cadenzio::kLevelEvent, cadenzio::TCP_NEXT, {1, 0, 0, 0, 0}, true},
      {{1, 0, 3, 0, 0}, cadenzio::kLevelEvent, cadenzio::TCP_NEXT, {1, 0, 3, 0, 0}, false},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelEvent, cadenzio::TCP_PREV, {0, 0, 0, 0, 0}, false},
      {{0, 0, 2, 0, 3}, cadenzio::kLevelMeasure, cadenzio::TCP_BEGIN, {0, 0, 0, 0, 2}, true},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelMeasure, cadenzio::TCP_END, {0, 0, 3, 0, 0}, true},
      {{0, 0, 3, 0, 0}, cadenzio::kLevelMeasure, cadenzio::TCP_NEXT, {1, 0, 0, 0, 0}, true},
      {{0, 0, 2, 0, 3}, cadenzio::kLevelStaff, cadenzio::TCP_DOWN, {1, 0, 2, 0, 1}, true},
      {{1, 0, 0, 0, 0}, cadenzio::kLevelStaff, cadenzio::TCP_DOWN, {1, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelStaff, cadenzio::TCP_UP, {0, 0, 0, 0, 0}, false},
      {{1, 0, 1, 0, 1}, cadenzio::kLevelEvent, cadenzio::TCP_UP, {0, 0, 1, 0, 1}, true},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelPart, cadenzio::TCP_RIGHT, {1, 0, 0, 0, 0}, true},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelNone, cadenzio::TCP_RIGHT, {0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelEvent, 10, {0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0}, cadenzio::kLevelEvent, -1, {0, 0, 0, 0, 0}, false},
      {{0, 0, 2, 0, 3}, cadenzio::kLevelMeasure, cadenzio::TCP_IN, {0, 0, 2, 0, 3}, true},
      {{0, 0, 2, 0, 3}, cadenzio::kLevelEvent, cadenzio::TCP_IN, {0, 0, 2, 0, 3}, false},
      {{0, 0, 2, 0, 3}, cadenzio::kLevelVoice, cadenzio::TCP_IN, {0, 0, 2, 0, 0}, true},
      {{0, 0, 2, 0, 3}, cadenzio::kLevelPart, cadenzio::TCP_OUT, {0, 0, 2, 0, 3}, false},
      {{0, 0, 2, 0, 3}, cadenzio::kLevelEvent, cadenzio::TCP_OUT, {0, 0, 2, 0, 3}, true},
  };
  // Every row sets its own start, so rows do not depend on one another.
  Loaded();
  for (const Move& c : cases) {
    // Names the row in any failure message.
    SCOPED_TRACE(testing::Message() << "level " << c.level << " move " << c.move << " from "
                                    << testing::PrintToString(c.from));
    ASSERT_TRUE(dec_->SetTreeCursor(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4]));
    dec_->SetHitLevel(c.level);
    // Both the result and the position are checked, so a failed move must also leave the cursor
    // where it was.
    EXPECT_EQ(dec_->MoveTreeCursor(c.move), c.moved);
    EXPECT_EQ(Cursor(), c.to);
  }
}

// IN from measure level goes to voice, then event, so RIGHT steps events. Two OUTs return to
// measure level, where RIGHT steps measure 0 to 1.
TEST_F(TreeCursor, InAndOutChangeTheLevelThatLaterMovesUse) {
  Loaded();
  ASSERT_TRUE(dec_->SetTreeCursor(0, 0, 0, 0, 0));
  dec_->SetHitLevel(cadenzio::kLevelMeasure);
  ASSERT_TRUE(dec_->MoveTreeCursor(cadenzio::TCP_IN));  // voice
  ASSERT_TRUE(dec_->MoveTreeCursor(cadenzio::TCP_IN));  // event
  ASSERT_TRUE(dec_->MoveTreeCursor(cadenzio::TCP_RIGHT));
  EXPECT_EQ(Cursor(), (Path{0, 0, 0, 0, 1}));
  ASSERT_TRUE(dec_->MoveTreeCursor(cadenzio::TCP_OUT));  // voice
  ASSERT_TRUE(dec_->MoveTreeCursor(cadenzio::TCP_OUT));  // measure
  ASSERT_TRUE(dec_->MoveTreeCursor(cadenzio::TCP_RIGHT));
  EXPECT_EQ(Cursor()[2], 1u);
}

TEST_F(TreeCursor, UpAndDownFollowTheShownPartOrder) {
  Loaded();
  // Shows part 1 above part 0, so DOWN from part 1 reaches part 0 and a second DOWN finds nothing
  // below.
  const int order[] = {1, 0};
  ASSERT_EQ(dec_->ShowParts(order, 2, false), 2);
  ASSERT_TRUE(dec_->SetTreeCursor(1, 0, 0, 0, 0));
  dec_->SetHitLevel(cadenzio::kLevelStaff);
  EXPECT_TRUE(dec_->MoveTreeCursor(cadenzio::TCP_DOWN));
  EXPECT_EQ(Cursor()[0], 0u);
  EXPECT_FALSE(dec_->MoveTreeCursor(cadenzio::TCP_DOWN));
}

// A false return still moves the cursor to the nearest valid position. All nines clamp to part 1,
// measure 3, event 0.
TEST_F(TreeCursor, SetClampsIntoTheScore) {
  Loaded();
  EXPECT_FALSE(dec_->SetTreeCursor(9, 9, 9, 9, 9));
  EXPECT_EQ(Cursor(), (Path{1, 0, 3, 0, 0}));
  EXPECT_TRUE(dec_->SetTreeCursor(0, 0, 2, 0, 3));
  EXPECT_EQ(Cursor(), (Path{0, 0, 2, 0, 3}));
  // The largest unsigned value clamps to the last event of measure 0 instead of wrapping.
  EXPECT_FALSE(dec_->SetTreeCursor(0, 0, 0, 0, 4294967295u));
  EXPECT_EQ(Cursor(), (Path{0, 0, 0, 0, 2}));
}

TEST_F(TreeCursor, FollowingTheCursorScrollsItIntoView) {
  // The scale score has at least ten measures, so measure 9 needs scrolling to be shown.
  Loaded("scale");
  dec_->SetHitLevel(cadenzio::kLevelMeasure);
  ASSERT_TRUE(dec_->SetTreeCursor(0, 0, 9, 0, 0));
  int first = dec_->GetFirstVisibleMeasure(), last = dec_->GetLastVisibleMeasure();
  EXPECT_LE(first, 9);
  EXPECT_GE(last, 9);
  // Asking for measure 0 returns it and scrolls the view back to start there.
  EXPECT_EQ(dec_->SetCurrentMeasure(0), 0);
  EXPECT_EQ(dec_->GetFirstVisibleMeasure(), 0);
}

// Finds the first pixel of a colour, scanning columns from the left.
bool FindColour(const std::vector<unsigned char>& px, int w, int h, int x0, int y0, int y1, unsigned char r,
                unsigned char g, unsigned char b, int* fx, int* fy) {
  // Columns are the outer loop, so the match is the leftmost one, and the topmost within that
  // column.
  for (int x = x0; x < w; ++x) {
    for (int y = y0; y < y1 && y < h; ++y) {
      // Pixels are packed RGB, three bytes each, row by row. For x 2, y 1 and w 640, the offset is
      // (640 + 2) * 3 = 1926.
      const unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      if (p[0] == r && p[1] == g && p[2] == b) {
        *fx = x;
        *fy = y;
        return true;
      }
    }
  }
  return false;
}

TEST_F(TreeCursor, HitFindsTheNoteUnderThePoint) {
  Loaded();
  // Notes are drawn in pure blue so that they can be found by colour.
  dec_->SetColor(0, 0, 255);
  std::vector<unsigned char> px = Render();
  int x = 0, y = 0;
  // The first blue pixel of the top staff is the left edge of the first head.
  ASSERT_TRUE(FindColour(px, 640, 300, 0, 0, 100, 0, 0, 255, &x, &y));
  dec_->SetHitLevel(cadenzio::kLevelEvent);
  ASSERT_TRUE(dec_->SetTreeCursor(1, 0, 2, 0, 1));  // a visible measure: the view stays
  // Four right and two down moves the point from the head's edge into the head.
  ASSERT_TRUE(dec_->Hit(x + 4, y + 2));
  EXPECT_EQ(Cursor(), (Path{0, 0, 0, 0, 0}));
  EXPECT_EQ(dec_->GetHeight(), 67);

  // The first blue pixel of the lower staff belongs to the bass chord.
  ASSERT_TRUE(FindColour(px, 640, 300, 0, 110, 200, 0, 0, 255, &x, &y));
  // At measure level the hit picks part 1, measure 0, with event index 0.
  dec_->SetHitLevel(cadenzio::kLevelMeasure);
  ASSERT_TRUE(dec_->Hit(x + 4, y + 2));
  EXPECT_EQ(Cursor()[0], 1u);
  EXPECT_EQ(Cursor()[2], 0u);
  EXPECT_EQ(Cursor()[4], 0u);

  // Kept to show that the misses below leave the cursor unchanged.
  std::vector<unsigned> before = Cursor();
  EXPECT_FALSE(dec_->Hit(630, 295)) << "blank space below the staves";
  EXPECT_FALSE(dec_->Hit(-5, -5));
  dec_->SetHitLevel(cadenzio::kLevelNone);
  EXPECT_FALSE(dec_->Hit(x + 4, y + 2)) << "level 0 hits nothing";
  EXPECT_EQ(Cursor(), before);
}

}  // namespace
