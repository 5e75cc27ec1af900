// Reading and writing PNG files of 0x00RRGGBB pixels, rows top down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pngfile {

// RGB PNG of width x height pixels. False with *err set when there are no
// pixels, the file cannot be written or libpng fails.
bool WritePng(const std::filesystem::path& file, const std::vector<uint32_t>& pixels, long width,
              long height, std::string* err);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped), at most 16384 pixels a side.
bool ReadPng(const std::filesystem::path& file, std::vector<uint32_t>* pixels, long* width,
             long* height, std::string* err);

}  // namespace pngfile
