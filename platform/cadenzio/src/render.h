#pragma once
// Rendering of a laid-out score into a canvas: staff lines, clef, key and
// time at each system start, bar lines, notes (heads, stems, flags, ledger
// lines, accidentals, ties), rests, labels, the chosen lyric lines, the
// cursor highlight and a dragged note's preview. Same input, same pixels.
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

}  // namespace cadenzio
