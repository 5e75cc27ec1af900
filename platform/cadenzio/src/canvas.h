#pragma once
// Canvas: drawing into a caller's RGB buffer (3 bytes a pixel, rows from the
// top). Every shape is clipped to the buffer; nothing is drawn outside it.
// Rectangles are whole pixels; music symbols (Emmentaler, by glyph name),
// text (DejaVu Sans) and filled outlines are anti-aliased, each pixel
// blended towards the colour by its coverage.
#include <string>

#include "platform/typeface/include/typeface.h"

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
  // A music symbol with its origin at (x, y); its em is four staff spaces.
  void Symbol(const char* name, double x, double y, double em, Rgb c);
  // Text whose line box (ascent and descent of the font at em `size`) has
  // its top-left corner at (x, y); returns its width.
  double Text(double x, double y, double size, const std::string& text, Rgb c);
  static double TextWidth(double size, const std::string& text) { return typeface::TextAdvance(text, size); }
  void FillPath(const typeface::Path& path, Rgb c);

 private:
  class Ink;
  unsigned char* buf_;
  int w_, h_;
};

}  // namespace cadenzio
