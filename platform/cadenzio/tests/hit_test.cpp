// Presses on heads of several voices, found where the picture draws them
// (moved aside, beside a stem, a step held twice): the cursor names the
// pressed voice, event and note, "Pitch" gives that note, and the command
// of a drag changes that note and no other.
#include <climits>
#include <fstream>

#include "platform/cadenzio/src/geometry.h"
#include "platform/cadenzio/src/layout.h"
#include "platform/cadenzio/src/render.h"
#include "platform/cadenzio/src/scoretext.h"
#include "platform/cadenzio/tests/decoder_fixture.h"

namespace {

using cadenzio::Mark;

constexpr int kWidth = 640, kHeight = 300;

// The boxes of the note heads that the decoder's view draws (the same
// layout: its size, magnification 1, every part shown, no lyrics).
std::vector<Mark> Heads(const std::string& text, cadenzio::Layout* layout, float magnification = 1.0f) {
  cadenzio::SMRScore score;
  std::string err;
  EXPECT_TRUE(cadenzio::ParseScore(text, &score, &err)) << err;
  std::vector<std::string> lyrics(score.parts.size());
  cadenzio::LayoutInput in;
  in.score = &score;
  for (int i = 0; i < static_cast<int>(score.parts.size()); ++i) in.shown.push_back(i);
  in.partLyrics = &lyrics;
  in.width = kWidth;
  in.height = kHeight;
  in.magnification = magnification;
  *layout = cadenzio::MakeLayout(in);
  cadenzio::RenderInput r;
  r.score = &score;
  r.layout = layout;
  r.partLyrics = &lyrics;
  std::vector<Mark> marks, heads;
  cadenzio::Canvas canvas(nullptr, kWidth, kHeight);
  canvas.Record(&marks);
  cadenzio::Render(r, canvas);
  for (const Mark& m : marks)
    if (m.name.rfind("noteheads.", 0) == 0) heads.push_back(m);
  return heads;
}

struct Press {
  const char* what;
  const char* voices;  // the measure's voice lines
  const char* head;    // the pressed head's note
  int nth;             // of the heads drawn at that height, from the left
  unsigned voice, event;
  const char* pitch;  // "Pitch" after the press
  long steps;         // dragged up, in staff steps (as far as an int of pixels goes)
  const char* out1;   // the command of the press and drag
  float magnification = 1.0f;
};

const Press kPresses[] = {
    {"soprano over alto, alto pressed", "voice e5:16 r:48\nvoice c5:16 r:48", "c5", 0, 1, 0, "C 5", 1,
     "replace 0 0 0 1 0 d5:16"},
    {"soprano over alto, soprano pressed", "voice e5:16 r:48\nvoice c5:16 r:48", "e5", 0, 0, 0, "E 5", 1,
     "replace 0 0 0 0 0 f5:16"},
    {"a second apart: the alto aside", "voice d5:16 r:48\nvoice c5:16 r:48", "c5", 0, 1, 0, "C 5", -1,
     "replace 0 0 0 1 0 b4:16"},
    {"one step, F# and F: the sharp's voice", "voice f#5:16 r:48\nvoice f5:16 r:48", "f5", 0, 0, 0, "F#5", 1,
     "replace 0 0 0 0 0 g5:16"},
    {"one step, F# and F: the voice aside", "voice f#5:16 r:48\nvoice f5:16 r:48", "f5", 1, 1, 0, "F 5", 1,
     "replace 0 0 0 1 0 g5:16"},
    {"four voices: the third aside", "voice e5:16 r:48\nvoice g4:16 r:48\nvoice c5:16 r:48\nvoice e4:16 r:48", "c5", 0,
     2, 0, "C 5", 1, "replace 0 0 0 2 0 d5:16"},
    {"four voices: the fourth aside", "voice e5:16 r:48\nvoice g4:16 r:48\nvoice c5:16 r:48\nvoice e4:16 r:48", "e4", 0,
     3, 0, "E 4", -1, "replace 0 0 0 3 0 d4:16"},
    {"four voices: the first", "voice e5:16 r:48\nvoice g4:16 r:48\nvoice c5:16 r:48\nvoice e4:16 r:48", "e5", 0, 0, 0,
     "E 5", 1, "replace 0 0 0 0 0 f5:16"},
    {"a step held twice: the left head", "voice c4+c#4:16 r:48", "c4", 0, 0, 0, "C 4", 1,
     "replace 0 0 0 0 0 d4+c#4:16"},
    {"a step held twice: the right head", "voice c4+c#4:16 r:48", "c4", 1, 0, 0, "C#4", 1,
     "replace 0 0 0 0 0 c4+d4:16"},
    {"the lower voice's second note after a rest", "voice c5:32 r:32\nvoice r:16 e4:16 r:32", "e4", 0, 1, 1, "E 4", 1,
     "replace 0 0 0 1 1 f4:16"},
    {"a drag far above the range stops at g9", "voice c5:16 r:48", "c5", 0, 0, 0, "C 5", 100000000,
     "replace 0 0 0 0 0 g9:16"},
    {"a drag far below the range stops at c0", "voice c5:16 r:48", "c5", 0, 0, 0, "C 5", -100000000,
     "replace 0 0 0 0 0 c0:16"},
    {"the longest drag up at magnification 0.25", "voice c5:16 r:48", "c5", 0, 0, 0, "C 5", LONG_MAX / 4,
     "replace 0 0 0 0 0 g9:16", 0.25f},
    {"the longest drag down at magnification 0.25", "voice c5:16 r:48", "c5", 0, 0, 0, "C 5", LONG_MIN / 4,
     "replace 0 0 0 0 0 c0:16", 0.25f},
};

class Presses : public DecoderTest, public ::testing::WithParamInterface<Press> {};

TEST_P(Presses, NameThePressedNoteAndDragIt) {
  const Press& c = GetParam();
  const std::string text = std::string("smr 1\npart\nstaff\nmeasure\n") + c.voices + "\n";
  std::ofstream(dir_.path() / "press.smr") << text;
  cadenzio::Layout layout;
  const std::vector<Mark> heads = Heads(text, &layout, c.magnification);
  ASSERT_FALSE(layout.systems.empty());
  cadenzio::SMRNote note;
  ASSERT_TRUE(cadenzio::ParseNote(c.head, &note));
  const double y = layout.systems[0].rows[0].top + cadenzio::StepCentre(cadenzio::kClefTreble, layout.sp, note.step);
  std::vector<const Mark*> level;
  for (const Mark& m : heads)
    if (std::abs((m.y0 + m.y1) / 2 - y) < 1.5) level.push_back(&m);
  std::sort(level.begin(), level.end(), [](const Mark* a, const Mark* b) { return a->x0 < b->x0; });
  ASSERT_GT(level.size(), static_cast<size_t>(c.nth)) << "heads drawn at " << c.head;
  const int px = static_cast<int>((level[c.nth]->x0 + level[c.nth]->x1) / 2), py = static_cast<int>(y);

  Loaded("press");
  dec_->SetMagnification(c.magnification);
  dec_->SetHitLevel(cadenzio::kLevelEvent);
  ASSERT_TRUE(dec_->Hit(px, py));
  EXPECT_EQ(Cursor(), (std::vector<unsigned>{0, 0, 0, c.voice, c.event}));
  EXPECT_EQ(Pitch(), c.pitch);
  const long dy = static_cast<long>(std::clamp(static_cast<double>(c.steps) * layout.sp / 2,
                                               static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
  dec_->Drag(0, static_cast<int>(dy / 2));
  dec_->EndDrag(0, static_cast<int>(dy));
  char out1[cadenzio::SMRInternalDecoder::kNetBufferSize], out2[cadenzio::SMRInternalDecoder::kNetBufferSize];
  ASSERT_TRUE(dec_->CreateNetCommand("pitch", px, py, 0, nullptr, out1, out2));
  EXPECT_STREQ(out1, c.out1);
}

INSTANTIATE_TEST_SUITE_P(Each, Presses, ::testing::ValuesIn(kPresses), [](const auto& info) {
  std::string n;
  for (const char* s = info.param.what; *s; ++s) n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
  return n;
});

}  // namespace

namespace {

using Dragging = DecoderTest;

// The grey copy of a dragged note stands where the note itself is drawn,
// also for a voice moved aside: held without moving, it covers the note.
TEST_F(Dragging, TheGreyCopyCoversTheNoteOfAVoiceAside) {
  const std::string text = "smr 1\npart\nstaff\nmeasure\nvoice d5:16 r:48\nvoice c5:16 r:48\n";
  std::ofstream(dir_.path() / "aside.smr") << text;
  cadenzio::Layout layout;
  const std::vector<Mark> heads = Heads(text, &layout);
  ASSERT_EQ(heads.size(), 2u);
  const Mark& alto = heads[0].y0 > heads[1].y0 ? heads[0] : heads[1];  // c5, below d5
  const int px = static_cast<int>((alto.x0 + alto.x1) / 2), py = static_cast<int>((alto.y0 + alto.y1) / 2);
  Loaded("aside");
  dec_->SetColor(0, 0, 255);
  auto at = [&](const std::vector<unsigned char>& b) {
    const unsigned char* p = &b[(static_cast<size_t>(py) * kWidth + px) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(Render(kWidth, kHeight)), (std::vector<int>{0, 0, 255})) << "the alto's head";
  dec_->SetHitLevel(cadenzio::kLevelEvent);
  ASSERT_TRUE(dec_->Hit(px, py));
  dec_->Drag(0, 0);
  EXPECT_EQ(at(Render(kWidth, kHeight)), (std::vector<int>{160, 160, 160})) << "its grey copy over it";
}

}  // namespace

namespace {

using CursorOnAVoiceAside = DecoderTest;

// The event cursor's column covers the head of a voice moved aside.
TEST_F(CursorOnAVoiceAside, TheColumnCoversItsHead) {
  const std::string text = "smr 1\npart\nstaff\nmeasure\nvoice d5:16 r:48\nvoice c5:16 r:48\n";
  std::ofstream(dir_.path() / "aside.smr") << text;
  cadenzio::Layout layout;
  const std::vector<Mark> heads = Heads(text, &layout);
  ASSERT_EQ(heads.size(), 2u);
  const Mark& alto = heads[0].y0 > heads[1].y0 ? heads[0] : heads[1];  // c5, below d5
  const int px = static_cast<int>((alto.x0 + alto.x1) / 2), py = static_cast<int>((alto.y0 + alto.y1) / 2);
  Loaded("aside");
  dec_->Highlight(true);
  dec_->SetHitLevel(cadenzio::kLevelEvent);
  ASSERT_TRUE(dec_->Hit(px, py));
  dec_->EndDrag(0, 0);
  const std::vector<unsigned char> b = Render(kWidth, kHeight);
  const int x = static_cast<int>(alto.x1) + 2;  // just right of the head, in its space
  const unsigned char* p = &b[(static_cast<size_t>(py) * kWidth + x) * 3];
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{150, 200, 255}));
}

}  // namespace
