// Fonts from the installed packages: found, named glyphs there, drawn
// anti-aliased, clipped and the same every time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/typeface/include/typeface.h"
#include "tools/testsupport/testsupport.h"

namespace {

// Coverage of every pixel, as the spans gave it (the largest per pixel).
class Grid : public typeface::Target {
 public:
  Grid(int w, int h) : Target(w, h), cov(static_cast<size_t>(w * h), 0) {}
  void Span(int x, int y, int length, unsigned coverage) override {
    ASSERT_GE(x, 0);
    ASSERT_LE(x + length, width());
    ASSERT_GE(y, 0);
    ASSERT_LT(y, height());
    for (int i = x; i < x + length; ++i) {
      unsigned& c = cov[static_cast<size_t>(y * width() + i)];
      c = std::max(c, coverage);
    }
  }
  unsigned At(int x, int y) const { return cov[static_cast<size_t>(y * width() + x)]; }
  int Inked() const {
    int n = 0;
    for (unsigned c : cov) n += c > 0;
    return n;
  }
  int Partial() const {
    int n = 0;
    for (unsigned c : cov) n += c > 0 && c < 255;
    return n;
  }
  std::vector<unsigned> cov;
};

TEST(Typeface, BothFontsComeFromTheirPackages) {
  for (auto f : {typeface::Font::Text, typeface::Font::Music}) {
    std::string why;
    EXPECT_TRUE(typeface::Available(f, &why)) << why;
    EXPECT_FALSE(typeface::FontFile(f).empty());
  }
}

TEST(Typeface, AMissingFontIsNamedWithItsPackage) {
  testsupport::ScopedEnv env("COOP_MUSIC_FONT", "/nonexistent/emmentaler.otf");
  std::string why;
  EXPECT_EQ(typeface::FontFile(typeface::Font::Music, &why), "");
  EXPECT_NE(why.find("/nonexistent/emmentaler.otf"), std::string::npos) << why;
  EXPECT_NE(why.find("COOP_MUSIC_FONT"), std::string::npos) << why;
}

TEST(Typeface, MusicSymbolsByNameSitOnTheirOrigin) {
  const double em = 32;  // staff space 8
  struct Case {
    const char* name;
    double top, bottom;  // expected extent in staff spaces, roughly
  } cases[] = {
      {"noteheads.s2", -0.55, 0.55},  // centred on the origin, one space high
      {"clefs.G", -4.8, 2.6},         // origin on the G line
      {"accidentals.sharp", -1.5, 1.5}, {"rests.3", -0.9, 1.1},
      {"dots.dot", -0.25, 0.25},        {"flags.u3", 0, 3.1},  // hangs from the stem's end
  };
  for (const Case& c : cases) {
    typeface::Extent x;
    ASSERT_TRUE(typeface::SymbolExtent(c.name, em, &x)) << c.name;
    EXPECT_NEAR(x.top / 8, c.top, 0.15) << c.name;
    EXPECT_NEAR(x.bottom / 8, c.bottom, 0.15) << c.name;
    Grid g(80, 80);
    ASSERT_TRUE(typeface::DrawSymbol(g, c.name, 30.3, 45.6, em)) << c.name;
    EXPECT_GT(g.Inked(), 3) << c.name;
    EXPECT_GT(g.Partial(), 0) << c.name << ": anti-aliased edges";
  }
  Grid g(10, 10);
  EXPECT_FALSE(typeface::DrawSymbol(g, "no.such.glyph", 5, 5, em));
  EXPECT_FALSE(typeface::SymbolExtent("no.such.glyph", em, nullptr));
}

TEST(Typeface, DrawingIsClippedAndRepeatable) {
  Grid a(40, 30), b(40, 30);
  // Half outside every edge: spans arrive clipped (the sink asserts it).
  for (Grid* g : {&a, &b}) {
    typeface::DrawSymbol(*g, "clefs.G", -5, 20, 64);
    typeface::DrawSymbol(*g, "noteheads.s0", 35, 2, 64);
    typeface::DrawText(*g, "Wide text", 20, 35, 20);
  }
  EXPECT_EQ(a.cov, b.cov);
  EXPECT_GT(a.Inked(), 50);
}

TEST(Typeface, TextAdvancesByItsGlyphs) {
  const double one = typeface::TextAdvance("i", 13), two = typeface::TextAdvance("ii", 13);
  EXPECT_GT(one, 1);
  EXPECT_NEAR(two, 2 * one, 1e-9);
  EXPECT_GT(typeface::TextAdvance("W", 13), one) << "proportional";
  EXPECT_EQ(typeface::TextAdvance("\x01", 13), typeface::TextAdvance("?", 13)) << "control bytes show as '?'";
  const typeface::LineMetrics m = typeface::TextLine(13);
  EXPECT_NEAR(m.ascent + m.descent, 15.1, 0.5);
  Grid g(60, 20);
  EXPECT_NEAR(typeface::DrawText(g, "@ ab", 1, 14, 13), typeface::TextAdvance("@ ab", 13), 1e-9);
  for (int x = 0; x < 60; ++x) EXPECT_EQ(g.At(x, 17), 0u) << "nothing below the descent";
}

TEST(Typeface, PathsFillWithSoftEdges) {
  Grid g(20, 20);
  typeface::Path p;
  p.MoveTo(2.5, 2);
  p.LineTo(12.5, 2);
  p.LineTo(12.5, 6);
  p.LineTo(2.5, 6);
  p.MoveTo(2, 10);  // a second contour: a bulge
  p.CubicTo(6, 16, 12, 16, 16, 10);
  p.CubicTo(12, 13, 6, 13, 2, 10);
  ASSERT_TRUE(typeface::Fill(g, p));
  EXPECT_EQ(g.At(5, 3), 255u);
  EXPECT_EQ(g.At(2, 3), 128u) << "half covered";
  EXPECT_EQ(g.At(12, 4), 128u);
  EXPECT_EQ(g.At(1, 3), 0u);
  EXPECT_EQ(g.At(8, 7), 0u);
  EXPECT_GT(g.At(9, 13), 0u) << "the curve's belly";
  EXPECT_EQ(g.At(9, 10), 0u) << "above the inner curve";
}

}  // namespace

namespace {

// A text that is valid UTF-8 is drawn as its characters; any other keeps
// its bytes as Latin-1 (the whole text, not byte by byte where it fails).
// Each text advances as far as the same characters written in UTF-8.
TEST(TypefaceText, Utf8WhereValidLatin1Otherwise) {
  const struct {
    const char* what;
    const char* text;
    const char* same;  // the same characters, in UTF-8
  } rows[] = {
      {"Latin-1 syllable", "K\xfdr-", "K\xc3\xbdr-"},
      {"two-byte character cut short", "\xc3(", "\xc3\x83("},
      {"overlong slash", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
      {"surrogate half", "\xed\xa0\x80", "\xc3\xad\xc2\xa0?"},
      {"valid then invalid: all Latin-1", "\xc3\xbd\xfd", "\xc3\x83\xc2\xbd\xc3\xbd"},
      {"four-byte character past U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4?\xc2\x80\xc2\x80"},
  };
  for (const auto& r : rows)
    EXPECT_NEAR(typeface::TextAdvance(r.text, 13), typeface::TextAdvance(r.same, 13), 1e-9) << r.what;
  // Greek is one glyph a letter, not its bytes ("Î" and a control byte).
  const double kappa = typeface::TextAdvance("\xce\x9a", 13);
  EXPECT_NEAR(typeface::TextAdvance("\xce\x9a\xce\x9a", 13), 2 * kappa, 1e-9);
  EXPECT_GT(std::abs(kappa - typeface::TextAdvance("\xc3\x8e?", 13)), 1.0);
}

}  // namespace
