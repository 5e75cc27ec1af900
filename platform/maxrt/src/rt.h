// Internal state of the runtime, shared by its source files.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/maxrt/include/maxrt.h"
#include "platform/maxrt/include/maxrt_runtime.h"
#include "platform/maxrt/src/locks.h"

namespace maxrt::detail {

constexpr long kObjectMagic = 0x6d617872;  // set while an object is alive

// Kinds of typed arguments; a method's typed shape is a base-3 number of them.
enum ArgKind : uint8_t { kLong = 0, kFloat = 1, kSym = 2 };

struct Shape {
  enum class Form { Typed, Gimme, Cant } form = Form::Typed;
  int count = 0;  // typed arguments
  std::array<ArgKind, MAXRT_MAX_TYPED_ARGS> kinds{};
  std::array<bool, MAXRT_MAX_TYPED_ARGS> optional{};
  int Code() const;  // index into the dispatch tables
};

// Parses a type list (ended by A_NOTHING) into a shape; false with a reason.
bool MakeShape(const std::vector<int>& types, Shape* shape, std::string* err);

struct Message {
  t_symbol* selector = nullptr;
  method fn = nullptr;
  Shape shape;
};

union ArgValue {
  long l;
  double f;
  t_symbol* s;
};

// Calls through the exact signature of the shape.
void InvokeMethod(const Shape& shape, method fn, void* x, const ArgValue* values);
void InvokeGimme(method fn, void* x, t_symbol* sel, long argc, t_atom* argv);
void* InvokeNew(const Shape& shape, method fn, const ArgValue* values);
void* InvokeNewGimme(method fn, t_symbol* name, long argc, t_atom* argv);

// Converts atoms to the values of a typed shape. Missing arguments take
// their defaults; false with a reason on a type mismatch; *extra tells
// that more atoms were given than the shape takes.
bool ConvertArgs(const Shape& shape, const std::vector<t_atom>& args, ArgValue* values, std::string* err, bool* extra);

struct ObjectRt {
  long id = -1;
  t_class* cls = nullptr;
  t_patcher* patcher = nullptr;
  // proxies
  bool is_proxy = false;
  t_object* owner = nullptr;
  long inlet_id = 0;
  long* stuffloc = nullptr;
  // an object's own parts
  std::vector<t_outlet*> outlets;  // in creation order
  std::vector<t_object*> proxies;  // live proxies, in creation order
  long current_inlet = 0;
  // patch entry
  bool is_box = false;
  bool user_line = false;           // made from a "user" line
  std::vector<t_atom> create_args;  // creation atoms (after the patcher for boxes)
  t_rect rect{};                    // of a plain object
  bool hidden = false;              // of a plain object
};

struct BoxRt {
  bool ready = false;
  long enddraws = 0;
  std::vector<uint32_t> pixels;
  long pixel_width = 0, pixel_height = 0;
};

inline ObjectRt* Rt(const void* x) { return static_cast<ObjectRt*>(static_cast<const t_object*>(x)->o_rt); }

// A call on the low-priority queue.
struct Deferred {
  void* ob = nullptr;          // object the call belongs to
  t_qelem* qelem = nullptr;    // set for a queue element
  std::function<void()> call;  // otherwise
};

// A delayed call on the scheduler.
struct Timed {
  double due = 0;  // ms on the runtime clock
  uint64_t seq = 0;
  void* ob = nullptr;
  std::function<void()> call;
};
struct TimedKey {
  double due;
  uint64_t seq;
  bool operator<(const TimedKey& o) const { return due != o.due ? due < o.due : seq < o.seq; }
};

struct Runtime {
  // Held whenever code of an external runs: methods, scheduler callbacks,
  // queue elements, new and free functions.
  RecursiveMutex big;

  std::atomic<ClockMode> mode{ClockMode::Manual};
  // Set by Reset (under qmu) while no scheduler thread runs.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double manual_now MAXRT_GUARDED_BY(qmu) = 0;

  // delayed calls
  Mutex qmu;
  std::condition_variable qcv;
  std::map<TimedKey, Timed> timed MAXRT_GUARDED_BY(qmu);
  uint64_t next_seq MAXRT_GUARDED_BY(qmu) = 0;
  bool sched_stop MAXRT_GUARDED_BY(qmu) = false;
  std::thread sched;

  // low-priority queue
  Mutex dmu;
  std::condition_variable dcv;
  std::deque<Deferred> deferred MAXRT_GUARDED_BY(dmu);
  std::set<t_qelem*> qelems MAXRT_GUARDED_BY(dmu);
  std::atomic<int> wake_fd{-1};

  // records
  Mutex emu;
  bool recording MAXRT_GUARDED_BY(emu) = true;
  std::vector<Event> events MAXRT_GUARDED_BY(emu);
  std::function<void(const Event&)> listener MAXRT_GUARDED_BY(emu);

  // classes and externals
  Mutex cmu;
  std::map<std::string, t_class*> classes MAXRT_GUARDED_BY(cmu);
  std::vector<std::filesystem::path> search MAXRT_GUARDED_BY(cmu);
  std::set<std::string> loaded_files MAXRT_GUARDED_BY(cmu);
  std::string loading_name MAXRT_GUARDED_BY(cmu);
  t_class* current_class MAXRT_GUARDED_BY(cmu) = nullptr;

  // objects
  long next_id MAXRT_GUARDED_BY(big) = 0;
  std::map<long, t_object*> by_id MAXRT_GUARDED_BY(big);
  std::set<const void*> live MAXRT_GUARDED_BY(big);
  std::vector<t_patcher*> patchers MAXRT_GUARDED_BY(big);
  long cursor MAXRT_GUARDED_BY(big) = CURSOR_ARROW;

  // mouse drags
  MouseSource mouse MAXRT_GUARDED_BY(big);               // where wind_drag reads the mouse
  bool dragging MAXRT_GUARDED_BY(big) = false;           // a wind_drag is tracking the mouse
  const void* drag_arg MAXRT_GUARDED_BY(big) = nullptr;  // the argument of its drag function
  bool drag_dropped MAXRT_GUARDED_BY(big) = false;       // that object was freed meanwhile
};

Runtime& R();

double NowLocked();  // clock without taking big
void Emit(Event e);
void CancelFor(void* ob);  // drops delayed and deferred calls of ob
void EnsureWakeFd();
void StartScheduler();
void StopScheduler();
void ClearQueues();
bool IsLive(const void* x) MAXRT_REQUIRES(R().big);
const Message* FindMessage(t_class* c, t_symbol* sel);
t_outlet* NewOutlet(t_object* x, const char* type) MAXRT_REQUIRES(R().big);
void FreeObjectParts(t_object* x) MAXRT_REQUIRES(R().big);
void RegisterInPatcher(t_patcher* p, t_object* x) MAXRT_REQUIRES(R().big);
void UnregisterFromPatcher(t_object* x) MAXRT_REQUIRES(R().big);
void ScheduleBoxUpdate(t_box* b);
std::string FormatV(const char* fmt, va_list ap);
// A word as an atom: a long, a float, or else a symbol of the whole text.
t_atom WordAtom(const std::string& w);

// Largest width or height of a box: its pixel buffer stays within 64 MB.
constexpr long kMaxBoxSide = 4096;
// The whole number that a numeric atom holds, truncated; false when it is
// not a number, not finite or beyond a long.
bool AtomToLong(const t_atom& a, long* out);
// The same, saturated at the ends of a long (0 for what is not a number).
long SaturatedLong(const t_atom& a);
// Words of text as a message box splits them (no escapes).
std::vector<t_atom> SplitWords(const char* text, size_t size);
// Parsed word with a mark for escaped words (never numbers nor #N).
struct Word {
  t_atom atom;
  bool escaped;
};
// Parses one message: words up to a ';' or the end. *ended tells whether a
// ';' ended it and *rest gets the text after it.
bool ParseWords(const std::string& text, std::vector<Word>* out, std::string* err, bool* ended, std::string* rest);

}  // namespace maxrt::detail

struct maxclass {
  t_symbol* name = nullptr;
  method newfn = nullptr;
  method freefn = nullptr;
  method menufn = nullptr;
  long size = 0;
  maxrt::detail::Shape newshape;
  std::vector<maxrt::detail::Message> messages;  // registration order
};

struct outlet {
  t_object* owner = nullptr;
  long order = 0;  // creation order
  std::string type;
};

struct qelem {
  void* obj = nullptr;
  t_qfn fn = nullptr;
  bool set MAXRT_GUARDED_BY(maxrt::detail::R().dmu) = false;
};

struct binbuf {
  long magic = 0x62696e62;
  std::vector<std::vector<t_atom>> messages;
};

struct patcher {
  std::vector<t_object*> objects MAXRT_GUARDED_BY(maxrt::detail::R().big);  // creation order
  bool locked MAXRT_GUARDED_BY(maxrt::detail::R().big) = true;
  bool dirty MAXRT_GUARDED_BY(maxrt::detail::R().big) = false;
  bool has_window MAXRT_GUARDED_BY(maxrt::detail::R().big) = false;
  t_wind wind MAXRT_GUARDED_BY(maxrt::detail::R().big){};
  std::vector<uint32_t> window_pixels MAXRT_GUARDED_BY(maxrt::detail::R().big);
};
