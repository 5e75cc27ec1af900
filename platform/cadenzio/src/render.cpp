#include "platform/cadenzio/src/render.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace cadenzio {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kRegion{255, 236, 150};  // cursor at part, staff or measure level
constexpr Rgb kVoice{255, 214, 120};   // cursor's measure at voice level
constexpr Rgb kEvent{150, 200, 255};   // cursor's event column
constexpr Rgb kGhost{160, 160, 160};   // note being dragged

int BottomStepOf(int clef) { return clef == kClefBass ? 18 : clef == kClefAlto ? 24 : 30; }

// Steps of the sharps and flats of a key signature in the treble clef, in
// the order they are written (f5 c5 g5 d5 a4 e5 b4; b4 e5 a4 d5 g4 c5 f4).
constexpr int kSharpSteps[] = {38, 35, 39, 36, 33, 37, 34};
constexpr int kFlatSteps[] = {34, 37, 33, 36, 32, 35, 31};
// The same signature sits an octave lower in the alto clef, two in the bass.
int KeyShift(int clef) { return clef == kClefBass ? -14 : clef == kClefAlto ? -7 : 0; }

// The alteration that key `key` gives to the letter of `step`.
int KeyAlter(int key, int step) {
  const int letter = ((step % 7) + 7) % 7;
  for (int k = 0; k < std::abs(key) && k < 7; ++k) {
    const int s = (key > 0 ? kSharpSteps : kFlatSteps)[k];
    if (s % 7 == letter) return key > 0 ? 1 : -1;
  }
  return 0;
}

// How a duration in units (a quarter is 16) is written: the plain value it
// starts from (a power of two from 1 to 256) and its dots.
struct NoteValue {
  int base = 16;
  int dots = 0;
};

NoteValue ValueOf(int units) {
  NoteValue v;
  v.base = 1;
  while (v.base * 2 <= units && v.base < 256) v.base *= 2;
  int rest = units - v.base, add = v.base / 2;
  while (rest > 0 && add > 0 && rest >= add && v.dots < 3) {
    rest -= add;
    add /= 2;
    ++v.dots;
  }
  return v;
}

// A duration cut into values that can be written (plain, dotted, double
// dotted), longest first: 20 units are a quarter tied to a sixteenth.
std::vector<int> PartsOf(int units) {
  std::vector<int> parts;
  while (units > 0) {
    int p = 1;
    while (p * 2 <= units && p < 256) p *= 2;
    int take = p;
    if (p >= 2 && units >= p + p / 2) {
      take += p / 2;
      if (p >= 4 && units >= take + p / 4) take += p / 4;
    }
    parts.push_back(take);
    units -= take;
  }
  return parts;
}

// Beams or flags of a value: one for an eighth (8 units), four for 1 unit.
int FlagsOf(int base) { return base <= 1 ? 4 : base <= 2 ? 3 : base <= 4 ? 2 : base <= 8 ? 1 : 0; }

const char* HeadGlyph(int base) {
  return base >= 128 ? "noteheads.sM1" : base >= 64 ? "noteheads.s0" : base >= 32 ? "noteheads.s1" : "noteheads.s2";
}

const char* RestGlyph(int base) {
  switch (base) {
    case 256:
    case 128: return "rests.M1";
    case 64: return "rests.0";
    case 32: return "rests.1";
    case 16: return "rests.2";
    case 8: return "rests.3";
    case 4: return "rests.4";
    case 2: return "rests.5";
    default: return "rests.6";
  }
}

const char* Digit(char d) {
  static const char* const names[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  return d >= '0' && d <= '9' ? names[d - '0'] : "zero";
}

// Where an event's stem ends up: its x, the y of its note end and of its
// free end, and its direction.
struct Stem {
  bool up = true;
  double x = 0;      // left edge of the stem
  double noteY = 0;  // centre of the farthest note head from the free end
  double endY = 0;   // free end (or where it meets the beam)
  double nearY = 0;  // centre of the note head nearest to the free end
};

struct Painter {
  const RenderInput& in;
  Canvas& cv;
  int sp;

  double Em() const { return 4.0 * sp; }
  double TextSize() const { return std::max(6.0, sp * 1.5); }
  int StemWidth() const { return std::max(1, (sp + 4) / 8); }
  // Centre of a line or space: line pixels lie at whole rows, so the
  // centre of the row is half a pixel lower.
  double CentreY(int clef, int top, int step) const {
    return top + 4.0 * sp - (step - BottomStepOf(clef)) * sp / 2.0 + 0.5;
  }
  double HeadWidth(int base) const {
    typeface::Extent e;
    return typeface::SymbolExtent(HeadGlyph(base), Em(), &e) ? e.advance : 1.3 * sp;
  }
  double SymbolWidth(const char* name) const {
    typeface::Extent e;
    return typeface::SymbolExtent(name, Em(), &e) ? e.right - e.left : sp;
  }

  void Staff(const LayoutSystem& sys, const LayoutRow& row) {
    int right = sys.measures.empty() ? sys.left : sys.measures.back().x + sys.measures.back().width;
    for (int i = 0; i < 5; ++i) cv.Rect(sys.left, row.top + i * sp, right, row.top + i * sp + 1, kInk);
    cv.Rect(sys.left, row.top, sys.left + 1, row.top + 4 * sp + 1, kInk);
    const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
    int first = sys.measures.empty() ? 0 : sys.measures.front().measure;
    SMRContext c = ContextAt(st, first);
    // The clef's origin is on the line it names: g4, f3 or c4.
    const char* clef = c.clef == kClefBass ? "clefs.F" : c.clef == kClefAlto ? "clefs.C" : "clefs.G";
    const int clefStep = c.clef == kClefBass ? 24 : c.clef == kClefAlto ? 28 : 32;
    cv.Symbol(clef, sys.left + sp * 0.5, CentreY(c.clef, row.top, clefStep), Em(), kInk);
    // Each accidental of the key on its own line or space, from the clef.
    double x = sys.left + sp * 3.4;
    const double step = sp * 1.15;
    for (int k = 0; k < std::abs(c.key) && k < 7; ++k, x += step) {
      const int s = (c.key > 0 ? kSharpSteps : kFlatSteps)[k] + KeyShift(c.clef);
      cv.Symbol(c.key > 0 ? "accidentals.sharp" : "accidentals.flat", x, CentreY(c.clef, row.top, s), Em(), kInk);
    }
    // Time signature: the digits fill the upper and the lower half.
    const std::string num = std::to_string(c.timeNum), den = std::to_string(c.timeDen);
    auto width = [&](const std::string& n) {
      double w = 0;
      for (char d : n) {
        typeface::Extent e;
        if (typeface::SymbolExtent(Digit(d), Em(), &e)) w += e.advance;
      }
      return w;
    };
    const double tx = x + sp * 0.6, tw = std::max(width(num), width(den));
    auto digits = [&](const std::string& n, double baseline) {
      double dx = tx + (tw - width(n)) / 2;
      for (char d : n) {
        cv.Symbol(Digit(d), dx, baseline, Em(), kInk);
        typeface::Extent e;
        if (typeface::SymbolExtent(Digit(d), Em(), &e)) dx += e.advance;
      }
    };
    digits(num, row.top + 2 * sp + 0.5);
    digits(den, row.top + 4 * sp + 0.5);
  }

  void Bar(int x, int top, int kind) {
    int y0 = top, y1 = top + 4 * sp + 1;
    int thick = std::max(2, sp / 3);
    switch (kind) {
      case kBarDouble:
        cv.Rect(x - 4, y0, x - 3, y1, kInk);
        cv.Rect(x - 1, y0, x, y1, kInk);
        break;
      case kBarFinal:
      case kBarRepeatEnd:
        cv.Rect(x - thick - 3, y0, x - thick - 2, y1, kInk);
        cv.Rect(x - thick, y0, x, y1, kInk);
        if (kind == kBarRepeatEnd) {
          const double dx = x - thick - 4 - sp * 0.45;
          cv.Symbol("dots.dot", dx, top + sp * 1.5 + 0.5, Em(), kInk);
          cv.Symbol("dots.dot", dx, top + sp * 2.5 + 0.5, Em(), kInk);
        }
        break;
      case kBarRepeatStart: {
        cv.Rect(x - thick, y0, x, y1, kInk);
        cv.Rect(x - thick - 3, y0, x - thick - 2, y1, kInk);
        cv.Symbol("dots.dot", x + 2, top + sp * 1.5 + 0.5, Em(), kInk);
        cv.Symbol("dots.dot", x + 2, top + sp * 2.5 + 0.5, Em(), kInk);
        break;
      }
      default: cv.Rect(x - 1, y0, x, y1, kInk);
    }
  }

  // Dots after a head or rest; a note on a line has them in the space above.
  void Dots(double x, double y, bool onLine, int dots, Rgb c) {
    if (onLine) y -= sp / 2.0;
    for (int d = 0; d < dots; ++d) cv.Symbol("dots.dot", x + d * sp * 0.7, y, Em(), c);
  }

  // One note head with its ledger lines, accidental (when `accidental`) and
  // dots (from dotX on).
  void Head(int x, int top, int clef, const SMRNote& n, NoteValue v, bool accidental, double dotX, Rgb c) {
    const double y = CentreY(clef, top, n.step);
    const double w = HeadWidth(v.base);
    // Ledger lines above and below the staff.
    const int ly0 = StepY(clef, top, sp, n.step);
    const int lx0 = x - sp / 3, lx1 = x + static_cast<int>(w + 0.5) + sp / 3;
    for (int ly = top - sp; ly >= ly0; ly -= sp) cv.Rect(lx0, ly, lx1, ly + 1, kInk);
    for (int ly = top + 5 * sp; ly <= ly0; ly += sp) cv.Rect(lx0, ly, lx1, ly + 1, kInk);
    cv.Symbol(HeadGlyph(v.base), x, y, Em(), c);
    if (accidental) {
      const char* name = n.alter > 0 ? "accidentals.sharp" : n.alter < 0 ? "accidentals.flat" : "accidentals.natural";
      cv.Symbol(name, x - SymbolWidth(name) - sp * 0.25, y, Em(), c);
    }
    const bool onLine = (n.step - BottomStepOf(clef)) % 2 == 0;
    Dots(dotX, y, onLine, v.dots, c);
  }

  // The stem of a chord (direction from its notes' mean against the middle
  // line) with its natural length; beams may lengthen it.
  Stem StemOf(int x, int top, int clef, const SMREvent& e, NoteValue v) const {
    int lo = e.notes[0].step, hi = lo;
    for (const SMRNote& n : e.notes) {
      lo = std::min(lo, n.step);
      hi = std::max(hi, n.step);
    }
    Stem s;
    s.up = (lo + hi) / 2.0 < BottomStepOf(clef) + 4;
    const double w = HeadWidth(v.base);
    const double length = sp * (3.5 + 0.5 * std::max(0, FlagsOf(v.base) - 1));
    s.x = s.up ? std::floor(x + w) - StemWidth() : x;
    s.noteY = CentreY(clef, top, s.up ? lo : hi);
    s.nearY = CentreY(clef, top, s.up ? hi : lo);
    s.endY = s.up ? s.nearY - length : s.nearY + length;
    return s;
  }

  void DrawStem(const Stem& s, Rgb c) {
    const int x = static_cast<int>(s.x);
    const double y0 = std::min(s.noteY, s.endY), y1 = std::max(s.noteY, s.endY);
    typeface::Path p;
    p.MoveTo(x, y0);
    p.LineTo(x + StemWidth(), y0);
    p.LineTo(x + StemWidth(), y1);
    p.LineTo(x, y1);
    cv.FillPath(p, c);
  }

  // A rest on its line: whole rests hang from the fourth line, half rests
  // sit on the middle one, shorter ones are centred on the middle line.
  void Rest(int x, int top, NoteValue v, Rgb c) {
    const char* name = RestGlyph(v.base);
    const double y = v.base == 64 ? top + sp + 0.5 : top + 2 * sp + 0.5;
    typeface::Extent e;
    const double w = typeface::SymbolExtent(name, Em(), &e) ? e.right : sp;
    cv.Symbol(name, x, y, Em(), c);
    Dots(x + w + sp * 0.4, top + 1.5 * sp + 0.5, false, v.dots, c);
  }

  // Notes of one event: heads, accidentals, dots and, unless `beamed`, the
  // stem with its flags. Returns the stem (for beams and ties).
  Stem Event(int x, const LayoutRow& row, int clef, const SMREvent& e, Rgb c, std::map<int, int>* alters,
             const Stem* beamed) {
    const int top = row.top;
    const NoteValue v = ValueOf(e.duration);
    if (e.notes.empty()) {
      Rest(x, top, v, c);
      return {};
    }
    Stem s = beamed ? *beamed : StemOf(x, top, clef, e, v);
    const bool flagged = !beamed && v.base < 64 && FlagsOf(v.base) > 0;
    const double w = HeadWidth(v.base);
    // In a second, one head goes to the other side of the stem: the upper
    // one to the right of an up stem, the lower one to the left of a down
    // stem (every other one in a cluster).
    std::map<int, int> shift;  // step -> -1 left, 1 right
    std::vector<int> steps;
    for (const SMRNote& n : e.notes) steps.push_back(n.step);
    std::sort(steps.begin(), steps.end());
    if (!s.up) std::reverse(steps.begin(), steps.end());
    for (size_t i = 1; i < steps.size(); ++i)
      if (std::abs(steps[i] - steps[i - 1]) == 1 && !shift[steps[i - 1]]) shift[steps[i]] = s.up ? 1 : -1;
    double dotX = x + w + sp * 0.45;
    if (flagged && s.up) dotX += sp * 0.6;  // clear of the flag
    if (s.up && std::any_of(shift.begin(), shift.end(), [](const auto& k) { return k.second > 0; })) dotX += w;
    for (const SMRNote& n : e.notes) {
      const int hx = x + static_cast<int>(std::lround(shift[n.step] * (w - StemWidth())));
      bool show = n.alter != 0;
      if (alters) {
        auto it = alters->find(n.step);
        show = it == alters->end() ? n.alter != 0 : it->second != n.alter;
        (*alters)[n.step] = n.alter;
      }
      Head(hx, top, clef, n, v, show, dotX, c);
    }
    if (v.base >= 64) return s;
    DrawStem(s, c);
    if (flagged) {
      static const char* const up[] = {"flags.u3", "flags.u4", "flags.u5", "flags.u6"};
      static const char* const down[] = {"flags.d3", "flags.d4", "flags.d5", "flags.d6"};
      const int f = FlagsOf(v.base) - 1;
      cv.Symbol(s.up ? up[f] : down[f], s.x, s.endY, Em(), c);
    }
    return s;
  }

  // A tie from one head to the next: a thin crescent bowing away from the
  // stem (a chord's upper notes bow up, its lower ones down).
  void Tie(double x0, double x1, double y, bool below, Rgb c) {
    if (x1 - x0 < 2) return;
    const double dir = below ? 1 : -1;
    y += dir * sp * 0.6;
    const double h = std::min(sp * 0.8, (x1 - x0) / 4), t = std::max(1.0, sp * 0.18);
    const double a = x0 + (x1 - x0) / 4, b = x1 - (x1 - x0) / 4;
    typeface::Path p;
    p.MoveTo(x0, y);
    p.CubicTo(a, y + dir * h, b, y + dir * h, x1, y);
    p.CubicTo(b, y + dir * (h - t), a, y + dir * (h - t), x0, y);
    cv.FillPath(p, c);
  }

  // Beams over a group of stems: the line through the group's ends, its
  // slope limited, moved away from the heads until every stem keeps
  // three spaces; secondary beams where neighbours share them.
  void Beams(std::vector<Stem>& stems, const std::vector<int>& counts, Rgb c) {
    const size_t n = stems.size();
    bool up = true;
    {
      double sum = 0;
      for (const Stem& s : stems) sum += (s.up ? 1 : -1);
      up = sum >= 0;
    }
    const double dx = stems.back().x - stems.front().x;
    if (dx <= 0) return;
    for (Stem& s : stems) {
      s.up = up;
      s.endY = up ? s.nearY - sp * 3.5 : s.nearY + sp * 3.5;
    }
    double slope = (stems.back().endY - stems.front().endY) / dx;
    slope = std::clamp(slope, -0.25, 0.25);
    double y0 = stems.front().endY;
    for (const Stem& s : stems) {
      const double at = y0 + slope * (s.x - stems.front().x);
      const double limit = up ? s.nearY - sp * 3.0 : s.nearY + sp * 3.0;
      if (up && at > limit) y0 -= at - limit;
      if (!up && at < limit) y0 += limit - at;
    }
    const double thick = sp * 0.48, gap = sp * 0.76;
    const int maxCount = *std::max_element(counts.begin(), counts.end());
    const double sw = StemWidth();
    auto beamY = [&](double x) { return y0 + slope * (x - stems.front().x); };
    for (Stem& s : stems) {
      s.endY = beamY(s.x + sw / 2);
      DrawStem(s, c);
    }
    auto segment = [&](double xa, double xb, int level) {
      const double off = (up ? 1 : -1) * level * gap;
      const double ya = beamY(xa) + off, yb = beamY(xb) + off;
      const double d = up ? thick : -thick;
      typeface::Path p;
      p.MoveTo(xa, ya);
      p.LineTo(xb, yb);
      p.LineTo(xb, yb + d);
      p.LineTo(xa, ya + d);
      cv.FillPath(p, c);
    };
    for (int level = 0; level < maxCount; ++level) {
      for (size_t i = 0; i < n; ++i) {
        if (counts[i] <= level) continue;
        const bool next = i + 1 < n && counts[i + 1] > level;
        const bool prev = i > 0 && counts[i - 1] > level;
        if (next)
          segment(stems[i].x, stems[i + 1].x + sw, level);
        else if (!prev) {
          // A lone shorter value gets a short beam towards its neighbour.
          if (i + 1 < n)
            segment(stems[i].x, stems[i].x + sp, level);
          else
            segment(stems[i].x + sw - sp, stems[i].x + sw, level);
        }
      }
    }
  }

  // The events of one voice in one measure: beat groups of eighths and
  // shorter are beamed, everything else stands alone; ties join a note to
  // the next event (or run to tieEnd).
  void Voice(const LayoutRow& row, const LayoutMeasure& lm, int clef, const SMRContext& ctx, const SMRVoice& v, int key,
             double tieEnd) {
    const int beat = ctx.timeDen == 8 && ctx.timeNum % 3 == 0 && ctx.timeNum > 3 ? 24 : std::max(1, 64 / ctx.timeDen);
    const size_t n = v.events.size();
    std::vector<int> onset(n + 1, 0), xs(n, 0);
    for (size_t e = 0; e < n; ++e) {
      onset[e + 1] = onset[e] + v.events[e].duration;
      xs[e] = EventX(lm, sp, onset[e]);
    }
    // Groups: runs of beamable notes that start in the same beat.
    std::vector<int> group(n, -1);
    int groups = 0;
    for (size_t e = 0; e < n;) {
      auto beamable = [&](size_t i) {
        return !v.events[i].notes.empty() && FlagsOf(ValueOf(v.events[i].duration).base) > 0 &&
               PartsOf(v.events[i].duration).size() == 1;
      };
      size_t end = e;
      while (end < n && beamable(end) && onset[end] / beat == onset[e] / beat) ++end;
      if (end - e >= 2) {
        for (size_t i = e; i < end; ++i) group[i] = groups;
        ++groups;
        e = end;
      } else {
        ++e;
      }
    }
    std::vector<Stem> stems(n);
    std::vector<bool> hasBeamStem(n, false);
    for (int g = 0; g < groups; ++g) {
      std::vector<Stem> gs;
      std::vector<int> counts;
      std::vector<size_t> members;
      for (size_t e = 0; e < n; ++e) {
        if (group[e] != g) continue;
        gs.push_back(StemOf(xs[e], row.top, clef, v.events[e], ValueOf(v.events[e].duration)));
        counts.push_back(FlagsOf(ValueOf(v.events[e].duration).base));
        members.push_back(e);
      }
      Beams(gs, counts, in.color);
      for (size_t i = 0; i < members.size(); ++i) {
        stems[members[i]] = gs[i];
        hasBeamStem[members[i]] = true;
      }
    }
    std::map<int, int> alters;
    for (int s = 0; s < 70; ++s) {
      const int a = KeyAlter(key, s);
      if (a) alters[s] = a;
    }
    for (size_t e = 0; e < n; ++e) {
      const SMREvent& ev = v.events[e];
      const std::vector<int> parts = PartsOf(ev.duration);
      int at = onset[e];
      for (size_t k = 0; k < parts.size(); ++k) {
        // A duration no single value gives is written as tied values, each
        // at its own onset; only the last part keeps the event's own ties.
        SMREvent part = ev;
        part.duration = parts[k];
        const bool inner = k + 1 < parts.size();
        if (inner)
          for (SMRNote& note : part.notes) note.tied = true;
        const int x = parts.size() == 1 ? xs[e] : EventX(lm, sp, at);
        at += parts[k];
        const Stem st = Event(x, row, clef, part, in.color, &alters, hasBeamStem[e] ? &stems[e] : nullptr);
        const int next = inner ? EventX(lm, sp, at) : e + 1 < n ? xs[e + 1] : -1;
        Ties(part, st, x, next >= 0 ? next + sp * 0.25 : tieEnd, row.top, clef);
      }
    }
  }

  // Ties of an event's tied notes from its head at x to x1.
  void Ties(const SMREvent& ev, const Stem& s, int x, double x1, int top, int clef) {
    const double w = HeadWidth(ValueOf(ev.duration).base);
    double mean = 0;
    for (const SMRNote& note : ev.notes) mean += note.step;
    if (!ev.notes.empty()) mean /= ev.notes.size();
    for (const SMRNote& note : ev.notes) {
      if (!note.tied) continue;
      const bool below = ev.notes.size() > 1
                             ? note.step < mean || (note.step == mean && s.up)
                             : (ValueOf(ev.duration).base >= 64 ? note.step < BottomStepOf(clef) + 4 : s.up);
      Tie(x + w * 0.75, x1, CentreY(clef, top, note.step), below, in.color);
    }
  }

  // One measure of a row; a tie from its last event runs on to the next
  // measure's first note, or to the bar line at the end of the system.
  void Measure(const LayoutRow& row, size_t rowIndex, const LayoutMeasure& lm, bool lastInSystem) {
    const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
    // Labels sit above the first row of a system only.
    if (rowIndex == 0 && lm.measure < static_cast<int>(st.measures.size())) {
      const std::string& label = st.measures[lm.measure].label;
      if (!label.empty()) cv.Text(lm.x + 2, row.top - 3 * sp + 2, TextSize(), label, kInk);
    }
    int kind = lm.measure < static_cast<int>(st.measures.size()) ? st.measures[lm.measure].bar : kBarSingle;
    Bar(lm.x + lm.width, row.top, kind);
    if (lm.measure >= static_cast<int>(st.measures.size())) return;
    const SMRMeasure& m = st.measures[lm.measure];
    int clef = ContextAt(st, lm.measure).clef;
    const std::string* lyric = nullptr;
    if (in.partLyrics && row.part < static_cast<int>(in.partLyrics->size()) && !(*in.partLyrics)[row.part].empty())
      lyric = &(*in.partLyrics)[row.part];
    const SMRContext ctx = ContextAt(st, lm.measure);
    for (const SMRVoice& v : m.voices) {
      const double tieEnd = lastInSystem ? lm.x + lm.width - 2 : lm.x + lm.width + sp * 1.25;
      Voice(row, lm, clef, ctx, v, ctx.key, tieEnd);
      if (!lyric || row.staff != static_cast<int>(in.score->parts[row.part].staves.size()) - 1) continue;
      int onset = 0;
      for (const SMREvent& ev : v.events) {
        auto it = ev.lyrics.find(*lyric);
        if (it != ev.lyrics.end())
          cv.Text(EventX(lm, sp, onset), row.top + 5 * sp + sp / 2, TextSize(), it->second, kInk);
        onset += ev.duration;
      }
    }
  }

  // The cursor region, painted under everything else.
  void CursorRegion(const LayoutSystem& sys) {
    const Cursor& c = in.cursor;
    if (!in.highlight || c.level == kLevelNone || sys.measures.empty()) return;
    int right = sys.measures.back().x + sys.measures.back().width;
    for (const LayoutRow& row : sys.rows) {
      if (row.part != c.part) continue;
      int y0 = row.top - sp, y1 = row.top + 5 * sp;
      if (c.level == kLevelPart) {
        cv.Rect(sys.left, y0, right, y1, kRegion);
        continue;
      }
      if (row.staff != c.staff) continue;
      if (c.level == kLevelStaff) {
        cv.Rect(sys.left, y0, right, y1, kRegion);
        continue;
      }
      for (const LayoutMeasure& lm : sys.measures) {
        if (lm.measure != c.measure) continue;
        cv.Rect(lm.x, y0, lm.x + lm.width, y1, c.level == kLevelMeasure ? kRegion : kVoice);
        if (c.level != kLevelEvent) continue;
        const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
        if (c.measure >= static_cast<int>(st.measures.size())) continue;
        const SMRMeasure& m = st.measures[c.measure];
        if (c.voice >= static_cast<int>(m.voices.size())) continue;
        const SMRVoice& v = m.voices[c.voice];
        int onset = 0;
        for (int e = 0; e < c.event && e < static_cast<int>(v.events.size()); ++e) onset += v.events[e].duration;
        if (c.event < static_cast<int>(v.events.size())) {
          int x = EventX(lm, sp, onset);
          cv.Rect(x - sp / 2, y0, x + 2 * sp, y1, kEvent);
        }
      }
    }
  }

  void DragPreview(const LayoutSystem& sys) {
    const Cursor& c = in.cursor;
    if (!in.dragging) return;
    for (const LayoutRow& row : sys.rows) {
      if (row.part != c.part || row.staff != c.staff) continue;
      const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
      for (const LayoutMeasure& lm : sys.measures) {
        if (lm.measure != c.measure || c.measure >= static_cast<int>(st.measures.size())) continue;
        const SMRMeasure& m = st.measures[c.measure];
        if (c.voice >= static_cast<int>(m.voices.size())) continue;
        const SMRVoice& v = m.voices[c.voice];
        if (c.event >= static_cast<int>(v.events.size())) continue;
        int onset = 0;
        for (int e = 0; e < c.event; ++e) onset += v.events[e].duration;
        SMREvent moved = v.events[c.event];
        if (c.note < static_cast<int>(moved.notes.size()))  // the dragged note of a chord, not all
          moved.notes[c.note].step = std::clamp(moved.notes[c.note].step + in.dragSteps, 0, 69);
        Event(EventX(lm, sp, onset), row, ContextAt(st, c.measure).clef, moved, kGhost, nullptr, nullptr);
      }
    }
  }
};

}  // namespace

void Render(const RenderInput& in, Canvas& canvas) {
  canvas.Fill(kWhite);
  Painter p{in, canvas, in.layout->sp};
  for (const LayoutSystem& sys : in.layout->systems) {
    p.CursorRegion(sys);
    for (size_t r = 0; r < sys.rows.size(); ++r) {
      p.Staff(sys, sys.rows[r]);
      for (size_t m = 0; m < sys.measures.size(); ++m)
        p.Measure(sys.rows[r], r, sys.measures[m], m + 1 == sys.measures.size());
    }
    p.DragPreview(sys);
  }
}

}  // namespace cadenzio
