// Reading and writing PNG files of 0x00RRGGBB pixels, rows top down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pngfile {

// RGB PNG of width x height pixels. False with *err set when there are no
// pixels, the file cannot be written or libpng fails.
bool WritePng(const std::filesystem::path& file, const std::vector<uint32_t>& pixels, long width, long height,
              std::string* err);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped), at most 16384 pixels a side.
bool ReadPng(const std::filesystem::path& file, std::vector<uint32_t>* pixels, long* width, long* height,
             std::string* err);

// Pictures compared with a reference: the pixels where some channel differs
// by more than `tolerance`, and whether they stay within `allowed_share` of
// all pixels (pictures of other sizes never match).
struct Difference {
  bool same_size = false;
  size_t differing = 0;
  size_t allowed = 0;
  bool Matches() const { return same_size && differing <= allowed; }
};
Difference Compare(const std::vector<uint32_t>& got, long got_width, long got_height, const std::vector<uint32_t>& want,
                   long want_width, long want_height, int tolerance, double allowed_share);

}  // namespace pngfile
