#pragma once
// Rendering of a laid-out score into a canvas: staff lines, clef, key and
// time at each system start and where they change, the bracket joining a
// system's staves, bar lines, notes (heads, stems, flags, beams, ledger
// lines, accidentals, ties), rests, labels, the chosen lyric lines, the
// cursor highlight and a dragged note's preview. How notes are set comes
// from the measure's plan (engraving.h). Same input, same pixels.
#include <string>
#include <vector>

#include "platform/cadenzio/src/canvas.h"
#include "platform/cadenzio/src/layout.h"
#include "platform/cadenzio/src/score.h"

namespace cadenzio {

struct Cursor {
  int level = kLevelNone;
  int part = 0, staff = 0, measure = 0, voice = 0, event = 0;
  int note = 0;  // chord note
};

struct RenderInput {
  const SMRScore* score = nullptr;
  const Layout* layout = nullptr;
  const std::vector<std::string>* partLyrics = nullptr;  // per part; "" shows none
  Rgb color;
  bool highlight = false;
  Cursor cursor;
  bool dragging = false;
  int dragSteps = 0;  // preview of the cursor event moved by whole staff steps
};

void Render(const RenderInput& in, Canvas& canvas);

// The ink of each row of one system as it would be drawn (without the
// cursor): how far it reaches above the row's top line and below its
// bottom line, labels and lyrics left out (the layout places those).
struct RowInk {
  double above = 0, below = 0;
  double notesAbove = 0, notesBelow = 0;  // the same without the clefs (labels and lyrics start after them)
};
std::vector<RowInk> RowInkOf(const SMRScore& score, const std::vector<std::string>* partLyrics, int sp,
                             const LayoutSystem& sys);

}  // namespace cadenzio
