// The bitmap font of our drawing stand-in: 5 x 7 glyphs for printable ASCII.
#pragma once

#include <cstdint>

namespace gdi::detail {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphRows = 7;
// Rows of the cell above the glyph; letters with a descender sit 2 lower.
constexpr int kGlyphTop = 2;
constexpr int kDescent = 2;

struct Glyph {
  uint8_t rows[kGlyphRows];  // bit 4 is the leftmost column
  bool descender;
};

// The glyph of c; '?' for characters outside 32..126.
const Glyph& GlyphOf(unsigned char c);

}  // namespace gdi::detail
