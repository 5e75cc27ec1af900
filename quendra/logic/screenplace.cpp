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

ScreenRect SlotPlace(int slot, int count, int width, int height, const ScreenRect& area) {
  ScreenRect place{area.x, area.y, width, height};
  if (count > 0 && static_cast<long>(count) * width <= area.width) {
    place.x += slot * width;
  } else {
    place.x += slot * kCascadeStep;
    place.y += slot * kCascadeStep;
  }
  return KeepOnScreen(place, area);
}

bool ParseWindowSlot(const std::string& text, int* slot, int* count) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size() || slash > 3 || text.size() - slash > 4)
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != slash && (text[i] < '0' || text[i] > '9')) return false;
  const int s = std::stoi(text.substr(0, slash));
  const int c = std::stoi(text.substr(slash + 1));
  if (c <= 0 || s >= c) return false;
  *slot = s;
  *count = c;
  return true;
}

ScreenRect OverOwner(const ScreenRect& owner, int width, int height, int steps, const ScreenRect& area) {
  return KeepOnScreen({owner.x + steps * kCascadeStep, owner.y + steps * kCascadeStep, width, height}, area);
}

}  // namespace quendra
