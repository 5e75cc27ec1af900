/*
 * External programming interface of the patching runtime (our own).
 *
 * An external is a shared module that exports `int main(void)`. The runtime
 * loads it when a patch first needs its class; `main` registers the class
 * with `setup` and its messages with `addmess`. The runtime then creates
 * objects (the class's new function), sends them messages, runs the
 * scheduler's delayed calls and the low-priority queue, and frees them.
 *
 * Methods are registered as the generic `method` type and called back
 * through their exact C signature, chosen from the argument types given at
 * registration:
 *   no arguments          void f(void *x)
 *   typed (at most 6)     void f(void *x, T1, T2, ...) with T = long for
 *                         A_LONG/A_DEFLONG, double for A_FLOAT/A_DEFFLOAT,
 *                         t_symbol * for A_SYM/A_DEFSYM
 *   A_GIMME               void f(void *x, t_symbol *sel, long argc, t_atom *argv)
 *   A_CANT                called only by the runtime, with the signature of
 *                         the t_*_method types below for its selector
 * and for the class's new function:
 *   A_GIMME               void *f(t_symbol *classname, long argc, t_atom *argv)
 *   typed or none         void *f(T1, T2, ...)
 * Declare the object parameter as `void *` (or cast inside the method) so
 * the function's type matches the call exactly.
 *
 * Every call here may be made from any thread; the runtime never runs two
 * methods, scheduler callbacks or queue elements of externals at once (an
 * outlet written from another thread waits for the one that runs).
 */
#ifndef MAXRT_H
#define MAXRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Put on the external's `int main(void)`, so that it stays exported even
   when the module is compiled with -fvisibility=hidden. */
#if defined(__GNUC__)
#define MAXRT_EXPORT __attribute__((visibility("default")))
#else
#define MAXRT_EXPORT
#endif

#if defined(__GNUC__)
#define MAXRT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define MAXRT_PRINTF(f, a)
#endif

/* ---------------------------------------------------------------- types */

/* Generic method pointer: cast a method to it when registering. */
typedef void (*method)(void);

/* Interned symbol. `s_thing` is the object bound to the name (or NULL). */
typedef struct symbol {
  const char *s_name;
  void *s_thing;
} t_symbol;

/* Atom and argument type codes. */
enum {
  A_NOTHING = 0, /* ends an argument type list; an empty atom */
  A_LONG = 1,
  A_FLOAT = 2,
  A_SYM = 3,
  A_OBJ = 4,
  A_DEFLONG = 5,  /* optional long, 0 when missing */
  A_DEFFLOAT = 6, /* optional float, 0.0 when missing */
  A_DEFSYM = 7,   /* optional symbol, the empty symbol when missing */
  A_GIMME = 8,    /* any atoms, passed with the selector */
  A_CANT = 9      /* sent only by the runtime */
};

typedef union word {
  long w_long;
  double w_float;
  t_symbol *w_sym;
  void *w_obj;
} t_word;

typedef struct atom {
  short a_type;
  t_word a_w;
} t_atom;

typedef struct maxclass t_class;  /* a registered class */
typedef struct outlet t_outlet;   /* an outlet of an object */
typedef struct qelem t_qelem;     /* a low-priority queue element */
typedef struct binbuf t_binbuf;   /* save lines: messages of atoms */
typedef struct patcher t_patcher; /* a patch: boxes and a window */

/* Header of every object record; an external's record starts with it. */
typedef struct object {
  t_class *o_class;
  long o_magic;
  void *o_rt; /* the runtime's own bookkeeping */
} t_object;

/* Box rectangle in patcher pixels. */
typedef struct rect {
  short top, left, bottom, right;
} t_rect;

/* A point in patcher pixels: vertical, then horizontal. */
typedef struct point {
  short v, h;
} t_point;

/* Header of a user-interface object's record (instead of t_object). */
typedef struct box {
  t_object b_ob;
  t_rect b_rect;
  t_patcher *b_patcher;
  long b_state;    /* BOX_HIDDEN, BOX_SELECTED */
  void *b_firstin; /* receiver of the first inlet, usually the object */
  long b_flags;    /* the flags given to box_new */
  void *b_rt;
} t_box;

enum { BOX_HIDDEN = 0x4, BOX_SELECTED = 0x10 };

/* A patcher window: a 32-bit frame buffer, 0x00RRGGBB, rows top down. */
typedef struct wind {
  long w_width;
  long w_height;
  uint32_t *w_pixels;
} t_wind;

/* Atom buffer: a count and that many atoms. */
typedef struct atombuf {
  long a_argc;
  t_atom a_argv[1];
} t_atombuf;

/* Callback of schedule_delay and defer_low. */
typedef void (*t_atomfn)(void *ob, t_symbol *s, long argc, t_atom *argv);
/* Callback of a queue element. */
typedef void (*t_qfn)(void *obj);
/* Drag step: called while the button is held and once after release
   (button 0); h and v are in patcher pixels. */
typedef void (*t_dragfn)(void *arg, long h, long v, long button);

/* Signatures of the A_CANT messages that the runtime sends. */
typedef void (*t_assist_method)(void *x, void *box, long kind, long index, char *text);
typedef void (*t_psave_method)(void *x, t_binbuf *b);
typedef void (*t_click_method)(void *x, t_point pt, long modifiers);
typedef void (*t_bidle_method)(void *x, t_point pt);
typedef void (*t_bidleout_method)(void *x);
typedef void (*t_key_method)(void *x, long code);
typedef void (*t_update_method)(void *x);
/* Palette function of a user-interface class. */
typedef void *(*t_menu_method)(t_patcher *p, long x, long y);

enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };
enum { ASSIST_MAX = 512 }; /* size of the assistance text buffer */
enum { CURSOR_ARROW = 1 };
enum { MAXRT_MAX_TYPED_ARGS = 6 };

/* ------------------------------------------------------------- symbols */

t_symbol *gensym(const char *name);

/* ------------------------------------------------------------- console */

void post(const char *fmt, ...) MAXRT_PRINTF(1, 2);
void error(const char *fmt, ...) MAXRT_PRINTF(1, 2);

/* ------------------------------------------------------------- classes */

/* Registers the class being loaded (named after its external's file):
   its new and free functions, record size, palette function (or NULL)
   and creation argument types, ended by A_NOTHING (0). */
void setup(t_class **ident, method makefun, method freefun, long size, method menufun, int type, ...);
/* Adds a message to the class of the last setup; types end with 0.
   The selector "anything" with A_GIMME takes every unknown selector. */
void addmess(method f, const char *sel, int type, ...);
t_symbol *class_getname(t_class *c);

/* ------------------------------------------------------------- objects */

void *newobject(t_class *c); /* zeroed record of the class's size */
void freeobject(void *x);    /* runs the free function, then releases */
/* A proxy inlet of x numbered id (1 and up); a message through it sets
   *stuffloc to id. proxy_getinlet tells through which inlet the current
   message came (0: the object's own left inlet). */
void *proxy_new(void *x, long id, long *stuffloc);
long proxy_getinlet(void *x);

/* ------------------------------------------------------------- outlets */

/* Each new outlet is placed left of those made before it. */
t_outlet *outlet_new(void *x, const char *type);
t_outlet *intout(void *x);
void outlet_bang(t_outlet *o);
void outlet_int(t_outlet *o, long n);
void outlet_float(t_outlet *o, double f);
void outlet_list(t_outlet *o, t_symbol *s, long argc, t_atom *argv);
void outlet_anything(t_outlet *o, t_symbol *s, long argc, t_atom *argv);

/* ----------------------------------------------------------- scheduler */

/* Calls fn(ob, s, argc, copy of argv) `delay` ms from now on the scheduler
   (a negative delay counts as 0). */
void schedule_delay(void *ob, t_atomfn fn, long delay, t_symbol *s, long argc, t_atom *argv);
/* Queues fn(ob, s, argc, copy of argv) on the low-priority queue, which the
   main loop runs. */
void defer_low(void *ob, t_atomfn fn, t_symbol *s, long argc, t_atom *argv);
/* Scheduler clock in milliseconds. */
long gettime(void);
/* While set (1), no scheduler callback runs on another thread; returns the
   previous state of the calling thread. */
long lockout_set(long state);

/* Queue elements: set puts the element once on the low-priority queue
   (setting it again before it runs changes nothing). */
t_qelem *qelem_new(void *obj, t_qfn fn);
void qelem_set(t_qelem *q);
void qelem_unset(t_qelem *q);
void qelem_free(t_qelem *q);

/* ---------------------------------------------------------- atom buffers */

/* A buffer of argc atoms copied from argv (or set to long 0 when NULL). */
t_atombuf *atombuf_new(long argc, t_atom *argv);
void atombuf_free(t_atombuf *x);
/* Replaces the buffer's atoms with the words of the first size bytes of
   text: integers become longs, other numbers floats, other words symbols. */
void atombuf_text(t_atombuf **x, const char *text, long size);

/* ----------------------------------------------------------- save lines */

t_binbuf *binbuf_new(void);
void binbuf_free(t_binbuf *b);
/* Appends one message: fmt has one letter per argument: 's' t_symbol *,
   'l' long (cast shorts and ints), 'i' int, 'f' double. */
void binbuf_vinsert(t_binbuf *b, const char *fmt, ...);
/* Appends one message of atoms (s is not used). */
void binbuf_insert(t_binbuf *b, t_symbol *s, long argc, t_atom *argv);

/* ------------------------------------------------------ boxes, patchers */

void box_new(t_box *b, t_patcher *p, long flags, short x1, short y1, short x2, short y2);
void box_ready(t_box *b);
void box_free(t_box *b);
void box_size(t_box *b, short width, short height);
/* Nonzero when the box must not be drawn now (no window, not ready, or
   hidden in a locked patcher). */
long box_nodraw(t_box *b);
void box_enddraw(t_box *b);
long box_ownerlocked(t_box *b);
/* A frame buffer owned by the box, of the box's size, 0x00RRGGBB rows top
   down; made (cleared) on first use and after a size change. */
uint32_t *box_pixels(t_box *b, long *width, long *height);
void patcher_dirty(t_patcher *p);
/* The patcher's window, or NULL while it has none. */
t_wind *patcher_gethwnd(t_patcher *p);

/* --------------------------------------------------------- mouse, cursor */

/* Tracks the mouse until the button is released and returns only then:
   fn(arg, h, v, 1) for every move while the button is held, then
   fn(arg, h, v, 0) once at the release. */
void wind_drag(t_dragfn fn, void *arg, t_point pt);
void wind_setcursor(short shape);

/* ------------------------------------------------------- memory, misc */

char *sysmem_newptr(long size);
char *sysmem_newptrclear(long size);
void sysmem_freeptr(void *p);
/* Resources are not used here; returns 0. */
short rescopy(long type, short id);

/* --------------------------------------------------------- atom helpers */

static inline void atom_setlong(t_atom *a, long n) {
  a->a_type = A_LONG;
  a->a_w.w_long = n;
}
static inline void atom_setfloat(t_atom *a, double f) {
  a->a_type = A_FLOAT;
  a->a_w.w_float = f;
}
static inline void atom_setsym(t_atom *a, t_symbol *s) {
  a->a_type = A_SYM;
  a->a_w.w_sym = s;
}
static inline void atom_setobj(t_atom *a, void *o) {
  a->a_type = A_OBJ;
  a->a_w.w_obj = o;
}

#ifdef __cplusplus
}
#endif

#endif /* MAXRT_H */
