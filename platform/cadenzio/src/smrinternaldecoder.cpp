// The decoder: one score, its view state and the tree cursor, tied to the
// layout, rendering, net command and score folder pieces of this library.
#include "platform/cadenzio/include/smrinternaldecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/cadenzio/src/canvas.h"
#include "platform/cadenzio/src/layout.h"
#include "platform/cadenzio/src/netcommand.h"
#include "platform/cadenzio/src/render.h"
#include "platform/cadenzio/src/score.h"
#include "platform/cadenzio/src/scorefolder.h"
#include "platform/cadenzio/src/scoretext.h"
#include "platform/typeface/include/typeface.h"

namespace cadenzio {

using namespace cadenzio;

namespace {
// Null-terminated list handed out by GetAvailableViewTypes.
const char* const kViewTypes[] = {"page", "onebar", nullptr};

// Whole staff steps of a vertical drag, bounded by the height of the
// score's pitch range so that no drag overflows.
int DragSteps(int dy, int sp) {
  // Rounds 2 * dy / sp to whole steps, with sp at least 1 to avoid dividing by zero: dy = 25 and
  // sp = 10 give round(5.0) = 5, and the result is bounded by ±2 * kTopStep.
  return static_cast<int>(std::clamp(std::round(2.0 * dy / std::max(1, sp)), -2.0 * kTopStep, 2.0 * kTopStep));
}
// Upper bound for width and height in both the constructor and Decode.
constexpr int kMaxView = 8192;

// Runs `f`; a failed allocation inside becomes `fallback`.
template <class F, class R>
R Guard(F&& f, R fallback) {
  // Catches every exception, not only failed allocations. The fallback is an argument, so it is
  // computed before `f` runs.
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

// All decoder state: the score, the view settings, the cursor, the drag, the file, the layout
// caches and the storage for borrowed strings.
struct SMRInternalDecoder::Impl {
  SMRScore score;
  // Indices into score.parts in display order; Reset shows all of them and ShowParts changes them.
  std::vector<int> shown;               // parts from top to bottom
  std::vector<std::string> partLyrics;  // per part; "" shows none
  Cursor cursor;
  // First measure of the view; the Go and Jump calls and FollowCursor set it.
  int first = 0;
  bool oneBar = false;
  float magnification = 1.0f;
  bool autoMagnification = false;
  Rgb color;
  bool highlight = false;
  // Set by every change that affects the picture; only a successful Decode clears it.
  bool updated = true;
  int width = 1, height = 1;
  bool dragging = false;
  int dragDy = 0;
  // Set by EndDrag and consumed by CreateNetCommand.
  int pendingDy = 0;  // vertical drag offset kept for the next click command
  // The file name inside the score folder, without the folder; empty means there is no file to
  // save to.
  std::string file;
  std::string fileError;  // why the last file operation failed, or ""
  // Layouts are kept while the score and the view stay as they were: one
  // message asks for the same view several times, and a large score takes
  // long to lay out.
  unsigned long version = 0;  // grows with every change of the score
  // A layout or magnification together with the input and score version it was computed from.
  struct Kept {
    bool valid = false;
    unsigned long version = 0;
    LayoutInput in;
    std::vector<std::string> lyrics;
    Layout layout;
    float magnification = 1.0f;
  };
  // Mutable so that const View and Magnification can refill them. The two are separate so that an
  // automatic magnification and the layout made with it are cached independently.
  mutable Kept keptLayout, keptAuto;
  // Raising version makes both caches miss, because Same compares versions.
  void Changed() {
    ++version;
    updated = true;
  }
  // Borrowed results: valid until the next call.
  std::string text;
  // Storage behind Array; each call to Array replaces whatever an earlier call handed out.
  std::vector<std::string> texts;
  std::vector<const char*> pointers;

  // Shows every part with no lyric line, moves the cursor to the start while keeping its level,
  // scrolls to the top and ends any drag.
  void Reset(SMRScore s) {
    score = std::move(s);
    shown.clear();
    for (int i = 0; i < static_cast<int>(score.parts.size()); ++i) shown.push_back(i);
    partLyrics.assign(score.parts.size(), "");
    int level = cursor.level;
    cursor = Cursor{};
    cursor.level = level;
    first = 0;
    dragging = false;
    dragDy = pendingDy = 0;
    Changed();
  }

  // kSMROk clears fileError; any other result stores `why` for GetFileError.
  int FileResult(int result, std::string why = "") {
    fileError = result == kSMROk ? "" : std::move(why);
    return result;
  }
  // After a new score: kSMROk when both fonts that draw it are there, else
  // kSMRErrFont with the font and how to get it.
  int FontsReady() {
    // Stops at the first font that is missing.
    std::string why;
    for (typeface::Font f : {typeface::Font::Music, typeface::Font::Text})
      if (!typeface::Available(f, &why)) return FileResult(kSMRErrFont, "the score cannot be drawn whole: " + why);
    return FileResult(kSMROk);
  }

  // The score is borrowed by pointer, so the caches track changes to it through version rather
  // than through this field.
  LayoutInput Input(int from) const {
    LayoutInput in;
    in.score = &score;
    in.shown = shown;
    in.partLyrics = &partLyrics;
    in.width = width;
    in.height = height;
    in.magnification = magnification;
    in.first = from;
    in.oneBar = oneBar;
    return in;
  }
  // Whether `k` was made from this input and score.
  bool Same(const Kept& k, const LayoutInput& in) const {
    // partLyrics is compared through the copy in k.lyrics because the input only holds a pointer
    // to the live vector, which would always compare equal.
    return k.valid && k.version == version && k.in.shown == in.shown && k.lyrics == partLyrics &&
           k.in.width == in.width && k.in.height == in.height && k.in.magnification == in.magnification &&
           k.in.first == in.first && k.in.oneBar == in.oneBar;
  }
  void Keep(Kept& k, const LayoutInput& in) const {
    k.valid = true;
    k.version = version;
    k.in = in;
    k.lyrics = partLyrics;
  }
  // The automatic value is computed with magnification set to 0, so changing the manual factor
  // does not throw away the cached automatic one.
  float Magnification() const {
    if (!autoMagnification) return magnification;
    LayoutInput in = Input(first);
    in.magnification = 0;  // not read
    if (!Same(keptAuto, in)) {
      keptAuto.magnification = AutoMagnification(in);
      Keep(keptAuto, in);
    }
    return keptAuto.magnification;
  }

  // Returns a copy of the cached layout; a miss lays out again and replaces the single cached
  // entry.
  Layout View(int from) const {
    LayoutInput in = Input(from);
    in.magnification = Magnification();
    if (!Same(keptLayout, in)) {
      keptLayout.layout = MakeLayout(in);
      Keep(keptLayout, in);
    }
    return keptLayout.layout;
  }
  Layout View() const { return View(first); }

  // --- the tree ---
  const SMRPart* Part() const {
    // Each accessor returns null when the cursor's index is past what its parent holds, and the
    // null passes down to every deeper level.
    return cursor.part < static_cast<int>(score.parts.size()) ? &score.parts[cursor.part] : nullptr;
  }
  const SMRStaff* Staff() const {
    const SMRPart* p = Part();
    return p && cursor.staff < static_cast<int>(p->staves.size()) ? &p->staves[cursor.staff] : nullptr;
  }
  const SMRMeasure* Measure() const {
    const SMRStaff* s = Staff();
    return s && cursor.measure < static_cast<int>(s->measures.size()) ? &s->measures[cursor.measure] : nullptr;
  }
  const SMRVoice* Voice() const {
    const SMRMeasure* m = Measure();
    return m && cursor.voice < static_cast<int>(m->voices.size()) ? &m->voices[cursor.voice] : nullptr;
  }
  const SMREvent* Event() const {
    const SMRVoice* v = Voice();
    return v && cursor.event < static_cast<int>(v->events.size()) ? &v->events[cursor.event] : nullptr;
  }
  const SMRNote* Note() const {
    const SMREvent* e = Event();
    return e && cursor.note < static_cast<int>(e->notes.size()) ? &e->notes[cursor.note] : nullptr;
  }
  // The const_cast is sound because Event points into `score`, which Impl owns and which is not
  // const.
  SMREvent* MutableEvent() { return const_cast<SMREvent*>(Event()); }

  // Number of positions at `level` (1 ... 5) under the cursor's parents.
  int Count(int level) const {
    // Any other level, kLevelNone included, counts 0.
    switch (level) {
      case kLevelPart: return static_cast<int>(score.parts.size());
      case kLevelStaff: return Part() ? static_cast<int>(Part()->staves.size()) : 0;
      case kLevelMeasure: return Staff() ? static_cast<int>(Staff()->measures.size()) : 0;
      case kLevelVoice: return Measure() ? static_cast<int>(Measure()->voices.size()) : 0;
      case kLevelEvent: return Voice() ? static_cast<int>(Voice()->events.size()) : 0;
      default: return 0;
    }
  }
  // Any level other than these four, kLevelNone included, maps to the event index.
  int& Index(int level) {
    switch (level) {
      case kLevelPart: return cursor.part;
      case kLevelStaff: return cursor.staff;
      case kLevelMeasure: return cursor.measure;
      case kLevelVoice: return cursor.voice;
      default: return cursor.event;
    }
  }
  // Clamps the levels below `level` into the score; true when none moved.
  bool ClampBelow(int level) {
    // Levels are clamped top-down because each Count reads parents that have already been clamped;
    // an empty level clamps to 0. The chord note goes back to 0 when the event no longer has that
    // many notes.
    bool kept = true;
    for (int l = level + 1; l <= kLevelEvent; ++l) {
      int& i = Index(l);
      int limit = std::max(0, Count(l) - 1);
      if (i > limit) {
        i = limit;
        kept = false;
      }
    }
    const SMREvent* e = Event();
    int notes = e ? static_cast<int>(e->notes.size()) : 0;
    if (cursor.note >= notes) cursor.note = 0;
    return kept;
  }
  // Returns n, or kSMRErrRange without changing anything. Moving to a different index resets the
  // chord note and clamps the levels below.
  int SetIndex(int level, int n) {
    if (n < 0 || n >= Count(level)) return kSMRErrRange;
    if (Index(level) != n) cursor.note = 0;
    Index(level) = n;
    ClampBelow(level);
    updated = true;
    return n;
  }
  // Next / previous position at `level` in reading order.
  bool Step(int level, int dir) {
    // When the index cannot move within its parent, the parent steps in the same direction,
    // skipping parents that hold nothing at this level: from the last event of measure 3, a step
    // forward lands on event 0 of measure 4. If no parent in that direction has anything, the
    // cursor is restored.
    int& i = Index(level);
    if (i + dir >= 0 && i + dir < Count(level)) {
      i += dir;
      ClampBelow(level);
      return true;
    }
    if (level == kLevelPart) return false;
    Cursor saved = cursor;
    while (Step(level - 1, dir)) {
      int n = Count(level);
      if (n > 0) {
        Index(level) = dir > 0 ? 0 : n - 1;
        ClampBelow(level);
        return true;
      }
    }
    cursor = saved;
    return false;
  }
  // Previous / next staff row in the shown order.
  bool Vertical(int dir) {
    // Only staves of shown parts are rows, so a cursor on a hidden part cannot move vertically.
    std::vector<std::pair<int, int>> rows;
    for (int p : shown) {
      for (int s = 0; s < static_cast<int>(score.parts[p].staves.size()); ++s) rows.emplace_back(p, s);
    }
    auto it = std::find(rows.begin(), rows.end(), std::make_pair(cursor.part, cursor.staff));
    if (it == rows.end()) return false;
    long at = (it - rows.begin()) + dir;
    if (at < 0 || at >= static_cast<long>(rows.size())) return false;
    cursor.part = rows[at].first;
    cursor.staff = rows[at].second;
    ClampBelow(kLevelStaff);
    return true;
  }
  // Below measure level the view does not follow. Otherwise, when the cursor's measure is outside
  // the view, that measure becomes the first one shown.
  void FollowCursor() {
    if (cursor.level < kLevelMeasure) return;
    Layout l = View();
    if (cursor.measure < l.first || cursor.measure > l.last) first = cursor.measure;
  }

  // Borrowed text arrays ended by null.
  const char* const* Array(std::vector<std::string> values) {
    texts = std::move(values);
    pointers.clear();
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    pointers.push_back(nullptr);
    return pointers.data();
  }
  // Labels in reading order, by measure index, then part, then staff; each label is listed once,
  // at its first appearance.
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    size_t count = 0;
    for (const SMRPart& p : score.parts)
      for (const SMRStaff& s : p.staves) count = std::max(count, s.measures.size());
    for (size_t m = 0; m < count; ++m) {
      for (const SMRPart& p : score.parts) {
        for (const SMRStaff& s : p.staves) {
          if (m < s.measures.size() && !s.measures[m].label.empty() &&
              std::find(out.begin(), out.end(), s.measures[m].label) == out.end())
            out.push_back(s.measures[m].label);
        }
      }
    }
    return out;
  }

  bool NetCommand(const char* command, const NetPosition& at, int argc, const char* const* argv, char* out1,
                  char* out2) {
    // Both outputs are cleared first so that any failure leaves them empty.
    if (out1) out1[0] = '\0';
    if (out2) out2[0] = '\0';
    if (!out1 || !out2 || argc < 0 || (argc > 0 && !argv)) return false;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
    std::string doText, undoText;
    if (!BuildNetCommand(score, command ? command : "", at, args, &doText, &undoText)) return false;
    // Since a text is at most kNetTextMax bytes, each output buffer must hold kNetTextMax + 1
    // bytes for the memcpy below.
    if (doText.size() > static_cast<size_t>(kNetTextMax) || undoText.size() > static_cast<size_t>(kNetTextMax))
      return false;
    if (!ApplyNetCommand(&score, doText)) return false;
    // Clamps every cursor level, because the edit may have removed the element the cursor was on.
    ClampBelow(kLevelNone);
    Changed();
    std::memcpy(out1, doText.c_str(), doText.size() + 1);
    std::memcpy(out2, undoText.c_str(), undoText.size() + 1);
    return true;
  }
};

// The third argument is unused. An invalid name leaves `file` empty, so SaveSMR reports that there
// is no file.
SMRInternalDecoder::SMRInternalDecoder(int width, int height, int, const char* name) : impl_(new Impl) {
  impl_->width = std::clamp(width, 1, kMaxView);
  impl_->height = std::clamp(height, 1, kMaxView);
  impl_->Reset(EmptyScore());
  std::string file;
  if (ScoreFileName(name ? name : "", &file)) impl_->file = file;
}

SMRInternalDecoder::~SMRInternalDecoder() = default;

// --- rendering ---

bool SMRInternalDecoder::Decode(unsigned char* buffer, int width, int height) {
  // The buffer's size is also the view size from now on, since later layouts read width and
  // height.
  if (!buffer || width < 1 || height < 1 || width > kMaxView || height > kMaxView) return false;
  Impl& d = *impl_;
  d.width = width;
  d.height = height;
  return Guard(
      [&] {
        Layout layout = d.View();
        RenderInput in;
        in.score = &d.score;
        in.layout = &layout;
        in.partLyrics = &d.partLyrics;
        in.color = d.color;
        in.highlight = d.highlight;
        in.cursor = d.cursor;
        in.dragging = d.dragging;
        // The preview uses the drag offset of the drag in progress; after EndDrag dragDy is 0.
        in.dragSteps = DragSteps(d.dragDy, layout.sp);
        Canvas canvas(buffer, width, height);
        Render(in, canvas);
        // Only a successful render clears `updated`; a failure inside Guard leaves it set.
        d.updated = false;
        return true;
      },
      false);
}

bool SMRInternalDecoder::IsUpdated() const { return impl_->updated; }

void SMRInternalDecoder::Highlight(bool on) {
  // Only a real change marks the view for redrawing.
  if (impl_->highlight != on) impl_->updated = true;
  impl_->highlight = on;
}

void SMRInternalDecoder::SetColor(unsigned char red, unsigned char green, unsigned char blue) {
  impl_->color = Rgb{red, green, blue};
  impl_->updated = true;
}

void SMRInternalDecoder::SetMagnification(float factor) {
  // Non-finite and non-positive factors are ignored; any other factor is clamped into range.
  if (!std::isfinite(factor) || factor <= 0) return;
  impl_->magnification = std::clamp(factor, kMinMagnification, kMaxMagnification);
  impl_->updated = true;
}

// With automatic magnification on, this may lay the score out to find the value.
float SMRInternalDecoder::GetMagnification() const { return impl_->Magnification(); }

void SMRInternalDecoder::EnableAutoMagnification(bool on) {
  impl_->autoMagnification = on;
  impl_->updated = true;
}

// --- view position ---

int SMRInternalDecoder::GoTop() {
  impl_->first = 0;
  impl_->updated = true;
  return 0;
}

int SMRInternalDecoder::GoBottom() {
  Impl& d = *impl_;
  // Moves `first` back from the last measure while a view starting one earlier still reaches the
  // last measure. With 10 measures and 4 to a view it stops at 6, showing 6 ... 9. Each step lays
  // the score out once.
  int count = MeasureCount(d.score, d.shown);
  int f = std::max(0, count - 1);
  while (f > 0 && d.View(f - 1).last >= count - 1) --f;
  d.first = f;
  d.updated = true;
  return f;
}

int SMRInternalDecoder::GoBackward() {
  Impl& d = *impl_;
  if (d.first > 0) {
    // Finds the earliest start whose view still reaches the measure just before the current one:
    // from first = 6 with 4 to a view, target 5 gives f = 2, showing 2 ... 5.
    int target = d.first - 1, f = target;
    while (f > 0 && d.View(f - 1).last >= target) --f;
    d.first = f;
  }
  d.updated = true;
  return d.first;
}

int SMRInternalDecoder::GoForward() {
  Impl& d = *impl_;
  Layout l = d.View();
  // A measure too wide for the view is shown alone and cut; the page after
  // it still starts one further.
  const int next = std::max(l.last + 1, l.first + 1);
  // On the last page the view stays where it is.
  if (next < MeasureCount(d.score, d.shown)) d.first = next;
  d.updated = true;
  return d.first;
}

int SMRInternalDecoder::JumpToMeasure(int measure) {
  Impl& d = *impl_;
  // The range counts measures over the shown parts only.
  if (measure < 0 || measure >= MeasureCount(d.score, d.shown)) return kSMRErrRange;
  d.first = measure;
  d.updated = true;
  return measure;
}

// Goes to the first measure, in reading order, whose label matches on any staff of a shown part;
// an empty label never matches.
int SMRInternalDecoder::JumpToLabel(const char* label) {
  Impl& d = *impl_;
  std::string want = label ? label : "";
  if (want.empty()) return kSMRErrRange;
  int count = MeasureCount(d.score, d.shown);
  for (int m = 0; m < count; ++m) {
    for (int p : d.shown) {
      for (const SMRStaff& s : d.score.parts[p].staves) {
        if (m < static_cast<int>(s.measures.size()) && s.measures[m].label == want) return JumpToMeasure(m);
      }
    }
  }
  return kSMRErrRange;
}

void SMRInternalDecoder::ShowOneBar(bool on) {
  impl_->oneBar = on;
  impl_->updated = true;
}

// Both may lay the score out when the cache misses.
int SMRInternalDecoder::GetFirstVisibleMeasure() { return impl_->View().first; }
int SMRInternalDecoder::GetLastVisibleMeasure() { return impl_->View().last; }
// Counts over every part, whether shown or not.
int SMRInternalDecoder::GetMeasureCount() const {
  std::vector<int> all;
  for (int i = 0; i < static_cast<int>(impl_->score.parts.size()); ++i) all.push_back(i);
  return MeasureCount(impl_->score, all);
}
// Counts the measures of the cursor's staff only.
int SMRInternalDecoder::GetMeasCount() const { return impl_->Count(kLevelMeasure); }

// --- tree cursor ---

void SMRInternalDecoder::SetHitLevel(int level) {
  // Out-of-range levels are clamped rather than refused.
  int l = std::clamp(level, static_cast<int>(kLevelNone), static_cast<int>(kLevelEvent));
  if (impl_->cursor.level != l) impl_->updated = true;
  impl_->cursor.level = l;
}

bool SMRInternalDecoder::SetTreeCursor(unsigned part, unsigned staff, unsigned measure, unsigned voice,
                                       unsigned event) {
  Impl& d = *impl_;
  // Indexed from kLevelPart, matching the loop below.
  unsigned want[5] = {part, staff, measure, voice, event};
  bool kept = true;
  for (int l = kLevelPart; l <= kLevelEvent; ++l) {
    // Each level is clamped to what exists under the parents just set; any clamp makes the result
    // false.
    unsigned limit = static_cast<unsigned>(std::max(0, d.Count(l) - 1));
    unsigned v = std::min(want[l - 1], limit);
    kept = kept && v == want[l - 1];
    d.Index(l) = static_cast<int>(v);
  }
  d.cursor.note = 0;
  d.FollowCursor();
  d.updated = true;
  return kept;
}

void SMRInternalDecoder::GetTreeCursor(unsigned& part, unsigned& staff, unsigned& measure, unsigned& voice,
                                       unsigned& event) const {
  const Cursor& c = impl_->cursor;
  part = c.part;
  staff = c.staff;
  measure = c.measure;
  voice = c.voice;
  event = c.event;
}

// LEFT and RIGHT stop at the ends of the parent, while NEXT and PREV cross into neighbouring
// parents through Step. IN goes one level down at index 0, and OUT goes one level up. An unknown
// move returns false without changing anything.
bool SMRInternalDecoder::MoveTreeCursor(int move) {
  Impl& d = *impl_;
  const int level = d.cursor.level;
  if (level == kLevelNone) return false;
  Cursor before = d.cursor;
  int& i = d.Index(level);
  int count = d.Count(level);
  switch (move) {
    case TCP_BEGIN: i = 0; break;
    case TCP_END: i = std::max(0, count - 1); break;
    case TCP_LEFT:
      if (i > 0) --i;
      break;
    case TCP_RIGHT:
      if (i + 1 < count) ++i;
      break;
    case TCP_UP: d.Vertical(-1); break;
    case TCP_DOWN: d.Vertical(1); break;
    case TCP_IN:
      if (level < kLevelEvent) {
        d.cursor.level = level + 1;
        d.Index(level + 1) = 0;
      }
      break;
    case TCP_OUT:
      if (level > kLevelPart) d.cursor.level = level - 1;
      break;
    case TCP_NEXT: d.Step(level, 1); break;
    case TCP_PREV: d.Step(level, -1); break;
    default: return false;
  }
  // Clamps from the current level down, since IN or a vertical move can leave deeper indices past
  // their parents; at part level, every level is clamped.
  d.ClampBelow(level > kLevelPart ? level - 1 : kLevelNone);
  Cursor& c = d.cursor;
  bool moved = c.level != before.level || c.part != before.part || c.staff != before.staff ||
               c.measure != before.measure || c.voice != before.voice || c.event != before.event;
  if (moved) {
    // Only a change of event, voice or measure resets the chord note; after a part or staff change
    // ClampBelow keeps the note only when the event still has that many notes.
    if (c.event != before.event || c.voice != before.voice || c.measure != before.measure) c.note = 0;
    d.FollowCursor();
    d.updated = true;
  }
  return moved;
}

bool SMRInternalDecoder::Hit(int x, int y) {
  Impl& d = *impl_;
  // Any press ends a previous drag and drops an offset left over for the next command.
  d.dragging = false;
  d.dragDy = d.pendingDy = 0;
  const int level = d.cursor.level;
  if (level == kLevelNone) return false;
  HitResult h;
  if (!HitTest(d.score, d.View(), x, y, &h)) return false;
  // Below staff level, a press outside every measure selects nothing.
  if (level >= kLevelMeasure && h.measure < 0) return false;
  d.cursor.part = h.part;
  d.cursor.staff = h.staff;
  if (level >= kLevelMeasure) d.cursor.measure = h.measure;
  // When the hit has no voice or event (-1), the cursor keeps the one it had.
  if (level >= kLevelVoice && h.voice >= 0) d.cursor.voice = h.voice;
  if (level >= kLevelEvent && h.event >= 0) d.cursor.event = h.event;
  // The chord note under the point, so that a drag moves that note.
  d.cursor.note = level >= kLevelEvent && h.event >= 0 ? h.note : 0;
  // Clamps staff and below so the cursor names existing elements even where the hit's indices do
  // not.
  d.ClampBelow(kLevelPart);
  // The drag starts only after a successful hit; Drag and EndDrag do nothing otherwise.
  d.dragging = true;
  d.updated = true;
  return true;
}

void SMRInternalDecoder::Drag(int, int dy) {
  if (!impl_->dragging) return;
  // Each call replaces dragDy rather than adding to it; x is ignored.
  impl_->dragDy = dy;
  impl_->updated = true;
}

void SMRInternalDecoder::EndDrag(int, int dy) {
  if (!impl_->dragging) return;
  impl_->dragging = false;
  impl_->dragDy = 0;
  // Kept for the next CreateNetCommand, which turns it into steps added to the pressed height.
  impl_->pendingDy = dy;
  impl_->updated = true;
}

// --- current position ---

int SMRInternalDecoder::SetCurrentPart(int n) { return impl_->SetIndex(kLevelPart, n); }
int SMRInternalDecoder::SetCurrentStaff(int n) { return impl_->SetIndex(kLevelStaff, n); }
int SMRInternalDecoder::SetCurrentMeasure(int n) {
  // Scrolls like FollowCursor, but regardless of the cursor's level.
  int r = impl_->SetIndex(kLevelMeasure, n);
  if (r >= 0) {
    Layout l = impl_->View();
    if (n < l.first || n > l.last) impl_->first = n;
  }
  return r;
}
int SMRInternalDecoder::SetCurrentVoice(int n) { return impl_->SetIndex(kLevelVoice, n); }
int SMRInternalDecoder::SetCurrentEvent(int n) { return impl_->SetIndex(kLevelEvent, n); }
// Refuses an index past the current event's notes, and refuses any index when there is no event.
int SMRInternalDecoder::SetChordNote(int n) {
  const SMREvent* e = impl_->Event();
  if (!e || n < 0 || n >= static_cast<int>(e->notes.size())) return kSMRErrRange;
  impl_->cursor.note = n;
  impl_->updated = true;
  return n;
}

// --- queries ---

int SMRInternalDecoder::GetPartCount() const { return impl_->Count(kLevelPart); }

const char* SMRInternalDecoder::GetPartName(int part) {
  Impl& d = *impl_;
  // A negative part means the cursor's part; an unnamed part gives null, and the string stays
  // valid until the next call that uses `text`.
  int p = part < 0 ? d.cursor.part : part;
  if (p >= static_cast<int>(d.score.parts.size()) || !d.score.parts[p].named) return nullptr;
  d.text = d.score.parts[p].name;
  return d.text.c_str();
}

int SMRInternalDecoder::GetStaffCount() const { return impl_->Count(kLevelStaff); }
int SMRInternalDecoder::GetVoiceCount() const { return impl_->Count(kLevelVoice); }
int SMRInternalDecoder::GetEventCount() const { return impl_->Count(kLevelEvent); }

int SMRInternalDecoder::GetEventType() const {
  const SMREvent* e = impl_->Event();
  if (!e) return kEventNone;
  if (e->notes.empty()) return kEventRest;
  // A single note is kEventNote; two or more make kEventChord.
  return e->notes.size() == 1 ? kEventNote : kEventChord;
}

int SMRInternalDecoder::GetChordNoteCount() const {
  const SMREvent* e = impl_->Event();
  return e ? static_cast<int>(e->notes.size()) : 0;
}

int SMRInternalDecoder::GetBarType() const {
  const SMRMeasure* m = impl_->Measure();
  return m ? m->bar : kBarSingle;
}

int SMRInternalDecoder::GetMetroRef() const { return impl_->score.metroRef; }
int SMRInternalDecoder::GetMetroBPM() const { return impl_->score.metroBPM; }

const char* SMRInternalDecoder::GetLabel() {
  const SMRMeasure* m = impl_->Measure();
  impl_->text = m ? m->label : "";
  return impl_->text.c_str();
}

// Without a staff both this and GetTimeDen report 4.
int SMRInternalDecoder::GetTimeNum() const {
  const SMRStaff* s = impl_->Staff();
  return s ? ContextAt(*s, impl_->cursor.measure).timeNum : 4;
}
int SMRInternalDecoder::GetTimeDen() const {
  const SMRStaff* s = impl_->Staff();
  return s ? ContextAt(*s, impl_->cursor.measure).timeDen : 4;
}

// With `change`, only a change written in this measure is reported; otherwise the clef in force
// there.
int SMRInternalDecoder::GetClef(bool change) const {
  if (change) {
    const SMRMeasure* m = impl_->Measure();
    return m ? m->clef : kClefNone;
  }
  const SMRStaff* s = impl_->Staff();
  return s ? ContextAt(*s, impl_->cursor.measure).clef : kClefTreble;
}

int SMRInternalDecoder::GetKey(bool change) const {
  if (change) {
    const SMRMeasure* m = impl_->Measure();
    return m ? m->key : kKeyNoChange;
  }
  const SMRStaff* s = impl_->Staff();
  return s ? ContextAt(*s, impl_->cursor.measure).key : 0;
}

bool SMRInternalDecoder::isTied() const {
  const SMRNote* n = impl_->Note();
  return n && n->tied;
}

int SMRInternalDecoder::GetHeight() const {
  const SMRNote* n = impl_->Note();
  return n ? MidiOf(*n) : 0;
}

// The new pitch is spelled with sharps, and a tie survives only if the next event still holds that
// pitch. Staff() is not null here, because a note exists under it.
int SMRInternalDecoder::SetHeight(int height) {
  const SMRNote* n = impl_->Note();
  SMRNote changed;
  if (!n || !NoteFromMidi(height, &changed)) return kSMRErrRange;
  const Cursor& c = impl_->cursor;
  changed.tied = n->tied && TieReaches(*impl_->Staff(), c.measure, c.voice, c.event, changed);
  impl_->MutableEvent()->notes[impl_->cursor.note] = changed;
  impl_->Changed();
  return height;
}

int SMRInternalDecoder::GetDuration() const {
  const SMREvent* e = impl_->Event();
  return e ? e->duration : 0;
}

int SMRInternalDecoder::SetDuration(int duration) {
  SMREvent* e = impl_->MutableEvent();
  // The same range as the text format, 1 ... kMaxDuration.
  if (!e || duration < 1 || duration > cadenzio::kMaxDuration) return kSMRErrRange;
  e->duration = duration;
  impl_->Changed();
  return duration;
}

char* SMRInternalDecoder::GetPitch() const {
  const SMRNote* n = impl_->Note();
  // The caller owns the result and frees it with free; it is an empty string when there is no
  // note.
  char* out = static_cast<char*>(std::malloc(4));
  if (!out) return nullptr;
  out[0] = '\0';
  if (n) {
    out[0] = "CDEFGAB"[n->step % 7];
    // A natural gives a space, so c4 reads "C 4" with an uppercase letter.
    out[1] = n->alter > 0 ? '#' : n->alter < 0 ? 'b' : ' ';
    out[2] = static_cast<char>('0' + n->step / 7);
    out[3] = '\0';
  }
  return out;
}

// --- labels, parts and lyrics ---

int SMRInternalDecoder::GetLabelCount() { return static_cast<int>(impl_->Labels().size()); }

// Labels are gathered again on every call; an out-of-range index gives "".
const char* SMRInternalDecoder::GetLabelName(int index) {
  std::vector<std::string> labels = impl_->Labels();
  impl_->text = (index >= 0 && index < static_cast<int>(labels.size())) ? labels[index] : "";
  return impl_->text.c_str();
}

const char* const* SMRInternalDecoder::GetAvailableCommands() { return kUserCommands; }
const char* const* SMRInternalDecoder::GetAvailableViewTypes() { return kViewTypes; }

// Sorted, unique lyric line names across the whole score, or null when there are none. The array
// replaces the one returned by an earlier GetPartLyrics.
const char* const* SMRInternalDecoder::GetAvailableLyrics() {
  std::set<std::string> names;
  for (const SMRPart& p : impl_->score.parts)
    for (const SMRStaff& s : p.staves)
      for (const SMRMeasure& m : s.measures)
        for (const SMRVoice& v : m.voices)
          for (const SMREvent& e : v.events)
            for (const auto& [name, syllable] : e.lyrics) names.insert(name);
  if (names.empty()) return nullptr;
  return impl_->Array(std::vector<std::string>(names.begin(), names.end()));
}

const char* const* SMRInternalDecoder::GetPartLyrics() {
  // Otherwise one entry per part, with "" where no lyric line is shown.
  if (impl_->score.parts.empty()) return nullptr;
  return impl_->Array(impl_->partLyrics);
}

int SMRInternalDecoder::SetPartLyrics(const char* const* lyrics) {
  Impl& d = *impl_;
  if (!lyrics) return 0;
  // Names are copied out because the array's storage is reused.
  const char* const* available = GetAvailableLyrics();
  std::vector<std::string> names;
  for (; available && *available; ++available) names.push_back(*available);
  int set = 0;
  // Reads until a null entry or the part count is reached; a name that does not exist in the score
  // becomes "".
  for (; set < static_cast<int>(d.partLyrics.size()) && lyrics[set]; ++set) {
    std::string want = lyrics[set];
    d.partLyrics[set] = std::find(names.begin(), names.end(), want) != names.end() ? want : "";
  }
  d.updated = true;
  return set;
}

int SMRInternalDecoder::ShowParts(const int* parts, int count, bool add) {
  Impl& d = *impl_;
  const int total = static_cast<int>(d.score.parts.size());
  // With `add` the given parts are appended to the shown ones. Without it, no list at all shows
  // every part.
  std::vector<int> shown = add ? d.shown : std::vector<int>{};
  if (count <= 0 || !parts) {
    if (!add) {
      for (int i = 0; i < total; ++i) shown.push_back(i);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      // Out-of-range indices and parts already shown are skipped.
      if (parts[i] >= 0 && parts[i] < total && std::find(shown.begin(), shown.end(), parts[i]) == shown.end())
        shown.push_back(parts[i]);
    }
  }
  d.shown = std::move(shown);
  // Keeps the view start inside the measures of the newly shown parts.
  d.first = std::min(d.first, std::max(0, MeasureCount(d.score, d.shown) - 1));
  d.updated = true;
  return static_cast<int>(d.shown.size());
}

// --- editing commands ---

bool SMRInternalDecoder::CreateNetCommand(const char* command, int x, int y, int argc, const char* const* argv,
                                          char* out1, char* out2) {
  Impl& d = *impl_;
  return Guard(
      [&] {
        if (out1) out1[0] = '\0';
        if (out2) out2[0] = '\0';
        Layout layout = d.View();
        HitResult h;
        // A point outside every measure makes no command.
        if (!HitTest(d.score, layout, x, y, &h) || h.measure < 0) return false;
        NetPosition at;
        at.part = h.part;
        at.staff = h.staff;
        at.measure = h.measure;
        // A hit with no voice (-1) uses voice 0.
        at.voice = std::max(0, h.voice);
        at.event = h.event;
        // The height of the point moved by the drag, within the notes that
        // a pitch can name (a drag of any length stops at the top or bottom).
        at.step = std::clamp(h.step + DragSteps(d.pendingDy, layout.sp), 0, kTopStep);
        // Used once the hit has succeeded, whether or not the command then applies.
        d.pendingDy = 0;
        // The note that was pressed (and dragged), not the one where the
        // drag ended.
        at.note = h.note;
        return d.NetCommand(command, at, argc, argv, out1, out2);
      },
      false);
}

bool SMRInternalDecoder::CreateNetCommandFromCursor(const char* command, int argc, const char* const* argv, char* out1,
                                                    char* out2) {
  Impl& d = *impl_;
  return Guard(
      [&] {
        // No step is set from the cursor, so the position keeps NetPosition's default step.
        NetPosition at;
        at.part = d.cursor.part;
        at.staff = d.cursor.staff;
        at.measure = d.cursor.measure;
        at.voice = d.cursor.voice;
        at.event = d.cursor.event;
        at.note = d.cursor.note;
        return d.NetCommand(command, at, argc, argv, out1, out2);
      },
      false);
}

// Applies a stored do or undo text directly; the length bound is the same one the outputs of
// CreateNetCommand keep.
bool SMRInternalDecoder::DoNetCommand(const char* text) {
  Impl& d = *impl_;
  if (!text || std::strlen(text) > static_cast<size_t>(kNetTextMax)) return false;
  return Guard(
      [&] {
        if (!ApplyNetCommand(&d.score, text)) return false;
        d.ClampBelow(kLevelNone);
        d.Changed();
        return true;
      },
      false);
}

// --- files ---

int SMRInternalDecoder::NewSMR(const char* name, int) {
  Impl& d = *impl_;
  // A null or empty name becomes "untitled".
  std::string n = (name && *name) ? name : "untitled";
  std::string file;
  if (!ScoreFileName(n, &file)) return d.FileResult(kSMRErrName, "not a plain file name in the score folder");
  // The fallback's FileResult runs before the body and sets fileError, so every path in the body
  // must call FileResult to replace it, which each of them does.
  return Guard(
      [&] {
        d.Reset(EmptyScore());
        d.file = file;
        return d.FontsReady();
      },
      d.FileResult(kSMRErrIO, "out of memory"));
}

// The current score and file name stay as they were unless the file both reads and parses.
int SMRInternalDecoder::LoadSMR(const char* name, int) {
  Impl& d = *impl_;
  std::string file;
  if (!ScoreFileName(name ? name : "", &file))
    return d.FileResult(kSMRErrName, "not a plain file name in the score folder");
  return Guard(
      [&] {
        std::string text, error;
        switch (ReadScoreFile(ScoreFolder() + "/" + file, cadenzio::kMaxFileBytes, &text)) {
          case ReadResult::kRead: break;
          case ReadResult::kUnreadable: return d.FileResult(kSMRErrIO, "cannot read " + file);
          // The read limit is the parser's own size limit, so a larger file could never parse.
          case ReadResult::kTooLarge:  // beyond the format's limits
            return d.FileResult(kSMRErrFormat, file + " is larger than a score can be");
        }
        SMRScore score;
        if (!ParseScore(text, &score, &error)) return d.FileResult(kSMRErrFormat, file + ": " + error);
        d.Reset(std::move(score));
        d.file = file;
        return d.FontsReady();
      },
      d.FileResult(kSMRErrIO, "out of memory"));
}

// Saves under the name from the last successful load, new or save-as.
int SMRInternalDecoder::SaveSMR() {
  if (impl_->file.empty()) return impl_->FileResult(kSMRErrNoFile, "no file name to save to");
  return SaveAsSMR(impl_->file.c_str());
}

// The remembered file name changes only after the write has succeeded.
int SMRInternalDecoder::SaveAsSMR(const char* name) {
  Impl& d = *impl_;
  std::string file;
  if (!ScoreFileName(name ? name : "", &file))
    return d.FileResult(kSMRErrName, "not a plain file name in the score folder");
  return Guard(
      [&] {
        if (!WriteScoreFile(ScoreFolder() + "/" + file, WriteScore(d.score)))
          return d.FileResult(kSMRErrIO, "cannot write " + file);
        d.file = file;
        return d.FileResult(kSMROk);
      },
      d.FileResult(kSMRErrIO, "out of memory"));
}

// The folder is given with backslashes in place of slashes, valid until the next call that uses
// `text`.
const char* SMRInternalDecoder::GetSMRDir() {
  impl_->text = ScoreFolder();
  std::replace(impl_->text.begin(), impl_->text.end(), '/', '\\');
  return impl_->text.c_str();
}

const char* SMRInternalDecoder::GetFileError() { return impl_->fileError.c_str(); }

// The same canonical text that a save writes.
std::string SMRInternalDecoder::ScoreText() const { return WriteScore(impl_->score); }

}  // namespace cadenzio
