// Typeface: the two fonts that pictures are drawn with, found among the
// files of their Debian packages, and their rasterising into anti-aliased
// coverage with FreeType.
//
// - Text: DejaVu Sans (fonts-dejavu-core), for names, labels and lyrics.
// - Music: Emmentaler (lilypond-fonts), whose glyphs are looked up by name
//   ("clefs.G", "noteheads.s2", "rests.3", "flags.u3", "dots.dot"...). Its
//   em is four staff spaces: a staff space of sp pixels draws at em 4 * sp.
//
// A font file is looked for once, at the first use: the path in
// $COOP_TEXT_FONT / $COOP_MUSIC_FONT when set and not empty, else its Debian
// install path. A missing font is reported once on stderr, naming the
// package to install; what would have been drawn with it is left out. A
// music font that lacks any glyph that score pictures draw is refused the
// same way (a text font named as the music font, say).
//
// Drawing is deterministic: glyphs are loaded unhinted from their outlines
// and placed at fractional positions, so one FreeType version gives the
// same pixels for the same call. Every call is safe from any thread (one
// lock guards the library and both faces).
//
// Coordinates are pixels with y growing downwards, as in every picture
// here; a Target receives horizontal spans of coverage 0 (none) to 255
// (full), already clipped to its width and height.
#pragma once

#include <string>
#include <vector>

namespace typeface {

enum class Font { Text, Music };

// The file that would be used for the font, or "" with the reason in *why.
std::string FontFile(Font font, std::string* why = nullptr);
// True when the font is loaded and usable; else the reason in *why.
bool Available(Font font, std::string* why = nullptr);

class Target {
 public:
  Target(int width, int height) : width_(width), height_(height) {}
  virtual ~Target() = default;
  int width() const { return width_; }
  int height() const { return height_; }
  // Pixels [x, x + length) of row y, each covered `coverage` / 255.
  virtual void Span(int x, int y, int length, unsigned coverage) = 0;

 private:
  int width_, height_;
};

// Extent of a glyph drawn at the origin, in pixels (y downwards: top < 0
// for ink above the origin).
struct Extent {
  double left = 0, top = 0, right = 0, bottom = 0;
  double advance = 0;
};

// A music glyph by name with its origin at (x, y), its em `em` pixels.
// False when the font or the name is missing.
bool DrawSymbol(Target& target, const char* name, double x, double y, double em);
bool SymbolExtent(const char* name, double em, Extent* out);

// Text (UTF-8 where the whole text is valid UTF-8, else 8-bit Latin-1;
// control characters shown as '?') with its baseline
// starting at (x, baseline), the em `em` pixels. Returns the advance.
double DrawText(Target& target, const std::string& text, double x, double baseline, double em);
double TextAdvance(const std::string& text, double em);
// Ascent and descent (both positive) of a line of text at em `em`.
struct LineMetrics {
  double ascent = 0, descent = 0;
};
LineMetrics TextLine(double em);

// A closed outline of straight and cubic segments, filled with the
// non-zero rule (so a tie is two curves joined into one crescent).
class Path {
 public:
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void CubicTo(double x1, double y1, double x2, double y2, double x, double y);
  void Close();
  bool empty() const { return points_.empty(); }
  // The box of its points (control points included: a curve lies inside).
  void Bounds(double* x0, double* y0, double* x1, double* y1) const;

 private:
  friend bool Fill(Target&, const Path&);
  struct Point {
    double x, y;
    char tag;  // 'o' on the curve, 'c' cubic control point
  };
  std::vector<Point> points_;
  std::vector<short> ends_;  // last point index of each contour
};
bool Fill(Target& target, const Path& path);

}  // namespace typeface
