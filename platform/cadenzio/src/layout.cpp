#include "platform/cadenzio/src/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "platform/cadenzio/src/engraving.h"
#include "platform/cadenzio/src/geometry.h"
#include "platform/cadenzio/src/render.h"

namespace cadenzio {
namespace {

constexpr int kTopSpaces = 3;  // above the first row of a system
constexpr float kAutoSteps[] = {2.0f, 1.5f, 1.25f, 1.0f, 0.75f, 0.5f};

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

const SMRStaff* StaffOf(const SMRScore& s, int part, int staff) {
  if (part < 0 || part >= static_cast<int>(s.parts.size())) return nullptr;
  const SMRPart& p = s.parts[part];
  if (staff < 0 || staff >= static_cast<int>(p.staves.size())) return nullptr;
  return &p.staves[staff];
}

int VoiceUnits(const SMRVoice& v) {
  int u = 0;
  for (const SMREvent& e : v.events) u += e.duration;
  return u;
}

std::vector<LayoutRow> Rows(const SMRScore& s, const std::vector<int>& shown) {
  std::vector<LayoutRow> rows;
  for (int p : shown) {
    if (p < 0 || p >= static_cast<int>(s.parts.size())) continue;
    for (int st = 0; st < static_cast<int>(s.parts[p].staves.size()); ++st) rows.push_back({p, st});
  }
  return rows;
}

using RowContexts = std::vector<std::vector<SMRContext>>;

// Length of measure m over the shown rows: the longest voice, else the time
// signature in force.
int Units(const SMRScore& s, const std::vector<LayoutRow>& rows, const RowContexts& ctx, int m) {
  int units = 0, timeUnits = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SMRStaff* st = StaffOf(s, rows[i].part, rows[i].staff);
    const SMRContext& c = ctx[i][m];
    timeUnits = std::max(timeUnits, c.timeNum * 64 / c.timeDen);
    if (m >= static_cast<int>(st->measures.size())) continue;
    for (const SMRVoice& v : st->measures[m].voices) units = std::max(units, VoiceUnits(v));
  }
  return std::max(1, units > 0 ? units : timeUnits);
}

// The room a time difference gets: a sixteenth two spaces, each doubling
// one and a half more.
double Ideal(int units, int sp) { return sp * std::max(1.4, 2.0 + 1.5 * std::log2(std::max(1, units) / 4.0)); }

// Staff spaces left of the staves for the brace of a part of several staves
// and the bracket of several parts.
double SystemLeft(const std::vector<LayoutRow>& rows) {
  bool brace = false, parts = false;
  for (size_t r = 1; r < rows.size(); ++r) {
    brace |= rows[r].part == rows[r - 1].part;
    parts |= rows[r].part != rows[r - 1].part;
  }
  return (brace ? 1.5 : 0) + (parts ? 1.0 : 0);
}

struct Builder {
  const LayoutInput& in;
  int sp;
  std::vector<LayoutRow> rows;
  RowContexts ctx;

  // Measure m at x: its lead (changes shown inside a line), its columns
  // and its width.
  LayoutMeasure Measure(int m, int x, bool firstInSystem) const {
    LayoutMeasure lm;
    lm.measure = m;
    lm.x = x;
    lm.units = Units(*in.score, rows, ctx, m);
    double lead = 0;
    if (!firstInSystem && m > 0)
      for (size_t r = 0; r < rows.size(); ++r) lead = std::max(lead, ChangesOf(ctx[r][m - 1], ctx[r][m], sp).width);
    lm.lead = static_cast<int>(std::ceil(lead));
    std::map<int, PlannedColumn> cols;
    for (size_t r = 0; r < rows.size(); ++r) {
      const SMRStaff* st = StaffOf(*in.score, rows[r].part, rows[r].staff);
      if (m >= static_cast<int>(st->measures.size())) continue;
      const MeasurePlan plan = PlanMeasure(st->measures[m], ctx[r][m], sp,
                                           LyricLineOf(*in.score, in.partLyrics, rows[r].part, rows[r].staff));
      for (const PlannedColumn& c : plan.columns) {
        auto [it, added] = cols.emplace(c.onset, c);
        if (added) continue;
        it->second.left = std::min(it->second.left, c.left);
        it->second.right = std::max(it->second.right, c.right);
        it->second.lyric = std::max(it->second.lyric, c.lyric);
      }
    }
    if (cols.empty()) {
      lm.width = lm.lead + static_cast<int>(std::ceil(std::max(6.0 * sp, Ideal(std::min(lm.units, 64), sp) + 2 * sp)));
      return lm;
    }
    std::vector<PlannedColumn> list;
    for (auto& [onset, c] : cols) list.push_back(c);
    std::vector<double> xs(list.size());
    xs[0] = x + lm.lead + sp - list[0].left;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      const double need = std::max({Ideal(list[i + 1].onset - list[i].onset, sp),
                                    list[i].right - list[i + 1].left + 0.4 * sp, list[i].lyric + 0.6 * sp});
      xs[i + 1] = xs[i] + need;
    }
    const PlannedColumn& last = list.back();
    const double end = xs.back() + std::max({Ideal(std::max(1, lm.units - last.onset), sp), last.right + sp,
                                             last.lyric + 0.6 * sp});
    lm.width = static_cast<int>(std::ceil(end)) - x;
    if (in.oneBar && lm.width < in.width - sp - x) {
      // One bar across the view: the columns spread out evenly.
      const double from = x + lm.lead, natural = lm.width - lm.lead, wide = in.width - sp - x - lm.lead;
      for (double& cx : xs) cx = from + (cx - from) * wide / natural;
      lm.width = in.width - sp - x;
    }
    for (size_t i = 0; i < list.size(); ++i)
      lm.columns.emplace_back(list[i].onset, static_cast<int>(std::lround(xs[i])));
    return lm;
  }

  // Lines of syllables under the row: on its part's last staff, one for
  // each voice that carries syllables in the system's measures.
  int LyricLineCount(const LayoutSystem& sys, const LayoutRow& row) const {
    if (row.staff != static_cast<int>(in.score->parts[row.part].staves.size()) - 1) return 0;
    const std::vector<int> lines = LyricLines(*StaffOf(*in.score, row.part, row.staff), sys);
    return *std::max_element(lines.begin(), lines.end()) + 1;
  }

  // Rows of a system placed by the ink they hold; returns its height.
  int PlaceRows(LayoutSystem& sys) const {
    const typeface::LineMetrics line = typeface::TextLine(TextSizeFor(sp));
    const double textH = line.ascent + line.descent;
    // Measured with provisional tops far apart.
    for (size_t r = 0; r < sys.rows.size(); ++r) {
      sys.rows[r].top = sys.top + static_cast<int>(r) * 100000;
      sys.rows[r].labelY = -3 * sp;
      sys.rows[r].lyricY = 5 * sp;
    }
    const std::vector<RowInk> ink = RowInkOf(*in.score, in.partLyrics, sp, sys);
    int y = sys.top + kTopSpaces * sp;
    for (size_t r = 0; r < sys.rows.size(); ++r) {
      LayoutRow& row = sys.rows[r];
      const double above = std::max(0.0, ink[r].above), below = std::max(0.0, ink[r].below);
      double a = std::max(3.0 * sp, above + 0.5 * sp), b = std::max(3.0 * sp, below + 0.5 * sp);
      row.lyricY = static_cast<int>(std::ceil(4 * sp + std::max(1.2 * sp, ink[r].notesBelow + 0.3 * sp)));
      // Room for a line of syllables is kept whether or not one is shown,
      // so that choosing lyrics never moves the staves.
      if (const int lines = LyricLineCount(sys, row)) b = std::max(b, row.lyricY - 4.0 * sp + lines * textH);
      row.labelY = -static_cast<int>(std::ceil(std::max(3.0 * sp - 2, ink[r].notesAbove + 0.3 * sp + textH)));
      const SMRStaff* st = StaffOf(*in.score, row.part, row.staff);
      bool labels = false;
      for (const LayoutMeasure& lm : sys.measures)
        labels |= lm.measure < static_cast<int>(st->measures.size()) && !st->measures[lm.measure].label.empty();
      if (r == 0 && labels) a = std::max(a, -static_cast<double>(row.labelY));
      row.above = static_cast<int>(std::ceil(a));
      row.below = static_cast<int>(std::ceil(b));
      y += row.above;
      row.top = y;
      y += 4 * sp + 1 + row.below;
    }
    return y - sys.top;
  }

  // The page from measure `first` on (its first system alone when
  // `firstOnly`); false when the first system does not fit the view
  // whole. `*scale` (if given) tells by how much the staff space could grow
  // (> 1) or must shrink (< 1) for the first system to just fit.
  bool Page(Layout* out, bool firstOnly = false, double* scale = nullptr) const {
    double fit = 1e9;
    const int count = MeasureCount(*in.score, in.shown);
    int m = out->first;
    int top = 0;
    bool whole = true;
    while (m < count) {
      LayoutSystem sys;
      sys.top = top;
      sys.left = sp + static_cast<int>(std::lround(SystemLeft(rows) * sp));  // room for braces and the bracket
      sys.rows = rows;
      double header = 0;
      for (size_t r = 0; r < rows.size(); ++r) header = std::max(header, HeaderOf(ctx[r][m], sp).width);
      sys.header = static_cast<int>(std::ceil(header));
      int x = sys.left + sys.header;
      bool cut = false;
      while (m < count) {
        LayoutMeasure lm = Measure(m, x, sys.measures.empty());
        if (sys.measures.empty() && out->systems.empty())
          fit = std::min(fit, static_cast<double>(in.width - sp) / std::max(1, x + lm.width));
        if (x + lm.width > in.width - sp) {
          if (!sys.measures.empty()) break;
          cut = true;  // wider than the whole view
          if (!out->systems.empty()) break;
        }
        sys.measures.push_back(std::move(lm));
        x += sys.measures.back().width;
        ++m;
        if (in.oneBar || cut) break;
      }
      if (sys.measures.empty()) break;  // a measure that only a page of its own may show
      sys.height = PlaceRows(sys);
      if (out->systems.empty()) fit = std::min(fit, static_cast<double>(in.height) / std::max(1, sys.height));
      if (top + sys.height > in.height) {
        if (!out->systems.empty()) {
          m = sys.measures.front().measure;
          break;
        }
        cut = true;
      }
      if (cut) {
        whole = false;
        m = sys.measures.front().measure;  // nothing of it counts as shown
      }
      out->systems.push_back(std::move(sys));
      top += out->systems.back().height;
      if (in.oneBar || cut || firstOnly) break;
    }
    out->last = m - 1;
    if (scale) *scale = fit;
    return whole;
  }
};

}  // namespace

int StaffSpace(float magnification) { return std::clamp(static_cast<int>(std::lround(8.0f * magnification)), 2, 32); }

int MeasureCount(const SMRScore& score, const std::vector<int>& shown) {
  int n = 0;
  for (const LayoutRow& r : Rows(score, shown))
    n = std::max(n, static_cast<int>(StaffOf(score, r.part, r.staff)->measures.size()));
  return n;
}

const std::string* LyricLineOf(const SMRScore& score, const std::vector<std::string>* partLyrics, int part, int staff) {
  if (!partLyrics || part < 0 || part >= static_cast<int>(partLyrics->size()) || (*partLyrics)[part].empty())
    return nullptr;
  if (part >= static_cast<int>(score.parts.size()) || staff != static_cast<int>(score.parts[part].staves.size()) - 1)
    return nullptr;
  return &(*partLyrics)[part];
}

namespace {

// The page at staff space sp; false when its first system is not whole.
bool PageAt(const LayoutInput& in, int sp, Layout* out, bool firstOnly = false, double* scale = nullptr) {
  Builder b{in, sp, Rows(*in.score, in.shown), {}};
  *out = Layout{};
  out->sp = sp;
  const int count = MeasureCount(*in.score, in.shown);
  out->first = std::clamp(in.first, 0, std::max(0, count - 1));
  out->last = out->first - 1;
  if (b.rows.empty() || count == 0) return true;
  for (const LayoutRow& r : b.rows) b.ctx.push_back(ContextsOf(*StaffOf(*in.score, r.part, r.staff), count));
  return b.Page(out, firstOnly, scale);
}

// Whether the first system fits whole at staff space sp; *scale as Page.
bool FirstFits(const LayoutInput& in, int sp, double* scale) {
  Layout out;
  return PageAt(in, sp, &out, true, scale);
}

// The largest staff space at most `sp` at which the first system fits
// (2, the floor, when none does). Each try lays out the first system
// only, and the next size comes from how far the last one missed, so
// three tries do whatever the range; after a few guesses that miss, the
// open range is halved instead.
int FittingSpace(const LayoutInput& in, int sp) {
  double scale = 1;
  if (sp <= 2 || FirstFits(in, sp, &scale)) return std::max(sp, 2);
  int fits = 2, fails = sp, last = sp;  // the answer lies in [fits, fails)
  for (int tries = 0; fails - fits > 1; ++tries) {
    int guess = fits + (fails - fits) / 2;
    if (tries < 4) guess = std::clamp(static_cast<int>(std::floor(last * std::min(scale, 1e3))), fits + 1, fails - 1);
    if (FirstFits(in, guess, &scale))
      fits = guess;
    else
      fails = guess;
    last = guess;
  }
  return fits;
}

}  // namespace

Layout MakeLayout(const LayoutInput& in) {
  Layout out;
  PageAt(in, FittingSpace(in, StaffSpace(in.magnification)), &out);
  return out;
}

float AutoMagnification(const LayoutInput& in) {
  double scale = 1;
  for (float f : kAutoSteps)
    if (FirstFits(in, StaffSpace(f), &scale)) return f;
  return kAutoSteps[std::size(kAutoSteps) - 1];
}

std::vector<int> LyricLines(const SMRStaff& staff, const LayoutSystem& sys) {
  std::vector<int> lines(kMaxVoices, -1);
  std::vector<bool> carries(kMaxVoices, false);
  for (const LayoutMeasure& lm : sys.measures) {
    if (lm.measure >= static_cast<int>(staff.measures.size())) continue;
    const std::vector<SMRVoice>& voices = staff.measures[lm.measure].voices;
    for (size_t v = 0; v < voices.size() && v < carries.size(); ++v)
      for (const SMREvent& e : voices[v].events) carries[v] = carries[v] || !e.lyrics.empty();
  }
  for (int v = 0, next = 0; v < kMaxVoices; ++v)
    if (carries[v]) lines[v] = next++;
  return lines;
}

int StepY(int clef, int top, int sp, int step) { return top + 4 * sp - FloorDiv((step - BottomStepOf(clef)) * sp, 2); }

int StepAt(int clef, int top, int sp, int y) {
  int halfSpaces = FloorDiv(2 * (top + 4 * sp - y) + sp / 2, sp);
  return std::clamp(BottomStepOf(clef) + halfSpaces, 0, 69);
}

int EventX(const LayoutMeasure& m, int sp, int onset) {
  const auto& c = m.columns;
  if (c.empty())
    return m.x + m.lead + sp + static_cast<int>(static_cast<long>(onset) * (m.width - m.lead - 3 * sp) / m.units);
  auto it = std::lower_bound(c.begin(), c.end(), std::make_pair(onset, std::numeric_limits<int>::min()));
  if (it != c.end() && it->first == onset) return it->second;
  // Between columns (or past the last): in proportion to the time.
  const int o0 = it == c.begin() ? 0 : std::prev(it)->first;
  const int x0 = it == c.begin() ? m.x + m.lead + sp : std::prev(it)->second;
  const int o1 = it == c.end() ? std::max(m.units, o0 + 1) : it->first;
  const int x1 = it == c.end() ? m.x + m.width - sp : it->second;
  return x0 + static_cast<int>(static_cast<long>(onset - o0) * (x1 - x0) / std::max(1, o1 - o0));
}

bool HitTest(const SMRScore& score, const Layout& layout, int x, int y, HitResult* out) {
  const int sp = layout.sp;
  for (const LayoutSystem& sys : layout.systems) {
    for (const LayoutRow& row : sys.rows) {
      if (y < row.top - row.above || y >= row.top + 4 * sp + row.below) continue;
      const SMRStaff* st = StaffOf(score, row.part, row.staff);
      HitResult h;
      h.part = row.part;
      h.staff = row.staff;
      for (const LayoutMeasure& lm : sys.measures) {
        if (x < lm.x || x >= lm.x + lm.width) continue;
        h.measure = lm.measure;
        h.step = StepAt(ContextAt(*st, lm.measure).clef, row.top, sp, y);
        if (lm.measure >= static_cast<int>(st->measures.size())) break;
        // The head (or rest) drawn nearest to the point, in any voice.
        const SMRContext ctx = ContextAt(*st, lm.measure);
        const MeasurePlan plan = PlanMeasure(st->measures[lm.measure], ctx, sp, nullptr);
        double best = -1;
        auto consider = [&](const PlannedItem& it, double cx, double cy, int note) {
          const double d = (cx - x) * (cx - x) + (cy - y) * (cy - y);
          if (best >= 0 && d >= best) return;
          best = d;
          h.voice = it.voice;
          h.event = it.event;
          h.note = note;
        };
        for (const PlannedItem& it : plan.items) {
          if (it.shared) continue;  // its heads are another voice's
          const double col = EventX(lm, sp, it.onset) + it.shift;
          if (it.notes.empty()) {
            const typeface::Extent e = GlyphExtent(it.wholeBar ? "rests.0" : RestGlyph(it.value.base), sp);
            const double cx = it.wholeBar ? lm.x + lm.lead + (lm.width - lm.lead) / 2.0 : col + (e.left + e.right) / 2;
            consider(it, cx, row.top + it.restY + (e.top + e.bottom) / 2, 0);
            continue;
          }
          const double w = HeadWidth(it.value.base, sp);
          for (const PlannedNote& pn : it.notes)
            consider(it, col + pn.dx + w / 2, row.top + StepCentre(ctx.clef, sp, pn.note.step), pn.index);
        }
        break;
      }
      *out = h;
      return true;
    }
  }
  return false;
}

}  // namespace cadenzio
