// Queries and setters of the current position, over the sample duet.
#include "platform/cadenzio/tests/decoder_fixture.h"

namespace {

using Queries = DecoderTest;

// "note" is a chord note index. It is set only when nonzero, so a zero row relies on
// SetTreeCursor's own choice.
struct Position {
  unsigned p, s, m, v, e;
  int note;
};

// The expected answers at one position. clefChange and keyChange are the answers to GetClef(true)
// and GetKey(true). The rows show the clef and key in each part's first measure, and kClefNone or
// kKeyNoChange in the later ones.
struct Facts {
  Position at;
  int type, notes, height;
  const char* pitch;
  int duration;
  bool tied;
  int clef, clefChange, key, keyChange;
  const char* label;
  int bar;
};

// Height is a note number: G4 is 67, D5 74, G2 43. Pitch text is the letter, then an accidental or
// a space, then the octave. A rest answers 0 notes, height 0 and an empty pitch. The last row
// selects chord note 2 of g2+d3+g3 and reads G3, height 55. Time is 3/4 at every position.
TEST_F(Queries, FactsOfTheCurrentEvent) {
  // clang-format off
  const Facts cases[] = {
      {{0, 0, 0, 0, 0, 0}, cadenzio::kEventNote, 1, 67, "G 4", 16, false, cadenzio::kClefTreble, cadenzio::kClefTreble, 1, 1, "A", cadenzio::kBarSingle},
      {{0, 0, 1, 0, 0, 0}, cadenzio::kEventNote, 1, 74, "D 5", 32, true, cadenzio::kClefTreble, cadenzio::kClefNone, 1, cadenzio::kKeyNoChange, "", cadenzio::kBarSingle},
      {{0, 0, 2, 0, 1, 0}, cadenzio::kEventNote, 1, 71, "B 4", 8, false, cadenzio::kClefTreble, cadenzio::kClefNone, 1, cadenzio::kKeyNoChange, "B", cadenzio::kBarSingle},
      {{0, 0, 3, 0, 0, 0}, cadenzio::kEventNote, 1, 67, "G 4", 48, false, cadenzio::kClefTreble, cadenzio::kClefNone, 1, cadenzio::kKeyNoChange, "", cadenzio::kBarFinal},
      {{1, 0, 0, 0, 0, 0}, cadenzio::kEventChord, 2, 43, "G 2", 48, false, cadenzio::kClefBass, cadenzio::kClefBass, 1, 1, "", cadenzio::kBarSingle},
      {{1, 0, 1, 0, 1, 0}, cadenzio::kEventRest, 0, 0, "", 16, false, cadenzio::kClefBass, cadenzio::kClefNone, 1, cadenzio::kKeyNoChange, "", cadenzio::kBarSingle},
      {{1, 0, 3, 0, 0, 2}, cadenzio::kEventChord, 3, 55, "G 3", 48, false, cadenzio::kClefBass, cadenzio::kClefNone, 1, cadenzio::kKeyNoChange, "", cadenzio::kBarFinal},
  };
  // clang-format on
  Loaded();
  for (const Facts& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.p << c.at.s << c.at.m << c.at.v << c.at.e << "/" << c.at.note);
    ASSERT_TRUE(dec_->SetTreeCursor(c.at.p, c.at.s, c.at.m, c.at.v, c.at.e));
    if (c.at.note) {
      // SetChordNote returns the index it set, or a negative error as in the setter table below.
      ASSERT_EQ(dec_->SetChordNote(c.at.note), c.at.note);
    }
    EXPECT_EQ(dec_->GetEventType(), c.type);
    EXPECT_EQ(dec_->GetChordNoteCount(), c.notes);
    EXPECT_EQ(dec_->GetHeight(), c.height);
    EXPECT_EQ(Pitch(), c.pitch);
    EXPECT_EQ(dec_->GetDuration(), c.duration);
    EXPECT_EQ(dec_->isTied(), c.tied);
    EXPECT_EQ(dec_->GetClef(false), c.clef);
    EXPECT_EQ(dec_->GetClef(true), c.clefChange);
    EXPECT_EQ(dec_->GetKey(false), c.key);
    EXPECT_EQ(dec_->GetKey(true), c.keyChange);
    EXPECT_EQ(dec_->GetTimeNum(), 3);
    EXPECT_EQ(dec_->GetTimeDen(), 4);
    EXPECT_STREQ(dec_->GetLabel(), c.label);
    EXPECT_EQ(dec_->GetBarType(), c.bar);
  }
}

// Both measure counts answer 4 here. GetPartName answers null for an unnamed part and for an index
// out of range, while GetLabelName answers an empty string out of range on either side. The lyric
// lists end with a null pointer. GetPartLyrics holds one entry per part, empty until one is
// chosen.
TEST_F(Queries, CountsNamesLabelsAndLyrics) {
  Loaded();
  EXPECT_EQ(dec_->GetPartCount(), 2);
  EXPECT_EQ(dec_->GetStaffCount(), 1);
  EXPECT_EQ(dec_->GetMeasCount(), 4);
  EXPECT_EQ(dec_->GetMeasureCount(), 4);
  EXPECT_EQ(dec_->GetVoiceCount(), 1);
  EXPECT_EQ(dec_->GetEventCount(), 3);
  EXPECT_EQ(dec_->GetMetroRef(), 16);
  EXPECT_EQ(dec_->GetMetroBPM(), 96);
  EXPECT_STREQ(dec_->GetPartName(), "Voice");
  EXPECT_STREQ(dec_->GetPartName(0), "Voice");
  EXPECT_EQ(dec_->GetPartName(1), nullptr) << "the second part has no name";
  EXPECT_EQ(dec_->GetPartName(2), nullptr);
  ASSERT_EQ(dec_->GetLabelCount(), 2);
  EXPECT_STREQ(dec_->GetLabelName(0), "A");
  EXPECT_STREQ(dec_->GetLabelName(1), "B");
  EXPECT_STREQ(dec_->GetLabelName(2), "");
  EXPECT_STREQ(dec_->GetLabelName(-1), "");

  const char* const* lyrics = dec_->GetAvailableLyrics();
  ASSERT_NE(lyrics, nullptr);
  EXPECT_STREQ(lyrics[0], "verse1");
  EXPECT_EQ(lyrics[1], nullptr);
  const char* const* shown = dec_->GetPartLyrics();
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown[0], "");
  EXPECT_STREQ(shown[1], "");
  EXPECT_EQ(shown[2], nullptr);
  const char* const set[] = {"verse1", "verse9", "extra", nullptr};
  // Entries are matched to parts in order, so "extra" finds no part. "verse9" is not among the
  // available lines, and part 1 reads back empty.
  EXPECT_EQ(dec_->SetPartLyrics(set), 2) << "one text per part, the rest ignored";
  shown = dec_->GetPartLyrics();
  EXPECT_STREQ(shown[0], "verse1");
  EXPECT_STREQ(shown[1], "") << "an unknown lyric line shows none";

  const char* const* commands = dec_->GetAvailableCommands();
  int n = 0;
  while (commands[n]) ++n;
  EXPECT_EQ(n, 8);
  const char* const* views = dec_->GetAvailableViewTypes();
  EXPECT_STREQ(views[0], "page");

  Loaded("scale");
  EXPECT_EQ(dec_->GetAvailableLyrics(), nullptr) << "a score without lyrics has no lyric lines";
  EXPECT_EQ(dec_->GetMeasureCount(), 10);
  EXPECT_EQ(dec_->GetStaffCount(), 2);
}

// With no event every query answers zero, none or empty, and every setter is refused with
// kSMRErrRange. The cursor cannot move.
TEST_F(Queries, AnEmptyScoreAnswersWithoutAnEvent) {
  ASSERT_EQ(dec_->NewSMR("empty", 0), cadenzio::kSMROk);
  EXPECT_EQ(dec_->GetEventType(), cadenzio::kEventNone);
  EXPECT_EQ(dec_->GetChordNoteCount(), 0);
  EXPECT_EQ(dec_->GetHeight(), 0);
  EXPECT_EQ(Pitch(), "");
  EXPECT_EQ(dec_->GetDuration(), 0);
  EXPECT_FALSE(dec_->isTied());
  EXPECT_EQ(dec_->GetLabelCount(), 0);
  EXPECT_EQ(dec_->GetAvailableLyrics(), nullptr);
  EXPECT_EQ(dec_->SetHeight(60), cadenzio::kSMRErrRange);
  EXPECT_EQ(dec_->SetDuration(16), cadenzio::kSMRErrRange);
  EXPECT_EQ(dec_->SetCurrentEvent(0), cadenzio::kSMRErrRange);
  EXPECT_EQ(dec_->MoveTreeCursor(cadenzio::TCP_RIGHT), false);
}

// The setters run in order against one moving cursor: part 1, then measure 3, event 0 and chord
// note 2. The cursor ends on g3 of the bass chord, height 55. There is one staff and one voice,
// measure 3 of part 1 holds one event, and its chord has notes 0 to 2, so the next index up is
// refused each time. A refused setter must leave the cursor where it was.
TEST_F(Queries, SettersTakeOnlyPositionsThatExist) {
  Loaded();
  struct Case {
    int (cadenzio::SMRInternalDecoder::*set)(int);
    int value, result;
  };
  const Case cases[] = {
      {&cadenzio::SMRInternalDecoder::SetCurrentPart, 1, 1},
      {&cadenzio::SMRInternalDecoder::SetCurrentPart, 2, cadenzio::kSMRErrRange},
      {&cadenzio::SMRInternalDecoder::SetCurrentPart, -1, cadenzio::kSMRErrRange},
      {&cadenzio::SMRInternalDecoder::SetCurrentStaff, 1, cadenzio::kSMRErrRange},
      {&cadenzio::SMRInternalDecoder::SetCurrentMeasure, 3, 3},
      {&cadenzio::SMRInternalDecoder::SetCurrentMeasure, 4, cadenzio::kSMRErrRange},
      {&cadenzio::SMRInternalDecoder::SetCurrentVoice, 1, cadenzio::kSMRErrRange},
      {&cadenzio::SMRInternalDecoder::SetCurrentEvent, 0, 0},
      {&cadenzio::SMRInternalDecoder::SetCurrentEvent, 1, cadenzio::kSMRErrRange},
      {&cadenzio::SMRInternalDecoder::SetChordNote, 2, 2},
      {&cadenzio::SMRInternalDecoder::SetChordNote, 3, cadenzio::kSMRErrRange},
  };
  for (const Case& c : cases) {
    std::vector<unsigned> before = Cursor();
    EXPECT_EQ((dec_.get()->*c.set)(c.value), c.result) << c.value;
    if (c.result < 0) {
      EXPECT_EQ(Cursor(), before) << "a refused setter moved the cursor";
    }
  }
  EXPECT_EQ(Cursor(), (std::vector<unsigned>{1, 0, 3, 0, 0}));
  EXPECT_EQ(dec_->GetHeight(), 55);
}

// The tied d5 at 0 0 1 0 0 is set to its own height 74 and keeps the tie. Set to 61 it reads "C#4"
// and the tie goes. Heights -1, 128 and 5 are refused, as are durations 0, -4 and 257. After those
// refusals the duration stays at the 8 set before them.
TEST_F(Queries, HeightAndDurationChangeTheCurrentNote) {
  Loaded();
  ASSERT_TRUE(dec_->SetTreeCursor(0, 0, 1, 0, 0));
  EXPECT_EQ(dec_->SetHeight(74), 74);
  EXPECT_TRUE(dec_->isTied()) << "the height of the next note keeps the tie";
  EXPECT_EQ(dec_->SetHeight(61), 61);
  EXPECT_EQ(Pitch(), "C#4");
  EXPECT_FALSE(dec_->isTied()) << "a tie joins only notes of one pitch";
  for (int bad : {-1, 128, 5}) EXPECT_EQ(dec_->SetHeight(bad), cadenzio::kSMRErrRange) << bad;
  EXPECT_EQ(dec_->SetDuration(8), 8);
  for (int bad : {0, -4, 257}) EXPECT_EQ(dec_->SetDuration(bad), cadenzio::kSMRErrRange) << bad;
  EXPECT_EQ(dec_->GetDuration(), 8);
  Loaded("scale");
  // Event 3 of measure 8 in "scale" reads with a flat, "Db4", where height 61 above was spelled
  // "C#4".
  ASSERT_TRUE(dec_->SetTreeCursor(0, 0, 8, 0, 3));
  EXPECT_EQ(Pitch(), "Db4");
}

}  // namespace
