// Rendering: the buffer rules, exact and repeatable pixels, what each view
// setting changes, and when the view counts as changed.
#include <cmath>
#include <fstream>
#include <functional>

#include "platform/cadenzio/src/layout.h"
#include "platform/cadenzio/tests/decoder_fixture.h"
#include "platform/typeface/include/typeface.h"

namespace {

using Rendering = DecoderTest;
using Buffer = std::vector<unsigned char>;

bool Is(const Buffer& px, int w, int x, int y, unsigned char r, unsigned char g, unsigned char b) {
  const unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 3];
  return p[0] == r && p[1] == g && p[2] == b;
}

int CountColour(const Buffer& px, unsigned char r, unsigned char g, unsigned char b) {
  int n = 0;
  for (size_t i = 0; i + 2 < px.size(); i += 3) n += px[i] == r && px[i + 1] == g && px[i + 2] == b;
  return n;
}

// Rows with more than minBlack black pixels (by default half the width):
// the staff lines.
std::vector<int> StaffLineRows(const Buffer& px, int w, int h, int minBlack = -1) {
  if (minBlack < 0) minBlack = w / 2;
  std::vector<int> rows;
  for (int y = 0; y < h; ++y) {
    int black = 0;
    for (int x = 0; x < w; ++x) black += Is(px, w, x, y, 0, 0, 0);
    if (black > minBlack) rows.push_back(y);
  }
  return rows;
}

TEST_F(Rendering, WritesExactlyTheBufferAndRefusesBadSizes) {
  Loaded();
  const int w = 300, h = 150;
  const size_t size = static_cast<size_t>(w) * h * 3;
  Buffer buf(size + 64, 0xA5);
  ASSERT_TRUE(dec_->Decode(buf.data() + 32, w, h));
  for (size_t i = 0; i < 32; ++i) {
    ASSERT_EQ(buf[i], 0xA5) << "before the buffer";
    ASSERT_EQ(buf[32 + size + i], 0xA5) << "after the buffer";
  }
  struct Bad {
    int w, h;
  };
  Buffer small(16, 0x5A);
  for (Bad b : {Bad{0, 10}, Bad{10, 0}, Bad{-1, 10}, Bad{10, -3}, Bad{8193, 1}, Bad{1, 8193}}) {
    EXPECT_FALSE(dec_->Decode(small.data(), b.w, b.h)) << b.w << "x" << b.h;
  }
  EXPECT_EQ(small, Buffer(16, 0x5A));
  EXPECT_FALSE(dec_->Decode(nullptr, 10, 10));
  Buffer one(3);
  EXPECT_TRUE(dec_->Decode(one.data(), 1, 1)) << "the smallest view";
}

TEST_F(Rendering, SameScoreAndViewGiveTheSamePixels) {
  Loaded();
  cadenzio::SMRInternalDecoder other(640, 300, 0, "untitled");
  ASSERT_EQ(other.LoadSMR("example", 0), cadenzio::kSMROk);
  Buffer a = Render(), b(a.size());
  ASSERT_TRUE(other.Decode(b.data(), 640, 300));
  EXPECT_EQ(a, b);
  EXPECT_EQ(Render(), a) << "decoding again changes nothing";
}

TEST_F(Rendering, StaffLinesFollowTheMagnification) {
  Loaded();
  struct Case {
    float magnification;
    int space;
  };
  for (Case c : {Case{1.0f, 8}, Case{2.0f, 16}, Case{0.5f, 4}}) {
    dec_->SetMagnification(c.magnification);
    Buffer px = Render(640, 600);
    std::vector<int> rows = StaffLineRows(px, 640, 600, 100);  // black across the staff's width
    ASSERT_EQ(rows.size() % 5, 0u) << c.magnification;
    ASSERT_GE(rows.size(), 10u) << "two staves: " << c.magnification;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      if (i % 5 != 4) {
        EXPECT_EQ(rows[i + 1] - rows[i], c.space) << c.magnification;
      }
    }
  }
}

TEST_F(Rendering, ColourChangesTheNotesOnly) {
  Loaded();
  Buffer black = Render();
  dec_->SetColor(200, 30, 40);
  Buffer red = Render();
  // Ink is blended by its coverage a: over a pixel p (white paper or a
  // black staff line) the black picture has p(1 - a) and the red one
  // p(1 - a) + colour * a, so what a pixel gains is the colour times one a.
  int changed = 0, full = 0;
  for (size_t i = 0; i < black.size(); i += 3) {
    if (black[i] == red[i] && black[i + 1] == red[i + 1] && black[i + 2] == red[i + 2]) continue;
    ++changed;
    ASSERT_TRUE(black[i] == black[i + 1] && black[i] == black[i + 2]) << "only black or grey ink changes";
    const double a = (red[i] - black[i]) / 200.0;
    ASSERT_GT(a, 0) << i / 3;
    EXPECT_NEAR(red[i + 1] - black[i + 1], 30 * a, 3) << i / 3;
    EXPECT_NEAR(red[i + 2] - black[i + 2], 40 * a, 3) << i / 3;
    full += red[i] == 200 && red[i + 1] == 30 && red[i + 2] == 40;
  }
  EXPECT_GT(full, 200) << "heads and stems in the full colour";
  EXPECT_GT(changed, 200);
  EXPECT_EQ(StaffLineRows(black, 640, 300), StaffLineRows(red, 640, 300)) << "staff lines keep their ink";
}

TEST_F(Rendering, HighlightShowsTheCursorAtItsLevel) {
  Loaded();
  const unsigned char region[] = {255, 236, 150}, event[] = {150, 200, 255};
  ASSERT_TRUE(dec_->SetTreeCursor(0, 0, 1, 0, 1));
  dec_->SetHitLevel(cadenzio::kLevelEvent);
  Buffer off = Render();
  EXPECT_EQ(CountColour(off, region[0], region[1], region[2]) + CountColour(off, event[0], event[1], event[2]), 0)
      << "the highlight is off at first";
  dec_->Highlight(true);
  Buffer on = Render();
  EXPECT_GT(CountColour(on, event[0], event[1], event[2]), 50);
  int measureArea = 0, staffArea = 0;
  dec_->SetHitLevel(cadenzio::kLevelMeasure);
  measureArea = CountColour(Render(), region[0], region[1], region[2]);
  dec_->SetHitLevel(cadenzio::kLevelStaff);
  staffArea = CountColour(Render(), region[0], region[1], region[2]);
  EXPECT_GT(measureArea, 1000);
  EXPECT_GT(staffArea, measureArea) << "a staff covers more than one of its measures";
  dec_->SetHitLevel(cadenzio::kLevelNone);
  EXPECT_EQ(CountColour(Render(), region[0], region[1], region[2]), 0);
}

TEST_F(Rendering, ChosenLyricsAppearUnderTheirPart) {
  Loaded();
  Buffer without = Render();
  const char* const lyrics[] = {"verse1", nullptr};
  ASSERT_EQ(dec_->SetPartLyrics(lyrics), 1);
  Buffer with = Render();
  // Lyrics sit between the two staves. The staves stay where they were;
  // notes may move sideways to make room for a syllable, so above and below
  // the gap each pixel row holds ink with the lyrics exactly when it did
  // without them.
  std::vector<int> rows = StaffLineRows(without, 640, 300, 100);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(StaffLineRows(with, 640, 300, 100), rows);
  auto inked = [](const Buffer& px, int y) {
    for (int x = 0; x < 640; ++x)
      if (!Is(px, 640, x, y, 255, 255, 255)) return true;
    return false;
  };
  int added = 0;
  for (int y = 0; y < 300; ++y) {
    if (y > rows[4] && y < rows[5]) {
      for (int x = 0; x < 640; ++x)
        added += Is(without, 640, x, y, 255, 255, 255) && !Is(with, 640, x, y, 255, 255, 255);
      continue;
    }
    EXPECT_EQ(inked(with, y), inked(without, y)) << y;
  }
  EXPECT_GT(added, 30);
}

// Each accidental of a key sits on the line or space of its note in the
// staff's own clef: the sharp of G major on f5 in the treble clef, on f3
// in the bass clef, on f4 in the alto clef.
TEST_F(Rendering, KeySignaturesSitOnTheStepsOfTheirClef) {
  struct Case {
    const char* clef;
    int clefCode;
    int key;
    int index;  // which accidental of the key
    int step;   // the note it stands for (c4 is 28)
  } cases[] = {
      {"treble", cadenzio::kClefTreble, 1, 0, 38},  {"treble", cadenzio::kClefTreble, 2, 1, 35},
      {"treble", cadenzio::kClefTreble, 7, 6, 34},  {"bass", cadenzio::kClefBass, 1, 0, 24},
      {"bass", cadenzio::kClefBass, 2, 1, 21},      {"bass", cadenzio::kClefBass, 7, 4, 19},
      {"alto", cadenzio::kClefAlto, 1, 0, 31},      {"alto", cadenzio::kClefAlto, 3, 2, 32},
      {"treble", cadenzio::kClefTreble, -1, 0, 34}, {"treble", cadenzio::kClefTreble, -2, 1, 37},
      {"bass", cadenzio::kClefBass, -1, 0, 20},     {"bass", cadenzio::kClefBass, -4, 3, 22},
      {"alto", cadenzio::kClefAlto, -1, 0, 27},
  };
  const int w = 640, h = 300, sp = 8;
  for (const Case& c : cases) {
    std::ofstream(dir_.path() / "key.smr")
        << "smr 1\npart\nstaff\nmeasure clef=" << c.clef << " key=" << c.key << " time=4/4\nvoice r:64\n";
    Loaded("key");
    Buffer px = Render(w, h);
    const std::vector<int> lines = StaffLineRows(px, w, h, 100);  // black across the staff's width
    ASSERT_EQ(lines.size(), 5u) << c.clef << " " << c.key;
    // The accidental's columns, clear of its neighbours (a flat's stem
    // stands a little left of its origin); its ink outside the staff lines.
    const int origin_x = sp + static_cast<int>(sp * (3.4 + 1.15 * c.index));
    const int x0 = c.key > 0 ? origin_x + 1 : origin_x - 1, x1 = origin_x + sp - 2;
    int top = h, bottom = -1;
    for (int y = 0; y < h; ++y) {
      if (std::find(lines.begin(), lines.end(), y) != lines.end()) continue;
      for (int x = x0; x < x1; ++x) {
        if (Is(px, w, x, y, 255, 255, 255) || px[(static_cast<size_t>(y) * w + x) * 3] > 128) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GE(bottom, 0) << c.clef << " " << c.key;
    typeface::Extent e;
    ASSERT_TRUE(typeface::SymbolExtent(c.key > 0 ? "accidentals.sharp" : "accidentals.flat", 4 * sp, &e));
    const double origin = (top + bottom + 1) / 2.0 - (e.top + e.bottom) / 2;
    const int want = cadenzio::StepY(c.clefCode, lines[0], sp, c.step);
    EXPECT_NEAR(origin, want + 0.5, 1.5) << c.clef << " key " << c.key << " accidental " << c.index;
  }
}

// The two heads of a second stand on both sides of the stem, readable as
// two notes: the lower one always left of the upper one (with the stem down
// the lower moves left, with the stem up the upper moves right).
TEST_F(Rendering, HeadsOfASecondStandApart) {
  struct Case {
    const char* chord;
    int low, high;  // steps
  } cases[] = {{"c5+d5:16", 35, 36}, {"f4+g4:16", 31, 32}, {"g4+f4:16", 31, 32}, {"f4+g4:64", 31, 32}};
  const int w = 640, h = 300, sp = 8;
  for (const Case& c : cases) {
    std::ofstream(dir_.path() / "second.smr") << "smr 1\npart\nstaff\nmeasure\nvoice " << c.chord << "\n";
    Loaded("second");
    Buffer px = Render(w, h);
    const std::vector<int> lines = StaffLineRows(px, w, h, 100);  // black across the staff's width
    ASSERT_EQ(lines.size(), 5u);
    // Leftmost ink of each head, in a row of its own clear of the other.
    auto leftmost = [&](int y) {
      for (int x = 7 * sp + 4; x < w; ++x)  // after the clef and time
        if (px[(static_cast<size_t>(y) * w + x) * 3] < 128) return x;
      return -1;
    };
    const int low = leftmost(cadenzio::StepY(cadenzio::kClefTreble, lines[0], sp, c.low) + 2);
    const int high = leftmost(cadenzio::StepY(cadenzio::kClefTreble, lines[0], sp, c.high) - 2);
    ASSERT_GE(low, 0) << c.chord;
    ASSERT_GE(high, 0) << c.chord;
    EXPECT_GE(high - low, sp) << c.chord << ": " << low << " " << high;
  }
}

// What a player reads on the height of a note (c5, in a space): its head,
// then its dots, or the heads of the values that a duration no single value
// gives is written as (tied).
TEST_F(Rendering, EveryDurationShowsItsHeadsAndDots) {
  struct Case {
    const char* event;
    int marks;  // heads and dots along the note's middle
  } cases[] = {
      {"c5:16", 1}, {"c5:24", 2}, {"c5:28", 3}, {"c5:8", 1},  // plain, dotted, double dotted
      {"c5:20", 2}, {"c5:40", 2}, {"c5:44", 3},               // quarter + 16th, half + 8th, half + dotted 8th
  };
  const int w = 640, h = 300, sp = 8;
  for (const Case& c : cases) {
    std::ofstream(dir_.path() / "marks.smr") << "smr 1\npart\nstaff\nmeasure\nvoice " << c.event << "\nvoice r:64\n";
    Loaded("marks");
    dec_->SetColor(0, 0, 255);
    Buffer px = Render(w, h);
    const std::vector<int> lines = StaffLineRows(px, w, h, 100);  // black across the staff's width
    ASSERT_EQ(lines.size(), 5u);
    // Columns with ink within the note's space: a hollow head's outline
    // closes its hole there, a dot sits in it.
    const int y = cadenzio::StepY(cadenzio::kClefTreble, lines[0], sp, 35);
    int runs = 0;
    bool in = false;
    for (int x = 0; x < w; ++x) {
      bool blue = false;
      for (int dy = -sp / 2 + 1; dy < sp / 2; ++dy) {
        const unsigned char* p = &px[(static_cast<size_t>(y + dy) * w + x) * 3];
        blue |= p[2] == 255 && p[0] < 128;
      }
      runs += blue && !in;
      in = blue;
    }
    EXPECT_EQ(runs, c.marks) << c.event;
  }
}

TEST_F(Rendering, IsUpdatedAfterViewChangesOnly) {
  Loaded();
  EXPECT_TRUE(dec_->IsUpdated()) << "before the first decode";
  Render();
  EXPECT_FALSE(dec_->IsUpdated());
  struct Step {
    const char* what;
    std::function<void(cadenzio::SMRInternalDecoder&)> act;
    bool changes;
  };
  char out1[1024], out2[1024];
  const Step steps[] = {
      {"queries",
       [](cadenzio::SMRInternalDecoder& d) {
         unsigned a, b, c, e, f;
         d.GetTreeCursor(a, b, c, e, f);
         d.GetPartCount();
         d.GetLabel();
         d.GetPartName(0);
         std::free(d.GetPitch());
         d.GetFirstVisibleMeasure();
         d.GetAvailableLyrics();
         d.GetMagnification();
       },
       false},
      {"SetColor", [](cadenzio::SMRInternalDecoder& d) { d.SetColor(1, 2, 3); }, true},
      {"SetMagnification", [](cadenzio::SMRInternalDecoder& d) { d.SetMagnification(1.5f); }, true},
      {"Highlight", [](cadenzio::SMRInternalDecoder& d) { d.Highlight(true); }, true},
      {"Highlight again", [](cadenzio::SMRInternalDecoder& d) { d.Highlight(true); }, false},
      {"SetCurrentEvent", [](cadenzio::SMRInternalDecoder& d) { d.SetCurrentEvent(1); }, true},
      {"refused setter", [](cadenzio::SMRInternalDecoder& d) { d.SetCurrentEvent(7); }, false},
      {"MoveTreeCursor",
       [](cadenzio::SMRInternalDecoder& d) {
         d.SetHitLevel(cadenzio::kLevelEvent);
         d.MoveTreeCursor(cadenzio::TCP_RIGHT);
       },
       true},
      {"GoForward", [](cadenzio::SMRInternalDecoder& d) { d.GoForward(); }, true},
      {"ShowOneBar", [](cadenzio::SMRInternalDecoder& d) { d.ShowOneBar(true); }, true},
      {"net command",
       [&](cadenzio::SMRInternalDecoder& d) { d.CreateNetCommandFromCursor("rest", 0, nullptr, out1, out2); }, true},
      {"refused net command", [](cadenzio::SMRInternalDecoder& d) { d.DoNetCommand("bogus"); }, false},
      {"LoadSMR", [](cadenzio::SMRInternalDecoder& d) { d.LoadSMR("scale", 0); }, true},
      {"failed LoadSMR", [](cadenzio::SMRInternalDecoder& d) { d.LoadSMR("../x", 0); }, false},
  };
  for (const Step& s : steps) {
    s.act(*dec_);
    EXPECT_EQ(dec_->IsUpdated(), s.changes) << s.what;
    Render();
  }
}

TEST_F(Rendering, MagnificationIsBounded) {
  struct Case {
    float set, want;
  };
  const Case cases[] = {{1.2f, 1.2f},   {100.0f, 4.0f}, {0.01f, 0.25f},   {0.0f, 0.25f},
                        {-2.0f, 0.25f}, {NAN, 0.25f},   {INFINITY, 0.25f}};
  for (const Case& c : cases) {
    dec_->SetMagnification(c.set);
    EXPECT_FLOAT_EQ(dec_->GetMagnification(), c.want) << c.set;
  }
  // A full-size view at the largest magnification renders.
  Loaded("scale");
  dec_->SetMagnification(4.0f);
  Buffer big = Render(1280, 960);
  EXPECT_GT(CountColour(big, 0, 0, 0), 1000);
}

TEST_F(Rendering, AutomaticMagnificationFitsOneSystem) {
  Loaded();
  dec_->SetMagnification(0.5f);
  dec_->EnableAutoMagnification(true);
  struct Case {
    int height;
    float want;
  };
  // Two staves: one system is 23 staff spaces high.
  for (Case c : {Case{128, 0.5f}, Case{200, 1.0f}, Case{300, 1.5f}, Case{960, 2.0f}}) {
    Render(640, c.height);
    EXPECT_FLOAT_EQ(dec_->GetMagnification(), c.want) << c.height;
  }
  dec_->EnableAutoMagnification(false);
  EXPECT_FLOAT_EQ(dec_->GetMagnification(), 0.5f);
}

}  // namespace
