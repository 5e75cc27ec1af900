// Boxes, patchers and their windows, mouse, keys, cursors and PNG output.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/maxrt/src/rt.h"
#include "platform/pngfile/include/pngfile.h"

namespace maxrt::detail {
namespace {

// The runtime's record for a box, kept in b_rt by box_new; the cast is unchecked, so callers check
// IsLiveBox first.
BoxRt* BRt(t_box* b) { return static_cast<BoxRt*>(b->b_rt); }

// A box counts only when it is a live object that box_new marked as a box and gave its record.
// Each box call checks this before it reaches BRt.
bool IsLiveBox(t_box* b) MAXRT_REQUIRES(R().big) { return b && IsLive(b) && Rt(b)->is_box && b->b_rt; }

// White in the window's 0x00RRGGBB format. Opening, repainting and resizing all fill with it.
constexpr uint32_t kWindowBackground = 0xffffffu;

// box_new and box_size keep right at or past left and bottom at or past top, so rectangles they
// set give zero or more here.
long Width(const t_rect& r) { return r.right - r.left; }
long Height(const t_rect& r) { return r.bottom - r.top; }

// A box hidden in a locked patcher is not drawn: it gets no "update".
bool HiddenNow(t_object* x) MAXRT_REQUIRES(R().big) {
  // Objects that are not boxes are never hidden.
  if (!IsLive(x) || !Rt(x)->is_box) return false;
  auto* b = reinterpret_cast<t_box*>(x);
  return (b->b_state & BOX_HIDDEN) && b->b_patcher && b->b_patcher->locked;
}

// What the window shows after a change of what is drawn (a lock, a box
// hidden or shown): the background, then every ready box that is drawn
// updates itself, in creation order. A box no longer drawn leaves nothing,
// not its picture, not its label.
void RepaintWindow(t_patcher* p) MAXRT_REQUIRES(R().big) {
  // Without a window there is nothing to repaint.
  if (!p || !p->has_window) return;
  std::fill(p->window_pixels.begin(), p->window_pixels.end(), kWindowBackground);
  // Loops over a copy, and checks each object is still live, so an update that adds or frees
  // objects cannot break the loop.
  for (t_object* x : std::vector<t_object*>(p->objects))
    if (IsLive(x) && Rt(x)->is_box && BRt(reinterpret_cast<t_box*>(x))->ready) maxrt::Update(x);
}

// The A_CANT method of that selector, or nullptr.
method CantMethod(t_object* x, const char* sel) MAXRT_REQUIRES(R().big) {
  // Proxies take no class messages. Only A_CANT entries are returned, because callers invoke them
  // through the fixed t_*_method signatures.
  if (!IsLive(x) || Rt(x)->is_proxy) return nullptr;
  const Message* m = FindMessage(Rt(x)->cls, gensym(sel));
  return m && m->shape.form == Shape::Form::Cant ? m->fn : nullptr;
}

}  // namespace

// Keeps each object in at most one patcher's list. Registering again in the same patcher adds no
// duplicate; moving to another removes it from the old one first.
void RegisterInPatcher(t_patcher* p, t_object* x) {
  if (!p || !IsLive(x)) return;
  ObjectRt* rt = Rt(x);
  if (rt->patcher == p) return;
  if (rt->patcher) UnregisterFromPatcher(x);
  rt->patcher = p;
  p->objects.push_back(x);
}

// Erases only the first match, which is enough because RegisterInPatcher never adds a duplicate.
void UnregisterFromPatcher(t_object* x) {
  ObjectRt* rt = Rt(x);
  if (!rt->patcher) return;
  auto& v = rt->patcher->objects;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (*it == x) {
      v.erase(it);
      break;
    }
  rt->patcher = nullptr;
}

}  // namespace maxrt::detail

using namespace maxrt::detail;

extern "C" {

void box_new(t_box* b, t_patcher* p, long flags, short x1, short y1, short x2, short y2) {
  Runtime& r = R();
  MaxLock g(r.big);
  if (!b || !IsLive(b)) {
    error("box_new: not a live object");
    return;
  }
  // p must be one of the runtime's patchers, not just any pointer.
  if (std::find(r.patchers.begin(), r.patchers.end(), p) == r.patchers.end()) {
    error("box_new: not a patcher");
    return;
  }
  b->b_rect.left = x1;
  b->b_rect.top = y1;
  // No side longer than the box bound.
  b->b_rect.right = static_cast<short>(std::clamp<long>(x2, x1, x1 + kMaxBoxSide));
  b->b_rect.bottom = static_cast<short>(std::clamp<long>(y2, y1, y1 + kMaxBoxSide));
  b->b_patcher = p;
  b->b_flags = flags;
  b->b_state = 0;
  // A record made by an earlier box_new is kept, not replaced.
  if (!b->b_rt) b->b_rt = new BoxRt;
  Rt(b)->is_box = true;
  RegisterInPatcher(p, &b->b_ob);
}

// Only ready boxes take part in drawing. With a window already open, readiness also schedules the
// box's first update.
void box_ready(t_box* b) {
  MaxLock g(R().big);
  if (!IsLiveBox(b)) return;
  BRt(b)->ready = true;
  if (b->b_patcher && b->b_patcher->has_window) ScheduleBoxUpdate(b);
}

// Leaves the record in place but not ready and without pixels, so box_nodraw reports 1 afterwards.
void box_free(t_box* b) {
  MaxLock g(R().big);
  if (!IsLiveBox(b)) return;
  BRt(b)->ready = false;
  BRt(b)->pixels.clear();
  CancelFor(b);
}

void box_size(t_box* b, short width, short height) {
  MaxLock g(R().big);
  if (!IsLiveBox(b)) return;
  // Sides within the box bound, and no edge past the end of a short.
  auto side = [](long origin, long length) {
    return static_cast<short>(std::min<long>(origin + std::clamp<long>(length, 0, kMaxBoxSide), SHRT_MAX));
  };
  b->b_rect.right = side(b->b_rect.left, width);
  b->b_rect.bottom = side(b->b_rect.top, height);
}

// Returns 1 unless the box is live, ready and in a patcher with an open window. Even then it
// returns 1 while the box is hidden in a locked patcher.
long box_nodraw(t_box* b) {
  MaxLock g(R().big);
  if (!IsLiveBox(b) || !BRt(b)->ready || !b->b_patcher || !b->b_patcher->has_window) return 1;
  if ((b->b_state & BOX_HIDDEN) && b->b_patcher->locked) return 1;
  return 0;
}

// Only counts calls; EndDrawCount reads the count back.
void box_enddraw(t_box* b) {
  MaxLock g(R().big);
  if (IsLiveBox(b)) ++BRt(b)->enddraws;
}

long box_ownerlocked(t_box* b) {
  MaxLock g(R().big);
  return IsLiveBox(b) && b->b_patcher && b->b_patcher->locked ? 1 : 0;
}

// Each side is kept within 1 to kMaxBoxSide, so an empty box still gets one pixel. A 20 by 10 box
// gets 200 pixels. The buffer is made again, all zero, whenever the size no longer matches, so
// older contents are lost.
uint32_t* box_pixels(t_box* b, long* width, long* height) {
  MaxLock g(R().big);
  if (!IsLiveBox(b)) return nullptr;
  BoxRt* br = BRt(b);
  const long w = std::clamp<long>(Width(b->b_rect), 1, kMaxBoxSide);
  const long h = std::clamp<long>(Height(b->b_rect), 1, kMaxBoxSide);
  if (br->pixels.empty() || br->pixel_width != w || br->pixel_height != h) {
    br->pixels.assign(static_cast<size_t>(w * h), 0);
    br->pixel_width = w;
    br->pixel_height = h;
  }
  if (width) *width = w;
  if (height) *height = h;
  return br->pixels.data();
}

// Every call emits a Dirty event, even when the patcher was already dirty. The event is emitted
// after the lock's scope ends.
void patcher_dirty(t_patcher* p) {
  if (!p) return;
  {
    MaxLock g(R().big);
    p->dirty = true;
  }
  maxrt::Event e;
  e.kind = maxrt::Event::Kind::Dirty;
  e.time = NowLocked();
  Emit(std::move(e));
}

t_wind* patcher_gethwnd(t_patcher* p) {
  MaxLock g(R().big);
  return p && p->has_window ? &p->wind : nullptr;
}

// A drag started while another runs returns at once. The mouse source is copied first, so
// SetMouseSource during the drag does not affect this one.
void wind_drag(t_dragfn fn, void* arg, t_point pt) {
  Runtime& r = R();
  MaxLock g(r.big);
  if (!fn || r.dragging) return;  // one drag at a time
  r.dragging = true;
  r.drag_arg = arg;
  r.drag_dropped = false;
  const maxrt::MouseSource source = r.mouse;
  maxrt::MouseState m;
  m.h = pt.h;
  m.v = pt.v;
  m.down = true;
  // The mouse until the button is up; a source that runs dry releases the
  // button where the mouse last was.
  while (m.down) {
    maxrt::MouseState next;
    // Example: with MousePath of two held states, fn gets button 1 twice. The source then runs
    // dry, and fn gets button 0 at the second state's point. A state with down false ends the loop
    // after fn sees it.
    if (!source || !source(&next)) next = maxrt::MouseState{m.h, m.v, false};
    // Once drag_dropped is set, the loop stops without a further call to fn, not even a release.
    if (r.drag_dropped) break;
    m = next;
    fn(arg, m.h, m.v, m.down ? 1 : 0);
    if (r.drag_dropped) break;
  }
  r.dragging = false;
  r.drag_arg = nullptr;
}

// Only a change of shape is recorded, so repeating the same cursor emits nothing.
void wind_setcursor(short shape) {
  Runtime& r = R();
  {
    MaxLock g(r.big);
    if (r.cursor == shape) return;
    r.cursor = shape;
  }
  maxrt::Event e;
  e.kind = maxrt::Event::Kind::Cursor;
  e.time = NowLocked();
  e.value = shape;
  Emit(std::move(e));
}

}  // extern "C"

namespace maxrt {

bool Assist(t_object* x, long kind, long index, std::string* text) {
  MaxLock g(R().big);
  method m = CantMethod(x, "assist");
  if (!m) return false;
  // The buffer starts zeroed and its last byte is forced to 0, so the text always ends inside
  // ASSIST_MAX bytes. The object is passed as both x and box.
  char buf[ASSIST_MAX] = {0};
  reinterpret_cast<t_assist_method>(m)(x, x, kind, index, buf);
  buf[ASSIST_MAX - 1] = 0;
  if (text) *text = buf;
  return true;
}

// True means the object takes "update", even when it is hidden now and the call is skipped.
bool Update(t_object* x) {
  MaxLock g(R().big);
  method m = CantMethod(x, "update");
  if (!m) return false;
  if (!HiddenNow(x)) reinterpret_cast<t_update_method>(m)(x);
  return true;
}

bool Click(t_object* x, long h, long v, long modifiers) {
  MaxLock g(R().big);
  method m = CantMethod(x, "click");
  if (!m) return false;
  t_point pt;
  // Coordinates are truncated to short, the width of t_point.
  pt.h = static_cast<short>(h);
  pt.v = static_cast<short>(v);
  reinterpret_cast<t_click_method>(m)(x, pt, modifiers);
  return true;
}

MouseSource SetMouseSource(MouseSource source) {
  MaxLock g(R().big);
  // The previous source comes back to the caller through the swap.
  std::swap(R().mouse, source);
  return source;
}

MouseSource MousePath(std::vector<MouseState> states) {
  // Shared state lets copies of the returned function advance one common position through the
  // states.
  auto path = std::make_shared<std::vector<MouseState>>(std::move(states));
  auto at = std::make_shared<size_t>(0);
  return [path, at](MouseState* m) {
    if (*at >= path->size()) return false;
    *m = (*path)[(*at)++];
    return true;
  };
}

bool Key(t_object* x, long code) {
  MaxLock g(R().big);
  method m = CantMethod(x, "key");
  if (!m) return false;
  reinterpret_cast<t_key_method>(m)(x, code);
  return true;
}

bool Idle(t_object* x, long h, long v) {
  MaxLock g(R().big);
  method m = CantMethod(x, "bidle");
  if (!m) return false;
  t_point pt;
  pt.h = static_cast<short>(h);
  pt.v = static_cast<short>(v);
  reinterpret_cast<t_bidle_method>(m)(x, pt);
  return true;
}

bool IdleOut(t_object* x) {
  MaxLock g(R().big);
  method m = CantMethod(x, "bidleout");
  if (!m) return false;
  reinterpret_cast<t_bidleout_method>(m)(x);
  return true;
}

long Cursor() {
  MaxLock g(R().big);
  return R().cursor;
}

void SetLocked(t_patcher* p, bool locked) {
  MaxLock g(R().big);
  // An unchanged lock state skips the repaint.
  if (!p || p->locked == locked) return;
  p->locked = locked;
  RepaintWindow(p);  // labels come and go, hidden boxes show or vanish
}

bool IsDirty(t_patcher* p) {
  MaxLock g(R().big);
  return p && p->dirty;
}

void ClearDirty(t_patcher* p) {
  MaxLock g(R().big);
  if (p) p->dirty = false;
}

void OpenWindow(t_patcher* p, long width, long height) {
  MaxLock g(R().big);
  if (!p) return;
  // Sizes below 1 become 1, giving at least a 1 by 1 window.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  p->window_pixels.assign(static_cast<size_t>(width * height), kWindowBackground);
  p->wind.w_width = width;
  p->wind.w_height = height;
  // Set after assign, because assign may move the vector's storage.
  p->wind.w_pixels = p->window_pixels.data();
  p->has_window = true;
  RepaintWindow(p);
}

void CloseWindow(t_patcher* p) {
  MaxLock g(R().big);
  if (!p) return;
  p->has_window = false;
  // After closing, a t_wind obtained earlier reads zero size and a null pixel pointer.
  p->wind = t_wind{};
  p->window_pixels.clear();
}

void SetBoxState(t_box* b, long bits, bool on) {
  MaxLock g(R().big);
  if (!IsLiveBox(b)) return;
  // The XOR of before and after isolates changed bits. Hiding an already hidden box changes
  // nothing and does not repaint.
  const long before = b->b_state;
  if (on)
    b->b_state |= bits;
  else
    b->b_state &= ~bits;
  // Hiding or showing a box in a locked patcher changes the window.
  if (((before ^ b->b_state) & BOX_HIDDEN) && b->b_patcher && b->b_patcher->locked) RepaintWindow(b->b_patcher);
}

void ResizeBox(t_box* b, long width, long height) {
  MaxLock g(R().big);
  if (!IsLiveBox(b)) return;
  const t_rect old = b->b_rect;
  box_size(b, static_cast<short>(std::clamp<long>(width, 0, kMaxBoxSide)),
           static_cast<short>(std::clamp<long>(height, 0, kMaxBoxSide)));
  t_patcher* p = b->b_patcher;
  // Without a window or readiness only the rectangle changes.
  if (!p || !p->has_window || !BRt(b)->ready) return;
  // The window shows its background where the box was, then the box
  // repaints itself at its new size.
  t_wind& wd = p->wind;
  // The old rectangle is clipped to the window, so parts of the box lying off the window are
  // skipped.
  for (long y = std::max<long>(old.top, 0); y < std::min<long>(old.bottom, wd.w_height); ++y)
    for (long x = std::max<long>(old.left, 0); x < std::min<long>(old.right, wd.w_width); ++x)
      wd.w_pixels[y * wd.w_width + x] = kWindowBackground;
  Update(&b->b_ob);
}

long EndDrawCount(t_box* b) {
  MaxLock g(R().big);
  return IsLiveBox(b) ? BRt(b)->enddraws : 0;
}

bool WritePng(t_box* b, const std::filesystem::path& file, std::string* err) {
  std::vector<uint32_t> pixels;
  long w = 0, h = 0;
  {
    MaxLock g(R().big);
    if (!IsLiveBox(b)) {
      if (err) *err = "not a box";
      return false;
    }
    BoxRt* br = BRt(b);
    const long bw = Width(b->b_rect), bh = Height(b->b_rect);
    // The box's own pixels are used only when their size still matches the rectangle. Otherwise
    // its area is read from the window, and parts outside the window stay 0.
    if (!br->pixels.empty() && br->pixel_width == bw && br->pixel_height == bh) {
      pixels = br->pixels;
      w = bw;
      h = bh;
    } else if (b->b_patcher && b->b_patcher->has_window && bw > 0 && bh > 0) {
      const t_wind& wd = b->b_patcher->wind;
      w = bw;
      h = bh;
      pixels.assign(static_cast<size_t>(w * h), 0);
      for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
          const long wx = b->b_rect.left + x, wy = b->b_rect.top + y;
          if (wx >= 0 && wy >= 0 && wx < wd.w_width && wy < wd.w_height)
            pixels[static_cast<size_t>(y * w + x)] = wd.w_pixels[wy * wd.w_width + wx];
        }
    } else {
      if (err) *err = "the box has no pixels and its patcher no window";
      return false;
    }
  }
  // The pixels were copied under the lock, so the file is written without holding it.
  return pngfile::WritePng(file, pixels, w, h, err);
}

}  // namespace maxrt
