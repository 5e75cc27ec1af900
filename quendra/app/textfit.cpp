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

void KeepOnDisplay(wxTopLevelWindow* window) {
  int index = wxDisplay::GetFromWindow(window);
  if (index == wxNOT_FOUND) index = 0;
  if (static_cast<unsigned>(index) >= wxDisplay::GetCount()) return;
  const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
  const wxRect now = window->GetRect();
  const ScreenRect placed = KeepOnScreen({now.x, now.y, now.width, now.height},
                                         {area.x, area.y, area.width, area.height});
  const wxRect to(placed.x, placed.y, placed.width, placed.height);
  if (to != now) window->SetSize(to);
}

}  // namespace quendra
