// The score text format: what is refused (with the line), and that every
// shipped sample survives a write and a read unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/cadenzio/src/score.h"
#include "platform/cadenzio/src/scoretext.h"
#include "tools/testsupport/testsupport.h"

using namespace cadenzio;

namespace {

// A refused text and the start of the error it must give; the error is matched as a prefix, so the
// rest of the message may say more.
struct BadText {
  const char* text;
  const char* error;  // start of the error text
};

TEST(ScoreText, RefusesMalformedTextsWithTheirLine) {
  const BadText cases[] = {
      {"", "line 0: expected 'smr 1'"},
      {"smr 2\n", "line 1: expected 'smr 1'"},
      {"part A\n", "line 1: expected 'smr 1'"},
      {"smr 1\nstaff\n", "line 2: staff outside a part"},
      {"smr 1\npart\nmeasure\n", "line 3: measure outside a staff"},
      {"smr 1\npart\nstaff\nvoice c4\n", "line 4: voice outside a measure"},
      {"smr 1\npart\nstaff\nmeasure\nlyrics v a\n", "line 5: lyrics outside a voice"},
      {"smr 1\npart\nstaff\nmeasure clef=soprano\n", "line 4: bad measure attribute"},
      {"smr 1\npart\nstaff\nmeasure key=8\n", "line 4: bad measure attribute"},
      {"smr 1\npart\nstaff\nmeasure time=3/5\n", "line 4: bad measure attribute"},
      {"smr 1\npart\nstaff\nmeasure time=0/4\n", "line 4: bad measure attribute"},
      {"smr 1\npart\nstaff\nmeasure bar=thick\n", "line 4: bad measure attribute"},
      {"smr 1\npart\nstaff\nmeasure\nvoice h4\n", "line 5: bad event 'h4'"},
      {"smr 1\npart\nstaff\nmeasure\nvoice c4:0\n", "line 5: bad event"},
      {"smr 1\npart\nstaff\nmeasure\nvoice c4:257\n", "line 5: bad event"},
      {"smr 1\npart\nstaff\nmeasure\nvoice c4:-1\n", "line 5: bad event"},
      {"smr 1\npart\nstaff\nmeasure\nvoice c4+\n", "line 5: bad event"},
      {"smr 1\npart\nstaff\nmeasure\nvoice c#b4\n", "line 5: bad event"},
      {"smr 1\npart\nstaff\nmeasure\nvoice c4+d4+e4+f4+g4+a4+b4+c5+d5\n", "line 5: bad event"},
      {"smr 1\npart\nstaff\nmeasure\nvoice c4 r\nlyrics v a b\n", "line 6: more syllables than notes"},
      {"smr 1\nmetro 16\n", "line 2: expected 'metro"},
      {"smr 1\ntempo 90\n", "line 2: unknown line 'tempo'"},
      {"smr 1\npart\nstaff x\n", "line 3: unexpected words"},
  };
  for (const BadText& c : cases) {
    // A copy of EmptyScore is kept so the last check can see whether a failed parse wrote anything
    // into the score.
    SMRScore before = EmptyScore(), score = before;
    std::string error;
    EXPECT_FALSE(ParseScore(c.text, &score, &error)) << c.text;
    // rfind from position 0 only finds a match at the start, so it gives 0 exactly when the error
    // begins with c.error and npos otherwise.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
    EXPECT_EQ(score, before) << "a refused text changed the score: " << c.text;
  }
}

// Each text goes one past a limit: a loop to i <= kMax adds kMax + 1 items, e.g. kMaxParts + 1
// part lines. The comment text is longer than kMaxFileBytes by its 9 other characters. Only the
// refusal is checked.
TEST(ScoreText, RefusesTextsBeyondTheLimits) {
  std::string manyParts = "smr 1\n";
  for (int i = 0; i <= kMaxParts; ++i) manyParts += "part\n";
  std::string manyEvents = "smr 1\npart\nstaff\nmeasure\nvoice";
  for (int i = 0; i <= kMaxEvents; ++i) manyEvents += " c4";
  std::string manyVoices = "smr 1\npart\nstaff\nmeasure\n";
  for (int i = 0; i <= kMaxVoices; ++i) manyVoices += "voice c4\n";
  std::string longLabel = "smr 1\npart\nstaff\nmeasure label=" + std::string(kMaxWord + 1, 'x') + "\n";
  std::string huge = "smr 1\n# " + std::string(kMaxFileBytes, 'x') + "\n";
  for (const std::string* text : {&manyParts, &manyEvents, &manyVoices, &longLabel, &huge}) {
    SMRScore score;
    std::string error;
    EXPECT_FALSE(ParseScore(*text, &score, &error)) << text->substr(0, 60);
  }
}

TEST(ScoreText, ReadsEventsNotesAndDefaults) {
  SMRScore s;
  std::string error;
  ASSERT_TRUE(
      ParseScore("smr 1\n\n# comment\npart Lead voice\nstaff\nmeasure clef=bass key=-2 time=6/8 "
                 "label=Intro bar=repeat-end\nvoice c4:8 e4~+g4 r:32 bb3\nlyrics one la _\n",
                 &s, &error))
      << error;
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0].name, "Lead voice");
  const SMRMeasure& m = s.parts[0].staves[0].measures[0];
  EXPECT_EQ(m.clef, kClefBass);
  EXPECT_EQ(m.key, -2);
  EXPECT_EQ(m.timeNum, 6);
  EXPECT_EQ(m.timeDen, 8);
  EXPECT_EQ(m.label, "Intro");
  EXPECT_EQ(m.bar, kBarRepeatEnd);
  // Of the four events, e4~+g4 is a chord whose tilde ties only e4, and bb3 has no duration, so it
  // repeats the rest's 32.
  const std::vector<SMREvent>& e = m.voices[0].events;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].duration, 8);
  EXPECT_EQ(e[1].duration, 8) << "a missing duration repeats the one before";
  ASSERT_EQ(e[1].notes.size(), 2u);
  EXPECT_TRUE(e[1].notes[0].tied);
  EXPECT_FALSE(e[1].notes[1].tied);
  EXPECT_TRUE(e[2].notes.empty());
  EXPECT_EQ(e[3].duration, 32);
  // b3 is 59, so its flat bb3 is 58.
  EXPECT_EQ(MidiOf(e[3].notes[0]), 58);
  // The first word after lyrics names the line and is the key in each event's lyrics map;
  // syllables go to notes in order, so c4 takes la, the chord takes _ and the rest is passed over.
  EXPECT_EQ(e[0].lyrics.at("one"), "la");
  EXPECT_TRUE(e[1].lyrics.empty()) << "'_' leaves a note without a syllable";
  EXPECT_TRUE(e[2].lyrics.empty()) << "rests take no syllable";
}

// Every .smr sample is parsed, written and parsed again; the scores must be equal and the second
// write must repeat the first text exactly.
TEST(ScoreText, SamplesSurviveWriteAndRead) {
  std::filesystem::path dir = testsupport::SourceDir() / "platform/cadenzio/scores";
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".smr") continue;
    ++samples;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    SMRScore first, second;
    std::string error;
    ASSERT_TRUE(ParseScore(text.str(), &first, &error)) << entry.path() << ": " << error;
    std::string written = WriteScore(first);
    ASSERT_TRUE(ParseScore(written, &second, &error)) << entry.path() << ": " << error;
    EXPECT_EQ(first, second) << entry.path();
    EXPECT_EQ(WriteScore(second), written) << entry.path();
  }
  // Two samples at least must be found, so a wrong or empty directory cannot pass by having
  // nothing to check.
  EXPECT_GE(samples, 2);
}

// Enharmonic spellings share a number: c#4 and db4 are 61, and cb4 is 59 like b3, so the octave
// goes with the letter. c0 at 12 and g9 at 127 are the ends of the range.
TEST(ScoreText, MidiAndNoteSpellingsAgree) {
  struct Case {
    const char* note;
    int midi;
  };
  const Case cases[] = {{"c4", 60},  {"c#4", 61}, {"db4", 61}, {"b3", 59},
                        {"cb4", 59}, {"a4", 69},  {"c0", 12},  {"g9", 127}};
  for (const Case& c : cases) {
    SMRNote n;
    ASSERT_TRUE(ParseNote(c.note, &n)) << c.note;
    EXPECT_EQ(MidiOf(n), c.midi) << c.note;
    SMRNote back;
    // Only the number is compared after NoteFromMidi, since a number such as 61 has two spellings
    // and either may come back.
    ASSERT_TRUE(NoteFromMidi(c.midi, &back));
    EXPECT_EQ(MidiOf(back), c.midi) << c.note;
  }
  SMRNote n;
  // Numbers outside 12..127 are refused; cb0, g#9 and a9 below would land at 11, 128 and 129.
  for (int midi : {-1, 0, 11, 128}) EXPECT_FALSE(NoteFromMidi(midi, &n)) << midi;
  for (const char* bad : {"cb0", "g#9", "a9", "h4", "c", "c10", "C#4x"}) EXPECT_FALSE(ParseNote(bad, &n)) << bad;
}

}  // namespace
