/*
 * Turns a user's edit at a position into a pair of command texts, one to do it and one to undo it,
 * and applies such a text to a score. `BuildNetCommand` only reads the score: it checks the
 * command against what lies at the position and writes texts of the form "op part staff measure
 * voice event values...". `ApplyNetCommand` splits such a text into words, reads the five position
 * numbers and makes the edit. Both sides share the position checks of `MeasureAt` and `VoiceAt`,
 * and the undo text is built so that applying it after the do text restores the event, its notes
 * and its lyrics.
 */
#include "platform/cadenzio/src/netcommand.h"

#include <algorithm>

namespace cadenzio {

// The commands a user may give `BuildNetCommand`, ended by a null entry; "replace" only appears in
// the texts it builds.
const char* const kUserCommands[] = {"pitch", "duration", "tie", "rest", "insert", "delete", "label", "lyric", nullptr};

namespace {

// At most six characters, so `v` cannot overflow a long; a lone "-" fails, and "-12" with lo = -20
// gives -12.
bool ToNumber(const std::string& s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 6) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  if (v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// The measure / voice at a position, or null; const or not, as the score.
template <class Score>
auto MeasureAt(Score* s, int p, int st, int m) -> decltype(&s->parts[0].staves[0].measures[0]) {
  // Each index is checked against its own container in turn, so any index out of range gives null
  // rather than touching memory.
  if (p < 0 || p >= static_cast<int>(s->parts.size())) return nullptr;
  auto& part = s->parts[p];
  if (st < 0 || st >= static_cast<int>(part.staves.size())) return nullptr;
  auto& staff = part.staves[st];
  if (m < 0 || m >= static_cast<int>(staff.measures.size())) return nullptr;
  return &staff.measures[m];
}

// Null both when the measure is missing and when the voice index is out of range.
template <class Score>
auto VoiceAt(Score* s, int p, int st, int m, int v) -> decltype(&s->parts[0].staves[0].measures[0].voices[0]) {
  auto* meas = MeasureAt(s, p, st, m);
  if (!meas || v < 0 || v >= static_cast<int>(meas->voices.size())) return nullptr;
  return &meas->voices[v];
}

// The event index is passed separately because an insert names the slot after the current event.
std::string Where(const NetPosition& at, int event) {
  return std::to_string(at.part) + " " + std::to_string(at.staff) + " " + std::to_string(at.measure) + " " +
         std::to_string(at.voice) + " " + std::to_string(event);
}

// Voice and event are written as 0 because `ApplyNetCommand` rejects a label whose position has
// any other voice or event.
std::string MeasureWhere(const NetPosition& at) {
  return std::to_string(at.part) + " " + std::to_string(at.staff) + " " + std::to_string(at.measure) + " 0 0";
}

// A pitch argument: "up" / "down" (one step from `from`), a note name or a
// MIDI number.
bool PitchArg(const std::string& a, const SMRNote* from, SMRNote* out) {
  // "up" and "down" need a note to step from; without one they fall through to the number and name
  // parsing below.
  if ((a == "up" || a == "down") && from) {
    *out = *from;
    out->step = std::clamp(from->step + (a == "up" ? 1 : -1), 0, 69);
    out->alter = 0;
    return true;
  }
  int midi = 0;
  // A number is tried first, so "60" is read as MIDI 60 and never as a note name.
  if (ToNumber(a, 0, 127, &midi)) return NoteFromMidi(midi, out);
  return ParseNote(a, out) && !out->tied;
}

// " line=syllable" for each lyric of an event, in line order.
std::string LyricWords(const SMREvent& e) {
  std::string out;
  // `lyrics` is a map, so the words come out sorted by line name.
  for (const auto& [line, syllable] : e.lyrics) out += " " + line + "=" + syllable;
  return out;
}

// A "line=syllable" word: a line name and a syllable, each a word of its
// own (so the pair may be longer than one word).
bool IsLyricWord(const std::string& w) {
  const size_t eq = w.find('=');
  return eq != std::string::npos && IsWord(w.substr(0, eq)) && IsWord(w.substr(eq + 1));
}

// Reads "line=syllable" words into `lyrics`; false when one is malformed.
bool ReadLyricWords(const std::vector<std::string>& words, size_t from, std::map<std::string, std::string>* lyrics) {
  for (size_t i = from; i < words.size(); ++i) {
    if (!IsLyricWord(words[i])) return false;
    const size_t eq = words[i].find('=');
    std::string syllable = words[i].substr(eq + 1);
    // "_" is refused as a syllable, and a line named twice fails because the second `emplace` adds
    // nothing.
    if (syllable == "_" || !lyrics->emplace(words[i].substr(0, eq), syllable).second) return false;
  }
  return true;
}

// An event token and its lyric words; a rest takes no lyrics.
bool ReadEventWords(const std::vector<std::string>& values, SMREvent* ev) {
  return !values.empty() && ParseEvent(values[0], 0, ev) && ReadLyricWords(values, 1, &ev->lyrics) &&
         !(ev->notes.empty() && !ev->lyrics.empty());
}

// Splits on every single space, so "a  b" gives "a", "", "b" and an empty text gives one empty
// word.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> w;
  size_t start = 0;
  while (start <= text.size()) {
    size_t sp = text.find(' ', start);
    if (sp == std::string::npos) sp = text.size();
    w.push_back(text.substr(start, sp - start));
    start = sp + 1;
  }
  return w;
}

}  // namespace

bool BuildNetCommand(const SMRScore& score, const std::string& command, const NetPosition& at,
                     const std::vector<std::string>& args, std::string* doText, std::string* undoText) {
  const SMRScore* s = &score;
  for (const std::string& a : args) {
    if (!IsWord(a)) return false;
  }
  // Every command needs the measure; the voice, event and note may each be null and are checked by
  // the commands that need them.
  const SMRMeasure* meas = MeasureAt(s, at.part, at.staff, at.measure);
  if (!meas) return false;
  const SMRVoice* voice = VoiceAt(s, at.part, at.staff, at.measure, at.voice);
  const SMREvent* event = (voice && at.event >= 0 && at.event < static_cast<int>(voice->events.size()))
                              ? &voice->events[at.event]
                              : nullptr;
  // The note index is clamped, so an index past the end picks the last head and a negative one the
  // first.
  const SMRNote* note = (event && !event->notes.empty())
                            ? &event->notes[std::clamp(at.note, 0, static_cast<int>(event->notes.size()) - 1)]
                            : nullptr;
  if (command == "label") {
    if (args.size() > 1) return false;
    std::string text = args.empty() ? "" : args[0];
    *doText = "label " + MeasureWhere(at) + (text.empty() ? "" : " " + text);
    *undoText = "label " + MeasureWhere(at) + (meas->label.empty() ? "" : " " + meas->label);
    return true;
  }
  if (command == "insert") {
    // Without a voice, only voice 0 of a measure with no voices is accepted, the case
    // `ApplyNetCommand` handles by starting that voice.
    if (args.size() > 2 || (!voice && !(at.voice == 0 && meas->voices.empty()))) return false;
    SMREvent e;
    SMRNote n;
    // The pitch comes from the argument, else the step under the point, else an untied copy of the
    // current note, else a default note.
    if (!args.empty()) {
      if (!PitchArg(args[0], note, &n)) return false;
    } else if (at.step >= 0) {
      n.step = at.step;
    } else if (note) {
      n = *note;
      n.tied = false;
    }
    e.notes.push_back(n);
    e.duration = event ? event->duration : kUnitsPerQuarter;
    if (args.size() == 2 && !ToNumber(args[1], 1, kMaxDuration, &e.duration)) return false;
    // The new event goes after the current one, or first when there is none; the undo deletes that
    // same index.
    int index = event ? at.event + 1 : 0;
    *doText = "insert " + Where(at, index) + " " + EventText(e);
    *undoText = "delete " + Where(at, index);
    return true;
  }
  // All commands below edit an existing event.
  if (!event) return false;
  if (command == "delete") {
    if (!args.empty()) return false;
    *doText = "delete " + Where(at, at.event);
    *undoText = "insert " + Where(at, at.event) + " " + EventText(*event) + LyricWords(*event);
    return true;
  }
  if (command == "lyric") {
    // One argument removes that line's syllable, two set it; the undo sets the old syllable back
    // or removes it when there was none.
    if (!args.empty() && args[0].find('=') != std::string::npos) return false;
    if (args.empty() || args.size() > 2 || !note || (args.size() == 2 && args[1] == "_")) return false;
    auto it = event->lyrics.find(args[0]);
    *doText = "lyric " + Where(at, at.event) + " " + args[0] + (args.size() == 2 ? " " + args[1] : "");
    *undoText = "lyric " + Where(at, at.event) + " " + args[0] + (it == event->lyrics.end() ? "" : " " + it->second);
    return true;
  }
  SMREvent changed = *event;
  // The note's index is recovered from its address within the event's notes.
  int noteIndex = note ? static_cast<int>(note - event->notes.data()) : 0;
  if (command == "pitch") {
    if (!note || args.size() > 1) return false;
    SMRNote n;
    if (!args.empty()) {
      if (!PitchArg(args[0], note, &n)) return false;
    } else if (at.step >= 0) {
      n.step = at.step;
    } else {
      return false;
    }
    // A tie joins two notes of one pitch: it stays only when the next
    // event holds the new pitch.
    n.tied = note->tied && TieReaches(s->parts[at.part].staves[at.staff], at.measure, at.voice, at.event, n);
    changed.notes[noteIndex] = n;
  } else if (command == "duration") {
    if (args.size() != 1 || !ToNumber(args[0], 1, kMaxDuration, &changed.duration)) return false;
  } else if (command == "tie") {
    if (!note || args.size() > 1) return false;
    // Without an argument the tie flips; "0" or "1" sets it.
    bool on = !note->tied;
    if (!args.empty()) {
      if (args[0] != "0" && args[0] != "1") return false;
      on = args[0] == "1";
    }
    changed.notes[noteIndex].tied = on;
  } else if (command == "rest") {
    if (!args.empty()) return false;
    changed.notes.clear();
  } else {
    return false;
  }
  *doText = "replace " + Where(at, at.event) + " " + EventText(changed);
  // The undo text brings back lyrics that a rest drops.
  *undoText = "replace " + Where(at, at.event) + " " + EventText(*event) +
              (changed.notes.empty() ? LyricWords(*event) : "");
  return true;
}

// A text needs the op and five position numbers, each 0 to 99999, so a negative position never
// reaches the score.
bool ApplyNetCommand(SMRScore* score, const std::string& text) {
  std::vector<std::string> w = Words(text);
  if (w.size() < 6) return false;
  int pos[5];
  for (int i = 0; i < 5; ++i) {
    if (!ToNumber(w[1 + i], 0, 99999, &pos[i])) return false;
  }
  const std::string& op = w[0];
  std::vector<std::string> values(w.begin() + 6, w.end());
  // Values are words, except that the lyrics of an event travel as
  // "line=syllable", which may be longer than one word; a label, a line
  // name and a syllable are words.
  for (const std::string& v : values) {
    // Label and lyric values must be plain words; other ops also accept "line=syllable" words.
    if (!IsWord(v) && !(op != "label" && op != "lyric" && IsLyricWord(v))) return false;
  }
  SMRMeasure* meas = MeasureAt(score, pos[0], pos[1], pos[2]);
  if (!meas) return false;
  if (op == "label") {
    if (values.size() > 1 || pos[3] != 0 || pos[4] != 0) return false;
    meas->label = values.empty() ? "" : values[0];
    return true;
  }
  // Voice 0, event 0 of a measure with no voices is the one insert that needs no existing voice.
  if (op == "insert" && pos[3] == 0 && pos[4] == 0 && meas->voices.empty()) {
    // The first event of an empty measure starts its first voice.
    SMREvent ev;
    if (!ReadEventWords(values, &ev)) return false;
    meas->voices.emplace_back();
    meas->voices[0].events.push_back(std::move(ev));
    return true;
  }
  SMRVoice* voice = VoiceAt(score, pos[0], pos[1], pos[2], pos[3]);
  if (!voice) return false;
  const int count = static_cast<int>(voice->events.size());
  const int e = pos[4];
  if (op == "insert") {
    SMREvent ev;
    // `e == count` appends; a voice already holding `kMaxEvents` events takes no more.
    if (e > count || count >= kMaxEvents || !ReadEventWords(values, &ev)) return false;
    voice->events.insert(voice->events.begin() + e, std::move(ev));
    return true;
  }
  // Delete, replace and lyric need an event at `e`.
  if (e >= count) return false;
  SMREvent& target = voice->events[e];
  if (op == "delete") {
    if (!values.empty()) return false;
    voice->events.erase(voice->events.begin() + e);
    return true;
  }
  if (op == "replace") {
    // With lyric words the event's lyrics become exactly those; without, a
    // note keeps its lyrics and a rest drops them.
    SMREvent ev;
    if (!ReadEventWords(values, &ev)) return false;
    target.duration = ev.duration;
    target.notes = std::move(ev.notes);
    if (values.size() > 1 || target.notes.empty()) target.lyrics = std::move(ev.lyrics);
    return true;
  }
  if (op == "lyric") {
    // A rest takes no lyric, matching `ReadEventWords`, which refuses a rest that carries lyrics.
    if (values.empty() || values.size() > 2 || target.notes.empty()) return false;
    if ((values.size() == 2 && values[1] == "_") || values[0].find('=') != std::string::npos) return false;
    if (values.size() == 2)
      target.lyrics[values[0]] = values[1];
    else
      target.lyrics.erase(values[0]);
    return true;
  }
  return false;
}

}  // namespace cadenzio
