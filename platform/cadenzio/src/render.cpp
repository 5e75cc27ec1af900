#include "platform/cadenzio/src/render.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/cadenzio/src/engraving.h"

namespace cadenzio {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kRegion{255, 236, 150};  // cursor at part, staff or measure level
constexpr Rgb kVoice{255, 214, 120};   // cursor's measure at voice level
constexpr Rgb kEvent{150, 200, 255};   // cursor's event column
constexpr Rgb kGhost{160, 160, 160};   // note being dragged

// Where an event's stem ends up: its x, the y of its note end and of its
// free end, and its direction.
struct Stem {
  bool up = true;
  double x = 0;      // left edge of the stem
  double noteY = 0;  // centre of the farthest note head from the free end
  double endY = 0;   // free end (or where it meets the beam)
  double nearY = 0;  // centre of the note head nearest to the free end
};

// Where a beam group's beams lie: the line of its outer beam and how far
// the inner ones reach towards the heads.
struct BeamLine {
  bool drawn = false;
  int voice = 0;
  bool up = true;
  double x0 = 0, x1 = 0;  // the stems it joins
  double y0 = 0, slope = 0;
  double depth = 0;  // from the line to the inner edge of its innermost beam
  double At(double x) const { return y0 + slope * (x - x0); }
};

struct Painter {
  const RenderInput& in;
  Canvas& cv;
  int sp;

  double Em() const { return 4.0 * sp; }
  int StemWidth() const { return cadenzio::StemWidth(sp); }
  double CentreY(int clef, int top, int step) const { return top + StepCentre(clef, sp, step); }
  double MiddleY(int top) const { return top + 2.0 * sp + 0.5; }
  typeface::Extent Extent(const char* name) const { return GlyphExtent(name, sp); }
  double HeadWidth(int base) const { return cadenzio::HeadWidth(base, sp); }

  // Time signature: the digits fill the upper and the lower half.
  double Time(double x, int top, int num, int den) {
    const std::string n = std::to_string(num), d = std::to_string(den);
    auto width = [&](const std::string& t) {
      double w = 0;
      for (char c : t) w += Extent(DigitGlyph(c)).advance;
      return w;
    };
    const double tw = std::max(width(n), width(d));
    auto digits = [&](const std::string& t, double baseline) {
      double dx = x + (tw - width(t)) / 2;
      for (char c : t) {
        cv.Symbol(DigitGlyph(c), dx, baseline, Em(), kInk);
        dx += Extent(DigitGlyph(c)).advance;
      }
    };
    digits(n, top + 2 * sp + 0.5);
    digits(d, top + 4 * sp + 0.5);
    return tw;
  }

  void Staff(const LayoutSystem& sys, const LayoutRow& row) {
    int right = sys.measures.empty() ? sys.left : sys.measures.back().x + sys.measures.back().width;
    for (int i = 0; i < 5; ++i) cv.Rect(sys.left, row.top + i * sp, right, row.top + i * sp + 1, kInk, "staff");
    cv.Rect(sys.left, row.top, sys.left + 1, row.top + 4 * sp + 1, kInk, "bar");
    const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
    int first = sys.measures.empty() ? 0 : sys.measures.front().measure;
    SMRContext c = ContextAt(st, first);
    const Header h = HeaderOf(c, sp);
    cv.Symbol(ClefGlyph(c.clef, false), sys.left + h.clefX, CentreY(c.clef, row.top, ClefStep(c.clef)), Em(), kInk);
    for (int k = 0; k < std::abs(c.key) && k < 7; ++k)
      cv.Symbol(AccidentalGlyph(c.key), sys.left + h.keyX + k * h.keyStep,
                CentreY(c.clef, row.top, KeyStep(c.key, k, c.clef)), Em(), kInk);
    Time(sys.left + h.timeX, row.top, c.timeNum, c.timeDen);
  }

  // A clef, key or time that changes at a measure inside a line, drawn in
  // the measure's lead in that order (the layout counts the same widths).
  void Changes(const LayoutMeasure& lm, const LayoutRow& row, const SMRContext& before, const SMRContext& now) {
    const cadenzio::Changes c = ChangesOf(before, now, sp);
    if (c.clefX >= 0)
      cv.Symbol(ClefGlyph(now.clef, true), lm.x + c.clefX, CentreY(now.clef, row.top, ClefStep(now.clef)), Em(), kInk);
    if (c.keyX >= 0) {
      double x = lm.x + c.keyX;
      for (const KeyMark& k : KeyChangeMarks(before.key, now.key, now.clef)) {
        cv.Symbol(AccidentalGlyph(k.alter), x, CentreY(now.clef, row.top, k.step), Em(), kInk);
        x += c.keyStep;
      }
    }
    if (c.timeX >= 0) Time(lm.x + c.timeX, row.top, now.timeNum, now.timeDen);
  }

  void Bar(int x, int top, int kind) {
    int y0 = top, y1 = top + 4 * sp + 1;
    int thick = std::max(2, sp / 3);
    switch (kind) {
      case kBarDouble:
        cv.Rect(x - 4, y0, x - 3, y1, kInk, "bar");
        cv.Rect(x - 1, y0, x, y1, kInk, "bar");
        break;
      case kBarFinal:
      case kBarRepeatEnd:
        cv.Rect(x - thick - 3, y0, x - thick - 2, y1, kInk, "bar");
        cv.Rect(x - thick, y0, x, y1, kInk, "bar");
        if (kind == kBarRepeatEnd) {
          const double dx = x - thick - 4 - sp * 0.45;
          cv.Symbol("dots.dot", dx, top + sp * 1.5 + 0.5, Em(), kInk);
          cv.Symbol("dots.dot", dx, top + sp * 2.5 + 0.5, Em(), kInk);
        }
        break;
      case kBarRepeatStart: {
        cv.Rect(x - thick, y0, x, y1, kInk, "bar");
        cv.Rect(x - thick - 3, y0, x - thick - 2, y1, kInk, "bar");
        cv.Symbol("dots.dot", x + 2, top + sp * 1.5 + 0.5, Em(), kInk);
        cv.Symbol("dots.dot", x + 2, top + sp * 2.5 + 0.5, Em(), kInk);
        break;
      }
      default: cv.Rect(x - 1, y0, x, y1, kInk, "bar");
    }
  }

  // A brace from y0 to y1 whose right edge is at x: two curved strokes,
  // thickest half-way, meeting in a point at the middle.
  void Brace(double x, double y0, double y1) {
    const double w = sp * 1.1, t = sp * 0.5, m = (y0 + y1) / 2, h = y1 - y0;
    for (int half = 0; half < 2; ++half) {
      const double d = half ? -1 : 1, from = half ? y1 : y0;
      const double c1x = x - w * 0.9, c1y = from + d * h * 0.3, c2x = x - w * 0.1, c2y = m - d * h * 0.3;
      typeface::Path p;
      p.MoveTo(x, from);
      p.CubicTo(c1x - t, c1y, c2x - t, c2y, x - w, m);
      p.CubicTo(c2x + t, c2y, c1x + t, c1y, x, from);
      cv.FillPath(p, kInk, "brace");
    }
  }

  // What joins the staves of a system: the line through them, a brace
  // for each part of several staves and a bracket over several parts.
  void Bracket(const LayoutSystem& sys) {
    if (sys.rows.size() < 2) return;
    const int y0 = sys.rows.front().top, y1 = sys.rows.back().top + 4 * sp + 1;
    cv.Rect(sys.left, y0, sys.left + 1, y1, kInk, "bar");
    bool braces = false, parts = false;
    for (size_t r = 1; r < sys.rows.size(); ++r) {
      braces |= sys.rows[r].part == sys.rows[r - 1].part;
      parts |= sys.rows[r].part != sys.rows[r - 1].part;
    }
    for (size_t r = 0; r < sys.rows.size();) {
      size_t end = r + 1;
      while (end < sys.rows.size() && sys.rows[end].part == sys.rows[r].part) ++end;
      if (end - r > 1) Brace(sys.left - sp * 0.3, sys.rows[r].top, sys.rows[end - 1].top + 4 * sp + 1);
      r = end;
    }
    if (!parts) return;
    const int x1 = sys.left - static_cast<int>((braces ? 1.9 : 0.6) * sp), x0 = x1 - std::max(2, sp / 2);
    cv.Rect(x0, y0 - sp / 4, x1, y1 + sp / 4, kInk, "bracket");
    cv.Symbol("brackettips.up", x0, y0 - sp / 4, Em(), kInk);
    cv.Symbol("brackettips.down", x0, y1 + sp / 4, Em(), kInk);
  }

  // Dots after a head or rest; a note on a line has them in the space above.
  void Dots(double x, double y, bool onLine, int dots, Rgb c) {
    if (onLine) y -= sp / 2.0;
    for (int d = 0; d < dots; ++d) cv.Symbol("dots.dot", x + d * sp * 0.7, y, Em(), c);
  }

  // The stem of an item at x, its direction from the plan, its natural
  // length, reaching at least the middle line; beams may lengthen it.
  Stem StemOf(double x, int top, int clef, const PlannedItem& it) const {
    Stem s;
    s.up = it.up;
    const double w = HeadWidth(it.value.base);
    const double length = StemLength(FlagsOf(it.value.base), sp);
    const int lo = it.notes.front().note.step, hi = it.notes.back().note.step;
    s.x = s.up ? std::floor(x + w) - StemWidth() : std::floor(x);
    s.noteY = CentreY(clef, top, s.up ? lo : hi);
    s.nearY = CentreY(clef, top, s.up ? hi : lo);
    s.endY = s.up ? std::min(s.nearY - length, MiddleY(top)) : std::max(s.nearY + length, MiddleY(top));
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
    cv.FillPath(p, c, "stem");
  }

  // One planned item whose column is at colX: heads with ledger lines,
  // accidentals, dots, or the rest; unless `beamed` (drawn with the
  // beams), the stem and flags.
  void Item(double colX, const LayoutRow& row, int clef, const PlannedItem& it, Rgb c, bool beamed,
            const std::vector<BeamLine>& beams = {}) {
    const int top = row.top;
    const double x = colX + it.shift;
    if (it.notes.empty()) {
      const char* name = RestGlyph(it.value.base);
      cv.Symbol(name, x, top + it.restY, Em(), c);
      Dots(colX + it.dotDx, top + it.restY - 0.5 * sp, false, it.value.dots, c);
      return;
    }
    const double w = HeadWidth(it.value.base);
    if (!it.shared) {
      // Dots stand in spaces: a note on a line has its dot in the space
      // above, or below when a higher note of the chord took that one.
      std::vector<int> dotSteps;
      for (auto pn = it.notes.rbegin(); pn != it.notes.rend(); ++pn) {
        int step = pn->note.step;
        if ((step - BottomStepOf(clef)) % 2 == 0)
          step = std::find(dotSteps.begin(), dotSteps.end(), step + 1) == dotSteps.end() ? step + 1 : step - 1;
        if (std::find(dotSteps.begin(), dotSteps.end(), step) == dotSteps.end()) dotSteps.push_back(step);
      }
      for (int step : dotSteps) Dots(colX + it.dotDx, CentreY(clef, top, step), false, it.value.dots, c);
      for (const PlannedNote& pn : it.notes) {
        const double hx = std::round(x + pn.dx);
        const double y = CentreY(clef, top, pn.note.step);
        const int ly0 = StepY(clef, top, sp, pn.note.step);
        const int lx0 = static_cast<int>(hx) - sp / 3, lx1 = static_cast<int>(hx + w + 0.5) + sp / 3;
        for (int ly = top - sp; ly >= ly0; ly -= sp) cv.Rect(lx0, ly, lx1, ly + 1, kInk, "ledger");
        for (int ly = top + 5 * sp; ly <= ly0; ly += sp) cv.Rect(lx0, ly, lx1, ly + 1, kInk, "ledger");
        cv.Symbol(HeadGlyph(it.value.base), hx, y, Em(), c);
        if (pn.accidental) cv.Symbol(pn.accidental, colX + pn.accidentalDx, y, Em(), c);
      }
    }
    if (it.value.base >= 64 || beamed) return;
    Stem s = StemOf(x, top, clef, it);
    // A stem of a voice moved aside under another voice's beams stops short
    // of them, so that it is not read as one of the beamed notes.
    for (const BeamLine& b : beams) {
      if (!b.drawn || b.voice == it.voice || b.up != s.up || s.x < b.x0 - sp || s.x > b.x1 + sp) continue;
      const double edge = b.At(s.x) + (s.up ? b.depth : -b.depth), room = sp, shortest = 2.5 * sp;
      if (s.up && s.endY < edge + room) s.endY = std::min(edge + room, s.nearY - shortest);
      if (!s.up && s.endY > edge - room) s.endY = std::max(edge - room, s.nearY + shortest);
    }
    DrawStem(s, c);
    if (FlagsOf(it.value.base) > 0) cv.Symbol(FlagGlyph(s.up, FlagsOf(it.value.base)), s.x, s.endY, Em(), c);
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
    cv.FillPath(p, c, "tie");
  }

  // Whether a tied note's arc bows down: away from the stem, or for a
  // chord away from its middle; a stemless note away from the middle line.
  bool TieBelow(const PlannedItem& it, const PlannedNote& pn, int clef, bool voices) const {
    if (voices) return !it.up;
    if (it.notes.size() > 1) {
      const double mean = (it.notes.front().note.step + it.notes.back().note.step) / 2.0;
      return pn.note.step < mean || (pn.note.step == mean && it.up);
    }
    return it.value.base >= 64 ? pn.note.step < BottomStepOf(clef) + 4 : it.up;
  }

  // Beams over a group of stems in their planned direction: the line
  // through the group's ends, its slope limited, moved away from the heads
  // until every stem keeps three spaces and reaches the middle line;
  // secondary beams where neighbours share them.
  BeamLine Beams(std::vector<Stem>& stems, const std::vector<int>& counts, double middleY, Rgb c) {
    const size_t n = stems.size();
    const bool up = stems.front().up;
    const double dx = stems.back().x - stems.front().x;
    if (dx <= 0) return BeamLine{};
    for (Stem& s : stems) s.endY = up ? s.nearY - sp * 3.5 : s.nearY + sp * 3.5;
    double slope = (stems.back().endY - stems.front().endY) / dx;
    slope = std::clamp(slope, -0.25, 0.25);
    double y0 = stems.front().endY;
    for (const Stem& s : stems) {
      const double at = y0 + slope * (s.x - stems.front().x);
      const double limit = up ? std::min(s.nearY - sp * 3.0, middleY) : std::max(s.nearY + sp * 3.0, middleY);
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
      cv.FillPath(p, c, "beam");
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
    BeamLine line;
    line.drawn = true;
    line.up = up;
    line.x0 = stems.front().x;
    line.x1 = stems.back().x + sw;
    line.y0 = y0;
    line.slope = slope;
    line.depth = (maxCount - 1) * gap + thick;
    return line;
  }

  // One measure of a row: label, bar line, changes, then the plan's items
  // with beams, ties (running on to nextX, the next measure's first heads
  // or the end of the system) and syllables.
  void Measure(const LayoutRow& row, size_t rowIndex, const LayoutMeasure& lm, bool firstInSystem, double nextX,
               const std::vector<int>& lyricLines) {
    const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
    const bool exists = lm.measure < static_cast<int>(st.measures.size());
    if (rowIndex == 0 && exists) {
      const std::string& label = st.measures[lm.measure].label;
      if (!label.empty()) cv.Text(lm.x + 2, row.top + row.labelY, TextSizeFor(sp), label, kInk, "label");
    }
    Bar(lm.x + lm.width, row.top, exists ? st.measures[lm.measure].bar : kBarSingle);
    const SMRContext ctx = ContextAt(st, lm.measure);
    if (!firstInSystem && lm.measure > 0) Changes(lm, row, ContextAt(st, lm.measure - 1), ctx);
    if (firstInSystem && lm.measure > 0) IncomingTies(row, lm, st);
    if (!exists) return;
    const SMRMeasure& m = st.measures[lm.measure];
    const std::string* lyric = LyricLineOf(*in.score, in.partLyrics, row.part, row.staff);
    const MeasurePlan plan = PlanMeasure(m, ctx, sp, lyric);
    const typeface::LineMetrics text = typeface::TextLine(TextSizeFor(sp));
    const double lyricLineHeight = text.ascent + text.descent;
    int used = 0;
    for (const SMRVoice& v : m.voices) used += !v.events.empty();
    const size_t n = plan.items.size();
    std::vector<double> cols(n);
    for (size_t i = 0; i < n; ++i) cols[i] = EventX(lm, sp, plan.items[i].onset);
    std::vector<bool> beamed(n, false);
    std::vector<BeamLine> beams;
    for (int g = 0; g < plan.groups; ++g) {
      std::vector<Stem> gs;
      std::vector<int> counts;
      std::vector<size_t> members;
      for (size_t i = 0; i < n; ++i) {
        if (plan.items[i].group != g) continue;
        gs.push_back(StemOf(cols[i] + plan.items[i].shift, row.top, ctx.clef, plan.items[i]));
        counts.push_back(FlagsOf(plan.items[i].value.base));
        members.push_back(i);
      }
      beams.push_back(Beams(gs, counts, MiddleY(row.top), in.color));
      beams.back().voice = plan.items[members.front()].voice;
      for (size_t k : members) beamed[k] = true;
    }
    for (size_t i = 0; i < n; ++i) {
      const PlannedItem& it = plan.items[i];
      if (it.wholeBar) {
        // A rest filling the bar: a whole rest in the middle of the measure.
        const typeface::Extent e = Extent("rests.0");
        const double x = lm.x + lm.lead + (lm.width - lm.lead) / 2.0 - (e.left + e.right) / 2;
        cv.Symbol("rests.0", x, row.top + it.restY, Em(), in.color);
        continue;
      }
      Item(cols[i], row, ctx.clef, it, in.color, beamed[i], beams);
      // Ties run to the voice's next item, or on past the bar line.
      double to = nextX;
      if (i + 1 < n && plan.items[i + 1].voice == it.voice) to = cols[i + 1] + plan.items[i + 1].shift + sp * 0.25;
      const double w = HeadWidth(it.value.base);
      for (const PlannedNote& pn : it.notes) {
        if (!pn.note.tied) continue;
        Tie(cols[i] + it.shift + pn.dx + w * 0.75, to, CentreY(ctx.clef, row.top, pn.note.step),
            TieBelow(it, pn, ctx.clef, used >= 2), in.color);
      }
      if (lyric && it.firstPart) {
        const SMREvent& ev = m.voices[it.voice].events[it.event];
        auto f = ev.lyrics.find(*lyric);
        if (f != ev.lyrics.end()) {
          // Each voice's syllables on a line of their own.
          const int line = std::max(0, lyricLines[it.voice]);
          cv.Text(cols[i], row.top + row.lyricY + line * lyricLineHeight, TextSizeFor(sp), f->second, kInk, "lyric");
        }
      }
    }
  }

  // Ties that come from the last notes of the previous system: a short arc
  // from the header into each tied note.
  void IncomingTies(const LayoutRow& row, const LayoutMeasure& lm, const SMRStaff& st) {
    if (lm.measure > static_cast<int>(st.measures.size())) return;
    const SMRMeasure& prev = st.measures[lm.measure - 1];
    const SMRContext ctx = ContextAt(st, lm.measure);
    for (const SMRVoice& v : prev.voices) {
      if (v.events.empty()) continue;
      for (const SMRNote& n : v.events.back().notes) {
        if (!n.tied) continue;
        const double to = EventX(lm, sp, 0);
        Tie(std::max(lm.x - sp * 0.5, to - sp * 3.0), to, CentreY(ctx.clef, row.top, n.step),
            n.step < BottomStepOf(ctx.clef) + 4, in.color);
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
        cv.Rect(sys.left, y0, right, y1, kRegion, "cursor");
        continue;
      }
      if (row.staff != c.staff) continue;
      if (c.level == kLevelStaff) {
        cv.Rect(sys.left, y0, right, y1, kRegion, "cursor");
        continue;
      }
      for (const LayoutMeasure& lm : sys.measures) {
        if (lm.measure != c.measure) continue;
        cv.Rect(lm.x, y0, lm.x + lm.width, y1, c.level == kLevelMeasure ? kRegion : kVoice, "cursor");
        if (c.level != kLevelEvent) continue;
        const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
        if (c.measure >= static_cast<int>(st.measures.size())) continue;
        const SMRMeasure& m = st.measures[c.measure];
        if (c.voice >= static_cast<int>(m.voices.size())) continue;
        const SMRVoice& v = m.voices[c.voice];
        int onset = 0;
        for (int e = 0; e < c.event && e < static_cast<int>(v.events.size()); ++e) onset += v.events[e].duration;
        if (c.event < static_cast<int>(v.events.size())) {
          // Over the event's heads, where its voice stands aside too.
          int shift = 0;
          for (const PlannedItem& it : PlanMeasure(m, ContextAt(st, c.measure), sp, nullptr).items)
            if (it.voice == c.voice && it.event == c.event && it.firstPart) shift = static_cast<int>(it.shift);
          const int x = EventX(lm, sp, onset);
          cv.Rect(x - sp / 2, y0, x + shift + 2 * sp, y1, kEvent, "cursor");
        }
      }
    }
  }

  // The dragged event, moved by whole steps, in grey over its row.
  void DragPreview(const LayoutSystem& sys, const LayoutRow& row) {
    const Cursor& c = in.cursor;
    if (!in.dragging || row.part != c.part || row.staff != c.staff) return;
    const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
    for (const LayoutMeasure& lm : sys.measures) {
      if (lm.measure != c.measure || c.measure >= static_cast<int>(st.measures.size())) continue;
      const SMRMeasure& m = st.measures[c.measure];
      if (c.voice >= static_cast<int>(m.voices.size())) continue;
      const SMRVoice& v = m.voices[c.voice];
      if (c.event >= static_cast<int>(v.events.size())) continue;
      int onset = 0;
      for (int e = 0; e < c.event; ++e) onset += v.events[e].duration;
      // The moved event alone, set as a measure of its own.
      SMRMeasure alone;
      alone.voices.emplace_back();
      SMREvent moved = v.events[c.event];
      moved.duration = PartsOf(moved.duration).front();
      if (c.note < static_cast<int>(moved.notes.size()))  // the dragged note of a chord, not all
        moved.notes[c.note].step = std::clamp(moved.notes[c.note].step + in.dragSteps, 0, kTopStep);
      alone.voices[0].events.push_back(moved);
      SMRContext ctx = ContextAt(st, c.measure);
      MeasurePlan plan = PlanMeasure(alone, ctx, sp, nullptr);
      if (plan.items.empty()) continue;
      // Where and which way the event stands among the measure's voices.
      for (const PlannedItem& it : PlanMeasure(m, ctx, sp, nullptr).items) {
        if (it.voice != c.voice || it.event != c.event || !it.firstPart) continue;
        PlannedItem& ghost = plan.items[0];
        ghost.shift = it.shift;
        ghost.dotDx += it.shift;
        for (PlannedNote& pn : ghost.notes) pn.accidentalDx += it.shift;
        if (!it.notes.empty()) ghost.up = it.up;
      }
      Item(EventX(lm, sp, onset), row, ctx.clef, plan.items[0], kGhost, false);
    }
  }

  void System(int index, const LayoutSystem& sys) {
    cv.SetRow(index, -1);
    CursorRegion(sys);
    for (size_t r = 0; r < sys.rows.size(); ++r) {
      cv.SetRow(index, static_cast<int>(r));
      Staff(sys, sys.rows[r]);
      const std::vector<int> lyricLines = LyricLines(in.score->parts[sys.rows[r].part].staves[sys.rows[r].staff], sys);
      for (size_t m = 0; m < sys.measures.size(); ++m) {
        const LayoutMeasure& lm = sys.measures[m];
        const double nextX = m + 1 < sys.measures.size() ? EventX(sys.measures[m + 1], sp, 0) + sp * 0.25
                                                         : lm.x + lm.width - 2;
        Measure(sys.rows[r], r, lm, m == 0, nextX, lyricLines);
      }
      DragPreview(sys, sys.rows[r]);
    }
    cv.SetRow(index, -1);
    Bracket(sys);
  }
};

}  // namespace

void Render(const RenderInput& in, Canvas& canvas) {
  canvas.Fill(kWhite);
  Painter p{in, canvas, in.layout->sp};
  for (size_t s = 0; s < in.layout->systems.size(); ++s) p.System(static_cast<int>(s), in.layout->systems[s]);
}

std::vector<RowInk> RowInkOf(const SMRScore& score, const std::vector<std::string>* partLyrics, int sp,
                             const LayoutSystem& sys) {
  RenderInput in;
  in.score = &score;
  in.partLyrics = partLyrics;
  std::vector<Mark> marks;
  Canvas canvas(nullptr, 0, 0);
  canvas.Record(&marks);
  Painter p{in, canvas, sp};
  p.System(0, sys);
  std::vector<RowInk> ink(sys.rows.size());
  for (const Mark& m : marks) {
    if (m.row < 0 || m.row >= static_cast<int>(ink.size()) || m.name == "label" || m.name == "lyric") continue;
    const LayoutRow& row = sys.rows[m.row];
    ink[m.row].above = std::max(ink[m.row].above, row.top - m.y0);
    ink[m.row].below = std::max(ink[m.row].below, m.y1 - (row.top + 4.0 * sp + 1));
    if (m.name.rfind("clefs.", 0) == 0) continue;
    ink[m.row].notesAbove = std::max(ink[m.row].notesAbove, row.top - m.y0);
    ink[m.row].notesBelow = std::max(ink[m.row].notesBelow, m.y1 - (row.top + 4.0 * sp + 1));
  }
  return ink;
}

}  // namespace cadenzio
