/*
 * Turns clefs, key signatures and note values into staff steps, glyph names and pixel sizes for a
 * staff space of sp pixels. A step is one line or space, seven to an octave, so step % 7 gives the
 * letter, and StepCentre places a step below the top line. HeaderOf and ChangesOf lay out clef,
 * key and time from fixed spacings in staff spaces. Widths come from GlyphExtent, which measures a
 * glyph at an em of four spaces.
 */
#include "platform/cadenzio/src/geometry.h"

#include <algorithm>
#include <cstdlib>

namespace cadenzio {
namespace {

// Steps of the sharps and flats of a key signature in the treble clef, in
// the order they are written (f5 c5 g5 d5 a4 e5 b4; b4 e5 a4 d5 g4 c5 f4).
constexpr int kSharpSteps[] = {38, 35, 39, 36, 33, 37, 34};
constexpr int kFlatSteps[] = {34, 37, 33, 36, 32, 35, 31};

// The same signature sits an octave lower in the alto clef, two in the bass.
int KeyShift(int clef) { return clef == kClefBass ? -14 : clef == kClefAlto ? -7 : 0; }

// Header and change spacing, in staff spaces.
constexpr double kClefX = 0.5;       // clef after the staff's start
constexpr double kHeaderKeyX = 3.4;  // first key accidental after the start
constexpr double kKeyStep = 1.15;    // from one key accidental to the next
constexpr double kBeforeTime = 0.6;
constexpr double kAfterTime = 1.2;
constexpr double kAfterClefChange = 0.6;
constexpr double kAfterKeyChange = 0.4;
constexpr double kAfterTimeChange = 0.8;
constexpr double kAfterChanges = 0.5;

}  // namespace

int BottomStepOf(int clef) { return clef == kClefBass ? 18 : clef == kClefAlto ? 24 : 30; }
// The step of the note each clef names, counted as in the key tables: g4 is 32, f3 is 24 and c4 is
// 28.
int ClefStep(int clef) { return clef == kClefBass ? 24 : clef == kClefAlto ? 28 : 32; }

int KeyAlter(int key, int step) {
  // Normalised so that negative steps also give 0..6. For example, with two sharps (steps 38 and
  // 35), step 31 shares 38's letter and gets +1.
  const int letter = ((step % 7) + 7) % 7;
  for (int k = 0; k < std::abs(key) && k < 7; ++k) {
    const int s = (key > 0 ? kSharpSteps : kFlatSteps)[k];
    if (s % 7 == letter) return key > 0 ? 1 : -1;
  }
  return 0;
}

int KeyStep(int key, int index, int clef) {
  // The index is clamped to 0..6, and a key of 0 reads the flat table.
  const int i = index < 0 ? 0 : index > 6 ? 6 : index;
  return (key > 0 ? kSharpSteps[i] : kFlatSteps[i]) + KeyShift(clef);
}

const char* HeadGlyph(int base) {
  return base >= 128 ? "noteheads.sM1" : base >= 64 ? "noteheads.s0" : base >= 32 ? "noteheads.s1" : "noteheads.s2";
}

const char* RestGlyph(int base) {
  switch (base) {
    case 256:
    case 128: return "rests.M1";
    case 64: return "rests.0";
    case 32: return "rests.1";
    case 16: return "rests.2";
    case 8: return "rests.3";
    case 4: return "rests.4";
    case 2: return "rests.5";
    // Base 1, and any value not listed here, takes the shortest rest.
    default: return "rests.6";
  }
}

const char* AccidentalGlyph(int alter) {
  return alter > 0 ? "accidentals.sharp" : alter < 0 ? "accidentals.flat" : "accidentals.natural";
}

const char* DigitGlyph(char d) {
  static const char* const names[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  // Any non-digit, such as a minus sign from to_string, is measured as a zero.
  return d >= '0' && d <= '9' ? names[d - '0'] : "zero";
}

const char* ClefGlyph(int clef, bool change) {
  if (clef == kClefBass) return change ? "clefs.F_change" : "clefs.F";
  if (clef == kClefAlto) return change ? "clefs.C_change" : "clefs.C";
  return change ? "clefs.G_change" : "clefs.G";
}

const char* FlagGlyph(bool up, int flags) {
  static const char* const ups[] = {"flags.u3", "flags.u4", "flags.u5", "flags.u6"};
  static const char* const downs[] = {"flags.d3", "flags.d4", "flags.d5", "flags.d6"};
  // Flag counts outside 1..4 are clamped: 0 gives a single flag and 6 gives four.
  const int f = std::clamp(flags, 1, 4) - 1;
  return up ? ups[f] : downs[f];
}

typeface::Extent GlyphExtent(const char* name, int sp) {
  typeface::Extent e;
  if (!typeface::SymbolExtent(name, 4.0 * sp, &e)) {
    // When SymbolExtent fails, the glyph gets a box one space wide, vertically centred on the
    // origin.
    e.left = 0;
    e.right = e.advance = sp;
    e.top = -sp / 2.0;
    e.bottom = sp / 2.0;
  }
  return e;
}

double HeadWidth(int base, int sp) { return GlyphExtent(HeadGlyph(base), sp).advance; }
// Rounds sp / 8 to the nearest integer, at least 1: sp 10 gives 1 and sp 12 gives 2.
int StemWidth(int sp) { return std::max(1, (sp + 4) / 8); }
double StemLength(int flags, int sp) { return sp * (3.5 + 0.5 * std::max(0, flags - 1)); }
double StepCentre(int clef, int sp, int step) { return 4.0 * sp - (step - BottomStepOf(clef)) * sp / 2.0 + 0.5; }
double TextSizeFor(int sp) { return std::max(6.0, sp * 1.5); }

double TimeWidth(int num, int den, int sp) {
  auto width = [&](int v) {
    double w = 0;
    for (char d : std::to_string(v)) w += GlyphExtent(DigitGlyph(d), sp).advance;
    return w;
  };
  return std::max(width(num), width(den));
}

Header HeaderOf(const SMRContext& c, int sp) {
  Header h;
  h.clefX = kClefX * sp;
  h.keyX = kHeaderKeyX * sp;
  h.keyStep = kKeyStep * sp;
  // Key 3 at sp 10: keyX 34, keyStep 11.5, timeX 34 + 34.5 + 6 = 74.5.
  h.timeX = h.keyX + std::min(7, std::abs(c.key)) * h.keyStep + kBeforeTime * sp;
  h.width = h.timeX + TimeWidth(c.timeNum, c.timeDen, sp) + kAfterTime * sp;
  return h;
}

std::vector<KeyMark> KeyChangeMarks(int before, int now, int clef) {
  std::vector<KeyMark> marks;
  if (before == now) return marks;
  const bool sameSign = (before > 0 && now > 0) || (before < 0 && now < 0);
  // With the same sign, the first accidentals of the smaller count stay; the rest of the old
  // signature get naturals (alter 0), then the new one is written in full. From 3 sharps to 1:
  // naturals for the second and third, then one sharp.
  const int kept = sameSign ? std::min(std::abs(now), std::abs(before)) : 0;
  for (int k = kept; k < std::min(7, std::abs(before)); ++k) marks.push_back({KeyStep(before, k, clef), 0});
  for (int k = 0; k < std::min(7, std::abs(now)); ++k) marks.push_back({KeyStep(now, k, clef), now > 0 ? 1 : -1});
  return marks;
}

Changes ChangesOf(const SMRContext& before, const SMRContext& now, int sp) {
  Changes c;
  double x = kAfterChanges * sp;
  if (before.clef != now.clef) {
    c.clefX = x;
    x += GlyphExtent(ClefGlyph(now.clef, true), sp).advance + kAfterClefChange * sp;
  }
  if (before.key != now.key) {
    c.keyX = x;
    c.keyStep = kKeyStep * sp;
    // Each key mark, natural or not, takes one keyStep.
    x += KeyChangeMarks(before.key, now.key, now.clef).size() * c.keyStep + kAfterKeyChange * sp;
  }
  if (before.timeNum != now.timeNum || before.timeDen != now.timeDen) {
    c.timeX = x;
    x += TimeWidth(now.timeNum, now.timeDen, sp) + kAfterTimeChange * sp;
  }
  // x starts at kAfterChanges, so width stays 0 unless some change was laid out.
  c.width = x > kAfterChanges * sp ? x : 0;  // the room before the first note included
  return c;
}

}  // namespace cadenzio
