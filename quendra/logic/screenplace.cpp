/*
 * Computes window rectangles from plain integers. Each placement builds a candidate rectangle and
 * passes it through KeepOnScreen, which first cuts it to the area's size and then shifts it
 * inside. An area with zero or negative width or height means no screen is known, and the
 * candidate is returned unchanged.
 */
#include "quendra/logic/screenplace.h"

#include <algorithm>

namespace quendra {

namespace {

// The start of a span of `length` moved into [areaStart, areaStart + areaLength).
int Place(int start, int length, int areaStart, int areaLength) {
  // For example, start 900 with length 300 in an area from 0 to 1024 moves to 724. The max then
  // pulls a start left of the area back to its edge.
  if (start + length > areaStart + areaLength) start = areaStart + areaLength - length;
  return std::max(start, areaStart);
}

}  // namespace

ScreenRect KeepOnScreen(ScreenRect window, const ScreenRect& area) {
  if (area.width <= 0 || area.height <= 0) return window;  // no screen known
  // Cutting first leaves Place a span that always fits.
  window.width = std::min(window.width, area.width);
  window.height = std::min(window.height, area.height);
  window.x = Place(window.x, window.width, area.x, area.width);
  window.y = Place(window.y, window.height, area.y, area.height);
  return window;
}

ScreenRect CentredPlace(int width, int height, const ScreenRect& area) {
  // Integer halves: width 1000 in an area 1024 wide at x 0 starts at 12. A window wider than the
  // area gets a negative offset that KeepOnScreen corrects.
  return KeepOnScreen({area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height}, area);
}

int SlotWidth(int count, int width, const ScreenRect& area) {
  // For example, 3 windows of 300 in 1024 fit and each gets 341. Four (1200) do not, giving 0 and
  // a cascade.
  if (count <= 0 || area.width <= 0 || static_cast<long>(count) * width > area.width) return 0;
  return area.width / count;
}

ScreenRect SlotPlace(int slot, int count, int width, int height, const ScreenRect& area) {
  ScreenRect place{area.x, area.y, width, height};
  if (const int share = SlotWidth(count, width, area); share > 0) {
    place.x += slot * share;
  } else {
    // Cascaded, slot 2 starts 80 down and right of the area's corner.
    place.x += slot * kCascadeStep;
    place.y += slot * kCascadeStep;
  }
  return KeepOnScreen(place, area);
}

bool ParseWindowSlot(const std::string& text, int* slot, int* count) {
  const size_t slash = text.find('/');
  // At most three digits on each side of '/': "12/100" passes, while "1/1000" and "/3" fail.
  if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size() || slash > 3 || text.size() - slash > 4)
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != slash && (text[i] < '0' || text[i] > '9')) return false;
  // Both parts are non-empty digit strings of at most three digits here.
  const int s = std::stoi(text.substr(0, slash));
  const int c = std::stoi(text.substr(slash + 1));
  // "0/0" and "3/3" are refused.
  if (c <= 0 || s >= c) return false;
  *slot = s;
  *count = c;
  return true;
}

ScreenRect OverOwner(const ScreenRect& owner, int width, int height, int steps, const ScreenRect& area) {
  return KeepOnScreen({owner.x + steps * kCascadeStep, owner.y + steps * kCascadeStep, width, height}, area);
}

ScreenRect BesideOwner(const ScreenRect& owner, int width, int height, int steps, const ScreenRect& area) {
  if (area.width <= 0 || area.height <= 0) return OverOwner(owner, width, height, steps, area);
  // steps 1 puts the window level with the owner's top.
  const int y = owner.y + (steps - 1) * kCascadeStep;
  if (owner.x + owner.width + width <= area.x + area.width)
    return KeepOnScreen({owner.x + owner.width, y, width, height}, area);
  if (owner.x - width >= area.x) return KeepOnScreen({owner.x - width, y, width, height}, area);
  // Over the owner's right part: at least half of the owner stays in sight.
  const int x = std::max(owner.x + owner.width / 2 + (steps - 1) * kCascadeStep, area.x + area.width - width);
  return KeepOnScreen({x, y, width, height}, area);
}

}  // namespace quendra
