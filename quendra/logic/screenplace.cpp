#include "quendra/logic/screenplace.h"

#include <algorithm>

namespace quendra {

namespace {

// The start of a span of `length` moved into [areaStart, areaStart + areaLength).
int Place(int start, int length, int areaStart, int areaLength) {
  if (start + length > areaStart + areaLength) start = areaStart + areaLength - length;
  return std::max(start, areaStart);
}

}  // namespace

ScreenRect KeepOnScreen(ScreenRect window, const ScreenRect& area) {
  if (area.width <= 0 || area.height <= 0) return window;  // no screen known
  window.width = std::min(window.width, area.width);
  window.height = std::min(window.height, area.height);
  window.x = Place(window.x, window.width, area.x, area.width);
  window.y = Place(window.y, window.height, area.y, area.height);
  return window;
}

}  // namespace quendra
