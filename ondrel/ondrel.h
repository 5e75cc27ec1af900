// The ondrel box: the instance record and the functions its files share.
//
// An ondrel object is a user-interface box of the patching runtime that shows
// the score of its own SMRInternalDecoder and is driven by messages on five
// inlets (the object's own left inlet and four proxies), answering on two
// outlets (0: score follower, left; 1: editing service, right).
//
// Life cycle: the runtime calls OndrelNew (from a patch line or the palette),
// then messages, then OndrelFree. The object owns its decoder, its proxies,
// its atom buffer, its queue element, its pixel buffer and its offscreen
// bitmap. Nothing here starts a thread: every call comes from the runtime.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/cadenzio/include/smrinternaldecoder.h"
#include "platform/gdi/include/gdi.h"
#include "platform/maxrt/include/maxrt.h"

namespace ondrel {

// Box size limits: creation, "Size" and every repaint keep the box in them.
constexpr long kMinWidth = 256, kMaxWidth = 1280;
constexpr long kMinHeight = 128, kMaxHeight = 960;
constexpr long kMaxArgs = 8;         // stored execute arguments
constexpr long kMaxListItems = 256;  // entries of a list answer or argument
constexpr long kBoxFlags = 0xB25;

// A node of the listener list; nothing in the external adds one.
struct Listener {
  void (*callback)(void* data, long code);
  void* data;
  Listener* next;
};

struct Ondrel {
  t_box box;               // rectangle, patcher, state bits, first inlet
  uint32_t instance;       // number of a generated name
  t_rect saved;            // box rectangle at the last bitmap rebuild
  t_point click;           // last mouse-down point relative to the box
  gdi::Bitmap* offscreen;  // box-sized, or null
  t_qelem* redraw;         // deferred repaint
  void* proxy[4];          // inlets 1 to 4
  long inlet;              // set by the proxies
  uint32_t* pixels;        // width x height, rows from the bottom, or null
  t_atombuf* args;         // room for kMaxArgs atoms
  long nargs;              // stored argument count
  t_symbol* command;       // stored command, or null
  t_outlet* out_edit;      // outlet 1 (right)
  t_outlet* out_follow;    // outlet 0 (left)
  long mode;               // 0 ... 4
  long target;             // hit level 0 ... 5
  unsigned char last_key;
  t_symbol* name;
  cadenzio::SMRInternalDecoder* decoder;
  Listener* listeners;
};

// main.cpp: the class and the symbol "_preset".
extern t_class* g_class;
extern t_symbol* g_preset;

// object.cpp
void* OndrelNew(t_symbol* classname, long argc, t_atom* argv);
void OndrelFree(void* x);
void* OndrelMenu(t_patcher* p, long x, long y);
void OndrelRename(void* x, t_symbol* name);
void OndrelAssist(void* x, void* box, long kind, long index, char* text);
void OndrelPsave(void* x, t_binbuf* b);
void OndrelPreset(void* x);
// The inlet of the message being handled (0: the left inlet). Messages act
// on any inlet, except the few that test it themselves.
long Inlet(Ondrel* x);

// drawing.cpp
void RequestRedraw(Ondrel* x);
void RedrawNow(void* x);  // the queue element's callback
void OndrelUpdate(void* x);
void NotifyListeners(Ondrel* x, long code);
void ClearListeners(Ondrel* x);
void FreeDrawing(Ondrel* x);
long ClampWidth(long w);
long ClampHeight(long h);

// answers.cpp
void Answer(t_outlet* o, const char* selector, long argc = 0, t_atom* argv = nullptr);
void AnswerLongs(t_outlet* o, const char* selector, std::initializer_list<long> values);
void AnswerCursor(Ondrel* x);
int ToInt(long v);
// A cursor level: beyond 32 bits (or negative) it is the largest, so it
// clamps to the last position instead of wrapping to the first.
unsigned ToUnsigned(long v);
t_symbol* TextSymbol(const char* text);  // null gives the empty symbol

}  // namespace ondrel
