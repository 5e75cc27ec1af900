#pragma once
// Engraving: how the notes of one staff's measure are set, shared by the
// layout (which needs their widths) and the rendering (which draws them).
//
// PlanMeasure turns a measure of a staff into written items (an event, or
// each value of an event that no single value writes), decides the stem
// direction of each (voices 1 and 3 up, 2 and 4 down when voices share the
// staff, else by the notes or by the beam group), where each head of a
// chord stands (a step held twice as two heads side by side), which notes
// show an accidental, how a voice stands aside from those it meets at an
// onset (a unison of voices 1 and 2, or 3 and 4, of equal values is drawn
// once), in which column left of its own voice's heads each accidental
// stands, where rests and dots go, and how much room each onset needs on
// its left and right. All x offsets are pixels from the onset's column x; all y
// positions are pixels from the staff's top line. A plan is plain data,
// made anew for each layout and rendering.
#include <string>
#include <vector>

#include "platform/cadenzio/src/geometry.h"
#include "platform/cadenzio/src/score.h"

namespace cadenzio {

// How a duration in units (a quarter is 16) is written: the plain value
// it starts from (a power of two from 1 to 256) and its dots.
struct NoteValue {
  int base = 16;
  int dots = 0;
};
NoteValue ValueOf(int units);
// A duration cut into values that can be written, longest first: 20
// units are a quarter tied to a sixteenth.
std::vector<int> PartsOf(int units);
// Beams or flags of a value: one for an eighth (8 units), four for 1 unit.
int FlagsOf(int base);
// The beat group (for beaming) of an onset in a measure of this meter:
// a beat of the denominator's note, a dotted beat in 6/8, 9/8, 12/8, one
// group in 3/8, and groups of two with a last of three in 5/8 and 7/8.
int BeatGroupOf(const SMRContext& ctx, int onset);

struct PlannedNote {
  SMRNote note;
  int index = 0;                     // in the event's notes
  double dx = 0;                     // head's left edge from the column
  const char* accidental = nullptr;  // glyph, or none shown
  double accidentalDx = 0;           // glyph origin from the column
};

struct PlannedItem {
  int voice = 0, event = 0;
  int onset = 0;  // units from the measure start
  int units = 0;  // written value
  NoteValue value;
  bool firstPart = true;           // the event's first written value (carries its syllable)
  bool lastPart = true;            // the event's last written value (keeps its own ties)
  std::vector<PlannedNote> notes;  // lowest first; empty: a rest
  bool up = true;                  // stem direction
  int group = -1;                  // beam group within the plan, or none
  bool shared = false;             // heads drawn by another voice's item
  double shift = 0;                // the whole item moved aside from the column
  double dotDx = 0;                // first dot's origin from the column
  double restY = 0;                // rest glyph's origin below the top line
  bool wholeBar = false;           // a rest filling the bar, centred in it
};

struct PlannedColumn {
  int onset = 0;
  double left = 0;   // ink reaches this far left of the column (<= 0)
  double right = 0;  // and this far right
  double lyric = 0;  // width of the widest syllable starting here
};

struct MeasurePlan {
  std::vector<PlannedItem> items;      // by voice, then onset
  std::vector<PlannedColumn> columns;  // by onset
  int groups = 0;
};

// `lyricLine` (or null) names the lyric line shown under this staff.
MeasurePlan PlanMeasure(const SMRMeasure& m, const SMRContext& ctx, int sp, const std::string* lyricLine);

}  // namespace cadenzio
