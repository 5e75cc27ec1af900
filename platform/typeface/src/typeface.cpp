/*
 * Finds, opens and rasterises the two fonts behind one process-wide lock. Each public call takes
 * the lock. Slot opens a face on its first use, starting FreeType if needed, and checks a music
 * font for glyph names and for every glyph in kMusicGlyphs. The result, a face or a reason, is
 * kept and reported once. Glyph outlines are cached per glyph index and 26.6 size, then copied,
 * shifted to the pen with y flipped, and passed to FreeType's direct anti-aliased span callback,
 * which writes into the Target. Fill sends a Path through the same Render step.
 */
#include "platform/typeface/include/typeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace typeface {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTextFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// MusicFile looks for kMusicName under each directory here, at fonts/otf/.
constexpr const char* kMusicRoot = "/usr/share/lilypond";  // <version>/fonts/otf/...
constexpr const char* kMusicName = "emmentaler-20.otf";
// Unhinted outlines, never embedded bitmaps: the same pixels at every size.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
// The glyphs that score pictures draw: a music font without any of them
// is refused, as a missing one is.
constexpr const char* kMusicGlyphs[] = {"clefs.G",
                                        "clefs.F",
                                        "clefs.C",
                                        "clefs.G_change",
                                        "clefs.F_change",
                                        "clefs.C_change",
                                        "noteheads.s0",
                                        "noteheads.s1",
                                        "noteheads.s2",
                                        "noteheads.sM1",
                                        "rests.M1",
                                        "rests.0",
                                        "rests.1",
                                        "rests.2",
                                        "rests.3",
                                        "rests.4",
                                        "rests.5",
                                        "rests.6",
                                        "accidentals.sharp",
                                        "accidentals.flat",
                                        "accidentals.natural",
                                        "flags.u3",
                                        "flags.u4",
                                        "flags.u5",
                                        "flags.u6",
                                        "flags.d3",
                                        "flags.d4",
                                        "flags.d5",
                                        "flags.d6",
                                        "dots.dot",
                                        "zero",
                                        "one",
                                        "two",
                                        "three",
                                        "four",
                                        "five",
                                        "six",
                                        "seven",
                                        "eight",
                                        "nine",
                                        "brackettips.up",
                                        "brackettips.down"};

// A glyph as loaded at one size: its outline (26.6 pixels, y upwards, at
// the origin), metrics and advance. Kept so that a page of many equal
// symbols loads each once.
struct Loaded {
  // The outline is copied out of the glyph slot because the next FT_Load_Glyph overwrites the
  // slot. It stays empty for non-outline formats, which Draw then treats as blank.
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  // Outline flags such as the fill rule, handed back to FreeType unchanged.
  int flags = 0;
  FT_Glyph_Metrics metrics{};
  // linearHoriAdvance converted from 16.16 to pixels and left unrounded, so pen positions stay
  // fractional.
  double advance = 0;
};

// Per-font state. `tried` makes the open happen once whether it succeeds or not, and `why` keeps
// the failure that Available returns.
struct FaceSlot {
  bool tried = false;
  FT_Face face = nullptr;
  std::string why;
  FT_F26Dot6 size = 0;  // char size last set
  // Keyed by glyph index and clamped 26.6 size, so the same glyph at two ems takes two entries.
  std::map<std::pair<FT_UInt, FT_F26Dot6>, Loaded> glyphs;
  // Misses are stored too, as index 0, so an unknown name is searched only once.
  std::map<std::string, FT_UInt, std::less<>> names;  // FreeType searches names one by one
};
// Bounds both caches. When a map is full it is cleared whole; no single entries are evicted.
constexpr size_t kMaxCachedGlyphs = 4096;

// The mutex guards the library, both slots and their caches. library_tried makes FT_Init_FreeType
// run at most once, from Slot or Fill, whichever comes first.
struct Engine {
  std::mutex lock;
  FT_Library library = nullptr;
  bool library_tried = false;
  FaceSlot slots[2];
};

Engine& TheEngine() {
  // Never freed, so the faces are not torn down during static destruction.
  static Engine* e = new Engine;  // lives for the process: faces are used until exit
  return *e;
}

const char* EnvName(Font f) { return f == Font::Text ? "COOP_TEXT_FONT" : "COOP_MUSIC_FONT"; }
const char* Package(Font f) { return f == Font::Text ? "fonts-dejavu-core" : "lilypond-fonts"; }

// The error_code overloads make a missing root yield no entries instead of throwing.
std::string MusicFile() {
  std::error_code ec;
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(kMusicRoot, ec)) {
    const fs::path p = e.path() / "fonts" / "otf" / kMusicName;
    if (fs::is_regular_file(p, ec)) found.push_back(p);
  }
  if (found.empty()) return "";
  // Paths are compared element by element as strings, so of .../2.18.2/... and .../2.24.1/... the
  // second is chosen.
  std::sort(found.begin(), found.end());
  return found.back().string();  // the newest of several installed versions
}

// The face of f, loaded at the first call; nullptr when it cannot be had
// (reported once on stderr). Called with the engine locked.
FaceSlot& Slot(Engine& e, Font f) {
  FaceSlot& s = e.slots[f == Font::Text ? 0 : 1];
  // A failed attempt is kept as well, so its stderr message appears only once.
  if (s.tried) return s;
  s.tried = true;
  if (!e.library_tried) {
    e.library_tried = true;
    if (FT_Init_FreeType(&e.library) != 0) e.library = nullptr;
  }
  // FontFile fills `why` first; a FreeType start failure then overrides it.
  std::string file = FontFile(f, &s.why);
  if (!e.library) {
    s.why = "FreeType could not be started";
  } else if (!file.empty()) {
    if (FT_New_Face(e.library, file.c_str(), 0, &s.face) != 0) {
      s.face = nullptr;
      s.why = "cannot read the font file " + file;
    } else if (f == Font::Music && !FT_HAS_GLYPH_NAMES(s.face)) {
      FT_Done_Face(s.face);
      s.face = nullptr;
      s.why = "the music font " + file + " has no glyph names: install the Debian package " + Package(f) + " or set $" +
              EnvName(f);
    } else if (f == Font::Music) {
      // Stops at the first missing glyph, refusing the whole font now rather than leaving gaps in
      // pictures later.
      for (const char* name : kMusicGlyphs) {
        if (FT_Get_Name_Index(s.face, name) != 0) continue;
        FT_Done_Face(s.face);
        s.face = nullptr;
        s.why = "the music font " + file + " has no glyph " + name + ": install the Debian package " + Package(f) +
                " or set $" + EnvName(f);
        break;
      }
    }
  }
  if (!s.face) std::fprintf(stderr, "typeface: %s\n", s.why.c_str());
  return s;
}

FT_F26Dot6 SizeOf(double em);

// Both callers share one face, so the size is set only when the rounded size changes. On failure
// s.size is left unchanged, so the next call retries.
FT_Face Sized(FaceSlot& s, double em) {
  if (!s.face) return nullptr;
  const FT_F26Dot6 size = SizeOf(em);
  if (size != s.size) {
    // At 72 dpi, a 26.6 char height of 2048 gives an em of 32 pixels.
    if (FT_Set_Char_Size(s.face, 0, size, 72, 72) != 0) return nullptr;  // 72 dpi: points are pixels
    s.size = size;
  }
  return s.face;
}

// Pixels to 26.6, rounded to nearest: 30.3 gives 1939.2, which rounds to 1939.
FT_Pos Fixed(double v) { return static_cast<FT_Pos>(std::lround(v * 64.0)); }

void SpanSink(int y, int count, const FT_Span* spans, void* user) {
  auto* t = static_cast<Target*>(user);
  // The clip box runs from y -height to 0, so raster row -1 is pixel row 0 and row -height is row
  // height-1.
  const int row = -y - 1;  // raster rows run upwards from the top edge
  for (int i = 0; i < count; ++i)
    if (spans[i].coverage) t->Span(spans[i].x, row, spans[i].len, spans[i].coverage);
}

// Renders an outline in 26.6 pixels, y upwards with the target's top edge
// at 0, into the target.
bool Render(FT_Library lib, FT_Outline* outline, Target& t) {
  // An empty target has nothing to receive spans and counts as success.
  if (t.width() < 1 || t.height() < 1) return true;
  FT_Raster_Params params{};
  params.source = outline;
  // In direct mode no bitmap is made: spans go to gray_spans. CLIP keeps them inside clip_box, so
  // the Target only sees pixels in range.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = SpanSink;
  params.user = &t;
  // The box is in whole pixels: x from 0 to width, and y from -height to 0 with the top edge at 0.
  params.clip_box = {0, -static_cast<FT_Pos>(t.height()), static_cast<FT_Pos>(t.width()), 0};
  return FT_Outline_Render(lib, outline, &params) == 0;
}

// The glyph of a name (0: none), looked up once.
FT_UInt IndexOf(FaceSlot& s, const char* name) {
  // std::less<> lets a string_view search the map without building a string.
  auto it = s.names.find(std::string_view(name));
  if (it != s.names.end()) return it->second;
  if (s.names.size() >= kMaxCachedGlyphs) s.names.clear();
  const FT_UInt found = FT_Get_Name_Index(s.face, name);
  s.names.emplace(name, found);
  return found;
}

// The em is rounded to 26.6 and clamped to 1..2048 pixels: em 13 gives 832, em 0.2 gives 13 and is
// raised to 64. Ems closer than 1/64 pixel share a cache entry.
FT_F26Dot6 SizeOf(double em) { return std::clamp<FT_F26Dot6>(std::lround(em * 64.0), 64, 64 * 2048); }

// Glyph `index` at em, loaded at its first use; nullptr when it cannot be.
const Loaded* Load(FaceSlot& s, FT_UInt index, double em) {
  const auto key = std::make_pair(index, SizeOf(em));
  auto it = s.glyphs.find(key);
  if (it != s.glyphs.end()) return &it->second;
  // The face size changes only on a cache miss.
  FT_Face face = Sized(s, em);
  if (!face || FT_Load_Glyph(face, index, kLoadFlags) != 0) return nullptr;
  // Cleared before inserting, so a pointer from an earlier Load is invalid after the next Load.
  // Each caller uses one result before loading another.
  if (s.glyphs.size() >= kMaxCachedGlyphs) s.glyphs.clear();
  FT_GlyphSlot g = face->glyph;
  Loaded l;
  l.metrics = g->metrics;
  l.advance = g->linearHoriAdvance / 65536.0;
  if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
    const FT_Outline& o = g->outline;
    l.points.assign(o.points, o.points + o.n_points);
    l.tags.assign(o.tags, o.tags + o.n_points);
    l.contours.assign(o.contours, o.contours + o.n_contours);
    l.flags = o.flags;
  }
  return &s.glyphs.emplace(key, std::move(l)).first->second;
}

// Draws a loaded glyph with its origin at (x, y).
bool Draw(Engine& e, const Loaded& l, Target& target, double x, double y) {
  // A blank glyph, such as a space, draws nothing and still succeeds.
  if (l.points.empty()) return true;
  // Copied so the cached outline stays at the origin.
  std::vector<FT_Vector> points = l.points;
  std::vector<char> tags = l.tags;
  std::vector<short> contours = l.contours;
  // Target y runs down and FreeType y runs up, so y is negated: y 45.6 becomes dy -2918.
  const FT_Pos dx = Fixed(x), dy = -Fixed(y);
  for (FT_Vector& p : points) {
    p.x += dx;
    p.y += dy;
  }
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(contours.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = contours.data();
  outline.flags = l.flags;
  return Render(e.library, &outline, target);
}

// C0 controls, DEL and C1 controls (127–159) become '?'; every other code passes unchanged.
unsigned Shown(unsigned c) { return c < 32 || (c >= 127 && c < 160) ? '?' : c; }

// The characters of a text: decoded as UTF-8 when the whole text is valid
// UTF-8 (shortest forms, no surrogates, at most U+10FFFF), else its bytes
// as Latin-1. Control characters become '?'.
bool DecodeUtf8(const std::string& text, std::vector<unsigned>* codes) {
  // The smallest code allowed for each count of continuation bytes; anything lower is an overlong
  // form.
  static const unsigned kLeast[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // A lead byte of 0xxxxxxx takes 0 extra bytes, 110xxxxx takes 1, 1110xxxx takes 2 and 11110xxx
    // takes 3. A continuation byte or 0xF8 and above used as a lead gives -1.
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // Rejects a sequence that runs past the end, such as a lone trailing "\xc3".
    if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) return false;
    // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07.
    unsigned c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = c << 6 | (n & 0x3F);
    }
    // C0 AF decodes to 0x2F, which is below 0x80, so it is overlong and rejected.
    if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // On failure, codes is left partly filled; CodesOf clears it.
    codes->push_back(Shown(c));
    i += extra + 1;
  }
  return true;
}

// Any failure sends the whole text to Latin-1, one code per byte.
std::vector<unsigned> CodesOf(const std::string& text) {
  std::vector<unsigned> codes;
  if (DecodeUtf8(text, &codes)) return codes;
  codes.clear();
  for (unsigned char c : text) codes.push_back(Shown(c));
  return codes;
}

}  // namespace

std::string FontFile(Font font, std::string* why) {
  const char* env = std::getenv(EnvName(font));
  // A non-empty variable wins even when its file is missing: there is no fallback to the Debian
  // path. MusicFile runs only when no variable is set.
  std::string file = env && *env ? env : font == Font::Text ? kTextFile : MusicFile();
  std::error_code ec;
  // Checked on every call, unlike Slot, which keeps its first result.
  if (!file.empty() && fs::is_regular_file(file, ec)) return file;
  if (why) {
    if (env && *env)
      *why = std::string("the font file in $") + EnvName(font) + " (" + env + ") does not exist";
    else
      *why = std::string(font == Font::Text ? "text font " : "music font ") +
             (font == Font::Text ? kTextFile : std::string(kMusicRoot) + "/*/fonts/otf/" + kMusicName) +
             " not found: install the Debian package " + Package(font) + " or set $" + EnvName(font);
  }
  return "";
}

// Also loads the face, so this is where an unusable font is first reported.
bool Available(Font font, std::string* why) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> hold(e.lock);
  FaceSlot& s = Slot(e, font);
  if (!s.face && why) *why = s.why;
  return s.face != nullptr;
}

bool DrawSymbol(Target& target, const char* name, double x, double y, double em) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> hold(e.lock);
  FaceSlot& s = Slot(e, Font::Music);
  if (!s.face || !name) return false;
  const FT_UInt index = IndexOf(s, name);
  // Index 0 means the name is absent, so no load is tried.
  const Loaded* l = index ? Load(s, index, em) : nullptr;
  return l && Draw(e, *l, target, x, y);
}

bool SymbolExtent(const char* name, double em, Extent* out) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> hold(e.lock);
  FaceSlot& s = Slot(e, Font::Music);
  if (!s.face || !name || !out) return false;
  const FT_UInt index = IndexOf(s, name);
  const Loaded* l = index ? Load(s, index, em) : nullptr;
  if (!l) return false;
  const FT_Glyph_Metrics& m = l->metrics;
  out->left = m.horiBearingX / 64.0;
  out->right = (m.horiBearingX + m.width) / 64.0;
  // horiBearingY measures upwards to the top of the ink, so it is negated for y-down. A bearing of
  // 4.4 with a height of 8.8 gives a top of -4.4 and a bottom of 4.4.
  out->top = -m.horiBearingY / 64.0;
  out->bottom = (m.height - m.horiBearingY) / 64.0;
  out->advance = l->advance;
  return true;
}

double DrawText(Target& target, const std::string& text, double x, double baseline, double em) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> hold(e.lock);
  FaceSlot& s = Slot(e, Font::Text);
  if (!s.face) return 0;
  double pen = x;
  for (unsigned c : CodesOf(text)) {
    // A character missing from the font maps to glyph 0, the font's missing glyph, which is drawn
    // and advances like any other.
    const Loaded* l = Load(s, FT_Get_Char_Index(s.face, c), em);
    // A glyph that fails to load adds neither ink nor advance; TextAdvance skips the same glyphs,
    // so the two always agree.
    if (!l) continue;
    Draw(e, *l, target, pen, baseline);
    pen += l->advance;
  }
  return pen - x;
}

double TextAdvance(const std::string& text, double em) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> hold(e.lock);
  FaceSlot& s = Slot(e, Font::Text);
  if (!s.face) return 0;
  double sum = 0;
  for (unsigned c : CodesOf(text)) {
    const Loaded* l = Load(s, FT_Get_Char_Index(s.face, c), em);
    if (l) sum += l->advance;
  }
  return sum;
}

LineMetrics TextLine(double em) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> hold(e.lock);
  FaceSlot& s = Slot(e, Font::Text);
  if (!s.face) return {};
  // Converts font units to pixels: an ascender of 1536 with 2048 units per em, at em 16, gives 12.
  // FreeType's descender is negative, so it is negated.
  const double scale = em / s.face->units_per_EM;
  return {s.face->ascender * scale, -s.face->descender * scale};
}

void Path::MoveTo(double x, double y) {
  Close();  // a new contour ends the one before
  points_.push_back({x, y, 'o'});
}

void Path::LineTo(double x, double y) { points_.push_back({x, y, 'o'}); }

// An empty path gives all zeros; otherwise the first point seeds all four bounds.
void Path::Bounds(double* x0, double* y0, double* x1, double* y1) const {
  *x0 = *y0 = *x1 = *y1 = 0;
  for (size_t i = 0; i < points_.size(); ++i) {
    const Point& p = points_[i];
    *x0 = i ? std::min(*x0, p.x) : p.x;
    *y0 = i ? std::min(*y0, p.y) : p.y;
    *x1 = i ? std::max(*x1, p.x) : p.x;
    *y1 = i ? std::max(*y1, p.y) : p.y;
  }
}

// Two control points and then the on-curve end, as FreeType expects for a cubic.
void Path::CubicTo(double x1, double y1, double x2, double y2, double x, double y) {
  points_.push_back({x1, y1, 'c'});
  points_.push_back({x2, y2, 'c'});
  points_.push_back({x, y, 'o'});
}

// Records the last index only once, so calling Close twice, or MoveTo after Close, adds no empty
// contour.
void Path::Close() {
  if (points_.empty()) return;
  const short last = static_cast<short>(points_.size() - 1);
  if (ends_.empty() || ends_.back() != last) ends_.push_back(last);
}

bool Fill(Target& target, const Path& path) {
  // The 30000 cap keeps every index within the `short` contour ends and point count.
  if (path.points_.empty() || path.points_.size() > 30000) return false;
  // Copied so the last contour can be closed without changing the caller's path.
  Path p = path;
  p.Close();
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  for (const Path::Point& pt : p.points_) {
    points.push_back({Fixed(pt.x), -Fixed(pt.y)});
    tags.push_back(pt.tag == 'c' ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_ON);
  }
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(p.ends_.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = p.ends_.data();
  // Leaving FT_OUTLINE_EVEN_ODD_FILL unset selects the non-zero winding rule.
  outline.flags = FT_OUTLINE_NONE;
  Engine& e = TheEngine();
  // The outline is built without the lock; only FreeType use is guarded.
  std::lock_guard<std::mutex> hold(e.lock);
  // Fill can run before any font is opened, so it starts FreeType itself under the same once-only
  // flag.
  if (!e.library_tried) {
    e.library_tried = true;
    if (FT_Init_FreeType(&e.library) != 0) e.library = nullptr;
  }
  return e.library && Render(e.library, &outline, target);
}

}  // namespace typeface
