#include "canvas.h"

#include <algorithm>
#include <cctype>

namespace cadenzio {
namespace {

// 3 x 5 glyphs, rows from the top, '1' for an inked pixel.
struct GlyphRow {
  char ch;
  const char* bits;
};
constexpr GlyphRow kGlyphs[] = {
    {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"},
    {'3', "111001111001111"}, {'4', "101101111001001"}, {'5', "111100111001111"},
    {'6', "111100111101111"}, {'7', "111001010010010"}, {'8', "111101111101111"},
    {'9', "111101111001111"}, {'A', "010101111101101"}, {'B', "110101110101110"},
    {'C', "011100100100011"}, {'D', "110101101101110"}, {'E', "111100110100111"},
    {'F', "111100110100100"}, {'G', "011100101101011"}, {'H', "101101111101101"},
    {'I', "111010010010111"}, {'J', "001001001101010"}, {'K', "101101110101101"},
    {'L', "100100100100111"}, {'M', "101111111101101"}, {'N', "110101101101101"},
    {'O', "010101101101010"}, {'P', "110101110100100"}, {'Q', "010101101110011"},
    {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"},
    {'U', "101101101101111"}, {'V', "101101101101010"}, {'W', "101101111111101"},
    {'X', "101101010101101"}, {'Y', "101101010010010"}, {'Z', "111001010100111"},
    {'#', "101111101111101"}, {'-', "000000111000000"}, {'_', "000000000000111"},
    {'.', "000000000000010"}, {'/', "001001010100100"}, {'\'', "010010000000000"},
    {'@', "111101111100011"}, {' ', "000000000000000"}, {'?', "111001010000010"},
};
constexpr const char* kFlat = "100100110101110";

uint16_t Bits(const char* s) {
  uint16_t b = 0;
  for (int i = 0; i < 15; ++i) b = static_cast<uint16_t>((b << 1) | (s[i] == '1'));
  return b;
}

uint16_t GlyphFor(char c) {
  char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const GlyphRow& g : kGlyphs) {
    if (g.ch == u) return Bits(g.bits);
  }
  return Bits("111001010000010");  // '?'
}

}  // namespace

void Canvas::Fill(Rgb c) { Rect(0, 0, w_, h_, c); }

void Canvas::Rect(int x0, int y0, int x1, int y1, Rgb c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, w_);
  y1 = std::min(y1, h_);
  for (int y = y0; y < y1; ++y) {
    unsigned char* p = buf_ + (static_cast<size_t>(y) * w_ + x0) * 3;
    for (int x = x0; x < x1; ++x) {
      *p++ = c.r;
      *p++ = c.g;
      *p++ = c.b;
    }
  }
}

void Canvas::Ellipse(int x, int y, int w, int h, bool filled, Rgb c) {
  if (w < 1 || h < 1) return;
  // Inside test in integers on doubled coordinates: centre (w, h), radii w, h.
  auto inside = [&](int px, int py, int rx, int ry) {
    long dx = 2L * px + 1 - w, dy = 2L * py + 1 - h;
    return dx * dx * ry * ry + dy * dy * rx * rx <= 1L * rx * rx * ry * ry;
  };
  int ring = std::max(1, h / 4);
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      if (!inside(px, py, w, h)) continue;
      if (!filled && w > 2 * ring && h > 2 * ring && inside(px, py, w - 2 * ring, h - 2 * ring)) continue;
      Rect(x + px, y + py, x + px + 1, y + py + 1, c);
    }
  }
}

void Canvas::Glyph(int x, int y, int scale, uint16_t bits, Rgb c) {
  for (int i = 0; i < 15; ++i) {
    if (!(bits & (1u << (14 - i)))) continue;
    int gx = x + (i % 3) * scale, gy = y + (i / 3) * scale;
    Rect(gx, gy, gx + scale, gy + scale, c);
  }
}

void Canvas::Text(int x, int y, int scale, const std::string& text, Rgb c) {
  for (char ch : text) {
    if (x >= w_) break;
    Glyph(x, y, scale, GlyphFor(ch), c);
    x += 4 * scale;
  }
}

void Canvas::Flat(int x, int y, int scale, Rgb c) { Glyph(x, y, scale, Bits(kFlat), c); }

}  // namespace cadenzio
