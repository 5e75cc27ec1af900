#pragma once
// Canvas: drawing into a caller's RGB buffer (3 bytes a pixel, rows from the
// top). Every shape is clipped to the buffer; nothing is drawn outside it.
// Rectangles are whole pixels; music symbols (Emmentaler, by glyph name),
// text (DejaVu Sans) and filled outlines are anti-aliased, each pixel
// blended towards the colour by its coverage.
//
// A canvas may also record each shape's box (unclipped) with what it is
// and the staff row it belongs to: the layout measures the ink of rows
// this way (with no buffer at all), and tests check where symbols stand.
#include <string>
#include <vector>

#include "platform/typeface/include/typeface.h"

namespace cadenzio {

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// One recorded shape: a glyph name, or "rect", "path", "label", "lyric",
// "text"; its box [x0, x1) x [y0, y1); the row index in its system (-1:
// the system as a whole).
struct Mark {
  std::string name;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int row = -1;
  int system = 0;
};

class Canvas {
 public:
  // A null buffer draws nothing (only records, when recording).
  Canvas(unsigned char* buffer, int width, int height) : buf_(buffer), w_(width), h_(height) {}
  int width() const { return w_; }
  int height() const { return h_; }

  void Record(std::vector<Mark>* marks) { marks_ = marks; }
  void SetRow(int system, int row) {
    system_ = system;
    row_ = row;
  }

  void Fill(Rgb c);
  // Rectangle [x0, x1) x [y0, y1).
  void Rect(int x0, int y0, int x1, int y1, Rgb c, const char* what = "rect");
  // A music symbol with its origin at (x, y); its em is four staff spaces.
  void Symbol(const char* name, double x, double y, double em, Rgb c);
  // Text whose line box (ascent and descent of the font at em `size`) has
  // its top-left corner at (x, y); returns its width.
  double Text(double x, double y, double size, const std::string& text, Rgb c, const char* what = "text");
  static double TextWidth(double size, const std::string& text) { return typeface::TextAdvance(text, size); }
  void FillPath(const typeface::Path& path, Rgb c, const char* what = "path");

 private:
  class Ink;
  void Note(const char* what, double x0, double y0, double x1, double y1);
  unsigned char* buf_;
  int w_, h_;
  std::vector<Mark>* marks_ = nullptr;
  int system_ = 0, row_ = -1;
};

}  // namespace cadenzio
