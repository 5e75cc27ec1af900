#pragma once

namespace quendra {

// Where a window goes so that it stays on the screen: a rectangle moved (and
// shrunk only when it is larger than the screen's free area) into that area.
// Plain numbers, so it is decided and tested without a display.

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// `window` moved the least distance that puts it inside `area`; a side
// longer than the area's is cut to the area's and starts at its edge.
ScreenRect KeepOnScreen(ScreenRect window, const ScreenRect& area);

}  // namespace quendra
