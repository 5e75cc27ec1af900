// PNG files of 0x00RRGGBB pixels through libpng. libpng reports failures by
// longjmp, so the frames that set the jump point hold no C++ objects.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pngfile/include/pngfile.h"

namespace pngfile {
using Colour = uint32_t;

// Packs three 8-bit channels: Rgb(0x12, 0x34, 0x56) gives 0x123456. Each argument must be at most
// 0xff, or it overlaps the channel above it.
constexpr Colour Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
namespace {

// Writes h rows of w pixels to f as 8-bit RGB through the caller's row buffer of w * 3 bytes, and
// leaves f open for the caller to close.
bool EncodeRows(FILE* f, const Colour* pixels, long w, long h, png_byte* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // Any libpng error after this point longjmps back here, which frees libpng's state and returns
  // false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      // The top byte is ignored, so 0x00FF8000 is written as the bytes FF 80 00.
      const Colour p = pixels[y * w + x];
      row[x * 3] = static_cast<png_byte>(p >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Reads the header into *w, *h; then, when out is not null, the pixels
// (out must hold w * h values, row w * 4 bytes).
bool DecodeRows(FILE* f, long* w, long* h, Colour* out, png_byte* row, long limit) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const png_uint_32 pw = png_get_image_width(png, info), ph = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  // Only 8-bit RGB or RGBA, non-interlaced, at most limit pixels a side, is accepted; palette,
  // grey, 16-bit and interlaced files give false.
  if (png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA) ||
      pw > static_cast<png_uint_32>(limit) || ph > static_cast<png_uint_32>(limit) ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  *w = static_cast<long>(pw);
  *h = static_cast<long>(ph);
  // With out null only the header is read, which is how ReadPng learns the size before it
  // allocates.
  if (out) {
    // RGBA rows carry a fourth byte a pixel that is skipped, which drops alpha.
    const int step = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    for (long y = 0; y < *h; ++y) {
      png_read_row(png, row, nullptr);
      for (long x = 0; x < *w; ++x) out[y * *w + x] = Rgb(row[x * step], row[x * step + 1], row[x * step + 2]);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool WritePng(const std::filesystem::path& file, const std::vector<Colour>& pixels, long width, long height,
              std::string* err) {
  // The pixel count must equal width * height exactly: a 3 x 2 picture needs 6 values.
  if (width < 1 || height < 1 || pixels.size() != static_cast<size_t>(width * height)) {
    if (err) *err = "no pixels to write";
    return false;
  }
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    if (err) *err = "cannot write " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  const bool ok = EncodeRows(f, pixels.data(), width, height, row.data());
  // Closing is checked too, since buffered writes may fail only when they are flushed at close.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    if (err) *err = "cannot write " + file.string();
    return false;
  }
  return true;
}

bool ReadPng(const std::filesystem::path& file, std::vector<Colour>* pixels, long* width, long* height,
             std::string* err) {
  constexpr long kLimit = 16384;
  long w = 0, h = 0;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    if (err) *err = "cannot read " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = DecodeRows(f, &w, &h, nullptr, nullptr, kLimit);
  if (ok) {
    // The first pass consumed the header, so the file is rewound; the second pass writes straight
    // into *pixels, sized w * h, through a row of 4 bytes a pixel that fits RGB and RGBA alike.
    std::rewind(f);
    pixels->assign(static_cast<size_t>(w * h), 0);
    std::vector<png_byte> row(static_cast<size_t>(w) * 4);
    ok = DecodeRows(f, &w, &h, pixels->data(), row.data(), kLimit);
  }
  std::fclose(f);
  // On failure *width and *height keep their old values, though *pixels may already have been
  // resized.
  if (!ok) {
    if (err) *err = file.string() + " is not an 8-bit RGB PNG we read";
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

Difference Compare(const std::vector<uint32_t>& got, long gw, long gh, const std::vector<uint32_t>& want, long ww,
                   long wh, int tolerance, double allowed_share) {
  Difference d;
  d.same_size = gw == ww && gh == wh && got.size() == want.size() &&
                got.size() == static_cast<size_t>(gw) * static_cast<size_t>(gh);
  // The allowance truncates, so 0.25 of 10 pixels allows 2; it is filled in even when the sizes
  // differ.
  d.allowed = static_cast<size_t>(allowed_share * static_cast<double>(want.size()));
  if (!d.same_size) return d;
  for (size_t i = 0; i < got.size(); ++i) {
    // A pixel counts once, at its first channel beyond tolerance: with tolerance 2, 0x102030
    // against 0x102433 differs by 4 in green and is counted, and blue is never looked at.
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((got[i] >> shift) & 0xff), b = static_cast<int>((want[i] >> shift) & 0xff);
      if (a - b > tolerance || b - a > tolerance) {
        ++d.differing;
        break;
      }
    }
  }
  return d;
}

}  // namespace pngfile
