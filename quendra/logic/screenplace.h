#pragma once
#include <string>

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

// A window of that size centred in `area`, on the screen.
ScreenRect CentredPlace(int width, int height, const ScreenRect& area);

// Several clients on one display: where the main window of client `slot`
// (0 to count - 1) opens. Side by side when all `count` windows fit
// across, each at the left of its share of the area's width (SlotWidth),
// else cascaded by `kCascadeStep` from its top left; on the screen in
// either case.
constexpr int kCascadeStep = 40;
ScreenRect SlotPlace(int slot, int count, int width, int height, const ScreenRect& area);
// The share of the area's width that each of `count` windows side by side
// has, which a window in a slot keeps within as it grows; 0 when they are
// cascaded (or no area is known).
int SlotWidth(int count, int width, const ScreenRect& area);
// Reads "SLOT/COUNT" (for example "1/3"); false for anything else or a
// slot outside 0 to COUNT - 1.
bool ParseWindowSlot(const std::string& text, int* slot, int* count);

// A window that belongs to a main window (its log viewer, its error
// window): it opens `steps` cascade steps down and right of its owner's
// top left, over its owner rather than over another client's window, and on
// the screen.
ScreenRect OverOwner(const ScreenRect& owner, int width, int height, int steps, const ScreenRect& area);
// The same window beside its owner, where it hides none of it: right of it,
// else left of it, `steps` - 1 cascade steps below the owner's top. Where
// neither side has room it goes over the owner's right part, leaving the
// owner's left part (its title and the lesson list) in sight.
ScreenRect BesideOwner(const ScreenRect& owner, int width, int height, int steps, const ScreenRect& area);

}  // namespace quendra
