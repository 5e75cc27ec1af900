// Drawing stand-in: every call paints exactly the pixels it should.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi/include/gdi.h"

namespace {

// Colours are written as 0xRRGGBB, the form the library keeps.
constexpr gdi::Colour kWhite = 0xffffff, kRed = 0xff0000, kBlue = 0x0000ff;

// A small window of white pixels and a context drawing into it.
class GdiWindow : public ::testing::Test {
 protected:
  // Each test starts with a 16x12 white window; tests call Open again for the size their expected
  // rows describe.
  void SetUp() override { Open(16, 12); }
  void TearDown() override { gdi::ReleaseDc(&wind_, dc_); }
  void Open(long w, long h) {
    // The previous context is released before reopening; on the first call dc_ is null, and
    // deleting null does nothing.
    gdi::ReleaseDc(&wind_, dc_);
    // px_ owns the pixels the window points at. assign may reallocate, so w_pixels is set again
    // after it.
    px_.assign(static_cast<size_t>(w * h), kWhite);
    wind_.w_width = w;
    wind_.w_height = h;
    wind_.w_pixels = px_.data();
    dc_ = gdi::GetWindowDc(&wind_);
  }
  gdi::Colour At(long x, long y) const { return px_[static_cast<size_t>(y * wind_.w_width + x)]; }
  // The window as text rows: '#' for colour c, '.' for anything else.
  std::vector<std::string> Rows(gdi::Colour c) const {
    std::vector<std::string> out;
    for (long y = 0; y < wind_.w_height; ++y) {
      std::string r;
      for (long x = 0; x < wind_.w_width; ++x) r += At(x, y) == c ? '#' : '.';
      out.push_back(r);
    }
    return out;
  }
  std::vector<gdi::Colour> px_;
  t_wind wind_{};
  gdi::Dc* dc_ = nullptr;
};

TEST(Gdi, NoWindowGivesNoContextAndNoSurfaceDrawsNothing) {
  EXPECT_EQ(gdi::GetWindowDc(nullptr), nullptr);
  gdi::Dc* mem = gdi::CreateCompatibleDc(nullptr);
  // A memory context with no bitmap selected has no surface, so drawing is refused.
  EXPECT_FALSE(gdi::Rectangle(mem, 0, 0, 4, 4));  // no bitmap selected
  EXPECT_FALSE(gdi::DrawText(mem, 0, 0, "a", 1));
  EXPECT_EQ(gdi::CreateCompatibleBitmap(nullptr, 4, 4), nullptr);
  // Sides below 1 or above 16384 are refused.
  for (auto [w, h] : {std::pair{0L, 4L}, {4L, 0L}, {-1L, 4L}, {16385L, 1L}})
    EXPECT_EQ(gdi::CreateCompatibleBitmap(mem, w, h), nullptr) << w << "x" << h;
  gdi::DeleteDc(mem);
}

TEST(Gdi, DibRowsFromTheBottomAreStoredUpsideDown) {
  gdi::Dc* mem = gdi::CreateCompatibleDc(nullptr);
  gdi::Bitmap* b = gdi::CreateCompatibleBitmap(mem, 2, 3);
  // The rows are 2 pixels wide: {1,2}, {3,4}, {5,6}. Only the low 24 bits are kept.
  const std::vector<gdi::Colour> rows = {1, 2, 3, 4, 0xff000005u, 6};  // top byte dropped
  gdi::DibHeader h;
  h.width = 2;
  h.height = 3;
  // A positive height is bottom up, so source row 0 becomes the bottom screen row.
  EXPECT_EQ(gdi::SetDibRows(b, 0, 3, rows.data(), h), 3);
  EXPECT_EQ(gdi::BitmapPixels(b), (std::vector<gdi::Colour>{5, 6, 3, 4, 1, 2}));
  h.height = -3;  // rows from the top
  EXPECT_EQ(gdi::SetDibRows(b, 0, 3, rows.data(), h), 3);
  EXPECT_EQ(gdi::BitmapPixels(b), (std::vector<gdi::Colour>{1, 2, 3, 4, 5, 6}));

  struct Case {
    const char* what;
    void (*spoil)(gdi::DibHeader&);
  } refused[] = {
      {"24 bits", [](gdi::DibHeader& x) { x.bit_count = 24; }},
      {"compressed", [](gdi::DibHeader& x) { x.compression = 1; }},
      {"two planes", [](gdi::DibHeader& x) { x.planes = 2; }},
      {"other header size", [](gdi::DibHeader& x) { x.size = 12; }},
      {"other width", [](gdi::DibHeader& x) { x.width = 3; }},
      {"other height", [](gdi::DibHeader& x) { x.height = 2; }},
      {"no rows", [](gdi::DibHeader& x) { x.height = 0; }},
  };
  for (const Case& c : refused) {
    gdi::DibHeader bad;
    bad.width = 2;
    bad.height = 3;
    c.spoil(bad);
    EXPECT_EQ(gdi::SetDibRows(b, 0, 3, rows.data(), bad), 0) << c.what;
  }
  gdi::DeleteBitmap(b);
  gdi::DeleteDc(mem);
}

TEST_F(GdiWindow, BlitCopiesThroughAMemoryContextClippedToBothSides) {
  struct Case {
    long x, y, w, h, sx, sy;
    // The expected rows describe a 6x4 window. Second case: the window leaves 2 columns from x = 4
    // and the bitmap has 2 rows, so a 2x2 block lands at (4,2). Last case: from (2,1) the 3x2
    // source has one pixel left, which lands at (0,0).
    std::vector<std::string> expect;  // '#' where red arrived
  } cases[] = {
      {1, 1, 3, 2, 0, 0, {"......", ".###..", ".###..", "......"}},
      {4, 2, 3, 3, 0, 0, {"......", "......", "....##", "....##"}},    // off the window's corner
      {-1, -1, 3, 3, 0, 0, {"##....", "......", "......", "......"}},  // negative origin
      {0, 0, 9, 9, 2, 1, {"#.....", "......", "......", "......"}},    // source runs out
  };
  for (const Case& c : cases) {
    Open(6, 4);
    gdi::Dc* mem = gdi::CreateCompatibleDc(dc_);
    gdi::Bitmap* b = gdi::CreateCompatibleBitmap(dc_, 3, 2);
    gdi::SelectBitmap(mem, b);
    gdi::Rectangle(mem, 0, 0, 3, 2);  // outline covers the whole 3 x 2
    std::vector<gdi::Colour> red(6, kRed);
    gdi::DibHeader h;
    h.width = 3;
    h.height = 2;
    // Overwrites the whole bitmap with red. Because every row is red, the bottom-up order does not
    // matter.
    gdi::SetDibRows(b, 0, 2, red.data(), h);
    EXPECT_TRUE(gdi::Blit(dc_, c.x, c.y, c.w, c.h, mem, c.sx, c.sy));
    EXPECT_EQ(Rows(kRed), c.expect) << c.x << "," << c.y;
    // Deselecting returns the bitmap that was selected, and leaves none selected before the bitmap
    // is deleted.
    EXPECT_EQ(gdi::SelectBitmap(mem, nullptr), b);
    gdi::DeleteDc(mem);
    gdi::DeleteBitmap(b);
  }
}

TEST_F(GdiWindow, RectangleLeavesOutRightAndBottomAndCentresWidePens) {
  struct Case {
    // Pen 1 on (1,1,5,4) draws columns 1 to 4 and rows 1 to 3, right and bottom excluded. Pen 3 on
    // (1,1,5,5) spreads each edge one pixel each way, which covers the whole 6x6 window.
    long pen;  // 0: no pen selected (1 pixel, black)
    long l, t, r, b;
    std::vector<std::string> expect;
  } cases[] = {
      {1, 1, 1, 5, 4, {"......", ".####.", ".#..#.", ".####.", "......", "......"}},
      {0, 1, 1, 5, 4, {"......", ".####.", ".#..#.", ".####.", "......", "......"}},
      {3, 1, 1, 5, 5, {"######", "######", "######", "######", "######", "######"}},
      {3, 2, 2, 8, 8, {"......", ".#####", ".#####", ".#####", ".###..", ".###.."}},
      {1, 3, 3, 3, 5, {"......", "......", "......", "......", "......", "......"}},  // empty
  };
  for (const Case& c : cases) {
    Open(6, 6);
    // Without a pen the outline is black (0), so that is the colour counted.
    const gdi::Colour colour = c.pen ? kRed : 0;
    gdi::Pen* pen = c.pen ? gdi::CreateSolidPen(c.pen, kRed) : nullptr;
    gdi::Pen* before = gdi::SelectPen(dc_, pen);
    // The hollow brush keeps the inside white, so only the outline matches.
    gdi::Brush* old = gdi::SelectBrush(dc_, gdi::HollowBrush());
    EXPECT_TRUE(gdi::Rectangle(dc_, c.l, c.t, c.r, c.b));
    EXPECT_EQ(Rows(colour), c.expect) << "pen " << c.pen << " " << c.l << "," << c.t;
    EXPECT_EQ(gdi::SelectPen(dc_, before), pen);
    gdi::SelectBrush(dc_, old);
    // In the no-pen case this deletes null, which does nothing.
    gdi::DeletePen(pen);
  }
}

TEST_F(GdiWindow, TextFillsItsBoxWithTheBackgroundAndBlendsGlyphsOntoIt) {
  // The default height of -13 means an em of 13 pixels.
  EXPECT_EQ(gdi::CurrentFont(dc_).logical_height, -13);
  EXPECT_EQ(gdi::PixelsPerInchY(dc_), 96);
  Open(40, 20);
  EXPECT_EQ(gdi::SetTextColour(dc_, kRed), 0u);
  EXPECT_EQ(gdi::SetBackColour(dc_, kBlue), kWhite);
  const long w = gdi::TextWidth(dc_, "I\x01", 2), h = gdi::TextHeight(dc_);
  EXPECT_EQ(w, gdi::TextWidth(dc_, "I?", 2)) << "0x01 shows as '?'";
  EXPECT_GT(w, gdi::TextWidth(dc_, "I", 1));
  EXPECT_EQ(h, 17) << "13-pixel DejaVu Sans: ascent 12.1 and descent 3.1, each rounded up";
  // The text is drawn at (1,1), so its box spans x 1..w and y 1..h.
  ASSERT_TRUE(gdi::DrawText(dc_, 1, 1, "I\x01", 2));
  // Inside the box every pixel is blue, red or a blend of the two (no green,
  // red and blue adding up to 255); outside it nothing changed.
  long red = 0;
  for (long y = 0; y < 20; ++y) {
    for (long x = 0; x < 40; ++x) {
      const gdi::Colour c = At(x, y);
      if (x < 1 || y < 1 || x >= 1 + w || y >= 1 + h) {
        EXPECT_EQ(c, kWhite) << x << "," << y;
        continue;
      }
      EXPECT_EQ(c & 0x00ff00u, 0u) << x << "," << y;
      // The blend gives each pixel the ink and background shares of 255, so red plus blue stays
      // 255 within rounding.
      EXPECT_NEAR(static_cast<int>(c >> 16) + static_cast<int>(c & 0xff), 255, 1) << x << "," << y;
      red += (c >> 16) > 100;
    }
  }
  EXPECT_GT(red, 12) << "the glyphs' ink";
  // The 'I' is a stem over the box's 2nd and 3rd columns (split between
  // them: glyphs are placed unhinted), from the cap height down to the
  // baseline (row 1 + 13), and nothing lies below the baseline.
  long stem = 0, last = 0;
  for (long y = 1; y < 1 + h; ++y) {
    // A row counts toward the stem when the red of columns 2 and 3 together reaches 255, that is,
    // full ink split across the two columns.
    if ((At(2, y) >> 16) + (At(3, y) >> 16) < 255) continue;
    ++stem;
    last = y;
  }
  EXPECT_GE(stem, 9);
  EXPECT_LE(stem, 10);
  EXPECT_EQ(last, 13);
  // With the baseline at y = 14, row 15 lies in the descent part of the box, where neither 'I' nor
  // '?' has ink.
  for (long x = 1; x < 1 + w; ++x) EXPECT_LT(At(x, 15) >> 16, 40u) << x << ": below the baseline";
}

TEST(Gdi, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    long a, b, c, expect;
  } cases[] = {{13, 72, 96, 10},
               {12, 72, 96, 9},
               {-13, 72, 96, -10},
               {1, 1, 2, 1},
               {-1, 1, 2, -1},
               {5, 5, 0, -1},
               {100000, 100000, 100000, 100000}};
  for (const Case& c : cases) EXPECT_EQ(gdi::MulDiv(c.a, c.b, c.c), c.expect) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Gdi, PngKeepsEveryPixel) {
  // The process id keeps parallel runs from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("gdi_png_" + std::to_string(::getpid()) + ".png");
  std::vector<gdi::Colour> px = {0x000000, 0xffffff, 0x123456, 0xfedcba, 0x7f7f7f, 0xdcdc28};
  std::string err;
  ASSERT_TRUE(gdi::WritePng(file, px, 3, 2, &err)) << err;
  std::vector<gdi::Colour> back;
  long w = 0, h = 0;
  ASSERT_TRUE(gdi::ReadPng(file, &back, &w, &h, &err)) << err;
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(back, px);
  // Writing is expected to fail when 4 x 2 = 8 does not match the 6 pixels given.
  EXPECT_FALSE(gdi::WritePng(file, px, 4, 2, &err));
  std::filesystem::remove(file);
  // Once the file is removed, reading it must fail.
  EXPECT_FALSE(gdi::ReadPng(file, &back, &w, &h, &err));
}

}  // namespace
