// Net commands: the texts that a command gives, that applying them keeps two
// decoders identical, that the undo text restores the score, and that
// malformed texts change nothing.
#include <cstring>
#include <fstream>

#include "platform/cadenzio/src/score.h"
#include "platform/cadenzio/tests/decoder_fixture.h"

namespace {

using NetCommands = DecoderTest;
using Path = std::vector<unsigned>;

// One case of the round trip below. "at" holds the part, staff, measure, voice and event indices
// given to SetTreeCursor. "out1" is the expected do text and "out2" the expected undo text. A null
// "out1" means the maker must refuse, return false, write empty strings to both buffers and leave
// the score as loaded.
struct Command {
  Path at;
  const char* command;
  std::vector<const char*> args;
  const char* out1;  // null: refused
  const char* out2;
};

// Each case starts from a fresh "example" on the maker and on a peer loaded from the same file.
// Making a command applies it on the maker. The peer, given only out1, must reach the same score
// text. The maker, given out2, must return to the original. Cases with the same path are
// independent because of the reload. The undo texts also carry what an edit drops: "rest" and
// "delete" give back the syllable "Sing" or "a-", and "pitch e5" on the tied d5 gives back its tie
// "d5~". An insert at event 2 lands at index 3, after the cursor.
TEST_F(NetCommands, CommandsFromTheCursorRoundTrip) {
  const Command cases[] = {
      {{0, 0, 0, 0, 0}, "pitch", {"a4"}, "replace 0 0 0 0 0 a4:16", "replace 0 0 0 0 0 g4:16"},
      {{0, 0, 0, 0, 0}, "pitch", {"up"}, "replace 0 0 0 0 0 a4:16", "replace 0 0 0 0 0 g4:16"},
      {{0, 0, 0, 0, 0}, "pitch", {"down"}, "replace 0 0 0 0 0 f4:16", "replace 0 0 0 0 0 g4:16"},
      {{0, 0, 0, 0, 0}, "pitch", {"61"}, "replace 0 0 0 0 0 c#4:16", "replace 0 0 0 0 0 g4:16"},
      {{0, 0, 1, 0, 0}, "pitch", {"e5"}, "replace 0 0 1 0 0 e5:32", "replace 0 0 1 0 0 d5~:32"},
      {{0, 0, 0, 0, 0}, "duration", {"8"}, "replace 0 0 0 0 0 g4:8", "replace 0 0 0 0 0 g4:16"},
      {{0, 0, 1, 0, 0}, "tie", {}, "replace 0 0 1 0 0 d5:32", "replace 0 0 1 0 0 d5~:32"},
      {{0, 0, 0, 0, 0}, "tie", {"1"}, "replace 0 0 0 0 0 g4~:16", "replace 0 0 0 0 0 g4:16"},
      {{0, 0, 0, 0, 0}, "rest", {}, "replace 0 0 0 0 0 r:16", "replace 0 0 0 0 0 g4:16 verse1=Sing"},
      {{0, 0, 0, 0, 2}, "insert", {"e4", "8"}, "insert 0 0 0 0 3 e4:8", "delete 0 0 0 0 3"},
      {{0, 0, 0, 0, 2}, "insert", {}, "insert 0 0 0 0 3 b4:16", "delete 0 0 0 0 3"},
      {{0, 0, 0, 0, 1}, "delete", {}, "delete 0 0 0 0 1", "insert 0 0 0 0 1 a4:16 verse1=a-"},
      {{1, 0, 3, 0, 0}, "delete", {}, "delete 1 0 3 0 0", "insert 1 0 3 0 0 g2+d3+g3:48"},
      {{0, 0, 1, 0, 0}, "label", {"C"}, "label 0 0 1 0 0 C", "label 0 0 1 0 0"},
      {{0, 0, 0, 0, 0}, "label", {}, "label 0 0 0 0 0", "label 0 0 0 0 0 A"},
      {{0, 0, 0, 0, 0}, "lyric", {"verse1", "Hey"}, "lyric 0 0 0 0 0 verse1 Hey", "lyric 0 0 0 0 0 verse1 Sing"},
      {{0, 0, 1, 0, 1}, "lyric", {"verse2", "oh"}, "lyric 0 0 1 0 1 verse2 oh", "lyric 0 0 1 0 1 verse2"},
      // Refused: nothing written, nothing changed.
      {{0, 0, 0, 0, 0}, "pitch", {}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "pitch", {"h4"}, nullptr, nullptr},
      {{1, 0, 1, 0, 1}, "pitch", {"c4"}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "duration", {}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "duration", {"0.500000"}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "duration", {"257"}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "tie", {"2"}, nullptr, nullptr},
      {{1, 0, 1, 0, 1}, "lyric", {"verse1", "x"}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "lyric", {}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "lyric", {"a=b", "x"}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "label", {"two words"}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "label", {""}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "bogus", {}, nullptr, nullptr},
      {{0, 0, 0, 0, 0}, "", {}, nullptr, nullptr},
  };
  // A numeric pitch argument is a height: "61" gives c#4, as SetHeight(61) reads "C#4" in the
  // queries tests. The refused set includes a pitch and a lyric on event 1 0 1 0 1, which the
  // queries tests show to be a rest. It also includes a duration of 257 or "0.500000", a tie
  // argument of "2", and a label of two words or none.
  for (const Command& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " at " << testing::PrintToString(c.at));
    // Reloading for every case keeps an earlier case's edit, or its undo if an expectation failed,
    // from leaking into the next one.
    Loaded();
    cadenzio::SMRInternalDecoder peer(640, 300, 0, "untitled");
    ASSERT_EQ(peer.LoadSMR("example", 0), cadenzio::kSMROk);
    const std::string original = dec_->ScoreText();
    ASSERT_TRUE(dec_->SetTreeCursor(c.at[0], c.at[1], c.at[2], c.at[3], c.at[4]));
    char out1[cadenzio::SMRInternalDecoder::kNetBufferSize], out2[cadenzio::SMRInternalDecoder::kNetBufferSize];
    // Filling both buffers with 'x' makes the empty-string checks below prove that a refusal
    // writes to them, not that they were zero to begin with.
    std::memset(out1, 'x', sizeof out1);
    std::memset(out2, 'x', sizeof out2);
    bool made = dec_->CreateNetCommandFromCursor(c.command, static_cast<int>(c.args.size()), c.args.data(), out1, out2);
    if (!c.out1) {
      EXPECT_FALSE(made);
      EXPECT_STREQ(out1, "");
      EXPECT_STREQ(out2, "");
      EXPECT_EQ(dec_->ScoreText(), original);
      continue;
    }
    ASSERT_TRUE(made);
    EXPECT_STREQ(out1, c.out1);
    EXPECT_STREQ(out2, c.out2);
    // The maker has already changed its own score at this point. The peer therefore starts one
    // edit behind and must catch up through out1 alone.
    EXPECT_NE(dec_->ScoreText(), original) << "the maker carries the command out itself";
    ASSERT_TRUE(peer.DoNetCommand(out1));
    EXPECT_EQ(peer.ScoreText(), dec_->ScoreText());
    ASSERT_TRUE(dec_->DoNetCommand(out2));
    EXPECT_EQ(dec_->ScoreText(), original) << "the undo text restores the score";
  }
}

// A note's lyrics travel in the undo text of "delete" and "rest" as
// "line=syllable"; a line name and a syllable may each take a whole word, so
// the pair can be longer than one word, and every decoder still takes it.
TEST_F(NetCommands, UndoTextsCarryLyricsOfLongNamesAndSyllables) {
  // Each side takes one whole word of up to 64 bytes: the three pairs below go from short through
  // 40+40 to 64+64. The final block adds one byte to a side and expects a refusal.
  const std::string name64(64, 'n'), syl64(64, 's');
  const struct {
    std::string line, syllable;
  } lyrics[] = {{"v", "la"}, {std::string(40, 'n'), std::string(40, 's')}, {name64, syl64}};
  for (const auto& l : lyrics) {
    // One measure with c4 and d4. The lyric line carries the syllable on c4 and "_" as d4's entry,
    // so the cursor note at 0 0 0 0 0 is the sung one.
    std::ofstream(dir_.path() / "sung.smr")
        << "smr 1\npart\nstaff\nmeasure\nvoice c4:16 d4:16\nlyrics " << l.line << " " << l.syllable << " _\n";
    for (const char* command : {"delete", "rest"}) {
      SCOPED_TRACE(testing::Message() << command << " with " << l.line.size() << "+" << l.syllable.size() << " bytes");
      Loaded("sung");
      cadenzio::SMRInternalDecoder peer(640, 300, 0, "untitled");
      ASSERT_EQ(peer.LoadSMR("sung", 0), cadenzio::kSMROk);
      const std::string original = dec_->ScoreText();
      ASSERT_TRUE(dec_->SetTreeCursor(0, 0, 0, 0, 0));
      char out1[cadenzio::SMRInternalDecoder::kNetBufferSize], out2[cadenzio::SMRInternalDecoder::kNetBufferSize];
      ASSERT_TRUE(dec_->CreateNetCommandFromCursor(command, 0, nullptr, out1, out2));
      EXPECT_NE(std::string(out2).find(" " + l.line + "=" + l.syllable), std::string::npos) << out2;
      ASSERT_TRUE(peer.DoNetCommand(out1));
      // The peer applies the do text and then the undo text. Together with the maker undoing, this
      // shows that every decoder parses the long pair, not only the one that wrote it.
      ASSERT_TRUE(peer.DoNetCommand(out2)) << "the peer undoes it: " << out2;
      EXPECT_EQ(peer.ScoreText(), original);
      ASSERT_TRUE(dec_->DoNetCommand(out2)) << "the maker undoes it: " << out2;
      EXPECT_EQ(dec_->ScoreText(), original);
    }
  }
  // Each side stays one word: a longer line name or syllable is refused.
  Loaded("sung");
  // Every text in this list must be refused, and the score must stay as loaded after each one.
  // Besides the over-long sides, the list holds a label and a lyric syllable that contain '='.
  const std::string original = dec_->ScoreText();
  for (const std::string& text :
       {"replace 0 0 0 0 0 c4:16 " + name64 + "x=" + syl64, "replace 0 0 0 0 0 c4:16 " + name64 + "=" + syl64 + "x",
        "insert 0 0 0 0 0 c4:16 " + name64 + "x=a", "label 0 0 0 0 0 a=" + syl64,
        "lyric 0 0 0 0 0 " + name64 + " a=" + syl64}) {
    EXPECT_FALSE(dec_->DoNetCommand(text.c_str())) << text;
    EXPECT_EQ(dec_->ScoreText(), original) << text;
  }
}

// Each text must return false and leave the score text unchanged. The cases cover missing or extra
// fields and doubled, trailing or newline whitespace. They also cover out-of-range, negative or
// zero-padded indices, pitch h4 and duration 0. An insert at index 4 is refused, where the round
// trip accepted index 3 on this measure of three events, and so is a delete at index 3. The rest
// are a rest with a syllable, a repeated or half-empty lyric pair, an unknown command, a 1100-byte
// label and a null pointer.
TEST_F(NetCommands, MalformedTextsChangeNothing) {
  Loaded();
  const std::string original = dec_->ScoreText();
  const std::string longText = "label 0 0 0 0 0 " + std::string(1100, 'x');
  const char* cases[] = {
      "",
      "replace",
      "replace 0 0 0 0",
      "replace 0 0 0 0 0",
      "replace 9 0 0 0 0 c4:16",
      "replace 0 0 0 0 9 c4:16",
      "replace -1 0 0 0 0 c4:16",
      "replace 0 0 0 0 0 h4:16",
      "replace 0 0 0 0 0 c4:16 extra",
      "replace  0 0 0 0 0 c4:16",
      "replace 0 0 0 0 0 c4:16 ",
      "replace 0 0 0 0 0 c4:0",
      "insert 0 0 0 0 4 c4:16",
      "insert 0 0 0 1 0 c4:16",
      "delete 0 0 0 0 3",
      "delete 0 0 0 0 0 c4:16",
      "label 0 0 0 0 0 a b",
      "label 0 0 0 1 0 a",
      "lyric 1 0 1 0 1 verse1 x",
      "lyric 0 0 0 0 0 verse1 _",
      "lyric 0 0 0 0 0",
      "frobnicate 0 0 0 0 0",
      "insert 0 0 0 0 0 r:16 verse1=x",
      "replace 0 0 0 0 0 c4:16 verse1=",
      "replace 0 0 0 0 0 c4:16 =x",
      "replace 0 0 0 0 0 c4:16 verse1=a verse1=b",
      "replace 0 0 0 0 0 c4:16 verse1",
      "lyric 0 0 0 0 0 a=b x",
      "replace 0 0 0 0 0 c4:16\n",
      "replace 0 0 00000000000000001 0 0 c4:16",
      longText.c_str(),
      nullptr,
  };
  for (const char* text : cases) {
    EXPECT_FALSE(dec_->DoNetCommand(text)) << (text ? text : "<null>");
    EXPECT_EQ(dec_->ScoreText(), original) << (text ? text : "<null>");
  }
  // CreateNetCommandFromCursor must also refuse a null do buffer, and a null argument array when
  // the count says one argument. It must refuse them without editing the score.
  char out[cadenzio::SMRInternalDecoder::kNetBufferSize];
  const char* args[] = {"a4"};
  EXPECT_FALSE(dec_->CreateNetCommandFromCursor("pitch", 1, args, nullptr, out));
  EXPECT_FALSE(dec_->CreateNetCommandFromCursor("pitch", 1, nullptr, out, out));
  EXPECT_EQ(dec_->ScoreText(), original);
}

// The peer is constructed with the same name and never loaded. Its starting score must equal what
// NewSMR gives, or the first comparison fails.
TEST_F(NetCommands, EditsBuildAnEmptyScoreInStep) {
  ASSERT_EQ(dec_->NewSMR("song", 0), cadenzio::kSMROk);
  cadenzio::SMRInternalDecoder peer(640, 300, 0, "song");
  char out1[cadenzio::SMRInternalDecoder::kNetBufferSize], out2[cadenzio::SMRInternalDecoder::kNetBufferSize];
  struct Step {
    const char* command;
    std::vector<const char*> args;
    int event;  // cursor event before the step
  };
  // Traced: c5:16 goes in first, then e5 after it, then g5:32 after e5, where e5 takes duration 16
  // as the argument-less insert in the round trip did. Next the tie and label go on c5, "la" on
  // g5, e5 goes up to f5, and c5 is deleted. That leaves the f5:16 g5:32 of the expected text,
  // with "la" under g5.
  const Step steps[] = {
      {"insert", {"c5", "16"}, 0}, {"insert", {"e5"}, 0},     {"insert", {"g5", "32"}, 1}, {"tie", {}, 0},
      {"label", {"Start"}, 0},     {"lyric", {"v", "la"}, 2}, {"pitch", {"up"}, 1},        {"delete", {}, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    // SetCurrentEvent refuses every index on an empty measure, as the queries tests show. The
    // first insert can therefore only go ahead while the count is zero.
    ASSERT_EQ(dec_->SetCurrentEvent(s.event) >= 0 || dec_->GetEventCount() == 0, true);
    ASSERT_TRUE(
        dec_->CreateNetCommandFromCursor(s.command, static_cast<int>(s.args.size()), s.args.data(), out1, out2));
    ASSERT_TRUE(peer.DoNetCommand(out1)) << out1;
    ASSERT_EQ(peer.ScoreText(), dec_->ScoreText());
  }
  EXPECT_EQ(dec_->ScoreText(),
            "smr 1\nmetro 16 100\npart\nstaff\nmeasure label=Start\nvoice f5:16 g5:32\nlyrics v _ la\n");
  // Same score, same view: the same pixels.
  std::vector<unsigned char> mine = Render(), theirs(mine.size());
  ASSERT_TRUE(peer.Decode(theirs.data(), 640, 300));
  EXPECT_EQ(mine, theirs);
}

// A click at the first note head of "example" (g4) followed by a drag. The "pitch" command takes
// the head from the point and the new height from the drag.
TEST_F(NetCommands, AClickCommandUsesThePointAndTheDrag) {
  Loaded();
  dec_->SetColor(0, 0, 255);
  std::vector<unsigned char> px = Render();
  // The first note head (g4) in the top staff: the leftmost blue ink, its
  // middle the mean height of the ink in its left half (clear of the stem,
  // which stands on its right).
  auto blue = [&](int x, int y) {
    const unsigned char* p = &px[(static_cast<size_t>(y) * 640 + x) * 3];
    return p[2] == 255 && p[0] < 128 && p[1] < 128;
  };
  // The first column from the left that holds blue ink in the top 100 rows gives the head's left
  // edge, since SetColor inks only notes.
  int hx = -1;
  for (int x = 0; x < 640 && hx < 0; ++x)
    for (int y = 0; y < 100 && hx < 0; ++y)
      if (blue(x, y)) hx = x;
  ASSERT_GE(hx, 0);
  // The mean row of the blue ink in the head's first five columns gives its vertical centre. The
  // stem is to the right of those columns.
  int sum = 0, count = 0;
  for (int x = hx; x < hx + 5; ++x)
    for (int y = 0; y < 100; ++y)
      if (blue(x, y)) sum += y, ++count;
  ASSERT_GT(count, 0);
  // A staff step is half a space (4 pixels).
  const int cx = hx + 4, cy = (sum + count / 2) / count;
  char out1[cadenzio::SMRInternalDecoder::kNetBufferSize], out2[cadenzio::SMRInternalDecoder::kNetBufferSize];
  dec_->SetHitLevel(cadenzio::kLevelEvent);
  ASSERT_TRUE(dec_->Hit(cx, cy));
  dec_->Drag(0, 5);
  dec_->EndDrag(0, 8);  // two steps up
  ASSERT_TRUE(dec_->CreateNetCommand("pitch", cx, cy, 0, nullptr, out1, out2));
  EXPECT_STREQ(out1, "replace 0 0 0 0 0 b4:16");
  EXPECT_STREQ(out2, "replace 0 0 0 0 0 g4:16");
  // Without a drag the height of the point counts; one step below g4 is f4.
  ASSERT_TRUE(dec_->Hit(cx, cy + 4));
  ASSERT_TRUE(dec_->CreateNetCommand("pitch", cx, cy + 4, 0, nullptr, out1, out2));
  EXPECT_STREQ(out1, "replace 0 0 0 0 0 f4:16");
  // The bottom-right corner holds no note, so "pitch" is refused there and the do buffer comes
  // back empty.
  EXPECT_FALSE(dec_->CreateNetCommand("pitch", 630, 295, 0, nullptr, out1, out2)) << "nothing there";
  EXPECT_STREQ(out1, "");
}

// A note of a chord pressed and dragged by whole staff steps: the command
// changes the pressed note to where the drag ends, whichever chord note lies
// nearer to that end. A tie stays only while the next note has the new pitch.
TEST_F(NetCommands, ADraggedChordNoteIsTheNoteThatChanges) {
  // The pressed note keeps its place in the chord text while only its pitch changes. For example,
  // g4 in g4+b4+d5 raised three steps gives c5+b4+d5, and b4 raised two steps gives d5+d5. A drag
  // of zero still yields a command whose text equals the original. A tie survives only if the next
  // chord still holds the new pitch. c5~+e5~ before c5+g5 keeps both ties when e5 goes up to g5,
  // but loses e5's tie when it goes down to d5.
  const struct {
    const char* clef;
    const char* measures;  // the staff's measures, first on the dragged one
    const char* pressed;   // the chord note pressed
    int steps;             // dragged, up positive
    const char* out1;
  } cases[] = {
      {"bass", "voice g2+d3:48", "g2", 3, "replace 0 0 0 0 0 c3+d3:48"},
      {"bass", "voice g2+d3:48", "d3", -3, "replace 0 0 0 0 0 g2+a2:48"},
      {"bass", "voice g2+d3:48", "d3", 1, "replace 0 0 0 0 0 g2+e3:48"},
      {"treble", "voice g4+b4+d5:48", "g4", 3, "replace 0 0 0 0 0 c5+b4+d5:48"},
      {"treble", "voice g4+b4+d5:48", "b4", 2, "replace 0 0 0 0 0 g4+d5+d5:48"},
      {"treble", "voice g4+b4+d5:48", "d5", -1, "replace 0 0 0 0 0 g4+b4+c5:48"},
      {"treble", "voice g4+b4+d5:48", "b4", 0, "replace 0 0 0 0 0 g4+b4+d5:48"},
      // Ties: within the measure and across the bar line.
      {"treble", "voice d5~:32 d5:16", "d5", 1, "replace 0 0 0 0 0 e5:32"},
      {"treble", "voice d5~:32 d5:16", "d5", 0, "replace 0 0 0 0 0 d5~:32"},
      {"treble", "voice c5~+e5~:32 c5+g5:16", "e5", 2, "replace 0 0 0 0 0 c5~+g5~:32"},
      {"treble", "voice c5~+e5~:32 c5+g5:16", "e5", -1, "replace 0 0 0 0 0 c5~+d5:32"},
      {"treble", "voice g4~:48\nmeasure\nvoice g4+b4:48", "g4", 2, "replace 0 0 0 0 0 b4~:48"},
      {"treble", "voice g4~:48\nmeasure\nvoice g4+b4:48", "g4", 1, "replace 0 0 0 0 0 a4:48"},
  };
  char out1[cadenzio::SMRInternalDecoder::kNetBufferSize], out2[cadenzio::SMRInternalDecoder::kNetBufferSize];
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.measures << ", " << c.pressed << " dragged " << c.steps);
    std::ofstream(dir_.path() / "drag.smr") << "smr 1\npart\nstaff\nmeasure clef=" << c.clef << " time=3/4\n"
                                            << c.measures << "\n";
    Loaded("drag");
    const std::string original = dec_->ScoreText();
    dec_->SetColor(0, 0, 255);
    const std::vector<unsigned char> px = Render();
    auto rgb = [&](int x, int y) {
      const unsigned char* p = &px[(static_cast<size_t>(y) * 640 + x) * 3];
      return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    // The staff: five lines in the first column of white paper and
    // one-pixel black lines only.
    std::vector<int> lines;
    // The search stops at the first column whose pixels are white or black only and hold exactly
    // five black rows. A black pixel directly below another black one is ink thicker than a line.
    // Any such pixel, or any coloured or grey one, fills "lines" with six entries so that the
    // column is skipped.
    for (int x = 0; x < 640 && lines.size() != 5; ++x) {
      lines.clear();
      for (int y = 0; y < 300 && lines.size() <= 5; ++y) {
        const int v = rgb(x, y);
        if ((v != 0 && v != 0xffffff) || (v == 0 && y > 0 && rgb(x, y - 1) == 0)) {
          lines.assign(6, 0);
          break;
        }
        if (v == 0) lines.push_back(y);
      }
    }
    ASSERT_EQ(lines.size(), 5u) << "no staff";
    const int sp = lines[1] - lines[0];
    // A step is sp/2 pixels, so an even sp keeps every step, and the press point built from it, on
    // whole pixels.
    ASSERT_EQ(sp % 2, 0) << "whole pixels a step";
    // The chord: the first blue ink on the staff, pressed half a space in.
    int hx = -1;
    for (int x = 0; x < 640 && hx < 0; ++x)
      for (int y = lines[0] - 3 * sp; y < lines[4] + 3 * sp && hx < 0; ++y)
        if (rgb(x, y) == 0x0000ff) hx = x;
    ASSERT_GE(hx, 0) << "no note";
    cadenzio::SMRNote pressed;
    ASSERT_TRUE(cadenzio::ParseNote(c.pressed, &pressed));
    // Steps count seven per octave plus the letter's index from c, so c4 is 28. The bottom line is
    // e4 = 30 in the treble clef and g2 = 18 in the bass clef. In the treble clef d5 is step 36,
    // six steps above e4, so with sp = 8 it sits at lines[4] - 24, which is lines[1].
    const int bottom = std::string(c.clef) == "bass" ? 2 * 7 + 4 : 4 * 7 + 2;  // g2 / e4 on the bottom line
    const int x = hx + sp / 2, y = lines[4] - (pressed.step - bottom) * sp / 2;

    dec_->SetHitLevel(cadenzio::kLevelEvent);
    ASSERT_TRUE(dec_->Hit(x, y));
    // The drag passes halfway before it ends at whole steps. A positive step count gives a
    // positive dy, which the decoder reads as up.
    dec_->Drag(0, c.steps * sp / 4);
    dec_->EndDrag(0, c.steps * sp / 2);
    ASSERT_TRUE(dec_->CreateNetCommand("pitch", x, y, 0, nullptr, out1, out2));
    EXPECT_STREQ(out1, c.out1);
    ASSERT_TRUE(dec_->DoNetCommand(out2));
    EXPECT_EQ(dec_->ScoreText(), original) << "the undo text restores the chord";
  }
}

}  // namespace
