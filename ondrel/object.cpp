// Creation, naming, freeing, the save line, presets and assistance texts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ondrel/ondrel.h"

namespace ondrel {
namespace {

// The number that the next generated name gets; it never goes backwards.
uint32_t g_name_counter = 0;

// OndrelAssist indexes these by inlet 0 to 4 and by outlet 0 to 1.
const char* const kInletAssist[] = {"ScoreFollowerSupport Get Commands", "ScoreFollowerSupport Set Commands",
                                    "MusicEditingService Get Commands", "MusicEditingService Set Commands",
                                    "MusicEditingService Other Commands"};
const char* const kOutletAssist[] = {"ScoreFollowerSupport Outlet", "MusicEditingService Outlet"};

// A creation atom as a number; anything but a number gives 0.
long NumberAtom(long argc, const t_atom* argv, long i) {
  // A missing atom gives 0, so a short creation line still yields defaults that ClampWidth and
  // ClampHeight then raise.
  if (i >= argc) return 0;
  if (argv[i].a_type == A_LONG) return argv[i].a_w.w_long;
  if (argv[i].a_type == A_FLOAT) {
    const double f = argv[i].a_w.w_float;
    // A float within the short range is truncated toward zero, so 300.7 gives 300 and -5.9 gives
    // -5. A float outside that range, such as 40000.0, gives 0.
    return f > -32768.0 && f < 32768.0 ? static_cast<long>(f) : 0;
  }
  return 0;
}

// A corner coordinate for a box side of `side` pixels: within a short, and
// far enough from its end that the opposite corner is one too.
short Corner(long v, long side) { return static_cast<short>(std::clamp(v, -32768L, 32767L - side)); }

// The decimal value of the leading digits of text (0 without any), kept
// within 32 bits.
uint32_t LeadingNumber(const char* text) {
  // The value builds up in 64 bits and saturates at UINT32_MAX once exceeded. For example, "12ab"
  // gives 12 and "99999999999" gives UINT32_MAX.
  uint64_t v = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(v);
}

t_symbol* GeneratedName(uint32_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "unnamed_%u", n);
  return gensym(buf);
}

void Unbind(Ondrel* x) {
  // The name is cleared only while it is bound to this object, so a name held by another box stays
  // bound.
  if (x->name && x->name->s_thing == x) x->name->s_thing = nullptr;
}

// Names a new box: a generated name (skipping names bound already), or the
// given one, bound when free.
void TakeName(Ondrel* x, t_symbol* given) {
  // An absent or empty name gets a generated name. The loop skips numbers whose names are bound
  // and also stops if the counter wraps to zero.
  if (!given || !given->s_name[0]) {
    t_symbol* s;
    do {
      x->instance = g_name_counter++;
      s = GeneratedName(x->instance);
    } while (s->s_thing && g_name_counter != 0);
    x->name = s;
    s->s_thing = x;
    return;
  }
  x->name = given;
  // A given "unnamed_N" moves the counter past N. For example, counter 3 with "unnamed_7" becomes
  // 8. The saturated value is left alone, because adding 1 to it would wrap.
  if (std::strncmp(given->s_name, "unnamed_", 8) == 0) {
    x->instance = LeadingNumber(given->s_name + 8);
    if (x->instance != UINT32_MAX && x->instance + 1 > g_name_counter) g_name_counter = x->instance + 1;
  }
  // A taken name is still stored as this box's name, but it is not bound to this box.
  if (!given->s_thing)
    given->s_thing = x;
  else
    error("ondrel: name '%s' already taken", given->s_name);
}

}  // namespace

long Inlet(Ondrel* x) { return proxy_getinlet(x); }

void* OndrelNew(t_symbol*, long argc, t_atom* argv) {
  // The first creation atom must be the patcher that receives the box.
  if (argc < 1 || !argv) return nullptr;
  if (argv[0].a_type != A_OBJ || !argv[0].a_w.w_obj) {
    error("ondrel: no patcher to put the box in");
    return nullptr;
  }
  auto* x = static_cast<Ondrel*>(newobject(g_class));
  if (!x) return nullptr;
  x->nargs = 0;
  x->args = atombuf_new(kMaxArgs, nullptr);
  x->command = nullptr;
  x->pixels = nullptr;
  // The proxies for inlets 4 down to 1 all write into x->inlet, which Inlet reads. OndrelFree
  // frees them in the same order.
  for (long id = 4; id >= 1; --id) x->proxy[id - 1] = proxy_new(x, id, &x->inlet);

  t_symbol* given = argc > 5 && argv[5].a_type == A_SYM ? argv[5].a_w.w_sym : nullptr;
  x->listeners = nullptr;
  x->decoder = nullptr;
  TakeName(x, given);

  // Outlets made later sit further left, so out_edit, made first, is the right outlet 1.
  x->out_edit = outlet_new(x, nullptr);
  x->out_follow = outlet_new(x, nullptr);

  // The size is clamped first so the corners can leave room for it. A width of 200 becomes 256. A
  // left of 32700 with width 300 becomes 32467, so the right edge is 32767.
  const long width = ClampWidth(NumberAtom(argc, argv, 3));
  const long height = ClampHeight(NumberAtom(argc, argv, 4));
  const short left = Corner(NumberAtom(argc, argv, 1), width), top = Corner(NumberAtom(argc, argv, 2), height);
  box_new(&x->box, static_cast<t_patcher*>(argv[0].a_w.w_obj), kBoxFlags, left, top, static_cast<short>(left + width),
          static_cast<short>(top + height));
  x->box.b_firstin = x;
  // This is the rectangle for the first bitmap build, and later updates compare against it.
  x->saved = x->box.b_rect;

  x->redraw = qelem_new(x, RedrawNow);
  x->offscreen = nullptr;

  // The decoder starts at the clamped box size.
  x->decoder = new cadenzio::SMRInternalDecoder(static_cast<int>(width), static_cast<int>(height), 0, "untitled");
  x->mode = 0;
  x->target = 0;
  box_ready(&x->box);
  return x;
}

void OndrelFree(void* self) {
  auto* x = static_cast<Ondrel*>(self);
  if (x->offscreen) {
    gdi::DeleteBitmap(x->offscreen);
    x->offscreen = nullptr;
  }
  // Listeners receive code 1 before the list is cleared and the name is unbound. OndrelRename
  // follows the same order.
  NotifyListeners(x, 1);
  ClearListeners(x);
  Unbind(x);
  atombuf_free(x->args);
  qelem_free(x->redraw);
  box_free(&x->box);
  for (long id = 4; id >= 1; --id) freeobject(x->proxy[id - 1]);
  FreeDrawing(x);
  delete x->decoder;
  x->decoder = nullptr;
}

// Creates a 300 by 160 box with an empty name, which takes the generated-name branch.
void* OndrelMenu(t_patcher* p, long left, long top) {
  t_atom a[6];
  atom_setobj(&a[0], p);
  atom_setlong(&a[1], left);
  atom_setlong(&a[2], top);
  atom_setlong(&a[3], 300);
  atom_setlong(&a[4], 160);
  atom_setsym(&a[5], gensym(""));
  return OndrelNew(gensym("ondrel"), 6, a);
}

void OndrelRename(void* self, t_symbol* name) {
  auto* x = static_cast<Ondrel*>(self);
  if (!name || !name->s_name[0]) {
    post("ondrel @ %s", x->name ? x->name->s_name : "");
    return;
  }
  if (name == x->name) return;
  // A name bound to anything else is refused, and the current name and its binding stay as they
  // were.
  if (name->s_thing) {
    error("ondrel: name '%s' already taken", name->s_name);
    return;
  }
  NotifyListeners(x, 1);
  ClearListeners(x);
  Unbind(x);
  x->name = name;
  name->s_thing = x;
  // Marking the patcher dirty lets the next save write the new name into the box's line.
  patcher_dirty(x->box.b_patcher);
  RequestRedraw(x);
}

void OndrelAssist(void*, void*, long kind, long index, char* text) {
  if (!text) return;
  const char* s = nullptr;
  // An unknown kind or an out-of-range index leaves the text untouched.
  if (kind == ASSIST_INLET && index >= 0 && index < 5) s = kInletAssist[index];
  if (kind == ASSIST_OUTLET && index >= 0 && index < 2) s = kOutletAssist[index];
  if (s) std::snprintf(text, ASSIST_MAX, "%s", s);
}

void OndrelPsave(void* self, t_binbuf* b) {
  auto* x = static_cast<Ondrel*>(self);
  const t_rect& r = x->box.b_rect;
  const long l = r.left, t = r.top, w = r.right - r.left, h = r.bottom - r.top;
  // A hidden box gets "hidden" before "user". The numbers and the name follow in the order
  // OndrelNew reads them from atoms 1 to 5.
  if (x->box.b_state & BOX_HIDDEN)
    binbuf_vinsert(b, "sssslllls", gensym("#P"), gensym("hidden"), gensym("user"), gensym("ondrel"), l, t, w, h,
                   x->name);
  else
    binbuf_vinsert(b, "ssslllls", gensym("#P"), gensym("user"), gensym("ondrel"), l, t, w, h, x->name);
}

void OndrelPreset(void* self) {
  // Contributes only while "_preset" is bound, and appends the object, "ondrel" and "list" to that
  // buffer.
  if (!g_preset || !g_preset->s_thing) return;
  t_atom a[3];
  atom_setobj(&a[0], self);
  atom_setsym(&a[1], gensym("ondrel"));
  atom_setsym(&a[2], gensym("list"));
  binbuf_insert(static_cast<t_binbuf*>(g_preset->s_thing), nullptr, 3, a);
}

}  // namespace ondrel
