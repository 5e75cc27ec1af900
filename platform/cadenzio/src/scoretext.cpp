/*
 * Reads and writes the line-based score text. ParseScore goes through the lines in order and
 * attaches each "staff", "measure", "voice" or "lyrics" line to the most recent element one level
 * up, so the order of lines alone builds the tree. WriteScore walks the tree in that same order
 * and writes attributes and lyric lines in a fixed order, so equal scores give equal text. Small
 * helpers split words, read bounded integers and look names up in the clef and bar tables.
 */
#include "platform/cadenzio/src/scoretext.h"

#include <set>
#include <sstream>
#include <vector>

namespace cadenzio {
namespace {

// The index in this table is the stored clef value; slot 0 has no name, and ParseAttribute refuses
// index 0, so a bare "clef=" fails.
constexpr const char* kClefNames[] = {"", "treble", "bass", "alto"};
// The stored bar value is the index in this table, both when read and when written.
constexpr const char* kBarNames[] = {"single", "double", "final", "repeat-start", "repeat-end"};

// Words are runs of non-whitespace; tabs and repeated spaces separate words the same way as single
// spaces.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Takes an optional leading '-' and at most 5 characters, so |v| stays at or below 99999; "-"
// alone fails, and "-3" within -7 ... 7 gives -3.
bool ToInt(const std::string& s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 5) return false;
  size_t i = (s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Linear lookup that returns -1 when `s` is not in the table.
int IndexOf(const char* const* names, int count, const std::string& s) {
  for (int i = 0; i < count; ++i) {
    if (s == names[i]) return i;
  }
  return -1;
}

// One measure attribute "name=value".
bool ParseAttribute(const std::string& word, SMRMeasure* m) {
  // When an attribute appears twice on a measure line, the later one wins.
  size_t eq = word.find('=');
  if (eq == std::string::npos) return false;
  std::string name = word.substr(0, eq), value = word.substr(eq + 1);
  if (name == "clef") {
    int c = IndexOf(kClefNames, 4, value);
    // c < 1 covers both an unknown name (-1) and the empty slot 0.
    if (c < 1) return false;
    m->clef = c;
    return true;
  }
  if (name == "key") return ToInt(value, -7, 7, &m->key);
  if (name == "time") {
    size_t slash = value.find('/');
    if (slash == std::string::npos) return false;
    int den = 0;
    // den & (den - 1) is zero only for powers of two: 8 & 7 = 0 passes, 6 & 5 = 4 fails. timeNum
    // may already be set on failure, but a failure drops the whole parse, so the measure is never
    // kept.
    if (!ToInt(value.substr(0, slash), 1, 32, &m->timeNum) || !ToInt(value.substr(slash + 1), 1, 64, &den) ||
        (den & (den - 1)) != 0)
      return false;
    m->timeDen = den;
    return true;
  }
  if (name == "bar") {
    // IndexOf's -1 is stored and then reported as failure, which ends the parse.
    m->bar = IndexOf(kBarNames, 5, value);
    return m->bar >= 0;
  }
  if (name == "label") {
    // The label is stored before IsWord checks it; a bad label fails the parse, so it is never
    // kept.
    m->label = value;
    return IsWord(value);
  }
  return false;
}

// Everything after the first occurrence of `keyword`, with spaces, tabs and a trailing '\r'
// trimmed but inner spacing kept. It relies on `keyword` being present, which ParseScore ensures
// by calling it only when that word opens the line.
std::string RestOfLine(const std::string& line, const std::string& keyword) {
  size_t at = line.find(keyword) + keyword.size();
  size_t start = line.find_first_not_of(" \t", at);
  if (start == std::string::npos) return {};
  size_t end = line.find_last_not_of(" \t\r");
  return line.substr(start, end + 1 - start);
}

}  // namespace

// Each level holds exactly one element, so the cursor's every level has a position from the start.
SMRScore EmptyScore() {
  SMRScore s;
  s.parts.resize(1);
  s.parts[0].staves.resize(1);
  s.parts[0].staves[0].measures.resize(1);
  s.parts[0].staves[0].measures[0].voices.resize(1);
  return s;
}

bool ParseScore(const std::string& text, SMRScore* out, std::string* error) {
  auto fail = [&](int line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  if (text.size() > kMaxFileBytes) return fail(0, "file too large");
  SMRScore score;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool header = false;
  size_t events = 0;
  // `number` counts every line, blank and comment lines included, so error messages point at the
  // real line in the file.
  while (std::getline(in, line)) {
    ++number;
    // Handles CRLF files: the '\r' that getline leaves at the end is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w = Split(line);
    // A first word starting with '#' makes the whole line a comment.
    if (w.empty() || w[0][0] == '#') continue;
    const std::string& key = w[0];
    if (!header) {
      // The first line that is neither blank nor a comment must be exactly the two words "smr 1".
      if (key != "smr" || w.size() != 2 || w[1] != "1") return fail(number, "expected 'smr 1'");
      header = true;
      continue;
    }
    // These pointers are looked up again on every line because push_back on a parent vector can
    // move the elements they pointed at.
    SMRPart* part = score.parts.empty() ? nullptr : &score.parts.back();
    SMRStaff* staff = (part && !part->staves.empty()) ? &part->staves.back() : nullptr;
    SMRMeasure* measure = (staff && !staff->measures.empty()) ? &staff->measures.back() : nullptr;
    SMRVoice* voice = (measure && !measure->voices.empty()) ? &measure->voices.back() : nullptr;
    if (key == "title") {
      score.title = RestOfLine(line, "title");
      if (score.title.size() > kMaxWord) return fail(number, "title too long");
    } else if (key == "metro") {
      if (w.size() != 3 || !ToInt(w[1], 1, kMaxDuration, &score.metroRef) || !ToInt(w[2], 1, 999, &score.metroBPM))
        return fail(number, "expected 'metro <units> <bpm>'");
    } else if (key == "part") {
      if (score.parts.size() >= static_cast<size_t>(kMaxParts)) return fail(number, "too many parts");
      SMRPart p;
      // An empty rest of the line leaves the part unnamed; WriteScore then writes a bare "part".
      p.name = RestOfLine(line, "part");
      p.named = !p.name.empty();
      if (p.name.size() > kMaxWord) return fail(number, "part name too long");
      score.parts.push_back(std::move(p));
    } else if (key == "staff") {
      if (!part) return fail(number, "staff outside a part");
      if (w.size() != 1) return fail(number, "unexpected words after 'staff'");
      if (part->staves.size() >= static_cast<size_t>(kMaxStaves)) return fail(number, "too many staves");
      part->staves.emplace_back();
    } else if (key == "measure") {
      if (!staff) return fail(number, "measure outside a staff");
      // kMaxMeasures applies per staff.
      if (staff->measures.size() >= static_cast<size_t>(kMaxMeasures)) return fail(number, "too many measures");
      SMRMeasure m;
      for (size_t i = 1; i < w.size(); ++i) {
        if (!ParseAttribute(w[i], &m)) return fail(number, "bad measure attribute '" + w[i] + "'");
      }
      staff->measures.push_back(std::move(m));
    } else if (key == "voice") {
      if (!measure) return fail(number, "voice outside a measure");
      if (measure->voices.size() >= static_cast<size_t>(kMaxVoices)) return fail(number, "too many voices");
      // The word count is checked before any event is parsed.
      if (w.size() - 1 > static_cast<size_t>(kMaxEvents)) return fail(number, "too many events");
      SMRVoice v;
      // Each event's duration becomes the default for the next one, so "c4:8 d4 e4" gives three
      // events of 8, and a voice starts at kUnitsPerQuarter.
      int duration = kUnitsPerQuarter;
      for (size_t i = 1; i < w.size(); ++i) {
        SMREvent e;
        if (!ParseEvent(w[i], duration, &e)) return fail(number, "bad event '" + w[i] + "'");
        duration = e.duration;
        v.events.push_back(std::move(e));
      }
      events += v.events.size();
      // Limits the total number of events in the file, on top of the per-voice limit.
      if (events > 200000) return fail(number, "too many events");
      measure->voices.push_back(std::move(v));
    } else if (key == "lyrics") {
      // The lyric line attaches to the most recent voice; its name may not contain '='.
      if (!voice) return fail(number, "lyrics outside a voice");
      if (w.size() < 2 || !IsWord(w[1]) || w[1].find('=') != std::string::npos)
        return fail(number, "expected 'lyrics <name> syllables...'");
      size_t s = 2;
      // Syllables go to the notes of the voice in order and rests get none; "_" fills a note's
      // place without giving it a syllable, and fewer syllables than notes is allowed.
      for (SMREvent& e : voice->events) {
        if (e.notes.empty()) continue;
        if (s >= w.size()) break;
        const std::string& syl = w[s++];
        if (syl.size() > kMaxWord) return fail(number, "syllable too long");
        if (syl != "_") e.lyrics[w[1]] = syl;
      }
      if (s < w.size()) return fail(number, "more syllables than notes");
    } else {
      return fail(number, "unknown line '" + key + "'");
    }
  }
  // A text with no header line fails and reports its last line number.
  if (!header) return fail(number, "expected 'smr 1'");
  *out = std::move(score);
  return true;
}

// The metro line is always written, and measure attributes come in a fixed order, so output is
// canonical for each score.
std::string WriteScore(const SMRScore& score) {
  std::string out = "smr 1\n";
  if (!score.title.empty()) out += "title " + score.title + "\n";
  out += "metro " + std::to_string(score.metroRef) + " " + std::to_string(score.metroBPM) + "\n";
  for (const SMRPart& p : score.parts) {
    out += p.named ? "part " + p.name + "\n" : "part\n";
    for (const SMRStaff& s : p.staves) {
      out += "staff\n";
      for (const SMRMeasure& m : s.measures) {
        out += "measure";
        if (m.clef != kClefNone) out += std::string(" clef=") + kClefNames[m.clef];
        if (m.key != kKeyNoChange) out += " key=" + std::to_string(m.key);
        if (m.timeNum > 0) out += " time=" + std::to_string(m.timeNum) + "/" + std::to_string(m.timeDen);
        if (!m.label.empty()) out += " label=" + m.label;
        if (m.bar != kBarSingle) out += std::string(" bar=") + kBarNames[m.bar];
        out += "\n";
        for (const SMRVoice& v : m.voices) {
          out += "voice";
          // std::set keeps the lyric line names sorted, so lyric lines come out in the same order
          // whatever order the events hold them in.
          std::set<std::string> lines;
          for (const SMREvent& e : v.events) {
            out += " " + EventText(e);
            for (const auto& [name, syl] : e.lyrics) lines.insert(name);
          }
          out += "\n";
          for (const std::string& name : lines) {
            out += "lyrics " + name;
            for (const SMREvent& e : v.events) {
              // Rests are skipped to match the parse, which gives syllables only to notes; a note
              // without a syllable on this line is written as "_".
              if (e.notes.empty()) continue;
              auto it = e.lyrics.find(name);
              out += " " + (it == e.lyrics.end() ? std::string("_") : it->second);
            }
            out += "\n";
          }
        }
      }
    }
  }
  return out;
}

}  // namespace cadenzio
