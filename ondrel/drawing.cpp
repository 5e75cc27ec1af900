// Repaints: the offscreen bitmap of the decoded score, copied into the
// patcher window with the name label and the selection frame on top.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ondrel/ondrel.h"

namespace ondrel {
namespace {

// The buffer is filled with this colour when it is allocated, so until a decode succeeds the box
// shows a plain background rather than leftover memory.
constexpr gdi::Colour kBackground = gdi::Rgb(255, 255, 255);
constexpr gdi::Colour kLabelText = gdi::Rgb(127, 127, 127);
constexpr gdi::Colour kLabelBack = gdi::Rgb(255, 255, 255);
constexpr gdi::Colour kFrame = gdi::Rgb(220, 220, 40);
constexpr long kFrameWidth = 3;

long Width(const t_rect& r) { return r.right - r.left; }
long Height(const t_rect& r) { return r.bottom - r.top; }

// Copies the pixel buffer (rows from the bottom) into the offscreen bitmap.
void StoreInBitmap(Ondrel* x, long w, long h) {
  // Both the bitmap and the buffer can be missing after a failed allocation or window lookup; then
  // nothing is copied and the next OndrelUpdate rebuilds them.
  if (!x->offscreen || !x->pixels) return;
  gdi::DibHeader header;
  header.width = static_cast<int32_t>(w);
  header.height = static_cast<int32_t>(h);
  gdi::SetDibRows(x->offscreen, 0, h, x->pixels, header);
}

// A new bitmap compatible with the window, holding the pixel buffer, so a
// rebuilt bitmap never shows pixels that were not decoded.
void RebuildBitmap(Ondrel* x, long w, long h) {
  // The old bitmap goes first and the pointer is cleared, so if no window or device context is
  // found the bitmap stays null and Paint tries to rebuild it on its next call.
  if (x->offscreen) gdi::DeleteBitmap(x->offscreen);
  x->offscreen = nullptr;
  t_wind* wind = patcher_gethwnd(x->box.b_patcher);
  if (!wind) return;
  gdi::Dc* dc = gdi::GetWindowDc(wind);
  if (!dc) return;
  x->offscreen = gdi::CreateCompatibleBitmap(dc, w, h);
  gdi::ReleaseDc(wind, dc);
  // The new bitmap starts with the current pixel buffer rather than whatever the system allocated.
  StoreInBitmap(x, w, h);
}

// Decodes into a temporary packed RGB buffer of w*h*3 bytes, then converts each pixel into the
// bottom-up buffer. Decoder row r lands in buffer row h-1-r, so with h = 120, row 0 becomes row
// 119.
void Decode(Ondrel* x, long w, long h) {
  if (!x->pixels) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto* rgb = static_cast<unsigned char*>(std::malloc(n * 3));
  if (!rgb) return;
  // On a failed decode the buffer keeps its previous picture, which is still stored into the
  // bitmap below.
  if (x->decoder->Decode(rgb, static_cast<int>(w), static_cast<int>(h))) {
    for (long r = 0; r < h; ++r) {
      const unsigned char* src = rgb + static_cast<size_t>(r * w) * 3;
      uint32_t* dst = x->pixels + static_cast<size_t>((h - 1 - r) * w);
      for (long c = 0; c < w; ++c) dst[c] = gdi::Rgb(src[c * 3], src[c * 3 + 1], src[c * 3 + 2]);
    }
  }
  std::free(rgb);
  StoreInBitmap(x, w, h);
}

void DrawLabel(Ondrel* x, gdi::Dc* dc) {
  // The label is drawn only while the patcher is unlocked and the box has a name.
  if (box_ownerlocked(&x->box) || !x->name) return;
  char text[512];
  const int n = std::snprintf(text, sizeof text, "@ %s", x->name->s_name);
  // snprintf returns the untruncated length, so a name of 600 characters gives n = 602; len is
  // clamped to 511, the characters actually in the buffer, and a negative error result gives 0.
  const long len = n < 0 ? 0 : n >= static_cast<int>(sizeof text) ? sizeof text - 1 : n;
  const gdi::Font font = gdi::CurrentFont(dc);
  // Vertical offset of the label: the negated logical font height, scaled by 72 over the device's
  // vertical pixels per inch.
  const long h = gdi::MulDiv(-font.logical_height, 72, gdi::PixelsPerInchY(dc));
  const gdi::Colour old_back = gdi::SetBackColour(dc, kLabelBack);
  const gdi::Colour old_text = gdi::SetTextColour(dc, kLabelText);
  gdi::DrawText(dc, x->box.b_rect.left + 4, x->box.b_rect.top + h + 4, text, len);
  // Colours are restored so the window's device context is left as it was found.
  gdi::SetTextColour(dc, old_text);
  gdi::SetBackColour(dc, old_back);
}

void DrawFrame(Ondrel* x, gdi::Dc* dc) {
  // The frame is drawn only on a selected box.
  if (!(x->box.b_state & BOX_SELECTED)) return;
  gdi::Pen* pen = gdi::CreateSolidPen(kFrameWidth, kFrame);
  gdi::Pen* old_pen = gdi::SelectPen(dc, pen);
  gdi::Brush* old_brush = gdi::SelectBrush(dc, gdi::HollowBrush());
  const t_rect& r = x->box.b_rect;
  // The rectangle is inset by one pixel on each side, and the hollow brush leaves its inside
  // unfilled so the score stays visible.
  gdi::Rectangle(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  gdi::SelectBrush(dc, old_brush);
  gdi::SelectPen(dc, old_pen);
  // The old pen is selected back before this one is deleted, because a pen still selected into the
  // context must not be deleted.
  gdi::DeletePen(pen);
}

// The label and frame are painted over the blitted bitmap on every paint and are never stored in
// it, so deselecting or locking only needs a repaint.
void Paint(Ondrel* x) {
  t_wind* wind = patcher_gethwnd(x->box.b_patcher);
  if (!wind) return;
  gdi::Dc* dc = gdi::GetWindowDc(wind);
  if (!dc) return;
  const long w = Width(x->box.b_rect), h = Height(x->box.b_rect);
  if (!x->offscreen) RebuildBitmap(x, w, h);
  // The rebuild can fail when there is no window or device context; the context is released and
  // nothing is drawn.
  if (!x->offscreen) {
    gdi::ReleaseDc(wind, dc);
    return;
  }
  gdi::Dc* mem = gdi::CreateCompatibleDc(dc);
  gdi::Bitmap* old = gdi::SelectBitmap(mem, x->offscreen);
  gdi::Blit(dc, x->box.b_rect.left, x->box.b_rect.top, w, h, mem, 0, 0);
  gdi::SelectBitmap(mem, old);
  gdi::DeleteDc(mem);
  DrawLabel(x, dc);
  DrawFrame(x, dc);
  gdi::ReleaseDc(wind, dc);
}

}  // namespace

// The bounds are inclusive; a width at or below kMinWidth becomes kMinWidth, and a width at or
// above kMaxWidth becomes kMaxWidth.
long ClampWidth(long w) { return w <= kMinWidth ? kMinWidth : w >= kMaxWidth ? kMaxWidth : w; }
long ClampHeight(long h) { return h <= kMinHeight ? kMinHeight : h >= kMaxHeight ? kMaxHeight : h; }

// Only sets the redraw queue element, so several requests made before it runs give one call of its
// function.
void RequestRedraw(Ondrel* x) { qelem_set(x->redraw); }

void RedrawNow(void* self) {
  auto* x = static_cast<Ondrel*>(self);
  // When box_nodraw reports the box cannot be drawn now, the update is skipped and box_enddraw is
  // not called.
  if (box_nodraw(&x->box)) return;
  OndrelUpdate(x);
  box_enddraw(&x->box);
}

void OndrelUpdate(void* self) {
  auto* x = static_cast<Ondrel*>(self);
  if (!x->decoder) return;
  long w = Width(x->box.b_rect), h = Height(x->box.b_rect);
  bool changed = x->decoder->IsUpdated();
  // A missing bitmap or a box size that differs from the last saved rectangle means the buffer and
  // bitmap must be rebuilt at the clamped size.
  if (!x->offscreen || w != Width(x->saved) || h != Height(x->saved)) {
    w = ClampWidth(w);
    h = ClampHeight(h);
    box_size(&x->box, static_cast<short>(w), static_cast<short>(h));
    // Saved after box_size, so a box already at its clamped size is not rebuilt again on the next
    // update.
    x->saved = x->box.b_rect;
    delete[] x->pixels;
    const size_t n = static_cast<size_t>(w * h);
    // A failed allocation leaves pixels null; Decode and StoreInBitmap then do nothing, and the
    // box paints an empty bitmap.
    x->pixels = new (std::nothrow) uint32_t[n];
    if (x->pixels) std::fill(x->pixels, x->pixels + n, kBackground);
    RebuildBitmap(x, w, h);
    changed = true;
  }
  // Decoding happens only on a rebuild or when the decoder reports a change; listeners are told
  // with code 0 each time.
  if (changed) {
    Decode(x, w, h);
    NotifyListeners(x, 0);
  }
  Paint(x);
}

void NotifyListeners(Ondrel* x, long code) {
  for (Listener* l = x->listeners; l; l = l->next)
    if (l->callback) l->callback(l->data, code);
}

void ClearListeners(Ondrel* x) {
  while (x->listeners) {
    // The next link is read before the node is freed.
    Listener* next = x->listeners->next;
    sysmem_freeptr(x->listeners);
    x->listeners = next;
  }
}

// Only the pixel buffer is released; the pointer is cleared so a later Decode or StoreInBitmap
// sees no buffer.
void FreeDrawing(Ondrel* x) {
  delete[] x->pixels;
  x->pixels = nullptr;
}

}  // namespace ondrel
