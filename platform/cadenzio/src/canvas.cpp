#include "platform/cadenzio/src/canvas.h"

#include <algorithm>

namespace cadenzio {

// Blends spans of coverage into the buffer in one colour.
class Canvas::Ink : public typeface::Target {
 public:
  Ink(Canvas& cv, Rgb c) : Target(cv.w_, cv.h_), cv_(cv), c_(c) {}
  void Span(int x, int y, int length, unsigned coverage) override {
    unsigned char* p = cv_.buf_ + (static_cast<size_t>(y) * cv_.w_ + x) * 3;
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

void Canvas::Symbol(const char* name, double x, double y, double em, Rgb c) {
  Ink ink(*this, c);
  typeface::DrawSymbol(ink, name, x, y, em);
}

double Canvas::Text(double x, double y, double size, const std::string& text, Rgb c) {
  Ink ink(*this, c);
  return typeface::DrawText(ink, text, x, y + typeface::TextLine(size).ascent, size);
}

void Canvas::FillPath(const typeface::Path& path, Rgb c) {
  Ink ink(*this, c);
  typeface::Fill(ink, path);
}

}  // namespace cadenzio
