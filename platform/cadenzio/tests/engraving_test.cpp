// Where the symbols of a picture stand, read from the boxes that a
// recording canvas keeps of every shape drawn: for scores that once made a
// reader take wrong notes, no accidental meets a note head or another
// accidental, no symbol leaves its row or the view, and a clef, key or time
// that changes inside a line is drawn at its own measure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/cadenzio/src/engraving.h"
#include "platform/cadenzio/src/layout.h"
#include "platform/cadenzio/src/render.h"
#include "platform/cadenzio/src/scoretext.h"

namespace {

using cadenzio::Mark;

struct Picture {
  cadenzio::SMRScore score;
  cadenzio::Layout layout;
  std::vector<Mark> marks;
};

Picture Draw(const std::string& text, int w, int h, const std::vector<std::string>& lyrics = {}) {
  Picture p;
  std::string err;
  EXPECT_TRUE(cadenzio::ParseScore(text, &p.score, &err)) << err << "\n" << text;
  cadenzio::LayoutInput in;
  in.score = &p.score;
  for (int i = 0; i < static_cast<int>(p.score.parts.size()); ++i) in.shown.push_back(i);
  std::vector<std::string> partLyrics = lyrics;
  partLyrics.resize(p.score.parts.size());
  in.partLyrics = &partLyrics;
  in.width = w;
  in.height = h;
  p.layout = cadenzio::MakeLayout(in);
  cadenzio::RenderInput r;
  r.score = &p.score;
  r.layout = &p.layout;
  r.partLyrics = &partLyrics;
  std::vector<unsigned char> buf(static_cast<size_t>(w) * h * 3);
  cadenzio::Canvas canvas(buf.data(), w, h);
  canvas.Record(&p.marks);
  cadenzio::Render(r, canvas);
  return p;
}

bool Starts(const Mark& m, const char* prefix) { return m.name.rfind(prefix, 0) == 0; }

// Boxes that overlap by more than a hair (anti-aliased edges may touch).
bool Meet(const Mark& a, const Mark& b) {
  const double e = 0.5;
  return a.x0 + e < b.x1 && b.x0 + e < a.x1 && a.y0 + e < b.y1 && b.y0 + e < a.y1;
}

std::string Box(const Mark& m) {
  return m.name + " [" + std::to_string(m.x0) + ", " + std::to_string(m.y0) + " - " + std::to_string(m.x1) + ", " +
         std::to_string(m.y1) + "] row " + std::to_string(m.row);
}

struct Case {
  const char* what;
  const char* score;  // the statements after "smr 1"
  int width, height;
  const char* lyric = nullptr;  // the lyric line shown under the part, or none
  int heads = -1;               // note heads drawn (-1: not counted)
};

const Case kCases[] = {
    {"second G+A#, stem up", "part\nstaff\nmeasure\nvoice g4+a#4:16 g4+a#4:16 r:32\n", 640, 300},
    {"second E+F# whole notes", "part\nstaff\nmeasure\nvoice e4+f#4:64\n", 640, 300},
    {"second stem down, mirror", "part\nstaff\nmeasure\nvoice b4+c#5:16 d5+e#5:16 f5+g#5:32\n", 640, 300},
    {"three accidentals within a sixth", "part\nstaff\nmeasure\nvoice f#4+ab4+c#5:32 eb4+g#4+bb4:32\n", 640, 300},
    {"two accidentals within a sixth", "part\nstaff\nmeasure\nvoice c#5+f#5:16 db4+gb4:16 r:32\n", 640, 300},
    {"chromatic sixteenth run",
     "part\nstaff\nmeasure\nvoice c4:4 c#4 d4 d#4 e4 f4 f#4 g4 g#4 a4 a#4 b4 c5 c#5 d5 d#5\n", 640, 300},
    {"12/8 after seven sharps", "part\nstaff\nmeasure key=7 time=12/8\nvoice e#5:8 f#5 g#5 a#5:24 b4:24 c5:24\n", 640,
     300},
    {"two voices", "part\nstaff\nmeasure\nvoice g4:16 a4:16 b4:32\nvoice g4:16 f4:16 r:16 d4:16\n", 640, 300},
    {"two voices, rests against notes",
     "part\nstaff\nmeasure\nvoice r:16 c5:16 r:32\nvoice b4:16 r:16 e5+g5:32\nmeasure\nvoice f5:64\nvoice r:64\n", 640,
     300},
    {"two voices with accidentals at one onset",
     "part\nstaff\nmeasure\nvoice c#5:16 f#5:16 bb4:32\nvoice a#4:16 e4+g#4:16 b4:32\n", 640, 300},
    {"clef, key and time change within a line",
     "part\nstaff\nmeasure clef=treble key=2 time=4/4\nvoice f#4:16 c#5 d5 e5\n"
     "measure clef=bass key=0 time=3/4\nvoice f3:16 c3 g2\nmeasure key=-3\nvoice eb3:48\n",
     640, 300},
    {"1 to 6 ledger lines in neighbouring rows",
     "part\nstaff\nmeasure time=6/4\nvoice a5:16 c6 e6 g6 b6 d7\nmeasure\nvoice c4:16 a3 f3 d3 b2 g2\n"
     "part\nstaff\nmeasure clef=bass time=6/4\nvoice c4:16 e4 g4 b4 d5 f5\nmeasure\nvoice e2:16 c2 a1 f1 d1 b0\n",
     800, 600},
    {"ledger chords in neighbouring rows",
     "part\nstaff\nmeasure\nvoice c4+g4+d7:32 b2+e5:32\n"
     "part\nstaff\nmeasure clef=bass\nvoice c2+f5:32 b0+a3:32\n",
     640, 400},
    {"two staves in the palette's box",
     "part\nstaff\nmeasure\nvoice g4:16 a4 b4 c5\nmeasure\nvoice d5:64\n"
     "part\nstaff\nmeasure clef=bass\nvoice c3:64\nmeasure\nvoice g2:64\n",
     300, 160},
    {"a step held twice, stem up", "part\nstaff\nmeasure\nvoice c4+c#4:16 c5+e5+eb5+g5:16 r:32\n", 640, 300, nullptr,
     6},
    {"a step held twice, stem down", "part\nstaff\nmeasure\nvoice a5+a#5:16 g5+bb5+b5:16 r:32\n", 640, 300, nullptr, 5},
    {"a step held twice, whole notes", "part\nstaff\nmeasure\nvoice f4+f#4+a4:64\n", 640, 300, nullptr, 3},
    {"a clash across voices: F# over F", "part\nstaff\nmeasure\nvoice f#5:16 f#4:16 c#5:32\nvoice f5:16 f4:16 c5:32\n",
     640, 300, nullptr, 6},
    {"a clash across voices, a second with accidentals",
     "part\nstaff\nmeasure\nvoice eb5:16 g#4+b4:16 r:32\nvoice d#5:16 a4:16 r:32\n", 640, 300, nullptr, 5},
    {"four voices",
     "part\nstaff\nmeasure\nvoice e5:16 d5:16 c5:32\nvoice g4:16 b4:32 r:16\nvoice c5:32 a4:32\n"
     "voice c4:16 d4+f#4:16 e4:32\n",
     640, 300, nullptr, 11},
    {"four voices with accidentals and a shared unison",
     "part\nstaff\nmeasure\nvoice f#5:16 e5:48\nvoice a4:16 g#4:48\nvoice c#5:16 bb4:48\nvoice c#5:16 e4:48\n", 640,
     300, nullptr, 7},
    {"UTF-8 syllables",
     "part\nstaff\nmeasure\nvoice c5:16 d5 e5 f5\nlyrics v K\xc3\xbd- ri- \xce\xb5- \xce\xbb\xce\xad\xce\xb7\n", 640,
     300, "v", 4},
    {"two voices' syllables at one beat",
     "part\nstaff\nmeasure\nvoice c5:16 d5 e5 f5\nlyrics v one two three four\n"
     "voice a4:16 b4 c5 d5\nlyrics v eins zwei drei vier\n",
     640, 300, "v", 8},
};

int Count(const Picture& p, const char* prefix) {
  int n = 0;
  for (const Mark& m : p.marks) n += Starts(m, prefix);
  return n;
}

// No head of another voice stands between an accidental and its own
// note's head (on the same step or a second away), so each accidental
// reads as its own voice's.
void ExpectAccidentalsBesideTheirOwnVoice(const Picture& p) {
  const int sp = p.layout.sp;
  for (const cadenzio::LayoutSystem& sys : p.layout.systems) {
    for (const cadenzio::LayoutRow& row : sys.rows) {
      const cadenzio::SMRStaff& st = p.score.parts[row.part].staves[row.staff];
      for (const cadenzio::LayoutMeasure& lm : sys.measures) {
        if (lm.measure >= static_cast<int>(st.measures.size())) continue;
        const cadenzio::MeasurePlan plan = cadenzio::PlanMeasure(st.measures[lm.measure],
                                                                 cadenzio::ContextAt(st, lm.measure), sp, nullptr);
        for (const cadenzio::PlannedItem& it : plan.items) {
          for (const cadenzio::PlannedNote& pn : it.notes) {
            if (!pn.accidental || it.shared) continue;
            const double from = pn.accidentalDx + cadenzio::GlyphExtent(pn.accidental, sp).right;
            const double to = it.shift + pn.dx;
            for (const cadenzio::PlannedItem& o : plan.items) {
              if (o.voice == it.voice || o.onset != it.onset || o.shared) continue;
              for (const cadenzio::PlannedNote& on : o.notes)
                EXPECT_FALSE(std::abs(on.note.step - pn.note.step) <= 1 && o.shift + on.dx >= from - 0.5 &&
                             o.shift + on.dx < to)
                    << "measure " << lm.measure << ": the accidental of voice " << it.voice + 1 << "'s "
                    << cadenzio::NoteText(pn.note) << " stands before voice " << o.voice + 1 << "'s "
                    << cadenzio::NoteText(on.note);
            }
          }
        }
      }
    }
  }
}

class Engraving : public ::testing::TestWithParam<Case> {};

TEST_P(Engraving, AccidentalsMeetNothingAndSymbolsStayInTheirRows) {
  const Case& c = GetParam();
  const Picture p = Draw(std::string("smr 1\n") + c.score, c.width, c.height,
                         c.lyric ? std::vector<std::string>{c.lyric} : std::vector<std::string>{});
  ASSERT_FALSE(p.layout.systems.empty());
  ASSERT_GE(p.layout.last, p.layout.first) << "at least one measure is shown whole";
  if (c.heads >= 0) {
    EXPECT_EQ(Count(p, "noteheads."), c.heads) << "no head lost";
  }
  ExpectAccidentalsBesideTheirOwnVoice(p);
  // Heads at one height stand side by side at most touching, never one
  // over the other (which reads as one note).
  std::vector<const Mark*> allHeads;
  for (const Mark& m : p.marks)
    if (Starts(m, "noteheads.")) allHeads.push_back(&m);
  const double touch = cadenzio::StemWidth(p.layout.sp) + 0.5;
  for (size_t i = 0; i < allHeads.size(); ++i)
    for (size_t j = i + 1; j < allHeads.size(); ++j) {
      const Mark &a = *allHeads[i], &b = *allHeads[j];
      if (a.system != b.system || a.row != b.row || std::abs((a.y0 + a.y1) - (b.y0 + b.y1)) > 2) continue;
      EXPECT_LE(std::min(a.x1, b.x1) - std::max(a.x0, b.x0), touch) << Box(a) << " covers " << Box(b);
    }
  // Each voice's stems are its own: none runs over another.
  std::vector<const Mark*> stems;
  for (const Mark& m : p.marks)
    if (m.name == "stem") stems.push_back(&m);
  for (size_t i = 0; i < stems.size(); ++i)
    for (size_t j = i + 1; j < stems.size(); ++j)
      EXPECT_FALSE(Meet(*stems[i], *stems[j])) << Box(*stems[i]) << " meets " << Box(*stems[j]);
  // Syllables, of any voice, never meet.
  std::vector<const Mark*> syllables;
  for (const Mark& m : p.marks)
    if (m.name == "lyric") syllables.push_back(&m);
  if (c.lyric) {
    EXPECT_FALSE(syllables.empty());
  }
  for (size_t i = 0; i < syllables.size(); ++i)
    for (size_t j = i + 1; j < syllables.size(); ++j)
      EXPECT_FALSE(Meet(*syllables[i], *syllables[j])) << Box(*syllables[i]) << " meets " << Box(*syllables[j]);
  std::vector<const Mark*> heads, accidentals;
  for (const Mark& m : p.marks) {
    if (Starts(m, "noteheads.")) heads.push_back(&m);
    if (Starts(m, "accidentals.") && m.x0 > p.layout.systems[m.system].left + p.layout.systems[m.system].header)
      accidentals.push_back(&m);  // not those of the key signature
  }
  for (size_t i = 0; i < accidentals.size(); ++i) {
    for (const Mark* h : heads) EXPECT_FALSE(Meet(*accidentals[i], *h)) << Box(*accidentals[i]) << " meets " << Box(*h);
    for (size_t j = i + 1; j < accidentals.size(); ++j)
      EXPECT_FALSE(Meet(*accidentals[i], *accidentals[j])) << Box(*accidentals[i]) << " meets " << Box(*accidentals[j]);
  }
  // Nor does a rest meet a note head (of another voice).
  for (const Mark& r : p.marks) {
    if (!Starts(r, "rests.")) continue;
    for (const Mark* h : heads) EXPECT_FALSE(Meet(r, *h)) << Box(r) << " meets " << Box(*h);
  }
  for (const Mark& m : p.marks) {
    EXPECT_GE(m.x0, -0.5) << Box(m);
    EXPECT_GE(m.y0, -0.5) << Box(m);
    EXPECT_LE(m.x1, c.width + 0.5) << Box(m);
    EXPECT_LE(m.y1, c.height + 0.5) << Box(m);
    if (m.row < 0) continue;
    const cadenzio::LayoutRow& row = p.layout.systems[m.system].rows[m.row];
    EXPECT_GE(m.y0, row.top - row.above - 0.5) << Box(m);
    EXPECT_LE(m.y1, row.top + 4 * p.layout.sp + 1 + row.below + 0.5) << Box(m);
  }
  // Rows of a system do not overlap.
  for (const cadenzio::LayoutSystem& sys : p.layout.systems)
    for (size_t r = 1; r < sys.rows.size(); ++r)
      EXPECT_LE(sys.rows[r - 1].top + 4 * p.layout.sp + 1 + sys.rows[r - 1].below, sys.rows[r].top - sys.rows[r].above);
}

INSTANTIATE_TEST_SUITE_P(Each, Engraving, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& info) {
  std::string n;
  for (const char* s = info.param.what; *s; ++s) n += std::isalnum(*s) ? *s : '_';
  return n;
});

// The changes drawn between the measure's bar line and its first note: the
// small clef, the naturals and sharps or flats, the digits.
TEST(EngravingChanges, DrawnAtTheirMeasure) {
  const Picture p = Draw(
      "smr 1\npart\nstaff\nmeasure clef=treble key=2 time=4/4\nvoice d5:64\n"
      "measure clef=bass key=0 time=3/4\nvoice f3:48\nmeasure key=-3\nvoice eb3:48\n",
      800, 300);
  ASSERT_EQ(p.layout.systems.size(), 1u);
  const std::vector<cadenzio::LayoutMeasure>& ms = p.layout.systems[0].measures;
  ASSERT_EQ(ms.size(), 3u);
  auto within = [&](int measure, const char* prefix) {
    const int x0 = ms[measure].x, x1 = cadenzio::EventX(ms[measure], p.layout.sp, 0);
    int n = 0;
    for (const Mark& m : p.marks) n += Starts(m, prefix) && m.x0 >= x0 && m.x1 <= x1;
    return n;
  };
  EXPECT_EQ(within(1, "clefs.F_change"), 1);
  EXPECT_EQ(within(1, "accidentals.natural"), 2) << "D major cancelled";
  EXPECT_EQ(within(1, "three"), 1);
  EXPECT_EQ(within(1, "four"), 1);
  EXPECT_EQ(within(2, "accidentals.flat"), 3) << "E-flat major in its own measure";
  EXPECT_EQ(within(2, "clefs."), 0);
  EXPECT_EQ(within(2, "three"), 0) << "the time does not change there";
}

// Syllables under notes never run into each other.
TEST(EngravingLyrics, SyllablesDoNotOverlap) {
  const Picture p = Draw(
      "smr 1\npart\nstaff\nmeasure time=3/4\nvoice c5:16 b4:8 a4:8 g4:4 g4 g4 g4\n"
      "lyrics v and down a- ver- y- long- er\n",
      640, 300, {"v"});
  std::vector<const Mark*> syllables;
  for (const Mark& m : p.marks)
    if (m.name == "lyric") syllables.push_back(&m);
  ASSERT_EQ(syllables.size(), 7u);
  for (size_t i = 1; i < syllables.size(); ++i) EXPECT_LT(syllables[i - 1]->x1, syllables[i]->x0) << i;
}

// Beamed eighths follow the meter's beat: one group in 3/8, 2+2+3 in 7/8.
TEST(EngravingBeams, GroupsFollowTheMeter) {
  struct Row {
    const char* time;
    const char* voice;
    int groups;
  } rows[] = {{"3/8", "c5:8 d5 e5", 1},
              {"7/8", "c5:8 d5 e5 f5 g5 a5 b5", 3},
              {"6/8", "c5:8 d5 e5 f5 g5 a5", 2},
              {"2/4", "c5:8 d5 e5 f5", 2}};
  for (const Row& r : rows) {
    std::string err;
    cadenzio::SMRScore s;
    ASSERT_TRUE(cadenzio::ParseScore(
        std::string("smr 1\npart\nstaff\nmeasure time=") + r.time + "\nvoice " + r.voice + "\n", &s, &err))
        << err;
    const cadenzio::SMRMeasure& m = s.parts[0].staves[0].measures[0];
    const cadenzio::MeasurePlan plan = cadenzio::PlanMeasure(m, cadenzio::ContextAt(s.parts[0].staves[0], 0), 8,
                                                             nullptr);
    EXPECT_EQ(plan.groups, r.groups) << r.time;
  }
}

// In a beamed group whose notes would point both ways, each stem stands on
// the side of the direction it is drawn with.
TEST(EngravingBeams, StemsStandOnTheSideOfTheirDirection) {
  const Picture p = Draw("smr 1\npart\nstaff\nmeasure\nvoice g4:8 g5:8 r:48\n", 640, 300);
  std::vector<const Mark*> stems, heads;
  for (const Mark& m : p.marks) {
    if (m.name == "stem") stems.push_back(&m);
    if (Starts(m, "noteheads.")) heads.push_back(&m);
  }
  ASSERT_EQ(stems.size(), 2u);
  ASSERT_EQ(heads.size(), 2u);
  const bool up = stems[0]->y0 < heads[0]->y0 - 1;
  for (size_t i = 0; i < 2; ++i) {
    const double side = up ? heads[i]->x1 : heads[i]->x0;
    EXPECT_NEAR(up ? stems[i]->x1 : stems[i]->x0, side, 1.5) << i;
  }
}

}  // namespace

namespace {

// A measure wider than the view is never counted as shown: the page ends
// before it, and shown alone (shrunk as far as the staff space goes) it
// still does not count when it is cut.
TEST(EngravingFit, CutMeasuresAreNotCountedAsShown) {
  std::string run;
  for (int i = 0; i < 64; ++i) run += i % 2 ? " c#5:1" : " cb4:1";
  const std::string wide = "measure\nvoice" + run + "\n";
  struct Row {
    const char* what;
    std::string score;
    int first, last;
  } rows[] = {
      {"wide second measure", "smr 1\npart\nstaff\nmeasure\nvoice c5:64\n" + wide, 0, 0},
      {"wide first measure", "smr 1\npart\nstaff\n" + wide + "measure\nvoice c5:64\n", 0, -1},
  };
  for (const Row& r : rows) {
    const Picture p = Draw(r.score, 256, 128);
    EXPECT_EQ(p.layout.first, r.first) << r.what;
    EXPECT_EQ(p.layout.last, r.last) << r.what;
    for (const cadenzio::LayoutSystem& sys : p.layout.systems)
      for (const cadenzio::LayoutMeasure& m : sys.measures)
        if (m.measure <= p.layout.last) {
          EXPECT_LE(m.x + m.width, 256) << r.what;
        }
  }
}

}  // namespace

namespace {

// Two voices on one staff: voice 1's stems go up and voice 2's down, and a
// unison of equal values shows one head with both stems.
TEST(EngravingVoices, StemsByVoiceAndUnisonsDrawnOnce) {
  // By pitch alone a5 would point down and d4 up.
  const Picture p = Draw("smr 1\npart\nstaff\nmeasure\nvoice g4:16 a5:16 r:32\nvoice g4:16 d4:16 r:32\n", 640, 300);
  std::vector<const Mark*> heads, stems;
  for (const Mark& m : p.marks) {
    if (Starts(m, "noteheads.")) heads.push_back(&m);
    if (m.name == "stem") stems.push_back(&m);
  }
  ASSERT_EQ(heads.size(), 3u) << "the unison g4 once, a5, d4";
  ASSERT_EQ(stems.size(), 4u);
  // An up stem ends at its head's centre at the bottom, a down stem at the top.
  auto atHead = [&](double y) {
    for (const Mark* h : heads)
      if (std::abs(y - (h->y0 + h->y1) / 2) < 1.5) return true;
    return false;
  };
  int up = 0, down = 0;
  for (const Mark* s : stems) {
    up += atHead(s->y1) && !atHead(s->y0);
    down += atHead(s->y0) && !atHead(s->y1);
  }
  EXPECT_EQ(up, 2) << "g4 and a5 of voice 1";
  EXPECT_EQ(down, 2) << "g4 and d4 of voice 2";
}

}  // namespace

namespace {

std::vector<const Mark*> Named(const Picture& p, const char* prefix) {
  std::vector<const Mark*> out;
  for (const Mark& m : p.marks)
    if (Starts(m, prefix)) out.push_back(&m);
  return out;
}

// Stems of notes far from the staff reach its middle line.
TEST(EngravingDetails, StemsReachTheMiddleLine) {
  const Picture p = Draw("smr 1\npart\nstaff\nmeasure\nvoice c6:16 e3:16 a6:32\n", 640, 300);
  const double middle = p.layout.systems[0].rows[0].top + 2.0 * p.layout.sp;
  const std::vector<const Mark*> stems = Named(p, "stem");
  ASSERT_EQ(stems.size(), 3u);
  for (const Mark* s : stems) EXPECT_TRUE(s->y0 <= middle + 1 && s->y1 >= middle) << Box(*s);
}

// The header is as wide as its clef, key and time: 12/8 after seven sharps
// ends before the first note.
TEST(EngravingDetails, TheHeaderHoldsItsTimeDigits) {
  const Picture p = Draw("smr 1\npart\nstaff\nmeasure key=7 time=12/8\nvoice c5:8 d5 e5 f5 g5 a5 b5 c6 d6 e6 f6 g6\n",
                         800, 300);
  const cadenzio::LayoutSystem& sys = p.layout.systems[0];
  double digits = 0, heads = 1e9;
  for (const char* d : {"one", "two", "eight"})
    for (const Mark* m : Named(p, d)) digits = std::max(digits, m->x1);
  for (const Mark* m : Named(p, "noteheads.")) heads = std::min(heads, m->x0);
  EXPECT_LE(digits, sys.left + sys.header);
  EXPECT_GT(heads - digits, p.layout.sp) << "a space at least between the time and the first note";
}

// A rest filling a bar of any meter is a whole rest in the middle of it.
TEST(EngravingDetails, WholeBarRestsAreCentred) {
  for (const char* time : {"3/4", "2/4", "4/4", "6/8"}) {
    const int units = (time[0] - '0') * 64 / (time[2] - '0');
    const Picture p = Draw(std::string("smr 1\npart\nstaff\nmeasure time=") + time + "\nvoice c5:" +
                               std::to_string(units) + "\nmeasure\nvoice r:" + std::to_string(units) + "\n",
                           800, 300);
    const std::vector<const Mark*> rests = Named(p, "rests.0");
    ASSERT_EQ(rests.size(), 1u) << time;
    const cadenzio::LayoutMeasure& m = p.layout.systems[0].measures[1];
    EXPECT_NEAR((rests[0]->x0 + rests[0]->x1) / 2, m.x + m.lead + (m.width - m.lead) / 2.0, 1.0) << time;
  }
}

// A tie that leaves a system's last note arrives in the next system with
// an arc into the first note; the staves of each system are joined.
TEST(EngravingDetails, TiesCrossSystemsAndStavesAreJoined) {
  std::string text = "smr 1\npart\nstaff\n";
  for (int i = 0; i < 8; ++i) text += "measure\nvoice c5~:64\n";
  text += "part\nstaff\n";
  for (int i = 0; i < 8; ++i) text += "measure clef=bass\nvoice c3:64\n";
  const Picture p = Draw(text, 400, 600);
  ASSERT_GE(p.layout.systems.size(), 2u);
  const cadenzio::LayoutSystem& second = p.layout.systems[1];
  const int firstHead = cadenzio::EventX(second.measures[0], p.layout.sp, 0);
  int incoming = 0;
  for (const Mark* t : Named(p, "tie"))
    incoming += t->system == 1 && t->row == 0 && t->x0 >= second.left + second.header - p.layout.sp &&
                t->x1 <= firstHead + 1;
  EXPECT_EQ(incoming, 1);
  for (size_t s = 0; s < p.layout.systems.size(); ++s) {
    const cadenzio::LayoutSystem& sys = p.layout.systems[s];
    int joins = 0;
    for (const Mark* b : Named(p, "bracket"))
      joins += b->system == static_cast<int>(s) && b->y0 <= sys.rows.front().top && b->y1 >= sys.rows.back().top;
    EXPECT_EQ(joins, 1) << s;
  }
}

}  // namespace

namespace {

// The same rules over seeded random measures: chords of up to four notes
// with any accidentals, in one to `maxVoices` voices, in any clef.
void RandomMeasures(unsigned seed, int rounds, int maxVoices) {
  std::mt19937 rng(seed);
  const char* const letters = "cdefgab";
  const char* const alters[] = {"", "#", "b"};
  const char* const clefs[] = {"treble", "bass", "alto"};
  const int durations[] = {4, 8, 16, 32};
  for (int round = 0; round < rounds; ++round) {
    std::string text = "smr 1\npart\nstaff\nmeasure clef=" + std::string(clefs[rng() % 3]) +
                       " key=" + std::to_string(static_cast<int>(rng() % 15) - 7) + "\n";
    const int voices = 1 + rng() % maxVoices;
    for (int v = 0; v < voices; ++v) {
      text += "voice";
      for (int left = 64; left > 0;) {
        int d = durations[rng() % 4];
        d = std::min(d, left);
        left -= d;
        const int notes = rng() % 5;  // 0: a rest
        std::string ev;
        for (int n = 0; n < notes; ++n) {
          if (n) ev += "+";
          const int octave = (v % 2 == 0 ? 4 : 3) + rng() % 2;
          ev += std::string(1, letters[rng() % 7]) + alters[rng() % 3] + std::to_string(octave);
        }
        text += " " + (notes ? ev : std::string("r")) + ":" + std::to_string(d);
      }
      text += "\n";
    }
    const Picture p = Draw(text, 1280, 400);
    ASSERT_GE(p.layout.last, 0) << text;
    std::vector<const Mark*> heads, accidentals;
    const cadenzio::LayoutSystem& sys = p.layout.systems[0];
    for (const Mark& m : p.marks) {
      if (Starts(m, "noteheads.")) heads.push_back(&m);
      if (Starts(m, "accidentals.") && m.x0 > sys.left + sys.header) accidentals.push_back(&m);
    }
    for (size_t i = 0; i < accidentals.size(); ++i) {
      for (const Mark* h : heads) ASSERT_FALSE(Meet(*accidentals[i], *h)) << Box(*accidentals[i]) << "\n" << text;
      for (size_t j = i + 1; j < accidentals.size(); ++j)
        ASSERT_FALSE(Meet(*accidentals[i], *accidentals[j])) << Box(*accidentals[i]) << "\n" << text;
    }
    for (const Mark& m : p.marks) {
      if (m.row < 0) continue;
      const cadenzio::LayoutRow& row = sys.rows[m.row];
      ASSERT_GE(m.y0, row.top - row.above - 0.5) << Box(m) << "\n" << text;
      ASSERT_LE(m.y1, row.top + 4 * p.layout.sp + 1 + row.below + 0.5) << Box(m) << "\n" << text;
    }
    // Heads at one height never cover each other, and stems never meet.
    const double touch = cadenzio::StemWidth(p.layout.sp) + 0.5;
    for (size_t i = 0; i < heads.size(); ++i)
      for (size_t j = i + 1; j < heads.size(); ++j)
        if (std::abs((heads[i]->y0 + heads[i]->y1) - (heads[j]->y0 + heads[j]->y1)) <= 2) {
          ASSERT_LE(std::min(heads[i]->x1, heads[j]->x1) - std::max(heads[i]->x0, heads[j]->x0), touch)
              << Box(*heads[i]) << " covers " << Box(*heads[j]) << "\n"
              << text;
        }
    std::vector<const Mark*> stems;
    for (const Mark& m : p.marks)
      if (m.name == "stem") stems.push_back(&m);
    for (size_t i = 0; i < stems.size(); ++i)
      for (size_t j = i + 1; j < stems.size(); ++j)
        ASSERT_FALSE(Meet(*stems[i], *stems[j])) << Box(*stems[i]) << " meets " << Box(*stems[j]) << "\n" << text;
  }
}

TEST(EngravingRandom, AccidentalsMeetNothingInRandomChords) { RandomMeasures(37, 150, 2); }

TEST(EngravingRandom, FourVoicesKeepTheirHeadsStemsAndAccidentals) { RandomMeasures(44, 150, 4); }

}  // namespace
