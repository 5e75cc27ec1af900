#include "quendra/app/textfit.h"

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "quendra/logic/screenplace.h"

namespace quendra {

int TextWidth(const wxWindow* window, const wxString& text) { return window->GetTextExtent(text).x; }

int WidestText(const wxWindow* window, const std::vector<wxString>& texts) {
  int widest = 0;
  for (const wxString& text : texts) widest = std::max(widest, TextWidth(window, text));
  return widest;
}

void GrowToContent(wxTopLevelWindow* window) {
  wxSizer* sizer = window->GetSizer();
  if (!sizer) return;
  window->Layout();
  const wxSize needed = sizer->ComputeFittingWindowSize(window);
  const wxSize least = window->GetMinSize();
  window->SetSizeHints(wxSize(std::max(least.x, needed.x), std::max(least.y, needed.y)), window->GetMaxSize());
  const wxSize now = window->GetSize();
  const wxSize grown(std::max(now.x, needed.x), std::max(now.y, needed.y));
  if (grown != now) window->SetSize(grown);
  KeepOnDisplay(window);
}

namespace {

// The free area of the display the window is on (or of the first display);
// an empty rectangle when there is no display.
ScreenRect DisplayAreaOf(const wxWindow* window) {
  int index = wxDisplay::GetFromWindow(window);
  if (index == wxNOT_FOUND) index = 0;
  if (static_cast<unsigned>(index) >= wxDisplay::GetCount()) return {};
  const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
  return {area.x, area.y, area.width, area.height};
}

void MoveTo(wxTopLevelWindow* window, const ScreenRect& placed) {
  const wxRect to(placed.x, placed.y, placed.width, placed.height);
  if (to != window->GetRect()) window->SetSize(to);
}

}  // namespace

void PlaceInSlot(wxTopLevelWindow* window, int slot, int count) {
  const ScreenRect area = DisplayAreaOf(window);
  if (area.width <= 0) return;
  const wxSize size = window->GetSize();
  MoveTo(window, SlotPlace(slot, count, size.x, size.y, area));
}

void PlaceOverOwner(wxTopLevelWindow* window, const wxTopLevelWindow* owner, int steps) {
  const ScreenRect area = DisplayAreaOf(owner);
  if (area.width <= 0) return;
  const wxRect from = owner->GetRect();
  const wxSize size = window->GetSize();
  MoveTo(window, OverOwner({from.x, from.y, from.width, from.height}, size.x, size.y, steps, area));
}

void KeepOnDisplay(wxTopLevelWindow* window) {
  const wxRect now = window->GetRect();
  MoveTo(window, KeepOnScreen({now.x, now.y, now.width, now.height}, DisplayAreaOf(window)));
}

}  // namespace quendra
