/* Test external: one message of every argument shape, each answering on an
 * outlet with what it received and through which inlet; delayed, deferred
 * and queued calls; and, when created from a "user" patch line, a box that
 * saves itself, draws, and takes clicks, drags, keys and pointer moves.
 *
 * Inlets: 0 and the proxies 1 and 2. Outlets: 0 (left, answers) and
 * 1 (right, catch-all and runtime events). Written in C to keep the
 * interface header usable from C. */
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "platform/maxrt/include/maxrt.h"

/* The t_box comes first, so a pointer to the object is also a pointer to its box. dispatch_test
   reads inletnum through the same leading layout. */
typedef struct {
  t_box box; /* a plain object uses only its t_object part */
  int is_box;
  /* rtt_new gives both proxies a pointer to this field. */
  long inletnum;
  void *proxy1, *proxy2;
  t_outlet *left, *right;
  /* A box's qelem runs rtt_box_redraw; a plain object's runs rtt_redraw_cb. */
  t_qelem *redraw;
  /* Counts the runs of rtt_redraw_cb, and each run reports the new count. */
  long redraws;
  /* Packed as 0x00RRGGBB. It starts white and is changed by "color". */
  long color;
  long to_window; /* draws into the patcher window instead of its own pixels */
  /* The box's name, bound to the box in rtt_new when it is nonempty and not yet bound. Plain
     objects leave it unset. */
  t_symbol *name;
  long argc;
} t_rtt;

static t_class *rtt_class;

/* Holds the caller for ms: an external that is busy (or stuck). */
static void rtt_hold(void *self, long ms) {
  struct timespec t;
  (void)self;
  post("holding");
  /* Splits ms for nanosleep: 1500 gives 1 s and 500000000 ns. An interrupted sleep writes the
     remaining time back into t, and the loop sleeps again. */
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&t, &t) != 0) {
  }
}

static long inlet_of(void *x) { return proxy_getinlet(x); }

static void answer(t_rtt *x, t_outlet *o, const char *sel, long argc, t_atom *argv) {
  /* Leaves room for the inlet number: at most 15 arguments are copied, and adding the inlet makes
     n at most 16. */
  t_atom out[16];
  long n = 0;
  for (long i = 0; i < argc && n < 15; ++i) out[n++] = argv[i];
  atom_setlong(&out[n++], inlet_of(x));
  outlet_anything(o, gensym(sel), n, out);
}

static void rtt_int(void *self, long v) {
  t_atom a;
  atom_setlong(&a, v);
  answer(self, ((t_rtt *)self)->left, "int", 1, &a);
}

static void rtt_float(void *self, double f) {
  t_atom a;
  atom_setfloat(&a, f);
  answer(self, ((t_rtt *)self)->left, "float", 1, &a);
}

/* typed and opt share a body and differ only in how main registers them, where opt's arguments are
   optional. */
static void rtt_typed(void *self, long l, double f, t_symbol *s) {
  t_atom a[3];
  atom_setlong(&a[0], l);
  atom_setfloat(&a[1], f);
  atom_setsym(&a[2], s);
  answer(self, ((t_rtt *)self)->left, "typed", 3, a);
}

static void rtt_opt(void *self, long l, double f, t_symbol *s) {
  t_atom a[3];
  atom_setlong(&a[0], l);
  atom_setfloat(&a[1], f);
  atom_setsym(&a[2], s);
  answer(self, ((t_rtt *)self)->left, "opt", 3, a);
}

static void rtt_six(void *self, t_symbol *a1, long a2, double a3, t_symbol *a4, long a5, double a6) {
  t_atom a[6];
  atom_setsym(&a[0], a1);
  atom_setlong(&a[1], a2);
  atom_setfloat(&a[2], a3);
  atom_setsym(&a[3], a4);
  atom_setlong(&a[4], a5);
  atom_setfloat(&a[5], a6);
  answer(self, ((t_rtt *)self)->left, "six", 6, a);
}

static void rtt_bang(void *self) { outlet_bang(((t_rtt *)self)->left); }

static void rtt_list(void *self, t_symbol *s, long argc, t_atom *argv) {
  (void)s;
  outlet_list(((t_rtt *)self)->left, NULL, argc, argv);
}

/* The selector goes first and at most 13 arguments follow, so with the inlet added the answer
   stays within 15 atoms. */
static void rtt_anything(void *self, t_symbol *s, long argc, t_atom *argv) {
  t_atom out[16];
  long n = 0;
  atom_setsym(&out[n++], s);
  for (long i = 0; i < argc && n < 14; ++i) out[n++] = argv[i];
  answer(self, ((t_rtt *)self)->right, "anything", n, out);
}

static void rtt_order(void *self) {
  t_rtt *x = self;
  /* Sends on the right outlet first and then twice on the left, so the tests can check that the
     order of outlet calls is kept. */
  outlet_int(x->right, 1);
  outlet_int(x->left, 2);
  outlet_float(x->left, 2.5);
}

static void rtt_fired(void *self, t_symbol *s, long argc, t_atom *argv) {
  t_atom a[3];
  atom_setsym(&a[0], s);
  /* The tag is -1 when the first argument is missing or is not a long. */
  atom_setlong(&a[1], argc > 0 && argv[0].a_type == A_LONG ? argv[0].a_w.w_long : -1);
  atom_setlong(&a[2], gettime());
  outlet_anything(((t_rtt *)self)->left, gensym("fired"), 3, a);
}

static void rtt_delay(void *self, long ms, long tag) {
  t_atom a;
  atom_setlong(&a, tag);
  schedule_delay(self, rtt_fired, ms, gensym("tag"), 1, &a);
  a.a_w.w_long = -99; /* the scheduler keeps its own copy */
}

static void rtt_deferred(void *self, t_symbol *s, long argc, t_atom *argv) {
  t_atom a[2];
  (void)s;
  /* rtt_defer always passes a single long tag here. */
  atom_setlong(&a[0], argc > 0 ? argv[0].a_w.w_long : -1);
  /* Reports the thread that ran the deferred call, cast to a long. */
  atom_setlong(&a[1], (long)pthread_self());
  outlet_anything(((t_rtt *)self)->left, gensym("deferred"), 2, a);
}

static void rtt_defer(void *self, long tag) {
  t_atom a;
  atom_setlong(&a, tag);
  defer_low(self, rtt_deferred, NULL, 1, &a);
}

static void rtt_redraw_cb(void *self) {
  t_rtt *x = self;
  t_atom a;
  ++x->redraws;
  atom_setlong(&a, x->redraws);
  outlet_anything(x->right, gensym("redrawn"), 1, &a);
}

static void rtt_redraw(void *self, long times) {
  /* Sets the same qelem times times in a row; the redrawn count shows how many runs resulted. */
  for (long i = 0; i < times; ++i) qelem_set(((t_rtt *)self)->redraw);
}

static void rtt_post(void *self, t_symbol *s) {
  (void)self;
  post("%s", s->s_name);
}

/* Binds the symbol to this object, and rtt_free does not undo the binding. */
static void rtt_bind(void *self, t_symbol *s) { s->s_thing = self; }

static void rtt_text(void *self, t_symbol *s) {
  /* Starts from an empty buffer, which atombuf_text replaces with one atom for each
     blank-separated word of the symbol's name. */
  t_atombuf *b = atombuf_new(0, NULL);
  atombuf_text(&b, s->s_name, (long)strlen(s->s_name));
  outlet_anything(((t_rtt *)self)->left, gensym("words"), b->a_argc, b->a_argv);
  atombuf_free(b);
}

static void rtt_lockout(void *self) {
  /* Reports prev * 10 + inner, so 0 and 1 give 1. The second set reads the state the first set
     left, and prev is then put back. */
  long prev = lockout_set(1);
  long inner = lockout_set(1);
  lockout_set(prev);
  outlet_int(((t_rtt *)self)->left, prev * 10 + inner);
}

static void rtt_dirty(void *self) {
  t_rtt *x = self;
  /* Only a box has a patcher to mark. */
  if (x->is_box) patcher_dirty(x->box.b_patcher);
}

static void rtt_color(void *self, long c) {
  t_rtt *x = self;
  x->color = c;
  /* The change shows only once the qelem runs the redraw. */
  qelem_set(x->redraw);
}

static void rtt_memory(void *self, long n) {
  char *p = sysmem_newptrclear(n);
  long sum = 0;
  /* sysmem_newptrclear zeroes the block, so the sum comes out 0. */
  for (long i = 0; i < n; ++i) sum += p[i];
  sysmem_freeptr(p);
  outlet_int(((t_rtt *)self)->left, sum);
}

static void rtt_assist(void *self, void *box, long kind, long index, char *text) {
  (void)self;
  (void)box;
  /* text is a buffer the caller owns. Index 0 names the left inlet or the left outlet, and every
     other index names a proxy or the events outlet. */
  if (kind == ASSIST_INLET)
    strcpy(text, index == 0 ? "left in" : "proxy in");
  else if (kind == ASSIST_OUTLET)
    strcpy(text, index == 0 ? "answers" : "events");
}

static void rtt_psave(void *self, t_binbuf *b) {
  t_rtt *x = self;
  t_rect *r = &x->box.b_rect;
  /* Writes left, top, width and height, the order rtt_new reads them in: a rect from left 40, top
     50 to right 340, bottom 210 saves as 40 50 300 160. A hidden box adds "hidden" after "#P". */
  if (x->box.b_state & BOX_HIDDEN)
    binbuf_vinsert(b, "sssslllls", gensym("#P"), gensym("hidden"), gensym("user"), gensym("maxrttest"), (long)r->left,
                   (long)r->top, (long)(r->right - r->left), (long)(r->bottom - r->top), x->name);
  else
    binbuf_vinsert(b, "ssslllls", gensym("#P"), gensym("user"), gensym("maxrttest"), (long)r->left, (long)r->top,
                   (long)(r->right - r->left), (long)(r->bottom - r->top), x->name);
}

/* Paints the box's part of the window: its colour, a blue label pixel at
   (2, 2) while the patcher is unlocked, and a red frame while selected. */
static void rtt_paint_window(t_rtt *x) {
  t_wind *wd = patcher_gethwnd(x->box.b_patcher);
  t_rect *r = &x->box.b_rect;
  if (!wd) return;
  /* The frame takes precedence over the label. With the box at left 4 and top 3, the label lands
     at window pixel (6, 5). */
  for (long y = r->top; y < r->bottom; ++y)
    for (long c = r->left; c < r->right; ++c) {
      uint32_t p = (uint32_t)x->color;
      if ((x->box.b_state & BOX_SELECTED) && (y == r->top || y == r->bottom - 1 || c == r->left || c == r->right - 1))
        p = 0x00ff0000u;
      else if (!box_ownerlocked(&x->box) && y == r->top + 2 && c == r->left + 2)
        p = 0x000000ffu;
      /* Pixels outside the window, including those at negative coordinates, are skipped. */
      if (y >= 0 && c >= 0 && y < wd->w_height && c < wd->w_width) wd->w_pixels[y * wd->w_width + c] = p;
    }
}

static void rtt_to_window(void *self, long on) { ((t_rtt *)self)->to_window = on; }

static void rtt_preset(void *self) {
  t_symbol *preset = gensym("_preset");
  t_atom a[3];
  /* With no binding there is no line; binbuf_insert further refuses a binding that is not a
     save-line buffer. */
  if (!preset->s_thing) return;
  atom_setobj(&a[0], self);
  atom_setsym(&a[1], gensym("maxrttest"));
  atom_setsym(&a[2], gensym("list"));
  binbuf_insert(preset->s_thing, NULL, 3, a);
}

static void rtt_update(void *self) {
  t_rtt *x = self;
  long w, h;
  uint32_t *px;
  /* A plain object has no box to draw. */
  if (!x->is_box) return;
  if (x->to_window) {
    rtt_paint_window(x);
    outlet_anything(x->right, gensym("updated"), 0, NULL);
    return;
  }
  px = box_pixels(&x->box, &w, &h);
  /* A box drawing its own pixels fills all w by h of them with the colour, and marks (1, 1) red
     when both sides exceed 2; index w + 1 is row 1, column 1. */
  for (long i = 0; i < w * h; ++i) px[i] = (uint32_t)x->color;
  if (w > 2 && h > 2) px[w + 1] = 0x00ff0000u; /* one red pixel at (1, 1) */
  outlet_anything(x->right, gensym("updated"), 0, NULL);
}

static void rtt_box_redraw(void *self) {
  t_rtt *x = self;
  /* box_nodraw decides whether to draw at all, and box_enddraw follows each drawing update. */
  if (box_nodraw(&x->box)) return;
  rtt_update(self);
  box_enddraw(&x->box);
}

static void rtt_drag(void *arg, long h, long v, long button) {
  t_atom a[3];
  atom_setlong(&a[0], h);
  atom_setlong(&a[1], v);
  atom_setlong(&a[2], button);
  outlet_anything(((t_rtt *)arg)->right, gensym("drag"), 3, a);
}

static void rtt_click(void *self, t_point pt, long modifiers) {
  t_atom a[3];
  atom_setlong(&a[0], pt.h);
  atom_setlong(&a[1], pt.v);
  atom_setlong(&a[2], modifiers);
  outlet_anything(((t_rtt *)self)->right, gensym("click"), 3, a);
  /* After reporting the click, it hands the pointer to wind_drag, which calls rtt_drag with this
     object as arg. */
  wind_drag(rtt_drag, self, pt);
}

static void rtt_key(void *self, long code) {
  t_atom a;
  atom_setlong(&a, code);
  outlet_anything(((t_rtt *)self)->right, gensym("key"), 1, &a);
}

static void rtt_bidle(void *self, t_point pt) {
  (void)self;
  /* Picks one cursor when h is below 50 and another from 50 on. */
  wind_setcursor(pt.h < 50 ? 4 : 5);
}

static void rtt_bidleout(void *self) {
  (void)self;
  wind_setcursor(CURSOR_ARROW);
}

static void *rtt_new(t_symbol *s, long argc, t_atom *argv) {
  t_rtt *x;
  (void)s;
  /* A first argument of "fail" refuses creation before anything is allocated. */
  if (argc > 0 && argv[0].a_type == A_SYM && strcmp(argv[0].a_w.w_sym->s_name, "fail") == 0) return NULL;
  x = newobject(rtt_class);
  x->argc = argc;
  /* Proxies are made from right to left, 2 then 1, and both share inletnum. */
  x->proxy2 = proxy_new(x, 2, &x->inletnum);
  x->proxy1 = proxy_new(x, 1, &x->inletnum);
  /* Outlets are also made from right to left; the tests show the later-made left outlet as outlet
     0. */
  x->right = outlet_new(x, NULL);
  x->left = intout(x);
  x->color = 0x00ffffff;
  /* The user-box form needs at least six arguments, with the patcher first. */
  if (argc >= 6 && argv[0].a_type == A_OBJ) {
    /* patcher, left, top, width, height, name */
    short l = (short)argv[1].a_w.w_long, t = (short)argv[2].a_w.w_long;
    short w = (short)argv[3].a_w.w_long, h = (short)argv[4].a_w.w_long;
    x->is_box = 1;
    x->name = argv[5].a_type == A_SYM ? argv[5].a_w.w_sym : gensym("");
    /* Right is left plus width and bottom is top plus height, so 4 3 6 5 gives the rect from (4,
       3) to (10, 8). */
    box_new(&x->box, argv[0].a_w.w_obj, 0, l, t, (short)(l + w), (short)(t + h));
    x->box.b_firstin = x;
    x->redraw = qelem_new(x, rtt_box_redraw);
    /* Only an unused, nonempty name is taken, so a second box with the same name stays unbound. */
    if (x->name->s_name[0] && !x->name->s_thing) x->name->s_thing = x;
    /* box_ready comes last, once b_firstin, the qelem and the name binding are in place. */
    box_ready(&x->box);
  } else {
    x->redraw = qelem_new(x, rtt_redraw_cb);
  }
  return x;
}

/* Creates a 40 by 30 box named fromPalette at the given point, through the same path as a user
   line. */
static void *rtt_menu(t_patcher *p, long left, long top) {
  t_atom a[6];
  atom_setobj(&a[0], p);
  atom_setlong(&a[1], left);
  atom_setlong(&a[2], top);
  atom_setlong(&a[3], 40);
  atom_setlong(&a[4], 30);
  atom_setsym(&a[5], gensym("fromPalette"));
  return rtt_new(gensym("maxrttest"), 6, a);
}

static void rtt_free(void *self) {
  t_rtt *x = self;
  /* The qelem is freed first. The name is released only if it still points at this object, which
     leaves another object's binding alone. */
  qelem_free(x->redraw);
  if (x->is_box) {
    if (x->name->s_thing == x) x->name->s_thing = NULL;
    box_free(&x->box);
  }
  freeobject(x->proxy2);
  freeobject(x->proxy1);
  /* The tests count this line to see each free. */
  post("maxrttest freed");
}

MAXRT_EXPORT int main(void) {
  /* With A_GIMME, rtt_new receives the creation arguments as a list; rtt_menu handles creation
     from the palette. */
  setup(&rtt_class, (method)rtt_new, (method)rtt_free, (long)sizeof(t_rtt), (method)rtt_menu, A_GIMME, 0);
  addmess((method)rtt_int, "int", A_LONG, 0);
  addmess((method)rtt_float, "float", A_FLOAT, 0);
  addmess((method)rtt_typed, "typed", A_LONG, A_FLOAT, A_SYM, 0);
  /* A_DEF arguments may be missing, and the tests then see 0, 0. and the empty symbol. */
  addmess((method)rtt_opt, "opt", A_DEFLONG, A_DEFFLOAT, A_DEFSYM, 0);
  /* Three required arguments come first, then three optional ones. */
  addmess((method)rtt_six, "six", A_SYM, A_LONG, A_FLOAT, A_DEFSYM, A_DEFLONG, A_DEFFLOAT, 0);
  addmess((method)rtt_bang, "bang", 0);
  addmess((method)rtt_list, "list", A_GIMME, 0);
  addmess((method)rtt_anything, "anything", A_GIMME, 0);
  addmess((method)rtt_order, "order", 0);
  addmess((method)rtt_delay, "delay", A_LONG, A_DEFLONG, 0);
  addmess((method)rtt_defer, "defer", A_DEFLONG, 0);
  addmess((method)rtt_redraw, "redraw", A_LONG, 0);
  addmess((method)rtt_post, "post", A_SYM, 0);
  addmess((method)rtt_bind, "bind", A_SYM, 0);
  addmess((method)rtt_text, "text", A_SYM, 0);
  addmess((method)rtt_lockout, "lockout", 0);
  addmess((method)rtt_dirty, "dirty", 0);
  addmess((method)rtt_color, "color", A_LONG, 0);
  addmess((method)rtt_memory, "memory", A_LONG, 0);
  addmess((method)rtt_to_window, "towindow", A_LONG, 0);
  addmess((method)rtt_preset, "preset", 0);
  addmess((method)rtt_hold, "hold", A_LONG, 0);
  /* A_CANT messages come only from the runtime, so sending "assist" as text is refused. */
  addmess((method)rtt_assist, "assist", A_CANT, 0);
  addmess((method)rtt_psave, "psave", A_CANT, 0);
  addmess((method)rtt_update, "update", A_CANT, 0);
  addmess((method)rtt_click, "click", A_CANT, 0);
  addmess((method)rtt_key, "key", A_CANT, 0);
  addmess((method)rtt_bidle, "bidle", A_CANT, 0);
  addmess((method)rtt_bidleout, "bidleout", A_CANT, 0);
  /* Posted once main has registered every message. */
  post("maxrttest loaded");
  return 0;
}
