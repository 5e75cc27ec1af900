/*
 * Implements a software drawing-context API over plain pixel arrays. A Dc draws either into a
 * window's pixel buffer or into a Bitmap selected into it, and each drawing call first asks
 * Surface for the pixels, failing when there are none. Pens and brushes are objects the caller
 * creates and selects; the Select calls return the previous one so it can be restored, and
 * deleting a Dc never deletes what is selected. Fill does all rectangle painting with clipping,
 * while text goes through the typeface library, which hands coverage spans to Ink for blending.
 * Colours are 0xRRGGBB, and the setters that take them mask off the top byte.
 */
#include "platform/gdi/include/gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/typeface/include/typeface.h"

namespace gdi {

class Bitmap {
 public:
  // Pixels start black (0); CreateCompatibleBitmap caps each side at kMaxSide, so w * h is at most
  // 16384 * 16384.
  Bitmap(long w, long h) : width(w), height(h), pixels(static_cast<size_t>(w * h), 0) {}
  long width, height;
  std::vector<Colour> pixels;  // rows top down
};

class Pen {
 public:
  long width = 1;
  Colour colour = 0;
};

class Brush {
 public:
  bool hollow = true;
  Colour colour = 0;
};

class Dc {
 public:
  // When window is set, Surface uses it and ignores bitmap; SelectBitmap refuses window contexts.
  t_wind* window = nullptr;  // a window context draws here
  Bitmap* bitmap = nullptr;  // a memory context draws into its selected bitmap
  Pen* pen = nullptr;
  Brush* brush = nullptr;
  Colour text = 0;
  Colour back = Rgb(255, 255, 255);
  Font font;

  // The surface drawn on, or false when there is none.
  bool Surface(Colour** px, long* w, long* h) const {
    // A window without a buffer or with a zero side gives no surface, so drawing calls return
    // false instead of writing anywhere.
    if (window) {
      if (!window->w_pixels || window->w_width < 1 || window->w_height < 1) return false;
      *px = window->w_pixels;
      *w = window->w_width;
      *h = window->w_height;
      return true;
    }
    if (bitmap) {
      *px = bitmap->pixels.data();
      *w = bitmap->width;
      *h = bitmap->height;
      return true;
    }
    return false;
  }
};

namespace {

constexpr long kMaxSide = 16384;

// Fills the rectangle [x0, x1) x [y0, y1), clipped.
void Fill(Colour* px, long w, long h, long x0, long y0, long x1, long y1, Colour c) {
  x0 = std::max(x0, 0L);
  y0 = std::max(y0, 0L);
  x1 = std::min(x1, w);
  y1 = std::min(y1, h);
  // Clamping the end to at least x0 keeps a span that was clipped away empty rather than reversed;
  // e.g. x0 = 20, x1 = 30 on a 16-wide surface gives x1 = 16 and fills nothing. On the same
  // surface, x0 = -2 and x1 = 3 fill columns 0 to 2.
  for (long y = y0; y < y1; ++y) std::fill(px + y * w + x0, px + y * w + std::max(x0, x1), c);
}

// Blends spans of coverage into a surface in one colour.
class Ink : public typeface::Target {
 public:
  Ink(Colour* px, long w, long h, Colour c) : Target(static_cast<int>(w), static_cast<int>(h)), px_(px), w_(w), c_(c) {}
  // Each channel is mixed as (d * (255 - coverage) + s * coverage + 127) / 255, rounded: coverage
  // 0 keeps the pixel and 255 gives the ink. With red ink on blue at coverage 128, red becomes 128
  // and blue 127, so the two still add up to 255.
  void Span(int x, int y, int length, unsigned coverage) override {
    Colour* p = px_ + y * w_ + x;
    for (int i = 0; i < length; ++i, ++p) {
      Colour out = 0;
      for (int shift : {16, 8, 0}) {
        const unsigned d = (*p >> shift) & 0xff, s = (c_ >> shift) & 0xff;
        // Only bits 0 to 23 are written, so the result keeps a zero top byte.
        out |= ((d * (255 - coverage) + s * coverage + 127) / 255) << shift;
      }
      *p = out;
    }
  }

 private:
  Colour* px_;
  long w_;
  Colour c_;
};

// The em size in pixels is the font's logical height with its sign dropped, clamped to 1..512; -13
// gives 13. A null context uses the default height.
double EmOf(const Dc* dc) {
  const long h = dc ? dc->font.logical_height : Font::kLogicalHeight;
  return static_cast<double>(std::clamp(h < 0 ? -h : h, 1L, 512L));
}

}  // namespace

// ReleaseDc deletes the context and ignores its window argument, so the window's pixels stay with
// the caller.
Dc* GetWindowDc(t_wind* window) {
  if (!window) return nullptr;
  Dc* dc = new Dc;
  dc->window = window;
  return dc;
}

void ReleaseDc(t_wind*, Dc* dc) { delete dc; }

// The reference context is ignored. The new context has no surface until a bitmap is selected, so
// its drawing calls return false.
Dc* CreateCompatibleDc(Dc*) { return new Dc; }

void DeleteDc(Dc* dc) { delete dc; }

// ref must be non-null but is not otherwise used. Sides must lie in 1..kMaxSide.
Bitmap* CreateCompatibleBitmap(Dc* ref, long width, long height) {
  if (!ref || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  return new Bitmap(width, height);
}

void DeleteBitmap(Bitmap* b) { delete b; }
long BitmapWidth(const Bitmap* b) { return b ? b->width : 0; }
long BitmapHeight(const Bitmap* b) { return b ? b->height : 0; }

// A null bitmap yields one shared empty vector, so the returned reference always refers to a live
// object.
const std::vector<Colour>& BitmapPixels(const Bitmap* b) {
  static const std::vector<Colour> none;
  return b ? b->pixels : none;
}

// Only a 40-byte header with one plane, 32 bits and no compression is accepted, with the bitmap's
// width and its height in either sign. The return value is the number of rows written, and 0 on
// any refusal.
long SetDibRows(Bitmap* b, long first, long lines, const void* bits, const DibHeader& hd) {
  if (!b || !bits || hd.size != 40 || hd.planes != 1 || hd.bit_count != 32 || hd.compression != 0 ||
      hd.width != b->width || hd.height == 0)
    return 0;
  const long rows = hd.height < 0 ? -static_cast<long>(hd.height) : hd.height;
  if (rows != b->height || first < 0 || lines < 0) return 0;
  // A positive height means the rows are stored bottom up. With height 3, stored row 0 lands on
  // screen row 2, so the rows {1,2},{3,4},{5,6} become {5,6,3,4,1,2}.
  const bool bottom_up = hd.height > 0;
  // bits holds only the rows being set: its row i is stored row first + i. When first exceeds
  // rows, lines goes negative, the loop does nothing and 0 is returned.
  lines = std::min(lines, rows - first);
  const auto* src = static_cast<const Colour*>(bits);
  for (long i = 0; i < lines; ++i) {
    const long stored = first + i;  // row as stored in the source
    const long screen = bottom_up ? rows - 1 - stored : stored;
    for (long x = 0; x < b->width; ++x)
      b->pixels[static_cast<size_t>(screen * b->width + x)] = src[i * b->width + x] & 0xffffffu;
  }
  return std::max(lines, 0L);
}

// Returns the previously selected bitmap, or null for a window context. Passing null deselects;
// the context never owns a bitmap.
Bitmap* SelectBitmap(Dc* dc, Bitmap* b) {
  if (!dc || dc->window) return nullptr;
  Bitmap* old = dc->bitmap;
  dc->bitmap = b;
  return old;
}

Pen* SelectPen(Dc* dc, Pen* p) {
  if (!dc) return nullptr;
  Pen* old = dc->pen;
  dc->pen = p;
  return old;
}

Brush* SelectBrush(Dc* dc, Brush* b) {
  if (!dc) return nullptr;
  Brush* old = dc->brush;
  dc->brush = b;
  return old;
}

bool Blit(Dc* dst, long x, long y, long w, long h, Dc* src, long sx, long sy) {
  Colour *dp, *sp;
  long dw, dh, sw, sh;
  if (!dst || !src || !dst->Surface(&dp, &dw, &dh) || !src->Surface(&sp, &sw, &sh)) return false;
  // Clip against the source, then the destination, moving both origins.
  auto clip = [&](long& a, long& b, long& n, long limit_a, long limit_b) {
    if (a < 0) {
      n += a;
      b -= a;
      a = 0;
    }
    if (b < 0) {
      n += b;
      a -= b;
      b = 0;
    }
    n = std::min({n, limit_a - a, limit_b - b});
  };
  clip(sx, x, w, sw, dw);
  clip(sy, y, h, sh, dh);
  // A copy clipped to nothing still counts as success.
  if (w <= 0 || h <= 0) return true;
  for (long r = 0; r < h; ++r)
    std::memmove(dp + (y + r) * dw + x, sp + (sy + r) * sw + sx, static_cast<size_t>(w) * sizeof(Colour));
  return true;
}

Font CurrentFont(const Dc* dc) { return dc ? dc->font : Font{}; }
// Every context reports the same fixed resolution.
long PixelsPerInchY(const Dc*) { return kPixelsPerInch; }

Colour SetTextColour(Dc* dc, Colour c) {
  if (!dc) return 0;
  const Colour old = dc->text;
  dc->text = c & 0xffffffu;
  return old;
}

Colour SetBackColour(Dc* dc, Colour c) {
  if (!dc) return 0;
  const Colour old = dc->back;
  dc->back = c & 0xffffffu;
  return old;
}

long TextWidth(const Dc* dc, const char* text, long length) {
  if (!text || length <= 0) return 0;
  // The typeface advance at the context's em size is rounded up to whole pixels. Null text or a
  // length of 0 or less gives 0.
  return static_cast<long>(std::ceil(typeface::TextAdvance(std::string(text, static_cast<size_t>(length)), EmOf(dc))));
}

long TextHeight(const Dc* dc) {
  const typeface::LineMetrics m = typeface::TextLine(EmOf(dc));
  // Ascent and descent are each rounded up before being summed: 12.1 and 3.1 give 13 + 4 = 17.
  return static_cast<long>(std::ceil(m.ascent) + std::ceil(m.descent));
}

bool DrawText(Dc* dc, long x, long y, const char* text, long length) {
  Colour* px;
  long w, h;
  if (!dc || !text || length < 0 || !dc->Surface(&px, &w, &h)) return false;
  const std::string s(text, static_cast<size_t>(length));
  const double em = EmOf(dc);
  // The TextWidth × TextHeight box at (x, y) is filled with the background first, then the glyphs
  // are blended onto it. The baseline sits at y + ceil(ascent), for example y + 13 at em 13.
  Fill(px, w, h, x, y, x + TextWidth(dc, text, length), y + TextHeight(dc), dc->back);
  Ink ink(px, w, h, dc->text);
  typeface::DrawText(ink, s, static_cast<double>(x), static_cast<double>(y) + std::ceil(typeface::TextLine(em).ascent),
                     em);
  return true;
}

Pen* CreateSolidPen(long width, Colour c) {
  Pen* p = new Pen;
  // Pen widths are clamped to 1..256.
  p->width = std::clamp(width, 1L, 256L);
  p->colour = c & 0xffffffu;
  return p;
}

void DeletePen(Pen* p) { delete p; }

// Every call returns the same static brush, whose default is hollow, so it outlives any context it
// is selected into.
Brush* HollowBrush() {
  static Brush hollow;
  return &hollow;
}

bool Rectangle(Dc* dc, long left, long top, long right, long bottom) {
  Colour* px;
  long w, h;
  if (!dc || !dc->Surface(&px, &w, &h)) return false;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // Right and bottom are exclusive, so a rectangle with zero width or height draws nothing and
  // still succeeds.
  if (right - left < 1 || bottom - top < 1) return true;
  const long pw = dc->pen ? dc->pen->width : 1;
  const Colour pc = dc->pen ? dc->pen->colour : 0;
  // The fill is drawn only with a non-hollow brush selected, and before the outline, so the
  // outline lies on top of it.
  if (dc->brush && !dc->brush->hollow) Fill(px, w, h, left, top, right, bottom, dc->brush->colour);
  // The outline runs on left, top, right - 1 and bottom - 1; a wide pen
  // covers pw pixels centred on it (for an even width the extra one lies
  // right of or below it).
  const long before = (pw - 1) / 2, after = pw / 2;
  const long l = left, t = top, r = right - 1, b = bottom - 1;
  Fill(px, w, h, l - before, t - before, r + after + 1, t + after + 1, pc);  // top
  Fill(px, w, h, l - before, b - before, r + after + 1, b + after + 1, pc);  // bottom
  Fill(px, w, h, l - before, t - before, l + after + 1, b + after + 1, pc);  // left
  Fill(px, w, h, r - before, t - before, r + after + 1, b + after + 1, pc);  // right
  return true;
}

long MulDiv(long a, long b, long c) {
  if (c == 0) return -1;
  // The product is formed in long long, so 100000 * 100000 does not wrap.
  const long long p = static_cast<long long>(a) * b;
  const bool negative = (p < 0) != (c < 0);
  const long long ap = p < 0 ? -p : p, ac = c < 0 ? -static_cast<long long>(c) : c;
  // Adding half the divisor to the magnitude rounds halves away from zero. 13 * 72 / 96 = 9.75
  // gives 10, and 1 * 1 / 2 gives 1 and, negated, -1.
  const long long q = (ap + ac / 2) / ac;
  return static_cast<long>(negative ? -q : q);
}

}  // namespace gdi
