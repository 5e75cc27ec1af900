/*
 * Draws rectangles, music symbols, text and filled paths into an RGB buffer. When a mark list is
 * set, it also records each shape's unclipped box with the system and row last given to SetRow.
 * Each method notes its box, then skips drawing when the buffer is null. Anti-aliased shapes go
 * through Ink, whose Span the typeface routines call for each run of coverage.
 */
#include "platform/cadenzio/src/canvas.h"

#include <algorithm>

namespace cadenzio {

// Blends spans of coverage into the buffer in one colour.
class Canvas::Ink : public typeface::Target {
 public:
  Ink(Canvas& cv, Rgb c) : Target(cv.w_, cv.h_), cv_(cv), c_(c) {}
  void Span(int x, int y, int length, unsigned coverage) override {
    unsigned char* p = cv_.buf_ + (static_cast<size_t>(y) * cv_.w_ + x) * 3;
    // Blends with rounding: pixel 0, colour 255 and coverage 128 give (0 + 32640 + 127) / 255 =
    // 128.
    const unsigned a = coverage, keep = 255 - coverage;
    for (int i = 0; i < length; ++i, p += 3) {
      p[0] = static_cast<unsigned char>((p[0] * keep + c_.r * a + 127) / 255);
      p[1] = static_cast<unsigned char>((p[1] * keep + c_.g * a + 127) / 255);
      p[2] = static_cast<unsigned char>((p[2] * keep + c_.b * a + 127) / 255);
    }
  }

 private:
  Canvas& cv_;
  Rgb c_;
};

void Canvas::Note(const char* what, double x0, double y0, double x1, double y1) {
  if (marks_) marks_->push_back({what, x0, y0, x1, y1, row_, system_});
}

void Canvas::Fill(Rgb c) {
  if (!buf_) return;
  std::vector<Mark>* keep = marks_;  // the paper is no mark
  marks_ = nullptr;
  Rect(0, 0, w_, h_, c);
  marks_ = keep;
}

void Canvas::Rect(int x0, int y0, int x1, int y1, Rgb c, const char* what) {
  // Only a non-empty box is noted, and it is noted before clipping, so marks keep the requested
  // size.
  if (x1 > x0 && y1 > y0) Note(what, x0, y0, x1, y1);
  if (!buf_) return;
  // Clips to the buffer; a box wholly outside leaves x0 >= x1 or y0 >= y1 and draws nothing.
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

void Canvas::Symbol(const char* name, double x, double y, double em, Rgb c) {
  typeface::Extent e;
  if (marks_ && typeface::SymbolExtent(name, em, &e)) Note(name, x + e.left, y + e.top, x + e.right, y + e.bottom);
  if (!buf_) return;
  Ink ink(*this, c);
  typeface::DrawSymbol(ink, name, x, y, em);
}

double Canvas::Text(double x, double y, double size, const std::string& text, Rgb c, const char* what) {
  const typeface::LineMetrics line = typeface::TextLine(size);
  // Without a buffer the width comes from TextAdvance alone; with one, DrawText takes the
  // baseline, so y is moved down by the ascent.
  if (!buf_) {
    const double w = typeface::TextAdvance(text, size);
    Note(what, x, y, x + w, y + line.ascent + line.descent);
    return w;
  }
  Ink ink(*this, c);
  const double w = typeface::DrawText(ink, text, x, y + line.ascent, size);
  Note(what, x, y, x + w, y + line.ascent + line.descent);
  return w;
}

void Canvas::FillPath(const typeface::Path& path, Rgb c, const char* what) {
  double x0, y0, x1, y1;
  path.Bounds(&x0, &y0, &x1, &y1);
  Note(what, x0, y0, x1, y1);
  if (!buf_) return;
  Ink ink(*this, c);
  typeface::Fill(ink, path);
}

}  // namespace cadenzio
