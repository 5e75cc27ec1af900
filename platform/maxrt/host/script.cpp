/*
 * Runs single script lines against a patcher. Run skips blank and comment lines, parses the rest
 * into atoms and hands "#P" lines to patch creation. Any other line has its first word looked up
 * in kCommands, its argument count checked, and then goes to the runtime call for that command.
 * Output such as saved patch text, presets and assist text goes through the print callback given
 * at construction. "click" installs a mouse source that pulls the following drag and release lines
 * through NextMouse, and FormatEvent renders runtime events as "<ms> <event>" lines.
 */
#include "platform/maxrt/host/script.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace maxhost {
namespace {

bool IsNum(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }
// A number's whole part, saturated at the ends of a long: a huge number in a
// script is refused by the range check of its command, never converted
// outside what a long holds.
long AsLong(const t_atom& a) {
  // NaN gives 0, values at or beyond ±2^63 saturate, and the rest truncate toward zero: 2.9 gives
  // 2 and -2.9 gives -2.
  if (a.a_type == A_LONG) return a.a_w.w_long;
  const double f = a.a_w.w_float;
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<long>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<long>::min();
  return static_cast<long>(f);
}
double AsDouble(const t_atom& a) { return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : a.a_w.w_float; }
// A symbol gives its name; any other atom gives the runtime's text form, for example a number's
// digits.
std::string Text(const t_atom& a) { return a.a_type == A_SYM ? a.a_w.w_sym->s_name : maxrt::AtomToText(a); }

struct Command {
  const char* name;
  int min_args;
  int max_args;
  const char* usage;
};

// Names are unique, so table order does not matter. drag and release are listed so that their
// argument counts are checked before the refusal further down.
const Command kCommands[] = {
    {"send", 3, 1 << 20, "send OBJ INLET SELECTOR [ARGS...]"},
    {"wait", 1, 1, "wait MS"},
    {"defer", 0, 0, "defer"},
    {"palette", 3, 3, "palette CLASS X Y"},
    {"free", 1, 1, "free OBJ"},
    {"save", 1, 1, "save FILE|-"},
    {"png", 2, 2, "png OBJ FILE"},
    {"window", 1, 2, "window W H | window close"},
    {"lock", 1, 1, "lock 0|1"},
    {"select", 2, 2, "select OBJ 0|1"},
    {"hide", 2, 2, "hide OBJ 0|1"},
    {"resize", 3, 3, "resize OBJ W H"},
    {"update", 1, 1, "update OBJ"},
    {"click", 3, 4, "click OBJ H V [MODIFIERS]"},
    {"drag", 2, 2, "drag H V"},
    {"release", 2, 2, "release H V"},
    {"idle", 3, 3, "idle OBJ H V"},
    {"idleout", 1, 1, "idleout OBJ"},
    {"key", 2, 2, "key OBJ CODE"},
    {"assist", 3, 3, "assist OBJ in|out INDEX"},
    {"preset", 0, 0, "preset"},
    {"quit", 0, 0, "quit"},
};

}  // namespace

std::string FormatEvent(const maxrt::Event& e) {
  char t[64];
  const double whole = std::floor(e.time);
  // Whole milliseconds print without decimals and others with three: 12 gives "12", 12.5 gives
  // "12.500".
  if (whole == e.time)
    std::snprintf(t, sizeof t, "%.0f", e.time);
  else
    std::snprintf(t, sizeof t, "%.3f", e.time);
  return std::string(t) + " " + e.ToLine();
}

Script::Script(t_patcher* p, std::function<void(const std::string&)> print) : patcher_(p), print_(std::move(print)) {}

// An integer is an object id and a symbol a bound name; err is set whenever null is returned.
t_object* Script::Object(const t_atom& a, std::string* err) const {
  t_object* x = nullptr;
  if (a.a_type == A_LONG) {
    x = maxrt::FindObject(a.a_w.w_long);
    if (!x) *err = "no object " + std::to_string(a.a_w.w_long);
  } else if (a.a_type == A_SYM) {
    x = maxrt::FindBound(a.a_w.w_sym);
    if (!x) *err = std::string("no object is bound to \"") + a.a_w.w_sym->s_name + "\"";
  } else {
    *err = "an object is an id or a bound name";
  }
  return x;
}

// Pulls lines from next_line_ until it finds a mouse line; blanks and plain comments are skipped.
// It returns true with down set for "drag" and cleared for "release". Any other line, "#P" lines
// included, sets err, which ends the loop and returns false, as does an exhausted source.
bool Script::NextMouse(maxrt::MouseState* m, std::string* err) {
  std::string line;
  while (err->empty() && next_line_ && next_line_(&line)) {
    const size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    if (line[first] == '#' && line.compare(first, 2, "#P") != 0) continue;  // comment
    std::vector<t_atom> w;
    std::string why;
    if (maxrt::ParseAtoms(line, &w, &why) && w.size() == 3 && w[0].a_type == A_SYM && IsNum(w[1]) && IsNum(w[2])) {
      const std::string cmd = w[0].a_w.w_sym->s_name;
      if (cmd == "drag" || cmd == "release") {
        m->h = AsLong(w[1]);
        m->v = AsLong(w[2]);
        m->down = cmd == "drag";
        return true;
      }
    }
    *err = "a drag takes \"drag H V\" and \"release H V\" up to its release, not \"" + line.substr(first) + "\"";
  }
  return false;
}

bool Script::Run(const std::string& line, std::string* err) {
  // dummy lets callers pass a null err.
  std::string dummy;
  if (!err) err = &dummy;
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return true;
  // Lines starting "#P" are patch lines, not comments.
  if (line[first] == '#' && line.compare(first, 2, "#P") != 0) return true;  // comment
  std::vector<t_atom> w;
  if (!maxrt::ParseAtoms(line, &w, err)) return false;
  if (w.empty()) return true;
  if (w[0].a_type == A_SYM && std::string(w[0].a_w.w_sym->s_name) == "#P") {
    // The whole atom list, including the "#P" word, goes to CreateFromLine.
    return maxrt::CreateFromLine(patcher_, w, err) != nullptr;
  }
  if (w[0].a_type != A_SYM) {
    *err = "a line starts with a command";
    return false;
  }
  const std::string cmd = w[0].a_w.w_sym->s_name;
  const Command* c = nullptr;
  for (const Command& k : kCommands)
    if (cmd == k.name) c = &k;
  if (!c) {
    *err = "unknown command \"" + cmd + "\"";
    return false;
  }
  const int nargs = static_cast<int>(w.size()) - 1;
  if (nargs < c->min_args || nargs > c->max_args) {
    *err = std::string("usage: ") + c->usage;
    return false;
  }
  auto num = [&](size_t i) -> bool {
    if (IsNum(w[i])) return true;
    *err = std::string("usage: ") + c->usage + " (numbers expected)";
    return false;
  };

  if (cmd == "send") {
    t_object* x = Object(w[1], err);
    if (!x || !num(2)) return false;
    // msg has at least one atom, because send requires 3 arguments.
    std::vector<t_atom> msg(w.begin() + 3, w.end());
    t_symbol* sel;
    std::vector<t_atom> args;
    if (msg[0].a_type == A_SYM) {
      sel = msg[0].a_w.w_sym;
      args.assign(msg.begin() + 1, msg.end());
    } else {
      // Without a leading symbol the selector is derived: "send 5 0 1 2" sends list 1 2, while
      // "send 5 0 3.5" sends float 3.5.
      sel = gensym(msg.size() > 1 ? "list" : msg[0].a_type == A_LONG ? "int" : "float");
      args = msg;
    }
    std::string why;
    // A refused send still lets the line succeed; why is discarded.
    maxrt::Send(x, AsLong(w[2]), sel, args, &why);  // refusals are error events
    return true;
  }
  if (cmd == "wait") {
    if (!num(1)) return false;
    // With stop_ set in real-time mode, the wait goes through RunMainLoopUntil with it; otherwise
    // the loop runs for the full time.
    if (stop_ && maxrt::Mode() == maxrt::ClockMode::RealTime)
      maxrt::RunMainLoopUntil(stop_, AsDouble(w[1]));
    else
      maxrt::RunMainLoopFor(AsDouble(w[1]));
    return true;
  }
  if (cmd == "defer") {
    maxrt::RunDeferred();
    return true;
  }
  if (cmd == "palette") {
    if (!num(2) || !num(3)) return false;
    return maxrt::CreateFromPalette(patcher_, Text(w[1]), AsLong(w[2]), AsLong(w[3]), err) != nullptr;
  }
  if (cmd == "save") {
    const std::string text = maxrt::SavePatch(patcher_);
    // "-" sends the patch text through print_, one call per newline-terminated line.
    if (Text(w[1]) == "-") {
      std::string::size_type start = 0, nl;
      while ((nl = text.find('\n', start)) != std::string::npos) {
        print_(text.substr(start, nl - start));
        start = nl + 1;
      }
      return true;
    }
    std::ofstream out(Text(w[1]), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Write failures are detected only after close, which flushes the stream.
    if (!out) {
      *err = "cannot write " + Text(w[1]);
      return false;
    }
    return true;
  }
  if (cmd == "window") {
    // Only the one-word form "close" closes; one number alone falls through to the usage error.
    if (nargs == 1 && Text(w[1]) == "close") {
      maxrt::CloseWindow(patcher_);
      return true;
    }
    if (nargs != 2 || !num(1) || !num(2)) {
      *err = std::string("usage: ") + c->usage;
      return false;
    }
    const long ww = AsLong(w[1]), hh = AsLong(w[2]);
    if (ww < 1 || hh < 1 || ww > 10000 || hh > 10000) {
      *err = "window sizes run from 1 to 10000";
      return false;
    }
    maxrt::OpenWindow(patcher_, ww, hh);
    return true;
  }
  if (cmd == "lock") {
    if (!num(1)) return false;
    maxrt::SetLocked(patcher_, AsLong(w[1]) != 0);
    return true;
  }
  // A top-level drag or release is always an error once its numbers are checked, because a click's
  // mouse source consumes those lines itself.
  if (cmd == "drag" || cmd == "release") {
    // Mouse lines belong to the drag of the click before them, which takes
    // them itself.
    if (!num(1) || !num(2)) return false;
    *err = "no drag is tracked";
    return false;
  }
  if (cmd == "preset") {
    // One line per stored message; an object shows as obj<id>.
    for (const auto& msg : maxrt::CollectPresets(patcher_)) {
      std::string line = "preset";
      for (const t_atom& a : msg)
        line += " " + (a.a_type == A_OBJ ? "obj" + std::to_string(maxrt::ObjectId(a.a_w.w_obj)) : maxrt::AtomToText(a));
      print_(line);
    }
    return true;
  }
  if (cmd == "quit") {
    // This only sets quit_; the line itself succeeds.
    quit_ = true;
    return true;
  }

  // The rest act on one object.
  t_object* x = Object(w[1], err);
  if (!x) return false;
  // Arguments after the object must be numbers, except assist's in/out word and png's file name.
  for (size_t i = 2; i < w.size(); ++i)
    if (!(cmd == "assist" && i == 2) && cmd != "png" && !num(i)) return false;
  auto need_box = [&]() -> t_box* {
    t_box* b = maxrt::AsBox(x);
    if (!b) *err = "object " + std::to_string(maxrt::ObjectId(x)) + " is no box";
    return b;
  };
  // Turns the runtime's false into an error naming the command.
  auto cant = [&](bool ok) {
    if (!ok) *err = "the object takes no \"" + cmd + "\"";
    return ok;
  };
  if (cmd == "free") {
    freeobject(x);
    return true;
  }
  if (cmd == "png") {
    t_box* b = need_box();
    return b && maxrt::WritePng(b, Text(w[2]), err);
  }
  if (cmd == "select" || cmd == "hide") {
    t_box* b = need_box();
    if (!b) return false;
    maxrt::SetBoxState(b, cmd == "select" ? BOX_SELECTED : BOX_HIDDEN, AsLong(w[2]) != 0);
    return true;
  }
  if (cmd == "resize") {
    t_box* b = need_box();
    if (!b) return false;
    maxrt::ResizeBox(b, AsLong(w[2]), AsLong(w[3]));
    return true;
  }
  if (cmd == "update") return cant(maxrt::Update(x));
  if (cmd == "click") {
    std::string drag_err;
    // The mouse source is swapped only for the duration of Click, and the previous one is restored
    // afterwards. Drag errors collect in drag_err, so the click's own result is checked first.
    maxrt::MouseSource before = maxrt::SetMouseSource(
        [this, &drag_err](maxrt::MouseState* m) { return NextMouse(m, &drag_err); });
    // Modifiers default to 0.
    const bool ok = maxrt::Click(x, AsLong(w[2]), AsLong(w[3]), nargs > 3 ? AsLong(w[4]) : 0);
    maxrt::SetMouseSource(std::move(before));
    if (!cant(ok)) return false;
    if (!drag_err.empty()) {
      *err = drag_err;  // the drag ended where the mouse last was
      return false;
    }
    return true;
  }
  if (cmd == "idle") return cant(maxrt::Idle(x, AsLong(w[2]), AsLong(w[3])));
  if (cmd == "idleout") return cant(maxrt::IdleOut(x));
  if (cmd == "key") return cant(maxrt::Key(x, AsLong(w[2])));
  if (cmd == "assist") {
    const std::string kind = Text(w[2]);
    if (kind != "in" && kind != "out") {
      *err = std::string("usage: ") + c->usage;
      return false;
    }
    std::string text;
    if (!cant(maxrt::Assist(x, kind == "in" ? ASSIST_INLET : ASSIST_OUTLET, AsLong(w[3]), &text))) return false;
    // Prints "assist ID in|out INDEX TEXT".
    print_("assist " + std::to_string(maxrt::ObjectId(x)) + " " + kind + " " + std::to_string(AsLong(w[3])) + " " +
           text);
    return true;
  }
  *err = "unknown command \"" + cmd + "\"";
  return false;
}

}  // namespace maxhost
