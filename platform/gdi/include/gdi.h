// In-memory drawing: device contexts, bitmaps, pens, brushes and text,
// painting 0x00RRGGBB pixels. Shapes are pixel-exact; text is DejaVu Sans
// drawn anti-aliased by FreeType (platform/typeface), the same pixels for
// the same call.
//
// A window device context draws into a patcher window's pixels (the
// `t_wind` frame buffer that the patching runtime keeps, rows top down).
// A compatible (memory) context draws into the bitmap selected into it and
// serves as the source of blits. Bitmaps keep 32-bit pixels; device-
// independent rows are copied into them with SetDibRows, where a positive
// height means the first stored row is the lowest on screen.
//
// Life cycle: contexts from GetWindowDc are given back with ReleaseDc, those
// from CreateCompatibleDc with DeleteDc; bitmaps and pens are deleted by
// their maker once no context has them selected. A context never owns what
// is selected into it. Nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/maxrt/include/maxrt.h"
#include "platform/pngfile/include/pngfile.h"

namespace gdi {

using Colour = uint32_t;  // 0x00RRGGBB
constexpr Colour Rgb(uint32_t r, uint32_t g, uint32_t b) { return ((r & 0xff) << 16) | ((g & 0xff) << 8) | (b & 0xff); }

class Dc;
class Bitmap;
class Pen;
class Brush;

// The one font there is, DejaVu Sans, its em as many pixels as the
// magnitude of the logical height (negative: character height in pixels).
struct Font {
  static constexpr long kLogicalHeight = -13;
  long logical_height = kLogicalHeight;
};
constexpr long kPixelsPerInch = 96;

// Header of device-independent rows: only 32 bits per pixel, one plane and
// no compression are taken.
struct DibHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;  // positive: rows from the bottom; negative: from the top
  uint16_t planes = 1;
  uint16_t bit_count = 32;
  uint32_t compression = 0;
};

// ------------------------------------------------------------ contexts

// A context drawing into the window, or nullptr without a window.
Dc* GetWindowDc(t_wind* window);
void ReleaseDc(t_wind* window, Dc* dc);
// A memory context like ref (which may be nullptr), with no bitmap selected.
Dc* CreateCompatibleDc(Dc* ref);
void DeleteDc(Dc* dc);

// ------------------------------------------------------------ bitmaps

// A bitmap of w x h pixels, all black; nullptr for a size below 1 or
// above 16384 on a side, or without a context.
Bitmap* CreateCompatibleBitmap(Dc* ref, long width, long height);
void DeleteBitmap(Bitmap* b);
long BitmapWidth(const Bitmap* b);
long BitmapHeight(const Bitmap* b);
// Copies `lines` rows, starting at row `first` counted as the header says,
// of 32-bit pixels (0x00RRGGBB) into the bitmap; needs no context. Returns
// the rows copied, 0 when the header is not one we take or the sizes differ.
long SetDibRows(Bitmap* b, long first, long lines, const void* bits, const DibHeader& header);
// The bitmap's pixels, rows top down (for tests and benchmarks).
const std::vector<Colour>& BitmapPixels(const Bitmap* b);

// ------------------------------------------------------------ selection

// Each returns what was selected before (nullptr when nothing was).
Bitmap* SelectBitmap(Dc* dc, Bitmap* b);
Pen* SelectPen(Dc* dc, Pen* p);
Brush* SelectBrush(Dc* dc, Brush* b);

// ------------------------------------------------------------ drawing

// Plain copy of w x h pixels from (sx, sy) of src to (x, y) of dst,
// clipped to both.
bool Blit(Dc* dst, long x, long y, long w, long h, Dc* src, long sx, long sy);

Font CurrentFont(const Dc* dc);
long PixelsPerInchY(const Dc* dc);
// Previous colours are returned so that callers can put them back.
Colour SetTextColour(Dc* dc, Colour c);
Colour SetBackColour(Dc* dc, Colour c);
// Text (8-bit Latin-1) with the top-left corner of its box at (x, y): the
// box, TextWidth wide and TextHeight high, is filled with the background
// colour and the glyphs are blended onto it in the text colour. Control
// characters show as '?'. Without the text font only the box is filled.
bool DrawText(Dc* dc, long x, long y, const char* text, long length);
long TextWidth(const Dc* dc, const char* text, long length);
long TextHeight(const Dc* dc);

// A solid pen `width` pixels wide (at least 1), centred on the outline.
Pen* CreateSolidPen(long width, Colour c);
void DeletePen(Pen* p);
// The stock hollow brush (never deleted).
Brush* HollowBrush();
// Outline from (left, top) to (right, bottom) leaving out the right and
// bottom edges (the outline runs on right - 1 and bottom - 1), in the
// selected pen; filled with the selected brush unless it is hollow. A
// context with no pen draws a 1-pixel black outline.
bool Rectangle(Dc* dc, long left, long top, long right, long bottom);

// a * b / c rounded to the nearest (halves away from zero); -1 when c is 0.
long MulDiv(long a, long b, long c);

// ------------------------------------------------------------ PNG files

// RGB PNG files of pixels, rows top down (see pngfile.h).
using pngfile::ReadPng;
using pngfile::WritePng;

}  // namespace gdi
