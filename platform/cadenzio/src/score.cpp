/*
 * Converts notes and events between the score's data and their text tokens or MIDI numbers, and
 * works out the clef, key and time in force on a staff. A note's pitch is a diatonic step (octave
 * * 7 + letter index) plus an alteration, and kSemitones turns that step into a semitone count.
 * ContextAt and ContextsOf walk the measures from the start and fold in each change they find.
 * ParseEvent splits a token on '+' and hands each piece to ParseNote, and EventText rebuilds the
 * token through NoteText. TieReaches looks at only the one event that follows in the same voice.
 */
#include "platform/cadenzio/src/score.h"

#include <algorithm>
#include <cctype>

namespace cadenzio {
namespace {
// Semitones above c for each letter, indexed by step % 7 in the order of kLetters.
constexpr int kSemitones[7] = {0, 2, 4, 5, 7, 9, 11};
// Only the first 7 characters are searched, so the terminating '\0' is never taken for a letter.
constexpr char kLetters[] = "cdefgab";

// Accepts only unsigned decimal digits, at most 4 of them, so v stays at or below 9999 and cannot
// overflow; "16" with range 1 ... 256 gives 16, while "0" and "-1" both fail.
bool ParseInt(const std::string& s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 4) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}
}  // namespace

// Folds every change from measure 0 up to `measure`. A measure past the staff's end gets the last
// measure's settings, a negative one gets the defaults, and the cost grows with `measure`.
SMRContext ContextAt(const SMRStaff& staff, int measure) {
  SMRContext c;
  for (int i = 0; i <= measure && i < static_cast<int>(staff.measures.size()); ++i) {
    const SMRMeasure& m = staff.measures[i];
    if (m.clef != kClefNone) c.clef = m.clef;
    if (m.key != kKeyNoChange) c.key = m.key;
    if (m.timeNum > 0) {
      c.timeNum = m.timeNum;
      c.timeDen = m.timeDen;
    }
  }
  return c;
}

// Same fold as ContextAt, done once for all `count` measures; measures beyond the staff repeat the
// last context, and a count of 0 or less gives an empty vector.
std::vector<SMRContext> ContextsOf(const SMRStaff& staff, int count) {
  std::vector<SMRContext> out;
  SMRContext c;
  for (int i = 0; i < count; ++i) {
    if (i < static_cast<int>(staff.measures.size())) {
      const SMRMeasure& m = staff.measures[i];
      if (m.clef != kClefNone) c.clef = m.clef;
      if (m.key != kKeyNoChange) c.key = m.key;
      if (m.timeNum > 0) {
        c.timeNum = m.timeNum;
        c.timeDen = m.timeDen;
      }
    }
    out.push_back(c);
  }
  return out;
}

// c4 is step 28, octave 4: 12 * 5 + 0 = 60; f#5 is step 38: 12 * 6 + 5 + 1 = 78.
int MidiOf(const SMRNote& n) {
  int octave = n.step / 7;
  return 12 * (octave + 1) + kSemitones[n.step % 7] + n.alter;
}

bool NoteFromMidi(int midi, SMRNote* n) {
  if (midi < 0 || midi > 127) return false;
  // Each pitch class is spelled with a sharp where it needs one: 61 is octave 4, class 1, which
  // gives step 28 with alter 1, c#4.
  static constexpr int kStep[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
  static constexpr int kAlter[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
  int octave = midi / 12 - 1;
  // MIDI 0 ... 11 give octave -1, so they fail as well; only 12 ... 127 produce a note.
  if (octave < 0) return false;  // below c0 has no spelling here
  n->step = octave * 7 + kStep[midi % 12];
  n->alter = kAlter[midi % 12];
  return true;
}

bool ParseNote(const std::string& text, SMRNote* n) {
  std::string t = text;
  bool tied = false;
  // The tie mark is taken off first so the length check below sees only the pitch.
  if (!t.empty() && t.back() == '~') {
    tied = true;
    t.pop_back();
  }
  // Letter and octave digit, with an optional '#' or 'b' between them, so the octave is a single
  // digit from 0 to 9.
  if (t.size() < 2 || t.size() > 3) return false;
  // The letter is case-insensitive: "C4" and "c4" parse to the same note.
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  const char* p = std::char_traits<char>::find(kLetters, 7, letter);
  if (!p) return false;
  int alter = 0;
  size_t i = 1;
  if (t.size() == 3) {
    if (t[1] == '#')
      alter = 1;
    else if (t[1] == 'b')
      alter = -1;
    else
      return false;
    i = 2;
  }
  if (t[i] < '0' || t[i] > '9') return false;
  SMRNote out;
  // "bb3" gives 3 * 7 + 6 = 27 with alter -1.
  out.step = (t[i] - '0') * 7 + static_cast<int>(p - kLetters);
  out.alter = alter;
  out.tied = tied;
  // Only notes with a MIDI number (c0 ... g9).
  if (MidiOf(out) < 12 || MidiOf(out) > 127) return false;
  *n = out;
  return true;
}

std::string NoteText(const SMRNote& n) {
  std::string s(1, kLetters[n.step % 7]);
  if (n.alter > 0) s += '#';
  if (n.alter < 0) s += 'b';
  s += static_cast<char>('0' + n.step / 7);
  if (n.tied) s += '~';
  return s;
}

// Text before ':' holds the notes and text after it the duration; without a colon defaultDuration
// is used, and the check after this rejects it when it is 0 or less.
bool ParseEvent(const std::string& text, int defaultDuration, SMREvent* e) {
  std::string head = text;
  int duration = defaultDuration;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    head = text.substr(0, colon);
    if (!ParseInt(text.substr(colon + 1), 1, kMaxDuration, &duration)) return false;
  }
  if (duration < 1) return false;
  SMREvent out;
  out.duration = duration;
  // Any head other than "r" must be notes: an empty head such as ":4" fails in ParseNote.
  if (head != "r") {
    size_t start = 0;
    while (true) {
      size_t plus = head.find('+', start);
      SMRNote n;
      // On the last piece `plus` is npos, so the length wraps and substr takes the rest of the
      // head.
      if (!ParseNote(head.substr(start, plus - start), &n)) return false;
      // A ninth note fails the whole event, not just that note.
      if (out.notes.size() >= static_cast<size_t>(kMaxChordNotes)) return false;
      out.notes.push_back(n);
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
  }
  // *e is written only on success, and only its duration and notes: any lyrics it already holds
  // stay.
  e->duration = out.duration;
  e->notes = std::move(out.notes);
  return true;
}

// The duration is always written, so the token parses back without a default: a rest of 32 becomes
// "r:32".
std::string EventText(const SMREvent& e) {
  std::string s;
  if (e.notes.empty()) s = "r";
  for (size_t i = 0; i < e.notes.size(); ++i) {
    if (i) s += '+';
    s += NoteText(e.notes[i]);
  }
  return s + ":" + std::to_string(e.duration);
}

// The next event is event + 1 in the same measure, or event 0 of the same voice index in the
// following measure when the event is the last one. Pitches match on step and alter, and the
// target note's own tie flag is not looked at.
bool TieReaches(const SMRStaff& staff, int measure, int voice, int event, const SMRNote& note) {
  const SMREvent* next = nullptr;
  for (int m = measure; m < static_cast<int>(staff.measures.size()) && m <= measure + 1 && !next; ++m) {
    const std::vector<SMRVoice>& voices = staff.measures[static_cast<size_t>(m)].voices;
    if (voice < 0 || voice >= static_cast<int>(voices.size())) continue;
    const std::vector<SMREvent>& events = voices[static_cast<size_t>(voice)].events;
    const int at = m == measure ? event + 1 : 0;
    if (at >= 0 && at < static_cast<int>(events.size())) next = &events[static_cast<size_t>(at)];
  }
  if (!next) return false;
  return std::any_of(next->notes.begin(), next->notes.end(),
                     [&](const SMRNote& n) { return n.step == note.step && n.alter == note.alter; });
}

// Length counts bytes. Space, control bytes and DEL are refused, while bytes 0x80 and above pass,
// so multibyte UTF-8 is accepted.
bool IsWord(const std::string& text) {
  if (text.empty() || text.size() > kMaxWord) return false;
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace cadenzio
