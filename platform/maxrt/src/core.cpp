// Symbols, console, classes, objects, proxies, outlets and the event record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/maxrt/src/rt.h"

namespace maxrt::detail {

// Returns one Runtime, allocated on the first call. A function-local static is initialised once
// even when several threads make that first call together, so every caller gets the same object.
Runtime& R() {
  // Never destroyed: externals' threads may still call in while the
  // process exits.
  static Runtime* rt = new Runtime;
  return *rt;
}

// Formats into a 512-byte stack buffer first. vsnprintf reports the full length it needed, so a
// 600-character result takes a second pass into a 601-byte string (room for the terminator), which
// is then trimmed to 600. A negative length, meaning a formatting failure, gives an empty string.
std::string FormatV(const char* fmt, va_list ap) {
  va_list copy;
  // The first pass walks a copy because a va_list can be read only once; ap stays unread for the
  // second vsnprintf.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(n);
  return out;
}

// The listener sees the event before it is appended to the record, and it runs while emu is held.
// Whether the event is kept depends only on the recording flag, not on whether a listener is set.
void Emit(Event e) {
  Runtime& r = R();
  MaxLock g(r.emu);
  if (r.listener) r.listener(e);
  if (r.recording) r.events.push_back(std::move(e));
}

// An object counts as live only if the pointer is non-null, is in the live set and still carries
// kObjectMagic. Every free path in this file zeroes o_magic and removes the pointer from live
// together.
bool IsLive(const void* x) {
  Runtime& r = R();
  return x && r.live.count(x) && static_cast<const t_object*>(x)->o_magic == kObjectMagic;
}

// Selectors are interned by gensym, so comparing pointers compares names. Returns the first match,
// and addmess keeps at most one entry per selector.
const Message* FindMessage(t_class* c, t_symbol* sel) {
  for (const Message& m : c->messages)
    if (m.selector == sel) return &m;
  return nullptr;
}

// Reached through outlet_new with big held. order is the creation index, 0 for the first outlet;
// EmitOutlet turns it into the reported outlet number.
t_outlet* NewOutlet(t_object* x, const char* type) {
  if (!IsLive(x)) {
    error("outlet_new: not a live object");
    return nullptr;
  }
  ObjectRt* rt = Rt(x);
  auto* o = new outlet;
  o->owner = x;
  o->order = static_cast<long>(rt->outlets.size());
  o->type = type ? type : "";
  rt->outlets.push_back(o);
  return o;
}

// Runs after the class free function and releases what that function left attached to x: outlets,
// proxies, queue elements with their pending deferred entries, and whatever CancelFor(x) removes.
// It also marks a drag whose argument is x as dropped.
void FreeObjectParts(t_object* x) {
  Runtime& r = R();
  ObjectRt* rt = Rt(x);
  for (t_outlet* o : rt->outlets) delete o;
  rt->outlets.clear();
  // Proxies that the free function left behind.
  for (t_object* p : rt->proxies) {
    // Each proxy is torn down here directly, not through freeobject, which would erase it from the
    // owner's proxies vector while this loop walks that vector.
    r.live.erase(p);
    p->o_magic = 0;
    delete Rt(p);
    std::free(p);
  }
  rt->proxies.clear();
  // Queue elements that the free function left behind.
  {
    MaxLock g(r.dmu);
    for (auto it = r.qelems.begin(); it != r.qelems.end();) {
      if ((*it)->obj == x) {
        t_qelem* q = *it;
        // Deferred entries that name this qelem are removed before it is deleted, so none is left
        // pointing at freed memory.
        for (auto d = r.deferred.begin(); d != r.deferred.end();) d = d->qelem == q ? r.deferred.erase(d) : d + 1;
        delete q;
        it = r.qelems.erase(it);
      } else {
        ++it;
      }
    }
  }
  CancelFor(x);
  if (r.dragging && r.drag_arg == x) r.drag_dropped = true;
}

namespace {

// The symbol table: interned names that live as long as the process.
struct SymbolTable {
  Mutex mu;
  std::unordered_map<std::string, t_symbol*> map MAXRT_GUARDED_BY(mu);
};
// Allocated once and never deleted, so every s_name pointer handed out stays valid until the
// process ends.
SymbolTable& Symbols() {
  static SymbolTable* t = new SymbolTable;
  return *t;
}

// Collects the variadic type list, whose first entry arrives as a named parameter, up to
// A_NOTHING. For example, setup(..., A_LONG, A_SYM, 0) yields {A_LONG, A_SYM}. The loop stops
// after 65 entries.
std::vector<int> ReadTypes(int first, va_list ap) {
  std::vector<int> types;
  for (int t = first; t != A_NOTHING; t = va_arg(ap, int)) {
    types.push_back(t);
    if (types.size() > 64) break;  // a list without its ending 0
  }
  return types;
}

}  // namespace

}  // namespace maxrt::detail

using namespace maxrt::detail;

extern "C" {

// A null name is treated as the empty name. s_name points at the map's own key string;
// unordered_map nodes do not move on rehash, so that pointer stays fixed. The same text always
// returns the same t_symbol.
t_symbol* gensym(const char* name) {
  if (!name) name = "";
  SymbolTable& t = Symbols();
  MaxLock g(t.mu);
  auto it = t.map.find(name);
  if (it != t.map.end()) return it->second;
  auto* s = new t_symbol;
  auto res = t.map.emplace(name, s);
  s->s_name = res.first->first.c_str();
  s->s_thing = nullptr;
  return s;
}

void post(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  maxrt::Event e;
  e.kind = maxrt::Event::Kind::Post;
  e.text = FormatV(fmt, ap);
  va_end(ap);
  e.time = NowLocked();
  Emit(std::move(e));
}

void error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  maxrt::Event e;
  e.kind = maxrt::Event::Kind::Error;
  e.text = FormatV(fmt, ap);
  va_end(ap);
  e.time = NowLocked();
  Emit(std::move(e));
}

// Builds the creation shape from the type list and refuses A_CANT as a creation argument. Sizes
// below sizeof(t_object) are raised to it, so the header fields newobject writes always fit; a
// size of 0 becomes sizeof(t_object). The class takes loading_name, which LoadExternal sets around
// an external's main, or "unnamed" outside it.
void setup(t_class** ident, method makefun, method freefun, long size, method menufun, int type, ...) {
  Runtime& r = R();
  va_list ap;
  va_start(ap, type);
  std::vector<int> types = ReadTypes(type, ap);
  va_end(ap);
  auto* c = new maxclass;
  std::string err;
  if (!MakeShape(types, &c->newshape, &err) || c->newshape.form == Shape::Form::Cant) {
    // An empty err means MakeShape accepted the list and the only problem is the A_CANT form.
    error("setup: %s", err.empty() ? "A_CANT is not a creation argument" : err.c_str());
    delete c;
    if (ident) *ident = nullptr;
    return;
  }
  c->newfn = makefun;
  c->freefn = freefun;
  c->menufn = menufun;
  c->size = size < static_cast<long>(sizeof(t_object)) ? static_cast<long>(sizeof(t_object)) : size;
  MaxLock g(r.cmu);
  std::string name = r.loading_name.empty() ? "unnamed" : r.loading_name;
  c->name = gensym(name.c_str());
  // A class that is set up again replaces the old one for new objects;
  // objects of the old one keep it.
  r.classes[name] = c;
  // Later addmess calls attach their messages to this class.
  r.current_class = c;
  if (ident) *ident = c;
}

// Adds a message to the class most recently set up. A selector that is already present is
// overwritten in place and keeps its position. It fails, with an error posted, when there is no
// current class or no method, or when the type list is rejected.
void addmess(method f, const char* sel, int type, ...) {
  Runtime& r = R();
  va_list ap;
  va_start(ap, type);
  std::vector<int> types = ReadTypes(type, ap);
  va_end(ap);
  MaxLock g(r.cmu);
  t_class* c = r.current_class;
  if (!c) {
    error("addmess %s: no class is being set up", sel ? sel : "");
    return;
  }
  Message m;
  m.selector = gensym(sel);
  m.fn = f;
  std::string err;
  if (!f || !MakeShape(types, &m.shape, &err)) {
    error("%s: message %s not added: %s", c->name->s_name, m.selector->s_name, f ? err.c_str() : "no method");
    return;
  }
  for (Message& old : c->messages)
    if (old.selector == m.selector) {
      old = m;
      return;
    }
  c->messages.push_back(m);
}

// A null class gives the empty symbol instead of failing.
t_symbol* class_getname(t_class* c) { return c ? c->name : gensym(""); }

// calloc zeroes the full class size, so an external's own fields start at 0. Ids come from
// next_id, which Reset sets back to 0. The object is entered in both live and by_id before it is
// returned.
void* newobject(t_class* c) {
  if (!c) {
    error("newobject: no class");
    return nullptr;
  }
  Runtime& r = R();
  MaxLock g(r.big);
  auto* x = static_cast<t_object*>(std::calloc(1, static_cast<size_t>(c->size)));
  if (!x) return nullptr;
  x->o_class = c;
  x->o_magic = kObjectMagic;
  auto* rt = new ObjectRt;
  rt->id = r.next_id++;
  rt->cls = c;
  x->o_rt = rt;
  r.live.insert(x);
  r.by_id[rt->id] = x;
  return x;
}

// A proxy is only unlinked from its owner. A normal object has its class free function called
// while it is still live, then FreeObjectParts clears what that function left, the object is
// removed from its patcher, and a box's BoxRt is deleted. Proxies are never in by_id, so only
// normal objects are erased from it.
void freeobject(void* xv) {
  Runtime& r = R();
  MaxLock g(r.big);
  if (!IsLive(xv)) {
    error("freeobject: not a live object");
    return;
  }
  auto* x = static_cast<t_object*>(xv);
  ObjectRt* rt = Rt(x);
  if (rt->is_proxy) {
    if (IsLive(rt->owner)) {
      auto& v = Rt(rt->owner)->proxies;
      for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == x) {
          v.erase(it);
          break;
        }
    }
  } else {
    if (rt->cls && rt->cls->freefn) {
      using Fn = void (*)(void*);
      reinterpret_cast<Fn>(rt->cls->freefn)(x);
    }
    FreeObjectParts(x);
    UnregisterFromPatcher(x);
    if (rt->is_box) {
      auto* b = reinterpret_cast<t_box*>(x);
      delete static_cast<BoxRt*>(b->b_rt);
      b->b_rt = nullptr;
    }
  }
  r.live.erase(x);
  if (!rt->is_proxy) r.by_id.erase(rt->id);
  x->o_magic = 0;
  delete rt;
  x->o_rt = nullptr;
  std::free(x);
}

// Inlet numbers start at 1 because inlet 0 is the object itself; a number an owner already has is
// refused. A proxy is a bare zeroed t_object with no class. Send writes the inlet number through
// stuffloc.
void* proxy_new(void* xv, long id, long* stuffloc) {
  Runtime& r = R();
  MaxLock g(r.big);
  if (!IsLive(xv) || id < 1) {
    error("proxy_new: %s", id < 1 ? "inlet numbers start at 1" : "not a live object");
    return nullptr;
  }
  auto* owner = static_cast<t_object*>(xv);
  for (t_object* p : Rt(owner)->proxies)
    if (Rt(p)->inlet_id == id) {
      error("proxy_new: inlet %ld exists already", id);
      return nullptr;
    }
  auto* p = static_cast<t_object*>(std::calloc(1, sizeof(t_object)));
  p->o_magic = kObjectMagic;
  auto* rt = new ObjectRt;
  rt->is_proxy = true;  // proxies have no id of their own
  rt->owner = owner;
  rt->inlet_id = id;
  rt->stuffloc = stuffloc;
  p->o_rt = rt;
  r.live.insert(p);
  Rt(owner)->proxies.push_back(p);
  return p;
}

// For a proxy this is its own inlet number. For a normal object it is current_inlet, which Send
// sets for the length of a call. A dead pointer gives 0.
long proxy_getinlet(void* x) {
  Runtime& r = R();
  MaxLock g(r.big);
  if (!IsLive(x)) return 0;
  ObjectRt* rt = Rt(x);
  return rt->is_proxy ? rt->inlet_id : rt->current_inlet;
}

t_outlet* outlet_new(void* x, const char* type) {
  MaxLock g(R().big);
  return NewOutlet(static_cast<t_object*>(x), type);
}

t_outlet* intout(void* x) { return outlet_new(x, "int"); }

}  // extern "C"

namespace {

// The atoms are copied before big is taken. If the owner is no longer live, nothing is emitted.
// Outlets are numbered in reverse order of creation: with three outlets, the first one created
// (order 0) is reported as 2 and the last one as 0. The count is read at emit time, so adding an
// outlet later renumbers the earlier ones.
void EmitOutlet(t_outlet* o, t_symbol* sel, long argc, const t_atom* argv) {
  if (!o) return;
  Runtime& r = R();
  maxrt::Event e;
  e.kind = maxrt::Event::Kind::Outlet;
  e.time = NowLocked();
  e.selector = sel;
  if (argc > 0 && argv) e.atoms.assign(argv, argv + argc);
  {
    MaxLock g(r.big);
    if (!IsLive(o->owner)) return;
    ObjectRt* rt = Rt(o->owner);
    e.object = rt->id;
    e.outlet = static_cast<long>(rt->outlets.size()) - 1 - o->order;
  }
  Emit(std::move(e));
}

}  // namespace

extern "C" {

void outlet_bang(t_outlet* o) { EmitOutlet(o, gensym("bang"), 0, nullptr); }

void outlet_int(t_outlet* o, long n) {
  t_atom a;
  atom_setlong(&a, n);
  EmitOutlet(o, gensym("int"), 1, &a);
}

void outlet_float(t_outlet* o, double f) {
  t_atom a;
  atom_setfloat(&a, f);
  EmitOutlet(o, gensym("float"), 1, &a);
}

// The selector argument is ignored; the event is always tagged "list".
void outlet_list(t_outlet* o, t_symbol*, long argc, t_atom* argv) { EmitOutlet(o, gensym("list"), argc, argv); }

void outlet_anything(t_outlet* o, t_symbol* s, long argc, t_atom* argv) {
  EmitOutlet(o, s ? s : gensym(""), argc, argv);
}

// A size of zero or less allocates 1 byte instead of passing 0 to malloc.
char* sysmem_newptr(long size) { return static_cast<char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1)); }

char* sysmem_newptrclear(long size) {
  return static_cast<char*>(std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1));
}

void sysmem_freeptr(void* p) { std::free(p); }

// Does nothing and always returns 0.
short rescopy(long, short) { return 0; }

}  // extern "C"

namespace maxrt {

// Outlet events read as "out <object> <outlet> <selector>", followed by the atoms when there are
// any. A kind outside the listed cases gives an empty string.
std::string Event::ToLine() const {
  switch (kind) {
    case Kind::Outlet: {
      std::string line = "out " + std::to_string(object) + " " + std::to_string(outlet) + " ";
      t_atom s;
      atom_setsym(&s, selector ? selector : gensym(""));
      line += AtomToText(s);
      if (!atoms.empty()) line += " " + AtomsToText(atoms);
      return line;
    }
    case Kind::Post: return "post " + text;
    case Kind::Error: return "error " + text;
    case Kind::Cursor: return "cursor " + std::to_string(value);
    case Kind::Dirty: return "dirty";
  }
  return std::string();
}

void SetRecording(bool on) {
  MaxLock g(detail::R().emu);
  detail::R().recording = on;
}

// Swaps the record out under emu, leaving it empty, so each event is returned by one call only.
std::vector<Event> TakeEvents() {
  MaxLock g(detail::R().emu);
  std::vector<Event> out;
  out.swap(detail::R().events);
  return out;
}

void SetEventListener(std::function<void(const Event&)> listener) {
  MaxLock g(detail::R().emu);
  detail::R().listener = std::move(listener);
}

// Returns -1 for a pointer that is not live.
long ObjectId(const void* x) {
  MaxLock g(detail::R().big);
  return detail::IsLive(x) ? detail::Rt(x)->id : -1;
}

t_object* FindObject(long id) {
  MaxLock g(detail::R().big);
  auto it = detail::R().by_id.find(id);
  return it == detail::R().by_id.end() ? nullptr : it->second;
}

// Returns the object bound to the symbol through s_thing, but only if it is live and is not a
// proxy.
t_object* FindBound(t_symbol* name) {
  MaxLock g(detail::R().big);
  if (!name || !detail::IsLive(name->s_thing)) return nullptr;
  auto* x = static_cast<t_object*>(name->s_thing);
  return detail::Rt(x)->is_proxy ? nullptr : x;
}

t_box* AsBox(t_object* x) {
  MaxLock g(detail::R().big);
  return detail::IsLive(x) && detail::Rt(x)->is_box ? reinterpret_cast<t_box*>(x) : nullptr;
}

// Counts the object's own inlet plus one per proxy; a pointer that is not live gives 0.
int InletCount(t_object* x) {
  MaxLock g(detail::R().big);
  return detail::IsLive(x) ? 1 + static_cast<int>(detail::Rt(x)->proxies.size()) : 0;
}

int OutletCount(t_object* x) {
  MaxLock g(detail::R().big);
  return detail::IsLive(x) ? static_cast<int>(detail::Rt(x)->outlets.size()) : 0;
}

t_atom Long(long n) {
  t_atom a;
  atom_setlong(&a, n);
  return a;
}

t_atom Float(double f) {
  t_atom a;
  atom_setfloat(&a, f);
  return a;
}

t_atom Sym(const char* s) {
  t_atom a;
  atom_setsym(&a, gensym(s));
  return a;
}

}  // namespace maxrt
