#include "render.h"

#include <algorithm>
#include <cstdlib>

namespace cadenzio {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kRegion{255, 236, 150};  // cursor at part, staff or measure level
constexpr Rgb kVoice{255, 214, 120};   // cursor's measure at voice level
constexpr Rgb kEvent{150, 200, 255};   // cursor's event column
constexpr Rgb kGhost{160, 160, 160};   // note being dragged

int BottomStepOf(int clef) { return clef == kClefBass ? 18 : clef == kClefAlto ? 24 : 30; }

struct Painter {
  const RenderInput& in;
  Canvas& cv;
  int sp;

  void Staff(const LayoutSystem& sys, const LayoutRow& row) {
    int right = sys.measures.empty() ? sys.left : sys.measures.back().x + sys.measures.back().width;
    for (int i = 0; i < 5; ++i) cv.Rect(sys.left, row.top + i * sp, right, row.top + i * sp + 1, kInk);
    cv.Rect(sys.left, row.top, sys.left + 1, row.top + 4 * sp + 1, kInk);
    const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
    int first = sys.measures.empty() ? 0 : sys.measures.front().measure;
    SMRContext c = ContextAt(st, first);
    int scale = std::max(1, sp / 4);
    const char* clef = c.clef == kClefBass ? "F" : c.clef == kClefAlto ? "C" : "G";
    int big = std::max(1, (4 * sp) / 5);
    cv.Text(sys.left + sp / 2, row.top, big, clef, kInk);
    int x = sys.left + 3 * sp + sp / 2;
    for (int k = 0; k < std::abs(c.key); ++k, x += sp) {
      int y = row.top + (k % 2 ? sp + sp / 2 : sp / 2);
      if (c.key > 0) cv.Text(x, y, scale, "#", kInk);
      else cv.Flat(x, y, scale, kInk);
    }
    std::string num = std::to_string(c.timeNum), den = std::to_string(c.timeDen);
    int tscale = std::max(1, (2 * sp) / 5);
    cv.Text(x + sp / 2, row.top, tscale, num, kInk);
    cv.Text(x + sp / 2, row.top + 2 * sp, tscale, den, kInk);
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
          int d = std::max(1, sp / 3), dx = x - thick - 5 - d;
          cv.Rect(dx, top + sp + sp / 2 - d / 2, dx + d, top + sp + sp / 2 - d / 2 + d, kInk);
          cv.Rect(dx, top + 2 * sp + sp / 2 - d / 2, dx + d, top + 2 * sp + sp / 2 - d / 2 + d, kInk);
        }
        break;
      case kBarRepeatStart: {
        cv.Rect(x - thick, y0, x, y1, kInk);
        int d = std::max(1, sp / 3);
        cv.Rect(x - thick - 3, y0, x - thick - 2, y1, kInk);
        cv.Rect(x + 2, top + sp + sp / 2 - d / 2, x + 2 + d, top + sp + sp / 2 - d / 2 + d, kInk);
        cv.Rect(x + 2, top + 2 * sp + sp / 2 - d / 2, x + 2 + d, top + 2 * sp + sp / 2 - d / 2 + d, kInk);
        break;
      }
      default:
        cv.Rect(x - 1, y0, x, y1, kInk);
    }
  }

  void Head(int x, int top, int clef, const SMRNote& n, int duration, Rgb c) {
    int y = StepY(clef, top, sp, n.step);
    int w = sp * 3 / 2, h = sp;
    // Ledger lines above and below the staff.
    for (int ly = top - sp; ly >= y; ly -= sp) cv.Rect(x - sp / 3, ly, x + w + sp / 3, ly + 1, kInk);
    for (int ly = top + 5 * sp; ly <= y; ly += sp) cv.Rect(x - sp / 3, ly, x + w + sp / 3, ly + 1, kInk);
    cv.Ellipse(x, y - h / 2, w, h, duration < 32, c);
    int scale = std::max(1, sp / 4);
    if (n.alter > 0) cv.Text(x - 4 * scale - 1, y - 5 * scale / 2, scale, "#", c);
    if (n.alter < 0) cv.Flat(x - 4 * scale - 1, y - 5 * scale / 2, scale, c);
  }

  void Event(int x, const LayoutRow& row, int clef, const SMREvent& e, Rgb c) {
    int top = row.top;
    if (e.notes.empty()) {
      if (e.duration >= 32) {
        int y = e.duration >= 64 ? top + sp : top + 2 * sp - sp / 2;
        cv.Rect(x, y, x + sp * 3 / 2, y + sp / 2, c);
      } else {
        cv.Rect(x + sp / 2, top + sp, x + sp / 2 + std::max(2, sp / 3), top + 3 * sp, c);
      }
      return;
    }
    int lo = e.notes[0].step, hi = lo;
    for (const SMRNote& n : e.notes) {
      Head(x, top, clef, n, e.duration, c);
      lo = std::min(lo, n.step);
      hi = std::max(hi, n.step);
    }
    if (e.duration >= 64) return;
    int middle = BottomStepOf(clef) + 4;
    int yLo = StepY(clef, top, sp, lo), yHi = StepY(clef, top, sp, hi);
    bool up = (lo + hi) / 2 < middle;
    int stem = sp * 7 / 2;
    int sx = up ? x + sp * 3 / 2 - 1 : x;
    int y0 = up ? yHi - stem : yHi, y1 = up ? yLo : yLo + stem;
    cv.Rect(sx, y0, sx + 1, y1 + 1, c);
    int flags = e.duration <= 4 ? 2 : e.duration <= 8 ? 1 : 0;
    for (int f = 0; f < flags; ++f) {
      int fy = up ? y0 + f * (sp * 2 / 3) : y1 - f * (sp * 2 / 3) - 1;
      cv.Rect(sx, fy, sx + sp, fy + 1, c);
    }
  }

  void Measure(const LayoutRow& row, size_t rowIndex, const LayoutMeasure& lm) {
    const SMRStaff& st = in.score->parts[row.part].staves[row.staff];
    // Labels sit above the first row of a system only.
    if (rowIndex == 0 && lm.measure < static_cast<int>(st.measures.size())) {
      const std::string& label = st.measures[lm.measure].label;
      if (!label.empty()) cv.Text(lm.x + 2, row.top - 3 * sp + 2, std::max(1, sp / 4), label, kInk);
    }
    int kind = lm.measure < static_cast<int>(st.measures.size()) ? st.measures[lm.measure].bar : kBarSingle;
    Bar(lm.x + lm.width, row.top, kind);
    if (lm.measure >= static_cast<int>(st.measures.size())) return;
    const SMRMeasure& m = st.measures[lm.measure];
    int clef = ContextAt(st, lm.measure).clef;
    const std::string* lyric = nullptr;
    if (in.partLyrics && row.part < static_cast<int>(in.partLyrics->size()) && !(*in.partLyrics)[row.part].empty())
      lyric = &(*in.partLyrics)[row.part];
    for (const SMRVoice& v : m.voices) {
      int onset = 0;
      for (size_t e = 0; e < v.events.size(); ++e) {
        const SMREvent& ev = v.events[e];
        int x = EventX(lm, sp, onset);
        Event(x, row, clef, ev, in.color);
        for (const SMRNote& n : ev.notes) {
          if (!n.tied) continue;
          int y = StepY(clef, row.top, sp, n.step) + sp * 2 / 3;
          int end = e + 1 < v.events.size() ? EventX(lm, sp, onset + ev.duration) : lm.x + lm.width - 2;
          cv.Rect(x + sp * 3 / 2, y, end, y + 1, in.color);
        }
        if (lyric && row.staff == static_cast<int>(in.score->parts[row.part].staves.size()) - 1) {
          auto it = ev.lyrics.find(*lyric);
          if (it != ev.lyrics.end()) cv.Text(x, row.top + 4 * sp + 2 * sp, std::max(1, sp / 4), it->second, kInk);
        }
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
        for (SMRNote& n : moved.notes) n.step = std::clamp(n.step + in.dragSteps, 0, 69);
        Event(EventX(lm, sp, onset), row, ContextAt(st, c.measure).clef, moved, kGhost);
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
      for (const LayoutMeasure& lm : sys.measures) p.Measure(sys.rows[r], r, lm);
    }
    p.DragPreview(sys);
  }
}

}  // namespace cadenzio
