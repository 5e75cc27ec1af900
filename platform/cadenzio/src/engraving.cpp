#include "platform/cadenzio/src/engraving.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/typeface/include/typeface.h"

namespace cadenzio {
namespace {

// Steps of the sharps and flats of a key signature in the treble clef, in
// the order they are written (f5 c5 g5 d5 a4 e5 b4; b4 e5 a4 d5 g4 c5 f4).
constexpr int kSharpSteps[] = {38, 35, 39, 36, 33, 37, 34};
constexpr int kFlatSteps[] = {34, 37, 33, 36, 32, 35, 31};

// The same signature sits an octave lower in the alto clef, two in the bass.
int KeyShift(int clef) { return clef == kClefBass ? -14 : clef == kClefAlto ? -7 : 0; }

typeface::Extent ExtentOf(const char* name, int sp) {
  typeface::Extent e;
  if (!typeface::SymbolExtent(name, 4.0 * sp, &e)) {
    e.left = 0;
    e.right = e.advance = sp;
    e.top = -sp / 2.0;
    e.bottom = sp / 2.0;
  }
  return e;
}

double HeadWidthOf(int base, int sp) { return ExtentOf(HeadGlyph(base), sp).advance; }
int StemWidthOf(int sp) { return std::max(1, (sp + 4) / 8); }

// y of a step's line or space below the top line (its centre).
double StepDy(int clef, int sp, int step) { return 4.0 * sp - (step - BottomStepOf(clef)) * sp / 2.0 + 0.5; }

}  // namespace

int BottomStepOf(int clef) { return clef == kClefBass ? 18 : clef == kClefAlto ? 24 : 30; }

int KeyAlter(int key, int step) {
  const int letter = ((step % 7) + 7) % 7;
  for (int k = 0; k < std::abs(key) && k < 7; ++k) {
    const int s = (key > 0 ? kSharpSteps : kFlatSteps)[k];
    if (s % 7 == letter) return key > 0 ? 1 : -1;
  }
  return 0;
}

int KeyStep(int key, int index, int clef) {
  const int i = index < 0 ? 0 : index > 6 ? 6 : index;
  return (key > 0 ? kSharpSteps[i] : kFlatSteps[i]) + KeyShift(clef);
}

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

const char* AccidentalGlyph(int alter) {
  return alter > 0 ? "accidentals.sharp" : alter < 0 ? "accidentals.flat" : "accidentals.natural";
}

const char* DigitGlyph(char d) {
  static const char* const names[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  return d >= '0' && d <= '9' ? names[d - '0'] : "zero";
}

const char* ClefGlyph(int clef, bool change) {
  if (clef == kClefBass) return change ? "clefs.F_change" : "clefs.F";
  if (clef == kClefAlto) return change ? "clefs.C_change" : "clefs.C";
  return change ? "clefs.G_change" : "clefs.G";
}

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

double TimeWidth(int num, int den, int sp) {
  auto width = [&](int v) {
    double w = 0;
    for (char d : std::to_string(v)) w += ExtentOf(DigitGlyph(d), sp).advance;
    return w;
  };
  return std::max(width(num), width(den));
}

double HeaderWidth(const SMRContext& c, int sp) {
  return sp * (3.4 + 1.15 * std::min(7, std::abs(c.key)) + 0.6 + 1.2) + TimeWidth(c.timeNum, c.timeDen, sp);
}

std::vector<KeyMark> KeyChangeMarks(int before, int now, int clef) {
  std::vector<KeyMark> marks;
  if (before == now) return marks;
  const bool sameSign = (before > 0 && now > 0) || (before < 0 && now < 0);
  const int kept = sameSign ? std::min(std::abs(now), std::abs(before)) : 0;
  for (int k = kept; k < std::min(7, std::abs(before)); ++k) marks.push_back({KeyStep(before, k, clef), 0});
  for (int k = 0; k < std::min(7, std::abs(now)); ++k) marks.push_back({KeyStep(now, k, clef), now > 0 ? 1 : -1});
  return marks;
}

double ChangeWidth(const SMRContext& before, const SMRContext& now, int sp) {
  double w = 0;
  if (before.clef != now.clef) w += ExtentOf(ClefGlyph(now.clef, true), sp).advance + 0.6 * sp;
  if (before.key != now.key) w += KeyChangeMarks(before.key, now.key, now.clef).size() * 1.15 * sp + 0.4 * sp;
  if (before.timeNum != now.timeNum || before.timeDen != now.timeDen)
    w += TimeWidth(now.timeNum, now.timeDen, sp) + 0.8 * sp;
  return w > 0 ? w + 0.5 * sp : 0;
}

double TextSizeFor(int sp) { return std::max(6.0, sp * 1.5); }

MeasurePlan PlanMeasure(const SMRMeasure& m, const SMRContext& ctx, int sp, const std::string* lyricLine) {
  MeasurePlan plan;
  const int middle = BottomStepOf(ctx.clef) + 4;
  const int timeUnits = std::max(1, ctx.timeNum * 64 / std::max(1, ctx.timeDen));
  const double stemW = StemWidthOf(sp);
  // Voices share the staff when two of them hold events: stems by voice,
  // rests aside.
  int used = 0, sounding = 0;
  for (const SMRVoice& v : m.voices) {
    used += !v.events.empty();
    sounding += std::any_of(v.events.begin(), v.events.end(), [](const SMREvent& e) { return !e.notes.empty(); });
  }
  const bool voices = used >= 2 && sounding >= 1, beside = used >= 2;

  // Written items, each voice's in time order.
  for (int v = 0; v < static_cast<int>(m.voices.size()); ++v) {
    const SMRVoice& voice = m.voices[v];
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
        for (const SMRNote& n : ev.notes) {
          PlannedNote pn;
          pn.note = n;
          if (!it.lastPart) pn.note.tied = true;
          it.notes.push_back(pn);
        }
        std::stable_sort(it.notes.begin(), it.notes.end(),
                         [](const PlannedNote& a, const PlannedNote& b) { return a.note.step < b.note.step; });
        at += parts[k];
        plan.items.push_back(std::move(it));
      }
    }
  }

  // Beam groups: runs of eighths and shorter, each written as one value,
  // within one beat group of the meter.
  {
    auto beamable = [&](const PlannedItem& it) {
      return !it.notes.empty() && FlagsOf(it.value.base) > 0 &&
             PartsOf(m.voices[it.voice].events[it.event].duration).size() == 1;
    };
    for (size_t i = 0; i < plan.items.size();) {
      size_t end = i;
      while (end < plan.items.size() && plan.items[end].voice == plan.items[i].voice && beamable(plan.items[end]) &&
             BeatGroupOf(ctx, plan.items[end].onset) == BeatGroupOf(ctx, plan.items[i].onset))
        ++end;
      if (end - i >= 2) {
        for (size_t k = i; k < end; ++k) plan.items[k].group = plan.groups;
        ++plan.groups;
        i = end;
      } else {
        ++i;
      }
    }
  }

  // Stem directions: by voice when voices share the staff; else a beam
  // group follows its note farthest from the middle line, a lone chord the
  // middle of its outer notes.
  for (PlannedItem& it : plan.items) {
    if (it.notes.empty()) continue;
    if (voices) {
      it.up = it.voice % 2 == 0;
    } else if (it.group < 0) {
      it.up = (it.notes.front().note.step + it.notes.back().note.step) / 2.0 < middle;
    }
  }
  if (!voices) {
    for (int g = 0; g < plan.groups; ++g) {
      int above = -100, below = -100;
      for (const PlannedItem& it : plan.items) {
        if (it.group != g) continue;
        above = std::max(above, it.notes.back().note.step - middle);
        below = std::max(below, middle - it.notes.front().note.step);
      }
      for (PlannedItem& it : plan.items)
        if (it.group == g) it.up = below > above;
    }
  }

  // Heads: in a second, the upper head stands right of an up stem, the
  // lower one left of a down stem (every other one in a cluster).
  for (PlannedItem& it : plan.items) {
    if (it.notes.empty()) continue;
    const double w = HeadWidthOf(it.value.base, sp);
    const size_t n = it.notes.size();
    std::vector<bool> moved(n, false);
    if (it.up || it.value.base >= 64) {
      for (size_t i = 1; i < n; ++i)
        if (it.notes[i].note.step - it.notes[i - 1].note.step == 1 && !moved[i - 1]) moved[i] = true;
      for (size_t i = 0; i < n; ++i) it.notes[i].dx = moved[i] ? w - stemW : 0;
    } else {
      for (size_t i = n - 1; i-- > 0;)
        if (it.notes[i + 1].note.step - it.notes[i].note.step == 1 && !moved[i + 1]) moved[i] = true;
      for (size_t i = 0; i < n; ++i) it.notes[i].dx = moved[i] ? -(w - stemW) : 0;
    }
  }

  // Items by onset, for what happens at one time on the staff.
  std::map<int, std::vector<size_t>> at;
  for (size_t i = 0; i < plan.items.size(); ++i)
    if (!plan.items[i].wholeBar) at[plan.items[i].onset].push_back(i);

  // Accidentals: where a note differs from the key or from an earlier note
  // of the measure on the same step (in any voice of the staff).
  {
    std::map<int, int> state;
    for (auto& [onset, list] : at) {
      for (size_t i : list) {
        for (PlannedNote& pn : plan.items[i].notes) {
          auto f = state.find(pn.note.step);
          const int was = f == state.end() ? KeyAlter(ctx.key, pn.note.step) : f->second;
          if (was != pn.note.alter) pn.accidental = AccidentalGlyph(pn.note.alter);
          state[pn.note.step] = pn.note.alter;
        }
      }
    }
  }

  // A second voice beside the first: a unison of equal heads is drawn once;
  // heads a second apart or equal steps of other values move it aside.
  if (voices) {
    for (auto& [onset, list] : at) {
      for (size_t a : list) {
        PlannedItem& upper = plan.items[a];
        if (upper.voice % 2 != 0 || upper.notes.empty()) continue;
        for (size_t b : list) {
          PlannedItem& lower = plan.items[b];
          if (lower.voice != upper.voice + 1 || lower.notes.empty()) continue;
          bool same = lower.notes.size() == upper.notes.size() && lower.value.base == upper.value.base &&
                      lower.value.dots == upper.value.dots;
          bool close = false;
          for (size_t i = 0; i < lower.notes.size(); ++i) {
            for (const PlannedNote& u : upper.notes) {
              const int d = std::abs(u.note.step - lower.notes[i].note.step);
              if (d <= 1) close = true;
            }
            if (same && (i >= upper.notes.size() || upper.notes[i].note.step != lower.notes[i].note.step ||
                         upper.notes[i].note.alter != lower.notes[i].note.alter))
              same = false;
          }
          if (same) {
            lower.shared = true;
          } else if (close) {
            double right = 0;
            for (const PlannedNote& u : upper.notes) right = std::max(right, u.dx + HeadWidthOf(upper.value.base, sp));
            if (upper.value.dots) right += sp * (0.45 + 0.7 * upper.value.dots);
            lower.shift = right + sp * 0.1;
          }
        }
      }
    }
  }

  // Rests: on their usual line, moved up (voice 1) or down (voice 2) when
  // voices share the staff, and further until clear of the other voices'
  // heads that sound meanwhile.
  for (PlannedItem& it : plan.items) {
    if (!it.notes.empty()) continue;
    const char* glyph = it.wholeBar ? "rests.0" : RestGlyph(it.value.base);
    it.restY = it.wholeBar || it.value.base == 64 ? sp : 2.0 * sp;
    it.restY += 0.5;
    if (!beside) continue;
    // A whole rest of the upper voice hangs from the top line, not above it.
    const double dir = it.voice % 2 == 0 ? -1 : 1;
    const bool hangs = it.wholeBar || it.value.base == 64;
    it.restY += dir * (hangs && dir < 0 ? 1 : 2) * sp;
    const typeface::Extent e = ExtentOf(glyph, sp);
    for (int tries = 0; tries < 12; ++tries) {
      bool clear = true;
      for (const PlannedItem& o : plan.items) {
        if (o.voice == it.voice || o.notes.empty()) continue;
        if (!it.wholeBar && (o.onset >= it.onset + it.units || o.onset + o.units <= it.onset)) continue;
        for (const PlannedNote& pn : o.notes) {
          const double y = StepDy(ctx.clef, sp, pn.note.step);
          if (it.restY + e.top < y + sp * 0.75 && it.restY + e.bottom > y - sp * 0.75) clear = false;
        }
      }
      if (clear) break;
      it.restY += dir * sp;
    }
  }

  // Accidentals of one onset in columns left of its leftmost head: from
  // the outside in (top, bottom, second from the top...), each in the
  // first column where it meets no other.
  for (auto& [onset, list] : at) {
    struct Acc {
      PlannedNote* note;
      double y;
      typeface::Extent e;
    };
    std::vector<Acc> accs;
    double leftmost = 0;
    for (size_t i : list) {
      PlannedItem& it = plan.items[i];
      for (PlannedNote& pn : it.notes) {
        if (!it.shared) leftmost = std::min(leftmost, it.shift + pn.dx);
        if (it.shared) pn.accidental = nullptr;
        if (pn.accidental) accs.push_back({&pn, StepDy(ctx.clef, sp, pn.note.step), ExtentOf(pn.accidental, sp)});
      }
    }
    std::sort(accs.begin(), accs.end(), [](const Acc& a, const Acc& b) { return a.y < b.y; });
    std::vector<const Acc*> order;
    for (size_t lo = 0, hi = accs.size(); lo < hi;) {
      order.push_back(&accs[lo++]);
      if (lo < hi) order.push_back(&accs[--hi]);
    }
    std::vector<std::vector<const Acc*>> columns;
    std::vector<int> columnOf(accs.size(), 0);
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
      columnOf[a - accs.data()] = static_cast<int>(c);
    }
    double right = leftmost - sp * 0.25;
    for (const std::vector<const Acc*>& col : columns) {
      double width = 0;
      for (const Acc* a : col) width = std::max(width, a->e.right - a->e.left);
      for (const Acc* a : col) a->note->accidentalDx = right - a->e.right;
      right -= width + sp * 0.15;
    }
  }

  // Dots, right of the rightmost head (clear of an up stem's flag).
  for (PlannedItem& it : plan.items) {
    if (it.notes.empty()) {
      const typeface::Extent e = ExtentOf(RestGlyph(it.value.base), sp);
      it.dotDx = it.shift + e.right + sp * 0.4;
      continue;
    }
    const double w = HeadWidthOf(it.value.base, sp);
    double right = 0;
    for (const PlannedNote& pn : it.notes) right = std::max(right, pn.dx + w);
    it.dotDx = it.shift + right + sp * 0.45;
    if (it.up && it.group < 0 && FlagsOf(it.value.base) > 0 && it.value.base < 64) it.dotDx += sp * 0.6;
  }

  // Room each onset needs left and right of its column.
  for (auto& [onset, list] : at) {
    PlannedColumn c;
    c.onset = onset;
    for (size_t i : list) {
      const PlannedItem& it = plan.items[i];
      const double dots = it.value.dots ? it.dotDx + (it.value.dots - 1) * sp * 0.7 + sp * 0.4 : 0;
      c.right = std::max(c.right, dots);
      if (it.notes.empty()) {
        const typeface::Extent e = ExtentOf(RestGlyph(it.value.base), sp);
        c.left = std::min(c.left, it.shift + e.left);
        c.right = std::max(c.right, it.shift + e.right);
      } else {
        const double w = HeadWidthOf(it.value.base, sp);
        for (const PlannedNote& pn : it.notes) {
          c.left = std::min(c.left, it.shift + pn.dx - sp / 3.0);  // with its ledger line
          c.right = std::max(c.right, it.shift + pn.dx + w + sp / 3.0);
          if (pn.accidental) c.left = std::min(c.left, pn.accidentalDx + ExtentOf(pn.accidental, sp).left);
        }
        if (it.up && it.group < 0 && FlagsOf(it.value.base) > 0 && it.value.base < 64) {
          const double flag = ExtentOf("flags.u3", sp).right;
          c.right = std::max(c.right, it.shift + w - stemW + flag);
        }
      }
      if (lyricLine && it.firstPart) {
        const SMREvent& ev = m.voices[it.voice].events[it.event];
        auto f = ev.lyrics.find(*lyricLine);
        if (f != ev.lyrics.end()) c.lyric = std::max(c.lyric, typeface::TextAdvance(f->second, TextSizeFor(sp)));
      }
    }
    plan.columns.push_back(c);
  }
  return plan;
}

}  // namespace cadenzio
