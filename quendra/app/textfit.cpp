#include "quendra/app/textfit.h"

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <memory>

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

int PlaceInSlot(wxTopLevelWindow* window, int slot, int count) {
  const ScreenRect area = DisplayAreaOf(window);
  if (area.width <= 0) return 0;
  const wxSize size = window->GetSize();
  MoveTo(window, SlotPlace(slot, count, size.x, size.y, area));
  return SlotWidth(count, size.x, area);
}

void CentreOnDisplay(wxTopLevelWindow* window) {
  const ScreenRect area = DisplayAreaOf(window);
  if (area.width <= 0) return;
  const wxSize size = window->GetSize();
  MoveTo(window, CentredPlace(size.x, size.y, area));
}

void PlaceBesideOwner(wxTopLevelWindow* window, const wxTopLevelWindow* owner, int steps) {
  const ScreenRect area = DisplayAreaOf(owner);
  if (area.width <= 0) return;
  const wxRect from = owner->GetRect();
  const wxSize size = window->GetSize();
  MoveTo(window, BesideOwner({from.x, from.y, from.width, from.height}, size.x, size.y, steps, area));
}

void SettleWhenFirstShown(wxTopLevelWindow* window, std::function<void()> place) {
  // Whenever the frame's size comes to be known later, the content keeps
  // its least size: the window's least size bars the user from less, so a
  // smaller content is the toolkit's doing.
  window->Bind(wxEVT_SIZE, [window](wxSizeEvent& event) {
    event.Skip();
    wxSizer* sizer = window->GetSizer();
    if (!sizer || !window->IsShown()) return;
    const wxSize needed = sizer->GetMinSize();
    const wxSize client = window->GetClientSize();
    if (client.x >= needed.x && client.y >= needed.y) return;
    window->CallAfter([window] {
      wxSizer* later = window->GetSizer();
      if (!later) return;
      const wxSize now = window->GetClientSize();
      wxSize grown = later->ComputeFittingClientSize(window);
      // Never past the display: a window cut to fit it stays so.
      const ScreenRect area = DisplayAreaOf(window);
      if (area.width > 0) grown.DecTo(wxSize(area.width, area.height) - (window->GetSize() - now));
      grown.IncTo(now);
      if (grown != now) window->SetClientSize(grown);
    });
  });
  auto done = std::make_shared<bool>(false);
  window->Bind(wxEVT_SHOW, [window, place = std::move(place), done](wxShowEvent& event) {
    event.Skip();
    if (!event.IsShown() || *done) return;
    *done = true;
    window->CallAfter([window, place] {
      GrowToContent(window);
      // The toolkit may believe the content has its room already: the size
      // is asked for again, whatever it believes.
      if (wxSizer* sizer = window->GetSizer()) {
        const wxSize needed = sizer->ComputeFittingClientSize(window);
        wxSize client = window->GetClientSize();
        client.IncTo(needed);
        window->SetClientSize(client.x, client.y + 1);
        window->SetClientSize(client);
      }
      if (place) place();
      // The toolkit sends no move for a place it believes the window has
      // already, while the manager may have put it elsewhere meanwhile.
      const wxPoint at = window->GetPosition();
      window->Move(at.x + 1, at.y);
      window->Move(at);
    });
  });
}

void KeepOnDisplay(wxTopLevelWindow* window) {
  const wxRect now = window->GetRect();
  MoveTo(window, KeepOnScreen({now.x, now.y, now.width, now.height}, DisplayAreaOf(window)));
}

}  // namespace quendra
