#pragma once
// Geometry: the sizes and places that the layout measures and the rendering
// draws with, kept in one place so that both always agree: the glyphs of
// each symbol and their extents (with a box of one staff space for a glyph
// the music font cannot give), the heights of staff steps, stems, the
// header of clef, key and time at a system's start and the changes shown
// at a measure inside a line. `sp` is the staff space in pixels; every x
// is from the left edge of what is placed, every y from the top line.
#include <string>
#include <vector>

#include "platform/cadenzio/src/score.h"
#include "platform/typeface/include/typeface.h"

namespace cadenzio {

int BottomStepOf(int clef);  // the step of a staff's bottom line
int ClefStep(int clef);      // the line a clef names (its origin): g4, f3 or c4
// The alteration that key `key` gives to the letter of `step`.
int KeyAlter(int key, int step);
// Steps of the accidentals of a key signature in order, in the clef.
int KeyStep(int key, int index, int clef);

const char* HeadGlyph(int base);
const char* RestGlyph(int base);
const char* AccidentalGlyph(int alter);
const char* DigitGlyph(char d);
const char* ClefGlyph(int clef, bool change);
const char* FlagGlyph(bool up, int flags);  // flags 1 ... 4

// A glyph's extent at staff space sp; a glyph the music font cannot give
// counts as a box one space wide and high around its origin's line.
typeface::Extent GlyphExtent(const char* name, int sp);
double HeadWidth(int base, int sp);
int StemWidth(int sp);
// The natural length of a stem with `flags` flags or beams.
double StemLength(int flags, int sp);
// Centre of a step's line or space below the top line: line pixels lie at
// whole rows, so the centre of the row is half a pixel lower.
double StepCentre(int clef, int sp, int step);
double TextSizeFor(int sp);

// The header at a system's start: the clef, each accidental of the key on
// its own line or space, then the time; x from the start of the staff.
struct Header {
  double clefX = 0;
  double keyX = 0;     // first accidental of the key
  double keyStep = 0;  // from one accidental of the key to the next
  double timeX = 0;
  double width = 0;  // the whole header, with room before the first note
};
Header HeaderOf(const SMRContext& c, int sp);
// Width of a time signature's digits.
double TimeWidth(int num, int den, int sp);

// The accidentals of a key change: the naturals cancelling the old key
// that the new one leaves out, then the new key's accidentals.
struct KeyMark {
  int step = 0;
  int alter = 0;
};
std::vector<KeyMark> KeyChangeMarks(int before, int now, int clef);
// A clef, key or time that changes at a measure inside a line, in that
// order from the measure's x: where each stands (< 0: not shown) and the
// room they take (0 when nothing changes).
struct Changes {
  double clefX = -1, keyX = -1, keyStep = 0, timeX = -1;
  double width = 0;
};
Changes ChangesOf(const SMRContext& before, const SMRContext& now, int sp);

}  // namespace cadenzio
