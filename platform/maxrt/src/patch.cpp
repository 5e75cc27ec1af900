// Life cycle, loading externals, patch files and message delivery.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "platform/maxrt/src/rt.h"

namespace maxrt::detail {
namespace {

// Allows 1 to 200 characters taken from letters, digits and _ - . ~ +, with no leading dot.
// Because '/' is not allowed, name + ".so" joined to a search folder names a file directly inside
// that folder.
bool ValidClassName(const std::string& n) {
  if (n.empty() || n[0] == '.' || n.size() > 200) return false;
  for (char c : n) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '~' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Compares interned pointers, so this is an exact name match.
bool IsSym(const t_atom& a, const char* s) { return a.a_type == A_SYM && a.a_w.w_sym == gensym(s); }

bool IsNumber(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }

// Numbers out of long range saturate, via SaturatedLong, rather than failing.
long AsLong(const t_atom& a) { return SaturatedLong(a); }

// Largest patch file read; patches are a few lines of text.
constexpr uintmax_t kMaxPatchBytes = 8u << 20;

// Reads a whole patch file. The name comes from outside (a lesson names the
// patch), so only a regular file is opened: a named pipe would block the
// host for good, a device might never end.
bool ReadPatchFile(const std::filesystem::path& file, std::string* text, std::string* why) {
  struct stat st {};
  // stat follows symbolic links, so the regular-file and size checks apply to the target.
  if (::stat(file.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  // Refuses files larger than 8 MiB before reading; the read loop checks again in case the file
  // grows.
  if (static_cast<uintmax_t>(st.st_size) > kMaxPatchBytes) {
    *why = "larger than " + std::to_string(kMaxPatchBytes >> 20) + " MiB";
    return false;
  }
  // O_NONBLOCK: a name that became a pipe since the look above does not
  // wait for a writer here, and the second look refuses it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  // This checks the file that was actually opened, in case the name was replaced after the stat
  // above.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *why = "not a regular file";
  std::string data;
  char chunk[65536];
  // Reads until end of file. A read interrupted by a signal is retried, and any other error stops
  // with its message. text is set only on success.
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
    if (data.size() > kMaxPatchBytes) {
      *why = "larger than " + std::to_string(kMaxPatchBytes >> 20) + " MiB";
      ok = false;
    }
  }
  ::close(fd);
  if (ok) *text = std::move(data);
  return ok;
}

// Frees everything in order: each patcher with its objects, then any remaining objects by
// descending id, then whatever is still in live. After the first two steps that can only be
// orphaned proxies. The patcher list and the live set are iterated over copies because the frees
// erase from them.
void FreeAllLocked() MAXRT_REQUIRES(R().big) {
  Runtime& r = R();
  for (t_patcher* p : std::vector<t_patcher*>(r.patchers)) FreePatcher(p);
  // Objects made outside any patcher, newest first.
  while (!r.by_id.empty()) freeobject(r.by_id.rbegin()->second);
  // Proxies whose owner is gone.
  for (const void* pv : std::set<const void*>(r.live)) {
    auto* p = const_cast<t_object*>(static_cast<const t_object*>(pv));
    r.live.erase(p);
    p->o_magic = 0;
    delete Rt(p);
    std::free(p);
  }
  r.cursor = CURSOR_ARROW;
}

t_object* Create(t_patcher* p, const std::string& name, const std::vector<t_atom>& atoms, std::string* err)
    MAXRT_REQUIRES(R().big) {
  // Loads the class if needed. A Gimme class gets the atoms as they are; a typed class first has
  // them converted, and a conversion failure is reported with the class name. The result must be a
  // live, non-proxy object, which is then registered in p.
  t_class* c = LoadClass(name, err);
  if (!c) return nullptr;
  if (!c->newfn) {
    *err = name + ": the class has no new function";
    return nullptr;
  }
  void* x = nullptr;
  if (c->newshape.form == Shape::Form::Gimme) {
    // Copied because InvokeNewGimme passes a non-const t_atom pointer to the external.
    std::vector<t_atom> copy = atoms;
    x = InvokeNewGimme(c->newfn, c->name, static_cast<long>(copy.size()), copy.empty() ? nullptr : copy.data());
  } else {
    ArgValue values[MAXRT_MAX_TYPED_ARGS];
    bool extra = false;
    std::string why;
    if (!ConvertArgs(c->newshape, atoms, values, &why, &extra)) {
      *err = name + ": " + why;
      return nullptr;
    }
    x = InvokeNew(c->newshape, c->newfn, values);
  }
  if (!x) {
    *err = name + ": could not create the object";
    return nullptr;
  }
  // Catches a new function that returns a pointer newobject never made, or returns a proxy.
  if (!IsLive(x) || Rt(x)->is_proxy) {
    *err = name + ": the new function returned no object";
    return nullptr;
  }
  RegisterInPatcher(p, static_cast<t_object*>(x));
  return static_cast<t_object*>(x);
}

std::string LineText(const std::vector<t_atom>& msg) { return AtomsToText(msg) + ";\n"; }

}  // namespace
}  // namespace maxrt::detail

using namespace maxrt::detail;

namespace maxrt {

// The scheduler is stopped first and started again last. Everything between runs with it stopped:
// objects freed, ids restarting at 0, queues cleared, the event record emptied with recording on
// and no listener, and the clock set to the new mode.
void Reset(ClockMode mode) {
  Runtime& r = R();
  StopScheduler();
  {
    MaxLock g(r.big);
    FreeAllLocked();
    r.next_id = 0;
    r.mouse = nullptr;
  }
  ClearQueues();
  {
    MaxLock g(r.emu);
    r.events.clear();
    r.listener = nullptr;
    r.recording = true;
  }
  {
    MaxLock g(r.qmu);
    r.mode = mode;
    r.start = std::chrono::steady_clock::now();
    r.manual_now = 0;
    r.next_seq = 0;
  }
  StartScheduler();
}

// Frees all objects and patchers first, then stops the scheduler and clears the queues. Unlike
// Reset, it does not start the scheduler again.
void Shutdown() {
  Runtime& r = R();
  {
    MaxLock g(r.big);
    FreeAllLocked();
  }
  StopScheduler();
  ClearQueues();
}

void AddSearchPath(const std::filesystem::path& folder) {
  MaxLock g(R().cmu);
  R().search.push_back(folder);
}

void ClearSearchPaths() {
  MaxLock g(R().cmu);
  R().search.clear();
}

// A class already set up is returned before the name is checked. Otherwise the search folders are
// copied under cmu, and the filesystem is searched without that lock. The first folder holding
// name.so wins. On failure, the error lists every folder that was searched.
t_class* LoadClass(const std::string& name, std::string* err) {
  Runtime& r = R();
  std::vector<std::filesystem::path> search;
  {
    MaxLock g(r.cmu);
    auto it = r.classes.find(name);
    if (it != r.classes.end()) return it->second;
    search = r.search;
  }
  if (!ValidClassName(name)) {
    if (err) *err = "bad class name \"" + name + "\"";
    return nullptr;
  }
  for (const auto& folder : search) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / (name + ".so"), ec)) return LoadExternal(folder, name, err);
  }
  if (err) {
    *err = "no external \"" + name + "\" (" + name + ".so) in";
    if (search.empty()) *err += " any folder: none given";
    for (const auto& f : search) *err += " " + f.string();
  }
  return nullptr;
}

// Each file, by canonical path, has its main run at most once. If a file was loaded but set up no
// class of this name, asking again gives an error instead of a second load. main runs with big
// held and loading_name set, so setup names the class after the file. current_class is cleared
// afterwards so a stray addmess call fails.
t_class* LoadExternal(const std::filesystem::path& folder, const std::string& name, std::string* err) {
  Runtime& r = R();
  if (!ValidClassName(name)) {
    if (err) *err = "bad class name \"" + name + "\"";
    return nullptr;
  }
  const std::filesystem::path file = folder / (name + ".so");
  std::error_code ec;
  const std::filesystem::path canon = std::filesystem::weakly_canonical(file, ec);
  {
    MaxLock g(r.cmu);
    auto it = r.classes.find(name);
    if (it != r.classes.end()) return it->second;
    if (r.loaded_files.count(canon.string())) {
      if (err) *err = file.string() + " was loaded but set up no class \"" + name + "\"";
      return nullptr;
    }
  }
  if (!std::filesystem::is_regular_file(file, ec)) {
    if (err) *err = "no external " + file.string();
    return nullptr;
  }
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    if (err) *err = "cannot load " + file.string() + ": " + (why ? why : "unknown reason");
    return nullptr;
  }
  void* sym = ::dlsym(handle, "main");
  if (!sym) {
    if (err) *err = file.string() + " exports no main";
    return nullptr;  // the module stays loaded; it is not run again
  }
  using MainFn = int (*)(void);
  {
    MaxLock g(r.cmu);
    r.loaded_files.insert(canon.string());
    r.loading_name = name;
    r.current_class = nullptr;
  }
  {
    MaxLock g(r.big);
    // The return value of main is ignored; success is judged only by whether the class now exists.
    reinterpret_cast<MainFn>(sym)();
  }
  MaxLock g(r.cmu);
  r.loading_name.clear();
  r.current_class = nullptr;
  auto it = r.classes.find(name);
  if (it == r.classes.end()) {
    if (err) *err = file.string() + " set up no class";
    return nullptr;
  }
  return it->second;
}

t_patcher* NewPatcher() {
  MaxLock g(R().big);
  auto* p = new patcher;
  R().patchers.push_back(p);
  return p;
}

// A patcher not in the list is ignored. Its objects are freed newest first from a copy, since
// freeing can change p->objects, and the patcher is looked up again before it is erased.
void FreePatcher(t_patcher* p) {
  Runtime& r = R();
  MaxLock g(r.big);
  auto it = std::find(r.patchers.begin(), r.patchers.end(), p);
  if (it == r.patchers.end()) return;
  std::vector<t_object*> objs = p->objects;
  for (auto o = objs.rbegin(); o != objs.rend(); ++o)
    if (IsLive(*o)) freeobject(*o);
  r.patchers.erase(std::find(r.patchers.begin(), r.patchers.end(), p));
  delete p;
}

// Skips entries that are no longer live; a null patcher gives an empty list.
std::vector<t_object*> Objects(t_patcher* p) {
  MaxLock g(R().big);
  std::vector<t_object*> out;
  if (!p) return out;
  for (t_object* x : p->objects)
    if (IsLive(x)) out.push_back(x);
  return out;
}

// Accepts two forms. "#P [hidden] user <class> args..." creates the object with the patcher
// pointer as the first atom. "#P [hidden] newobj left top width height <class> args..." also sets
// a rectangle. create_args never include the patcher atom, so SavePatch writes back exactly what
// followed the class name.
t_object* CreateFromLine(t_patcher* p, const std::vector<t_atom>& line, std::string* err) {
  MaxLock g(R().big);
  std::string dummy;
  if (!err) err = &dummy;
  if (std::find(R().patchers.begin(), R().patchers.end(), p) == R().patchers.end()) {
    *err = "no patcher";
    return nullptr;
  }
  size_t i = 0;
  if (line.empty() || !IsSym(line[0], "#P")) {
    *err = "a line starts with #P";
    return nullptr;
  }
  ++i;
  bool hidden = false;
  if (i < line.size() && IsSym(line[i], "hidden")) {
    hidden = true;
    ++i;
  }
  if (i >= line.size() || line[i].a_type != A_SYM) {
    *err = "expected user or newobj after #P";
    return nullptr;
  }
  if (IsSym(line[i], "user")) {
    ++i;
    if (i >= line.size() || line[i].a_type != A_SYM) {
      *err = "expected a class name after user";
      return nullptr;
    }
    const std::string name = line[i].a_w.w_sym->s_name;
    std::vector<t_atom> args(line.begin() + static_cast<long>(i) + 1, line.end());
    std::vector<t_atom> atoms;
    t_atom pa;
    atom_setobj(&pa, p);
    atoms.push_back(pa);
    atoms.insert(atoms.end(), args.begin(), args.end());
    t_object* x = Create(p, name, atoms, err);
    if (!x) return nullptr;
    ObjectRt* rt = Rt(x);
    rt->user_line = true;
    rt->create_args = args;
    // A box keeps the hidden flag in b_state and any other object in its runtime record; SavePatch
    // reads it from the same place.
    if (hidden) {
      if (rt->is_box)
        reinterpret_cast<t_box*>(x)->b_state |= BOX_HIDDEN;
      else
        rt->hidden = true;
    }
    return x;
  }
  if (IsSym(line[i], "newobj")) {
    ++i;
    if (line.size() < i + 5) {
      *err = "newobj takes left, top, width, height and a class name";
      return nullptr;
    }
    for (size_t k = i; k < i + 4; ++k)
      if (!IsNumber(line[k])) {
        *err = "newobj: left, top, width and height must be numbers";
        return nullptr;
      }
    if (line[i + 4].a_type != A_SYM) {
      *err = "newobj: expected a class name after the rectangle";
      return nullptr;
    }
    // For example, "#P newobj 10 20 30 40 foo 1" gives left 10, top 20, right 40, bottom 60, class
    // foo and args [1]. With left 32760 and width 10 the right edge would be 32770, above
    // SHRT_MAX, so the line is refused.
    long left = 0, top = 0, width = 0, height = 0;
    const bool whole = AtomToLong(line[i], &left) && AtomToLong(line[i + 1], &top) && AtomToLong(line[i + 2], &width) &&
                       AtomToLong(line[i + 3], &height);
    // Each value within its own range before any sum, so no sum can
    // overflow.
    if (!whole || left < SHRT_MIN || top < SHRT_MIN || left > SHRT_MAX || top > SHRT_MAX || width < 0 || height < 0 ||
        width > kMaxBoxSide || height > kMaxBoxSide || left + width > SHRT_MAX || top + height > SHRT_MAX) {
      *err = "newobj: the rectangle is out of range (sides up to " + std::to_string(kMaxBoxSide) + ")";
      return nullptr;
    }
    t_rect rect;
    rect.left = static_cast<short>(left);
    rect.top = static_cast<short>(top);
    rect.right = static_cast<short>(left + width);
    rect.bottom = static_cast<short>(top + height);
    const std::string name = line[i + 4].a_w.w_sym->s_name;
    std::vector<t_atom> args(line.begin() + static_cast<long>(i) + 5, line.end());
    t_object* x = Create(p, name, args, err);
    if (!x) return nullptr;
    ObjectRt* rt = Rt(x);
    rt->user_line = false;
    rt->create_args = args;
    rt->rect = rect;
    if (hidden) {
      if (rt->is_box)
        reinterpret_cast<t_box*>(x)->b_state |= BOX_HIDDEN;
      else
        rt->hidden = true;
    }
    return x;
  }
  *err = std::string("unknown line kind \"") + line[i].a_w.w_sym->s_name + "\"";
  return nullptr;
}

// The class's palette function makes the object at x, y. The result is registered in p and marked
// as a user line, so SavePatch writes it back as "#P user".
t_object* CreateFromPalette(t_patcher* p, const std::string& classname, long x, long y, std::string* err) {
  MaxLock g(R().big);
  t_class* c = LoadClass(classname, err);
  if (!c) return nullptr;
  if (!c->menufn) {
    if (err) *err = classname + ": the class has no palette function";
    return nullptr;
  }
  void* o = reinterpret_cast<t_menu_method>(c->menufn)(p, x, y);
  if (!IsLive(o) || Rt(o)->is_proxy) {
    if (err) *err = classname + ": could not create the object";
    return nullptr;
  }
  auto* obj = static_cast<t_object*>(o);
  RegisterInPatcher(p, obj);
  Rt(obj)->user_line = true;
  return obj;
}

// Every non-blank line must end with ';' and have nothing after it. "#P window w h" lines record a
// size; the last one is applied once, after all lines succeed. Any other line becomes one object.
// Any failure frees every object this call created, newest first, and reports "label:line: why".
bool LoadPatch(t_patcher* p, const std::string& text, const std::string& label, const std::vector<std::string>& words,
               std::string* err) {
  MaxLock g(R().big);
  std::string dummy;
  if (!err) err = &dummy;
  std::vector<t_object*> made;
  long window_w = 0, window_h = 0;
  auto fail = [&](long lineno, const std::string& why) MAXRT_REQUIRES(R().big) {
    *err = label + ":" + std::to_string(lineno) + ": " + why;
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (IsLive(*it)) freeobject(*it);
    return false;
  };
  std::istringstream in(text);
  std::string line;
  long lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // Accepts CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::vector<Word> parsed;
    bool ended = false;
    std::string rest, why;
    if (!ParseWords(line, &parsed, &why, &ended, &rest)) return fail(lineno, why);
    if (!ended) return fail(lineno, "missing ';' at the end of the line");
    if (rest.find_first_not_of(" \t") != std::string::npos) return fail(lineno, "text after ';' (one object a line)");
    // A line holding only ';' is skipped.
    if (parsed.empty()) continue;
    std::vector<t_atom> atoms;
    for (const Word& w : parsed) {
      t_atom a = w.atom;
      if (!w.escaped && a.a_type == A_SYM) {
        const std::string s = a.a_w.w_sym->s_name;
        // An unescaped "#k" with 1 to 4 digits is a placeholder for words[k-1]. The length limit
        // keeps stol in range. With words {"a","b"}, "#2" becomes WordAtom("b") and "#3" becomes
        // 0.
        if (s.size() > 1 && s[0] == '#' && s.find_first_not_of("0123456789", 1) == std::string::npos && s.size() < 6) {
          const size_t k = static_cast<size_t>(std::stol(s.substr(1)));
          if (k >= 1 && k <= words.size())
            a = WordAtom(words[k - 1]);
          else
            atom_setlong(&a, 0);
        }
      }
      atoms.push_back(a);
    }
    // atoms is non-empty here because parsed was.
    if (!IsSym(atoms[0], "#P")) return fail(lineno, "a line starts with #P");
    if (atoms.size() > 1 && IsSym(atoms[1], "window")) {
      if (atoms.size() != 4 || !IsNumber(atoms[2]) || !IsNumber(atoms[3]) || AsLong(atoms[2]) < 1 ||
          AsLong(atoms[3]) < 1 || AsLong(atoms[2]) > 10000 || AsLong(atoms[3]) > 10000)
        return fail(lineno, "window takes a width and a height from 1 to 10000");
      window_w = AsLong(atoms[2]);
      window_h = AsLong(atoms[3]);
      continue;
    }
    t_object* x = CreateFromLine(p, atoms, &why);
    if (!x) return fail(lineno, why);
    made.push_back(x);
  }
  if (window_w > 0) OpenWindow(p, window_w, window_h);
  return true;
}

// The file path serves as the label, so errors read "path:line: why".
bool LoadPatchFile(t_patcher* p, const std::filesystem::path& file, const std::vector<std::string>& words,
                   std::string* err) {
  std::string text, why;
  if (!ReadPatchFile(file, &text, &why)) {
    if (err) *err = "cannot read " + file.string() + ": " + why;
    return false;
  }
  return LoadPatch(p, text, file.string(), words, err);
}

// Writes the window line first when there is one. A box whose class has an A_CANT psave writes its
// own lines. Every other object gets a line rebuilt from its class and create_args, with width and
// height taken back from the rectangle, so LoadPatch can read the text again.
std::string SavePatch(t_patcher* p) {
  MaxLock g(R().big);
  std::string text;
  if (!p) return text;
  if (p->has_window)
    text += "#P window " + std::to_string(p->wind.w_width) + " " + std::to_string(p->wind.w_height) + ";\n";
  for (t_object* x : Objects(p)) {
    ObjectRt* rt = Rt(x);
    const Message* ps = FindMessage(rt->cls, gensym("psave"));
    if (rt->is_box && ps && ps->shape.form == Shape::Form::Cant) {
      binbuf b;
      reinterpret_cast<t_psave_method>(ps->fn)(x, &b);
      for (const auto& msg : b.messages) text += LineText(msg);
      continue;
    }
    const bool hidden = rt->is_box ? (reinterpret_cast<t_box*>(x)->b_state & BOX_HIDDEN) != 0 : rt->hidden;
    std::vector<t_atom> msg;
    msg.push_back(Sym("#P"));
    if (hidden) msg.push_back(Sym("hidden"));
    if (rt->user_line) {
      msg.push_back(Sym("user"));
    } else {
      const t_rect& rc = rt->is_box ? reinterpret_cast<t_box*>(x)->b_rect : rt->rect;
      msg.push_back(Sym("newobj"));
      msg.push_back(Long(rc.left));
      msg.push_back(Long(rc.top));
      msg.push_back(Long(rc.right - rc.left));
      msg.push_back(Long(rc.bottom - rc.top));
    }
    t_atom cls;
    atom_setsym(&cls, rt->cls->name);
    msg.push_back(cls);
    msg.insert(msg.end(), rt->create_args.begin(), rt->create_args.end());
    text += LineText(msg);
  }
  return text;
}

// Inlet 0 addresses the object itself; any other inlet must match one of its proxies. The exact
// selector is tried first, and A_CANT messages are refused. Without a match, an "anything" method
// is used, but only a Gimme one. Extra typed arguments post an error yet the call still goes
// ahead. Each failure is both returned and posted.
bool Send(t_object* x, long inlet, t_symbol* sel, const std::vector<t_atom>& args, std::string* err) {
  Runtime& r = R();
  MaxLock g(r.big);
  std::string dummy;
  if (!err) err = &dummy;
  if (!IsLive(x) || Rt(x)->is_proxy) {
    *err = "not a live object";
    return false;
  }
  if (!sel) sel = gensym("");
  ObjectRt* rt = Rt(x);
  t_object* proxy = nullptr;
  if (inlet != 0) {
    for (t_object* p : rt->proxies)
      if (Rt(p)->inlet_id == inlet) proxy = p;
    if (!proxy) {
      *err = std::string(rt->cls->name->s_name) + " has no inlet " + std::to_string(inlet);
      error("%s", err->c_str());
      return false;
    }
  }
  const Message* m = FindMessage(rt->cls, sel);
  if (m && m->shape.form == Shape::Form::Cant) {
    *err = std::string(rt->cls->name->s_name) + ": \"" + sel->s_name + "\" is sent only by the runtime";
    error("%s", err->c_str());
    return false;
  }
  if (!m) {
    m = FindMessage(rt->cls, gensym("anything"));
    if (m && m->shape.form != Shape::Form::Gimme) m = nullptr;
  }
  if (!m) {
    *err = std::string(rt->cls->name->s_name) + ": doesn't understand \"" + sel->s_name + "\"";
    error("%s", err->c_str());
    return false;
  }
  ArgValue values[MAXRT_MAX_TYPED_ARGS];
  if (m->shape.form == Shape::Form::Typed) {
    bool extra = false;
    std::string why;
    if (!ConvertArgs(m->shape, args, values, &why, &extra)) {
      *err = std::string(rt->cls->name->s_name) + ": " + sel->s_name + ": " + why;
      error("%s", err->c_str());
      return false;
    }
    if (extra) error("%s: extra arguments for message \"%s\"", rt->cls->name->s_name, sel->s_name);
  }
  // current_inlet holds the inlet during the call. The chosen proxy's stuffloc gets its number;
  // for inlet 0 every stuffloc is set to 0.
  const long prev = rt->current_inlet;
  rt->current_inlet = inlet;
  if (proxy) {
    if (Rt(proxy)->stuffloc) *Rt(proxy)->stuffloc = inlet;
  } else {
    for (t_object* p : rt->proxies)
      if (Rt(p)->stuffloc) *Rt(p)->stuffloc = 0;
  }
  // Local copies of the method and shape are taken so the call does not depend on m staying valid
  // while it runs.
  const method fn = m->fn;
  if (m->shape.form == Shape::Form::Gimme) {
    std::vector<t_atom> copy = args;
    InvokeGimme(fn, x, sel, static_cast<long>(copy.size()), copy.empty() ? nullptr : copy.data());
  } else {
    const Shape shape = m->shape;
    InvokeMethod(shape, fn, x, values);
  }
  // The method may free x, so current_inlet is restored only if x is still live.
  if (IsLive(x)) Rt(x)->current_inlet = prev;
  return true;
}

// A leading symbol becomes the selector, and the rest become the arguments. Otherwise all atoms
// are sent: "3 4" as list [3 4], "5" as int and "2.5" as float. An empty or unparsable message
// fails without sending.
bool SendText(t_object* x, long inlet, const std::string& message, std::string* err) {
  std::vector<t_atom> atoms;
  std::string why;
  if (!ParseAtoms(message, &atoms, &why)) {
    if (err) *err = why;
    return false;
  }
  if (atoms.empty()) {
    if (err) *err = "empty message";
    return false;
  }
  const t_atom& first = atoms[0];
  if (first.a_type == A_SYM) {
    std::vector<t_atom> rest(atoms.begin() + 1, atoms.end());
    return Send(x, inlet, first.a_w.w_sym, rest, err);
  }
  const char* sel = atoms.size() > 1 ? "list" : first.a_type == A_LONG ? "int" : "float";
  return Send(x, inlet, gensym(sel), atoms, err);
}

}  // namespace maxrt
