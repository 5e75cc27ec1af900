// Control side of the patching runtime, for the host program and tests:
// clock and main loop, loading externals, patches, sending messages,
// user-interface events and the record of everything the objects emit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/maxrt/include/maxrt.h"

namespace maxrt {

enum class ClockMode {
  Manual,   // time moves only through Advance; deferred calls run on RunDeferred
  RealTime  // a scheduler thread fires delayed calls; the main loop runs the queue
};

// One thing the objects did, with the scheduler time (ms) at which they did it.
struct Event {
  enum class Kind { Outlet, Post, Error, Cursor, Dirty };
  Kind kind = Kind::Post;
  double time = 0;
  long object = -1;  // object id, or -1
  long outlet = -1;  // outlet number from the left
  t_symbol* selector = nullptr;
  std::vector<t_atom> atoms;
  std::string text;  // post and error texts
  long value = 0;    // cursor shape
  // "out 3 0 note 60 100", "post hello", "error ...", "cursor 4", "dirty"
  std::string ToLine() const;
};

// ----------------------------------------------------------- life cycle

// Frees every object and patcher, drops queued calls and recorded events,
// stops the scheduler thread and starts over with the given clock. Loaded
// classes stay.
void Reset(ClockMode mode);
ClockMode Mode();
// Frees everything and stops the scheduler thread.
void Shutdown();

// ----------------------------------------------------------- clock

double Now();  // ms since Reset
// The moment of Reset on the machine's monotonic clock, in ms: Now() +
// Origin() is a time that processes on one machine can compare.
double Origin();
// Manual clock: fires every delayed call due within ms, in time order, with
// the clock set to each call's time, and leaves the clock at now + ms.
void Advance(double ms);
// Runs the low-priority queue (deferred calls and queue elements) until it
// is empty; returns how many ran. Call on the main thread.
size_t RunDeferred();
// Real time: runs the low-priority queue on this thread for ms.
void RunMainLoopFor(double ms);
// Real time: runs the low-priority queue until pred() holds or the time-out
// passes; returns pred().
bool RunMainLoopUntil(const std::function<bool()>& pred, double timeout_ms);
// Readable (eventfd) whenever the low-priority queue holds work.
int WakeFd();

// ----------------------------------------------------------- records

void SetRecording(bool on);  // keep events for TakeEvents (on by default)
std::vector<Event> TakeEvents();
// Called for every event as it happens, on the thread that caused it.
void SetEventListener(std::function<void(const Event&)> listener);

// ----------------------------------------------------------- externals

// Folders searched for <classname>.so, in order of addition.
void AddSearchPath(const std::filesystem::path& folder);
void ClearSearchPaths();
// The class of that name, loading its external when needed; nullptr with
// a reason in *err.
t_class* LoadClass(const std::string& name, std::string* err);
// Loads <folder>/<name>.so and runs its main.
t_class* LoadExternal(const std::filesystem::path& folder, const std::string& name, std::string* err);

// ----------------------------------------------------------- patchers, objects

t_patcher* NewPatcher();
void FreePatcher(t_patcher* p);  // frees its objects, newest first

// Patch text: one object a line, each ended by ';' (see README in this
// folder). #1, #2... stand for the words. Stops at the first bad line with
// "<label>:<line>: <reason>" in *err and frees what it had made.
bool LoadPatch(t_patcher* p, const std::string& text, const std::string& label, const std::vector<std::string>& words,
               std::string* err);
bool LoadPatchFile(t_patcher* p, const std::filesystem::path& file, const std::vector<std::string>& words,
                   std::string* err);
// One save line per object, in creation order.
std::string SavePatch(t_patcher* p);
// Creates one object from the atoms of a patch line (after "#P").
t_object* CreateFromLine(t_patcher* p, const std::vector<t_atom>& line, std::string* err);
// Creates an object through its class's palette function.
t_object* CreateFromPalette(t_patcher* p, const std::string& classname, long x, long y, std::string* err);

std::vector<t_object*> Objects(t_patcher* p);
long ObjectId(const void* x);  // -1 when not a live object
t_object* FindObject(long id);
t_object* FindBound(t_symbol* name);  // the live object bound to the name
t_box* AsBox(t_object* x);            // nullptr when x made no box
int InletCount(t_object* x);
int OutletCount(t_object* x);

// Sends a message through an inlet. A leading number makes the selector
// "int", "float" or "list". Unknown selectors go to "anything"; false with
// a reason when nothing could take it.
bool Send(t_object* x, long inlet, t_symbol* sel, const std::vector<t_atom>& args, std::string* err);
bool SendText(t_object* x, long inlet, const std::string& message, std::string* err);

// ----------------------------------------------------------- user interface

bool Assist(t_object* x, long kind, long index, std::string* text);
// Sends the box "update" (repaint); a box hidden in a locked patcher is not
// drawn and gets none. False when the object takes no "update".
bool Update(t_object* x);
// A mouse-down on the box. When the box starts a drag (wind_drag), the
// drag is tracked to its end before Click returns: the drag function gets
// every state that the mouse source gives, up to the release.
bool Click(t_object* x, long h, long v, long modifiers);

// The mouse as a tracked drag sees it.
struct MouseState {
  long h = 0, v = 0;  // patcher pixels
  bool down = false;  // the button is held (false: the release)
};
// Gives the next state of the mouse while a drag is tracked (it may wait for
// it); false when there is no more: the drag then ends as a release where
// the mouse last was. Called with the runtime held, on the thread that
// clicked.
using MouseSource = std::function<bool(MouseState* next)>;
// Where wind_drag reads the mouse (none: a drag ends at once where it
// began); returns the previous source. Reset clears it.
MouseSource SetMouseSource(MouseSource source);
// A source that gives these states in order, then no more.
MouseSource MousePath(std::vector<MouseState> states);
bool Key(t_object* x, long code);
bool Idle(t_object* x, long h, long v);
bool IdleOut(t_object* x);
long Cursor();

// Locking or unlocking repaints an open window: the background, then every
// box that is drawn (labels come and go; hidden boxes show or vanish).
void SetLocked(t_patcher* p, bool locked);
bool IsDirty(t_patcher* p);
void ClearDirty(t_patcher* p);
// Opens (or resizes) the window and asks every ready box that is drawn to
// update.
void OpenWindow(t_patcher* p, long width, long height);
void CloseWindow(t_patcher* p);
// Hiding or showing a box in a locked patcher repaints an open window the
// same way, so a hidden box leaves nothing behind.
void SetBoxState(t_box* b, long bits, bool on);
// The user drags the box to another size. With a window open, the old
// area shows the background again and the box gets "update" at once.
void ResizeBox(t_box* b, long width, long height);
long EndDrawCount(t_box* b);
// The box's own pixels when it has them, else its part of the window.
bool WritePng(t_box* b, const std::filesystem::path& file, std::string* err);

// Binds "_preset" to a fresh save buffer, sends "preset" to every object
// of the patcher that takes it (in creation order), puts the previous
// binding back and returns the buffer's messages.
std::vector<std::vector<t_atom>> CollectPresets(t_patcher* p);

// ----------------------------------------------------------- atoms as text

// Words separated by blanks; '\' makes the next character literal (and the
// word a symbol); a lone "\-" is the empty symbol. Integers become longs,
// other numbers floats. A ';' ends the message: *rest gets what follows.
bool ParseAtoms(const std::string& text, std::vector<t_atom>* out, std::string* err, std::string* rest = nullptr);
std::string AtomToText(const t_atom& a);
std::string AtomsToText(const t_atom* argv, long argc);
inline std::string AtomsToText(const std::vector<t_atom>& v) {
  return AtomsToText(v.data(), static_cast<long>(v.size()));
}
t_atom Long(long n);
t_atom Float(double f);
t_atom Sym(const char* s);

// Messages of a save-line buffer, one vector of atoms each.
std::vector<std::vector<t_atom>> BinbufMessages(t_binbuf* b);

}  // namespace maxrt
