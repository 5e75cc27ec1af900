#pragma once
// Canvas: drawing into a caller's RGB buffer (3 bytes a pixel, rows from the
// top). Every shape is clipped to the buffer; nothing is drawn outside it.
// Text uses our own 3 x 5 pixel font, scaled by whole pixels; letters are
// shown upper-case.
#include <cstdint>
#include <string>

namespace cadenzio {

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

class Canvas {
 public:
  Canvas(unsigned char* buffer, int width, int height) : buf_(buffer), w_(width), h_(height) {}
  int width() const { return w_; }
  int height() const { return h_; }

  void Fill(Rgb c);
  // Rectangle [x0, x1) x [y0, y1).
  void Rect(int x0, int y0, int x1, int y1, Rgb c);
  // Ellipse inside the box [x, x + w) x [y, y + h); hollow leaves a ring.
  void Ellipse(int x, int y, int w, int h, bool filled, Rgb c);
  // Text with its top-left corner at x, y; each font pixel is scale x scale.
  void Text(int x, int y, int scale, const std::string& text, Rgb c);
  static int TextWidth(int scale, const std::string& text) { return static_cast<int>(text.size()) * 4 * scale; }
  // The flat sign (the font shows 'b' as the letter B).
  void Flat(int x, int y, int scale, Rgb c);

 private:
  void Glyph(int x, int y, int scale, uint16_t bits, Rgb c);
  unsigned char* buf_;
  int w_, h_;
};

}  // namespace cadenzio
