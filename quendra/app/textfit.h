#pragma once
// Sizing windows to their texts at the platform's font. The sizes the
// windows are built with are kept as their least sizes; a control whose
// text needs more grows, and a top-level window grows with its content while
// staying on its display. GUI thread only.
#include <wx/string.h>

#include <functional>
#include <vector>

class wxTopLevelWindow;
class wxWindow;

namespace quendra {

// The width of `text` in the window's font.
int TextWidth(const wxWindow* window, const wxString& text);
// The width of the widest of `texts` in the window's font; 0 for none.
int WidestText(const wxWindow* window, const std::vector<wxString>& texts);

// Makes what the window's sizer needs its least size, grows the window to
// it when it is smaller (it never shrinks) and keeps it on its display.
void GrowToContent(wxTopLevelWindow* window);
// Moves the window onto the free area of the display it is on (or the
// first display), cutting it only when it is larger than that area.
void KeepOnDisplay(wxTopLevelWindow* window);
// Opens client `slot` of `count` on one display side by side with the
// others, or cascaded when they do not fit across (see SlotPlace). Returns
// the width of the slot side by side (0 when cascaded).
int PlaceInSlot(wxTopLevelWindow* window, int slot, int count);
// Centres the window on the free area of its display.
void CentreOnDisplay(wxTopLevelWindow* window);
// Moves a window that belongs to `owner` beside it, where it hides none of
// it, on the owner's display (see BesideOwner).
void PlaceBesideOwner(wxTopLevelWindow* window, const wxTopLevelWindow* owner, int steps);
// Under a window manager the toolkit learns the size of the frame around a
// window only when the window is mapped: it keeps the outer size, so the
// content loses the frame's height, and a place set before is not passed
// on as one the manager honours. The first time the window is mapped this
// grows it to its content again and runs `place` (may be empty).
void SettleWhenFirstShown(wxTopLevelWindow* window, std::function<void()> place);

}  // namespace quendra
