#include "platform/cadenzio/src/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cadenzio {
namespace {

constexpr int kRowSpaces = 10;  // one staff row: 4 spaces of staff, 6 around it
constexpr int kTopSpaces = 3;   // above the first row of a system
constexpr float kAutoSteps[] = {2.0f, 1.5f, 1.25f, 1.0f, 0.75f, 0.5f};

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int BottomStep(int clef) {
  switch (clef) {
    case kClefBass: return 18;  // g2
    case kClefAlto: return 24;  // f3
    default: return 30;         // e4
  }
}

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
    for (int st = 0; st < static_cast<int>(s.parts[p].staves.size()); ++st) rows.push_back({p, st, 0});
  }
  return rows;
}

// Length of measure m over the shown rows: the longest voice, else the time
// signature in force; `shortest` gets the shortest event's duration.
using RowContexts = std::vector<std::vector<SMRContext>>;

int Units(const SMRScore& s, const std::vector<LayoutRow>& rows, const RowContexts& ctx, int m, int* shortest) {
  int units = 0, timeUnits = 0;
  *shortest = kUnitsPerQuarter;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SMRStaff* st = StaffOf(s, rows[i].part, rows[i].staff);
    const SMRContext& c = ctx[i][m];
    timeUnits = std::max(timeUnits, c.timeNum * 64 / c.timeDen);
    if (m >= static_cast<int>(st->measures.size())) continue;
    for (const SMRVoice& v : st->measures[m].voices) {
      units = std::max(units, VoiceUnits(v));
      for (const SMREvent& e : v.events) *shortest = std::min(*shortest, e.duration);
    }
  }
  return std::max(1, units > 0 ? units : timeUnits);
}

int HeaderWidth(const RowContexts& ctx, int m, int sp) {
  int keys = 0;
  for (const std::vector<SMRContext>& row : ctx) keys = std::max(keys, std::abs(row[m].key));
  return sp * (7 + keys);
}

}  // namespace

int StaffSpace(float magnification) { return std::clamp(static_cast<int>(std::lround(8.0f * magnification)), 2, 32); }

int MeasureCount(const SMRScore& score, const std::vector<int>& shown) {
  int n = 0;
  for (const LayoutRow& r : Rows(score, shown))
    n = std::max(n, static_cast<int>(StaffOf(score, r.part, r.staff)->measures.size()));
  return n;
}

float AutoMagnification(const SMRScore& score, const std::vector<int>& shown, int height) {
  int rows = std::max<int>(1, Rows(score, shown).size());
  for (float f : kAutoSteps) {
    if (StaffSpace(f) * (kTopSpaces + rows * kRowSpaces) <= height) return f;
  }
  return kAutoSteps[std::size(kAutoSteps) - 1];
}

Layout MakeLayout(const LayoutInput& in) {
  Layout out;
  const int sp = StaffSpace(in.magnification);
  out.sp = sp;
  std::vector<LayoutRow> rows = Rows(*in.score, in.shown);
  const int count = MeasureCount(*in.score, in.shown);
  out.first = std::clamp(in.first, 0, std::max(0, count - 1));
  out.last = out.first - 1;
  if (rows.empty() || count == 0) return out;
  const int systemHeight = sp * (kTopSpaces + static_cast<int>(rows.size()) * kRowSpaces);
  RowContexts ctx;
  for (const LayoutRow& r : rows) ctx.push_back(ContextsOf(*StaffOf(*in.score, r.part, r.staff), count));
  int m = out.first;
  int top = 0;
  while (m < count && (out.systems.empty() || top + systemHeight <= in.height)) {
    LayoutSystem sys;
    sys.top = top;
    sys.left = sp;
    sys.header = HeaderWidth(ctx, m, sp);
    sys.rows = rows;
    for (size_t r = 0; r < rows.size(); ++r)
      sys.rows[r].top = top + sp * (kTopSpaces + static_cast<int>(r) * kRowSpaces + 3);
    int x = sys.left + sys.header;
    while (m < count) {
      LayoutMeasure lm;
      lm.measure = m;
      lm.x = x;
      int shortest = 0;
      lm.units = Units(*in.score, rows, ctx, m, &shortest);
      // A quarter note gets 6 spaces; shorter notes keep 2 spaces each.
      int content = std::max(lm.units * 3 * sp / 8, lm.units * 2 * sp / shortest);
      lm.width = std::max(6 * sp, 3 * sp + content);
      if (in.oneBar) lm.width = std::max(lm.width, in.width - sp - x);
      if (!sys.measures.empty() && x + lm.width > in.width - sp) break;
      sys.measures.push_back(lm);
      x += lm.width;
      ++m;
      if (in.oneBar) break;
    }
    out.systems.push_back(std::move(sys));
    top += systemHeight;
    if (in.oneBar) break;
  }
  out.last = m - 1;
  return out;
}

int StepY(int clef, int top, int sp, int step) { return top + 4 * sp - FloorDiv((step - BottomStep(clef)) * sp, 2); }

int StepAt(int clef, int top, int sp, int y) {
  int halfSpaces = FloorDiv(2 * (top + 4 * sp - y) + sp / 2, sp);
  return std::clamp(BottomStep(clef) + halfSpaces, 0, 69);
}

int EventX(const LayoutMeasure& m, int sp, int onset) {
  return m.x + sp + static_cast<int>(static_cast<long>(onset) * (m.width - 3 * sp) / m.units);
}

bool HitTest(const SMRScore& score, const Layout& layout, int x, int y, HitResult* out) {
  const int sp = layout.sp;
  for (const LayoutSystem& sys : layout.systems) {
    for (const LayoutRow& row : sys.rows) {
      if (y < row.top - 3 * sp || y >= row.top + 7 * sp) continue;
      const SMRStaff* st = StaffOf(score, row.part, row.staff);
      HitResult h;
      h.part = row.part;
      h.staff = row.staff;
      for (const LayoutMeasure& lm : sys.measures) {
        if (x < lm.x || x >= lm.x + lm.width) continue;
        h.measure = lm.measure;
        h.step = StepAt(ContextAt(*st, lm.measure).clef, row.top, sp, y);
        if (lm.measure >= static_cast<int>(st->measures.size())) break;
        const SMRMeasure& meas = st->measures[lm.measure];
        int best = -1;
        for (int v = 0; v < static_cast<int>(meas.voices.size()); ++v) {
          int onset = 0;
          for (int e = 0; e < static_cast<int>(meas.voices[v].events.size()); ++e) {
            int d = std::abs(x - (EventX(lm, sp, onset) + sp * 3 / 4));
            if (best < 0 || d < best) {
              best = d;
              h.voice = v;
              h.event = e;
            }
            onset += meas.voices[v].events[e].duration;
          }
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
