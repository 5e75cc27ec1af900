#include "platform/cadenzio/src/engraving.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/typeface/include/typeface.h"

namespace cadenzio {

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

int FlagsOf(int base) { return base <= 1 ? 4 : base <= 2 ? 3 : base <= 4 ? 2 : base <= 8 ? 1 : 0; }

int BeatGroupOf(const SMRContext& ctx, int onset) {
  const int den = std::max(1, ctx.timeDen), num = std::max(1, ctx.timeNum);
  if (den <= 4) return onset / std::max(1, 64 / den);
  const int unit = std::max(1, 64 / den);  // an eighth, a sixteenth...
  const int n = onset / unit;
  if (num % 3 == 0) return n / 3;
  // Groups of two, the last one of three: 5/8 is 2+3, 7/8 is 2+2+3.
  const int twos = num % 2 == 1 ? (num - 3) / 2 : num / 2;
  return n < 2 * twos ? n / 2 : twos;
}

namespace {

// An unbeamed up stem's flag reaches right of the head.
bool FlagRight(const PlannedItem& it) {
  return it.up && it.group < 0 && FlagsOf(it.value.base) > 0 && it.value.base < 64;
}

// The accidentals of some notes set in columns whose right edge is at
// `right`: from the outside in (top, bottom, second from the top...), each
// in the first column where it meets no other. Sets their accidentalDx
// and returns the width the columns take.
double SetAccidentalColumns(const std::vector<PlannedNote*>& notes, int clef, int sp, double right) {
  struct Acc {
    PlannedNote* note;
    double y;
    typeface::Extent e;
  };
  std::vector<Acc> accs;
  for (PlannedNote* pn : notes)
    if (pn->accidental) accs.push_back({pn, StepCentre(clef, sp, pn->note.step), GlyphExtent(pn->accidental, sp)});
  if (accs.empty()) return 0;
  // By height; of one step held twice, the right head's accidental comes
  // first and so stands nearer to the heads.
  std::stable_sort(accs.begin(), accs.end(),
                   [](const Acc& a, const Acc& b) { return a.y != b.y ? a.y < b.y : a.note->dx > b.note->dx; });
  std::vector<const Acc*> order;
  for (size_t lo = 0, hi = accs.size(); lo < hi;) {
    order.push_back(&accs[lo++]);
    if (lo < hi) order.push_back(&accs[--hi]);
  }
  std::vector<std::vector<const Acc*>> columns;
  for (const Acc* a : order) {
    size_t c = 0;
    for (; c < columns.size(); ++c) {
      bool meets = false;
      for (const Acc* o : columns[c])
        if (a->y + a->e.top < o->y + o->e.bottom + 1 && o->y + o->e.top < a->y + a->e.bottom + 1) meets = true;
      if (!meets) break;
    }
    if (c == columns.size()) columns.emplace_back();
    columns[c].push_back(a);
  }
  const double start = right;
  for (const std::vector<const Acc*>& col : columns) {
    double width = 0;
    for (const Acc* a : col) width = std::max(width, a->e.right - a->e.left);
    for (const Acc* a : col) a->note->accidentalDx = right - a->e.right;
    right -= width + sp * 0.15;
  }
  return start - right;
}

// The plan of one measure, made in named steps (Run gives their order).
class Planner {
 public:
  Planner(const SMRMeasure& m, const SMRContext& ctx, int sp, const std::string* lyricLine)
      : m_(m), ctx_(ctx), sp_(sp), lyricLine_(lyricLine), stemW_(StemWidth(sp)) {}

  MeasurePlan Run() {
    WrittenItems();
    BeamGroups();
    StemDirections();
    ChordHeads();
    Onsets();
    ShownAccidentals();
    VoicesAside();
    Rests();
    AccidentalColumns();
    Dots();
    ColumnRoom();
    return std::move(plan_);
  }

 private:
  // Items of each voice in time order: an event, or each written value
  // of an event that no single value writes.
  void WrittenItems() {
    const int timeUnits = std::max(1, ctx_.timeNum * 64 / std::max(1, ctx_.timeDen));
    int used = 0, sounding = 0;
    for (const SMRVoice& v : m_.voices) {
      used += !v.events.empty();
      sounding += std::any_of(v.events.begin(), v.events.end(), [](const SMREvent& e) { return !e.notes.empty(); });
    }
    // Voices share the staff when two of them hold events: stems by
    // voice, rests aside.
    voices_ = used >= 2 && sounding >= 1;
    beside_ = used >= 2;
    for (int v = 0; v < static_cast<int>(m_.voices.size()); ++v) {
      const SMRVoice& voice = m_.voices[v];
      const bool wholeBar = voice.events.size() == 1 && voice.events[0].notes.empty() &&
                            voice.events[0].duration == timeUnits;
      int at = 0;
      for (int e = 0; e < static_cast<int>(voice.events.size()); ++e) {
        const SMREvent& ev = voice.events[e];
        const std::vector<int> parts = PartsOf(ev.duration);
        for (size_t k = 0; k < parts.size(); ++k) {
          PlannedItem it;
          it.voice = v;
          it.event = e;
          it.onset = at;
          it.units = parts[k];
          it.value = ValueOf(parts[k]);
          it.firstPart = k == 0;
          it.lastPart = k + 1 == parts.size();
          it.wholeBar = wholeBar;
          for (int n = 0; n < static_cast<int>(ev.notes.size()); ++n) {
            PlannedNote pn;
            pn.note = ev.notes[n];
            pn.index = n;
            if (!it.lastPart) pn.note.tied = true;
            it.notes.push_back(pn);
          }
          // Lowest first; on one step the flat, natural, sharp.
          std::stable_sort(it.notes.begin(), it.notes.end(), [](const PlannedNote& a, const PlannedNote& b) {
            return a.note.step != b.note.step ? a.note.step < b.note.step : a.note.alter < b.note.alter;
          });
          at += parts[k];
          plan_.items.push_back(std::move(it));
        }
      }
    }
  }

  // Runs of eighths and shorter, each written as one value, within one
  // beat group of the meter.
  void BeamGroups() {
    auto beamable = [&](const PlannedItem& it) {
      return !it.notes.empty() && FlagsOf(it.value.base) > 0 &&
             PartsOf(m_.voices[it.voice].events[it.event].duration).size() == 1;
    };
    std::vector<PlannedItem>& items = plan_.items;
    for (size_t i = 0; i < items.size();) {
      size_t end = i;
      while (end < items.size() && items[end].voice == items[i].voice && beamable(items[end]) &&
             BeatGroupOf(ctx_, items[end].onset) == BeatGroupOf(ctx_, items[i].onset))
        ++end;
      if (end - i >= 2) {
        for (size_t k = i; k < end; ++k) items[k].group = plan_.groups;
        ++plan_.groups;
        i = end;
      } else {
        ++i;
      }
    }
  }

  // By voice when voices share the staff (1 and 3 up, 2 and 4 down); else
  // a beam group follows its note farthest from the middle line, a lone
  // chord the middle of its outer notes.
  void StemDirections() {
    const int middle = BottomStepOf(ctx_.clef) + 4;
    for (PlannedItem& it : plan_.items) {
      if (it.notes.empty()) continue;
      if (voices_)
        it.up = it.voice % 2 == 0;
      else if (it.group < 0)
        it.up = (it.notes.front().note.step + it.notes.back().note.step) / 2.0 < middle;
    }
    if (voices_) return;
    for (int g = 0; g < plan_.groups; ++g) {
      int above = -100, below = -100;
      for (const PlannedItem& it : plan_.items) {
        if (it.group != g) continue;
        above = std::max(above, it.notes.back().note.step - middle);
        below = std::max(below, middle - it.notes.front().note.step);
      }
      for (PlannedItem& it : plan_.items)
        if (it.group == g) it.up = below > above;
    }
  }

  // Heads of a chord: of a second, the upper one stands right of an up
  // stem, the lower one left of a down stem (every other one in a
  // cluster); a step held twice is two heads side by side.
  void ChordHeads() {
    for (PlannedItem& it : plan_.items) {
      if (it.notes.empty()) continue;
      const double side = HeadWidth(it.value.base, sp_) - stemW_;
      const int n = static_cast<int>(it.notes.size());
      std::vector<int> col(n, 0);
      if (it.up || it.value.base >= 64) {
        for (int i = 1; i < n; ++i) {
          const int d = it.notes[i].note.step - it.notes[i - 1].note.step;
          col[i] = d == 0 ? col[i - 1] + 1 : d == 1 && col[i - 1] == 0 ? 1 : 0;
        }
        for (int i = 0; i < n; ++i) it.notes[i].dx = col[i] * side;
      } else {
        for (int i = n - 2; i >= 0; --i) {
          const int d = it.notes[i + 1].note.step - it.notes[i].note.step;
          col[i] = d == 0 ? col[i + 1] + 1 : d == 1 && col[i + 1] == 0 ? 1 : 0;
        }
        // The left one of a step held twice is the lower-sorted note.
        for (int i = 0; i < n; ++i) it.notes[i].dx = -col[i] * side;
        for (int i = 0; i + 1 < n; ++i)
          if (it.notes[i].note.step == it.notes[i + 1].note.step && it.notes[i].dx > it.notes[i + 1].dx)
            std::swap(it.notes[i].dx, it.notes[i + 1].dx);
      }
    }
  }

  // Items by onset (a rest filling the bar stands apart), each onset's in
  // voice order.
  void Onsets() {
    for (size_t i = 0; i < plan_.items.size(); ++i)
      if (!plan_.items[i].wholeBar) at_[plan_.items[i].onset].push_back(i);
    for (auto& [onset, list] : at_)
      std::stable_sort(list.begin(), list.end(),
                       [&](size_t a, size_t b) { return plan_.items[a].voice < plan_.items[b].voice; });
  }

  // Where a note differs from the key or from an earlier note of the
  // measure on the same step (in any voice of the staff), and both notes
  // of a step that one chord holds twice.
  void ShownAccidentals() {
    std::map<int, int> state;
    for (auto& [onset, list] : at_) {
      for (size_t i : list) {
        PlannedItem& it = plan_.items[i];
        for (size_t k = 0; k < it.notes.size(); ++k) {
          PlannedNote& pn = it.notes[k];
          auto f = state.find(pn.note.step);
          const int was = f == state.end() ? KeyAlter(ctx_.key, pn.note.step) : f->second;
          const bool twice = (k > 0 && it.notes[k - 1].note.step == pn.note.step) ||
                             (k + 1 < it.notes.size() && it.notes[k + 1].note.step == pn.note.step);
          if (was != pn.note.alter || twice) pn.accidental = AccidentalGlyph(pn.note.alter);
        }
        for (const PlannedNote& pn : it.notes) state[pn.note.step] = pn.note.alter;
      }
    }
  }

  // Right edge of an item's heads, dots and flag, from its column.
  double RightEdge(const PlannedItem& it) const {
    const double w = HeadWidth(it.value.base, sp_);
    double right = 0;
    for (const PlannedNote& pn : it.notes) right = std::max(right, pn.dx + w);
    if (it.value.dots) right += sp_ * (0.45 + 0.7 * it.value.dots);
    if (FlagRight(it)) right = std::max(right, w - stemW_ + GlyphExtent(FlagGlyph(true, 1), sp_).right);
    return it.shift + right;
  }

  // Whether two voices' items at one column would be read as one: stems
  // on the same side, or heads a second apart or on one step.
  static bool Clash(const PlannedItem& a, const PlannedItem& b) {
    if (a.up == b.up && a.value.base < 64 && b.value.base < 64) return true;
    for (const PlannedNote& x : a.notes)
      for (const PlannedNote& y : b.notes)
        if (std::abs(x.note.step - y.note.step) <= 1) return true;
    return false;
  }

  // A unison of voices 1 and 2 (or 3 and 4) of equal notes and values is
  // drawn once.
  static bool SameHeads(const PlannedItem& upper, const PlannedItem& lower) {
    if (upper.voice % 2 != 0 || lower.voice != upper.voice + 1) return false;
    if (lower.notes.size() != upper.notes.size() || lower.value.base != upper.value.base ||
        lower.value.dots != upper.value.dots)
      return false;
    for (size_t i = 0; i < lower.notes.size(); ++i)
      if (upper.notes[i].note.step != lower.notes[i].note.step ||
          upper.notes[i].note.alter != lower.notes[i].note.alter)
        return false;
    return true;
  }

  // Each voice at an onset, in voice order, stays at the column unless it
  // clashes with a voice placed there; then it moves right of all placed,
  // with room for its own accidentals before its heads.
  void VoicesAside() {
    if (!voices_) return;
    for (auto& [onset, list] : at_) {
      std::vector<PlannedItem*> placed;
      for (size_t i : list) {
        PlannedItem& it = plan_.items[i];
        if (it.notes.empty()) continue;
        bool clash = false, shared = false;
        for (PlannedItem* p : placed) {
          if (p->shared) continue;
          if (SameHeads(*p, it)) {
            shared = true;
            it.shared = true;
            it.shift = p->shift;
            for (PlannedNote& pn : it.notes) pn.accidental = nullptr;
            break;
          }
          if (p->shift == 0 && Clash(*p, it)) clash = true;
        }
        if (shared) continue;
        if (clash) {
          double right = 0, left = 0;
          for (PlannedItem* p : placed) right = std::max(right, RightEdge(*p));
          for (const PlannedNote& pn : it.notes) left = std::min(left, pn.dx);
          std::vector<PlannedNote> copy = it.notes;
          std::vector<PlannedNote*> own;
          for (PlannedNote& pn : copy) own.push_back(&pn);
          const double accidentals = SetAccidentalColumns(own, ctx_.clef, sp_, 0);
          it.shift = right + sp_ * 0.1 - left + (accidentals > 0 ? accidentals + sp_ * 0.25 : 0);
        }
        placed.push_back(&it);
      }
    }
  }

  // On their usual line, moved up (voices 1 and 3) or down (2 and 4) when
  // voices share the staff, and further until clear of the other voices'
  // heads that sound meanwhile.
  void Rests() {
    for (PlannedItem& it : plan_.items) {
      if (!it.notes.empty()) continue;
      const char* glyph = it.wholeBar ? "rests.0" : RestGlyph(it.value.base);
      it.restY = it.wholeBar || it.value.base == 64 ? sp_ : 2.0 * sp_;
      it.restY += 0.5;
      if (!beside_) continue;
      // A whole rest of an upper voice hangs from the top line, not above it.
      const double dir = it.voice % 2 == 0 ? -1 : 1;
      const bool hangs = it.wholeBar || it.value.base == 64;
      it.restY += dir * (hangs && dir < 0 ? 1 : 2) * sp_;
      const typeface::Extent e = GlyphExtent(glyph, sp_);
      for (int tries = 0; tries < 12; ++tries) {
        bool clear = true;
        for (const PlannedItem& o : plan_.items) {
          if (o.voice == it.voice || o.notes.empty()) continue;
          if (!it.wholeBar && (o.onset >= it.onset + it.units || o.onset + o.units <= it.onset)) continue;
          for (const PlannedNote& pn : o.notes) {
            const double y = StepCentre(ctx_.clef, sp_, pn.note.step);
            if (it.restY + e.top < y + sp_ * 0.75 && it.restY + e.bottom > y - sp_ * 0.75) clear = false;
          }
        }
        if (clear) break;
        it.restY += dir * sp_;
      }
    }
  }

  // The accidentals of the voices at the column share columns left of
  // their leftmost head; a voice moved aside has its own, left of its
  // own heads.
  void AccidentalColumns() {
    for (auto& [onset, list] : at_) {
      std::map<double, std::vector<size_t>> byShift;
      for (size_t i : list)
        if (!plan_.items[i].shared && !plan_.items[i].notes.empty()) byShift[plan_.items[i].shift].push_back(i);
      for (auto& [shift, items] : byShift) {
        double leftmost = 0;
        std::vector<PlannedNote*> notes;
        for (size_t i : items) {
          for (PlannedNote& pn : plan_.items[i].notes) {
            leftmost = std::min(leftmost, pn.dx);
            notes.push_back(&pn);
          }
        }
        SetAccidentalColumns(notes, ctx_.clef, sp_, shift + leftmost - sp_ * 0.25);
      }
    }
  }

  // Right of the rightmost head (clear of an up stem's flag).
  void Dots() {
    for (PlannedItem& it : plan_.items) {
      if (it.notes.empty()) {
        it.dotDx = it.shift + GlyphExtent(RestGlyph(it.value.base), sp_).right + sp_ * 0.4;
        continue;
      }
      const double w = HeadWidth(it.value.base, sp_);
      double right = 0;
      for (const PlannedNote& pn : it.notes) right = std::max(right, pn.dx + w);
      it.dotDx = it.shift + right + sp_ * 0.45;
      if (FlagRight(it)) it.dotDx += sp_ * 0.6;
    }
  }

  // Room each onset needs left and right of its column.
  void ColumnRoom() {
    for (auto& [onset, list] : at_) {
      PlannedColumn c;
      c.onset = onset;
      for (size_t i : list) {
        const PlannedItem& it = plan_.items[i];
        const double dots = it.value.dots ? it.dotDx + (it.value.dots - 1) * sp_ * 0.7 + sp_ * 0.4 : 0;
        c.right = std::max(c.right, dots);
        if (it.notes.empty()) {
          const typeface::Extent e = GlyphExtent(RestGlyph(it.value.base), sp_);
          c.left = std::min(c.left, it.shift + e.left);
          c.right = std::max(c.right, it.shift + e.right);
        } else {
          const double w = HeadWidth(it.value.base, sp_);
          for (const PlannedNote& pn : it.notes) {
            c.left = std::min(c.left, it.shift + pn.dx - sp_ / 3.0);  // with its ledger line
            c.right = std::max(c.right, it.shift + pn.dx + w + sp_ / 3.0);
            if (pn.accidental) c.left = std::min(c.left, pn.accidentalDx + GlyphExtent(pn.accidental, sp_).left);
          }
          if (FlagRight(it))
            c.right = std::max(c.right, it.shift + w - stemW_ + GlyphExtent(FlagGlyph(true, 1), sp_).right);
        }
        if (lyricLine_ && it.firstPart) {
          const SMREvent& ev = m_.voices[it.voice].events[it.event];
          auto f = ev.lyrics.find(*lyricLine_);
          if (f != ev.lyrics.end()) c.lyric = std::max(c.lyric, typeface::TextAdvance(f->second, TextSizeFor(sp_)));
        }
      }
      plan_.columns.push_back(c);
    }
  }

  const SMRMeasure& m_;
  const SMRContext& ctx_;
  const int sp_;
  const std::string* lyricLine_;
  const double stemW_;
  bool voices_ = false, beside_ = false;
  MeasurePlan plan_;
  std::map<int, std::vector<size_t>> at_;
};

}  // namespace

MeasurePlan PlanMeasure(const SMRMeasure& m, const SMRContext& ctx, int sp, const std::string* lyricLine) {
  return Planner(m, ctx, sp, lyricLine).Run();
}

}  // namespace cadenzio
