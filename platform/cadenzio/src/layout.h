#pragma once
// Layout: where each shown staff and measure of a score lies in a view of a
// given size at a given magnification, page by page, and what lies under a
// point of the view. Recomputed from the score whenever it is needed; all
// positions are whole pixels, so rendering and hits are exact.
//
// Measures are as wide as their notes need: each onset of any staff gets a
// column, spaced by the time to the next one (roughly logarithmically) and
// never closer than the accidentals, heads, dots and syllables of the two
// need. Each row gets the room its ink needs above and below its staff.
// A page holds only whole systems of whole measures: when the first does
// not fit the view, the staff space shrinks until it does.
#include <string>
#include <utility>
#include <vector>

#include "platform/cadenzio/src/score.h"

namespace cadenzio {

struct LayoutRow {
  int part = 0;
  int staff = 0;
  int top = 0;     // y of the top staff line
  int above = 0;   // the row's room above its top line
  int below = 0;   // and below its bottom line
  int labelY = 0;  // top of the labels' text box, from the top line (< 0)
  int lyricY = 0;  // top of the lyrics' text box, from the top line
};

struct LayoutMeasure {
  int measure = 0;
  int x = 0;
  int width = 0;
  int units = 1;                             // the measure's length
  int lead = 0;                              // room for a clef, key or time change at its start
  std::vector<std::pair<int, int>> columns;  // onset -> x of its heads, by onset
};

struct LayoutSystem {
  int top = 0;
  int height = 0;
  int left = 0;    // start of the staff lines
  int header = 0;  // width of the clef / key / time area after `left`
  std::vector<LayoutRow> rows;
  std::vector<LayoutMeasure> measures;
};

struct Layout {
  int sp = 8;     // distance of two staff lines
  int first = 0;  // first and last measure shown whole (last < first: none)
  int last = -1;
  std::vector<LayoutSystem> systems;
};

struct LayoutInput {
  const SMRScore* score = nullptr;
  std::vector<int> shown;                                // parts from top to bottom
  const std::vector<std::string>* partLyrics = nullptr;  // per part; "" shows none
  int width = 0;
  int height = 0;
  float magnification = 1.0f;
  int first = 0;
  bool oneBar = false;
};

int StaffSpace(float magnification);
int MeasureCount(const SMRScore& score, const std::vector<int>& shown);
Layout MakeLayout(const LayoutInput& in);
// The largest automatic step at which one system fits the view's height
// without shrinking (the input's magnification is not read).
float AutoMagnification(const LayoutInput& in);

// Vertical position of a diatonic step on a staff whose top line is at
// `top`, and the step nearest to a y position.
int StepY(int clef, int top, int sp, int step);
int StepAt(int clef, int top, int sp, int y);
// x of the heads of an onset (their left edge) within a laid-out measure.
int EventX(const LayoutMeasure& m, int sp, int onset);
// The lyric line shown under a row, or null.
const std::string* LyricLineOf(const SMRScore& score, const std::vector<std::string>* partLyrics, int part, int staff);

// The lyric line that each voice's syllables take under a row of a
// system: 0, 1, ... for the voices that carry syllables (of any lyric
// line, so choosing one never moves the staves) in the system's measures,
// in voice order; -1 for the others.
std::vector<int> LyricLines(const SMRStaff& staff, const LayoutSystem& sys);

// What lies under a point: false when the point is on no staff row. In
// the measure under it, the head or rest drawn nearest to the point, of
// any voice, where the plan puts it (moved aside or beside a stem).
struct HitResult {
  int part = 0, staff = 0, measure = -1, voice = -1, event = -1;
  int note = 0;  // that head's note in its event's notes (0 for a rest)
  int step = 0;  // diatonic step at the point's height
};
bool HitTest(const SMRScore& score, const Layout& layout, int x, int y, HitResult* out);

}  // namespace cadenzio
