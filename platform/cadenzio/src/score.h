#pragma once
// SMRScore: the score tree that a decoder holds (parts > staves > measures >
// voices > events > notes), with the helpers that read and write one event
// as a token of the text format ("c4+e4~:16", "r:32").
//
// Plain data: copied and compared freely; the text format round-trips it
// (scoretext.h). Limits bound what a file or a command may create.
#include <map>
#include <string>
#include <vector>

#include "platform/cadenzio/include/smrinternaldecoder.h"

namespace cadenzio {

constexpr int kMaxParts = 32;
constexpr int kMaxStaves = 8;
constexpr int kMaxMeasures = 2000;
constexpr int kMaxVoices = 4;
constexpr int kMaxEvents = 64;  // per voice and measure
constexpr int kMaxChordNotes = 8;
constexpr int kMaxDuration = 256;
constexpr size_t kMaxWord = 64;  // names, labels, syllables
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr int kTopStep = 67;  // g9, the highest note a MIDI number names

struct SMRNote {
  int step = 35;  // diatonic step: octave * 7 + letter (c 0 ... b 6); 35 is c5
  int alter = 0;  // -1 flat, 0 natural, 1 sharp
  bool tied = false;
  bool operator==(const SMRNote&) const = default;
};

struct SMREvent {
  int duration = kUnitsPerQuarter;
  std::vector<SMRNote> notes;                 // empty: a rest
  std::map<std::string, std::string> lyrics;  // lyric line -> syllable
  bool operator==(const SMREvent&) const = default;
};

struct SMRVoice {
  std::vector<SMREvent> events;
  bool operator==(const SMRVoice&) const = default;
};

struct SMRMeasure {
  int clef = kClefNone;    // clef change here, or none
  int key = kKeyNoChange;  // key change here, or none
  int timeNum = 0;         // time signature change here (0: none)
  int timeDen = 0;
  int bar = kBarSingle;  // bar line that ends the measure
  std::string label;
  std::vector<SMRVoice> voices;
  bool operator==(const SMRMeasure&) const = default;
};

struct SMRStaff {
  std::vector<SMRMeasure> measures;
  bool operator==(const SMRStaff&) const = default;
};

struct SMRPart {
  bool named = false;
  std::string name;
  std::vector<SMRStaff> staves;
  bool operator==(const SMRPart&) const = default;
};

struct SMRScore {
  std::string title;
  int metroRef = kUnitsPerQuarter;
  int metroBPM = 100;
  std::vector<SMRPart> parts;
  bool operator==(const SMRScore&) const = default;
};

// Settings in force at a measure (the last change at or before it).
struct SMRContext {
  int clef = kClefTreble;
  int key = 0;
  int timeNum = 4;
  int timeDen = 4;
};
SMRContext ContextAt(const SMRStaff& staff, int measure);
// The settings in force at each of the first `count` measures, in one pass.
std::vector<SMRContext> ContextsOf(const SMRStaff& staff, int count);

// MIDI number of a note (60: c4 ... middle C is c4 here).
int MidiOf(const SMRNote& n);
// The note for a MIDI number, spelled with sharps; false outside 0 ... 127.
bool NoteFromMidi(int midi, SMRNote* n);
// "c4", "f#5", "bb3" (optional '~' at the end); false when malformed.
bool ParseNote(const std::string& text, SMRNote* n);
std::string NoteText(const SMRNote& n);
// Event tokens: notes joined by '+', then ":duration" (optional when
// `defaultDuration` is given, i.e. > 0); "r" for a rest.
bool ParseEvent(const std::string& text, int defaultDuration, SMREvent* e);
std::string EventText(const SMREvent& e);
// Whether `note`, put into event `event` of voice `voice` in measure
// `measure` of the staff, can keep a tie: the event after it in that voice
// (the next one in the measure, else the first of the next measure) holds a
// note of the same pitch.
bool TieReaches(const SMRStaff& staff, int measure, int voice, int event, const SMRNote& note);
// Names, labels and syllables: 1 ... kMaxWord bytes, no blank or control
// character.
bool IsWord(const std::string& text);

}  // namespace cadenzio
