// Paging through a score: pages that meet without gaps, the ends, jumps,
// one-bar view and shown parts.
#include "platform/cadenzio/tests/decoder_fixture.h"

namespace {

using View = DecoderTest;

// Renders once at 640 x 300 so pages are laid out, then steps forward at most 20 times; each page
// must start one past the last measure of the page before, until measure 9, the scale's last.
TEST_F(View, PagesForwardAndBackMeetWithoutGaps) {
  Loaded("scale");
  dec_->SetMagnification(1.0f);
  Render(640, 300);
  EXPECT_EQ(dec_->GoTop(), 0);
  std::vector<int> firsts;
  int last = -1;
  for (int i = 0; i < 20; ++i) {
    int first = dec_->GetFirstVisibleMeasure();
    EXPECT_EQ(first, last + 1) << "pages meet";
    firsts.push_back(first);
    last = dec_->GetLastVisibleMeasure();
    EXPECT_GE(last, first);
    if (last == 9) break;
    dec_->GoForward();
  }
  ASSERT_EQ(last, 9);
  ASSERT_GE(firsts.size(), 3u) << "the scale takes several pages at 640 x 300";
  // On the last page GoForward stays put and returns that page's first measure.
  EXPECT_EQ(dec_->GoForward(), firsts.back()) << "no page after the last";
  // Backward from each page ends right before it.
  for (size_t i = firsts.size() - 1; i > 0; --i) {
    ASSERT_EQ(dec_->JumpToMeasure(firsts[i]), firsts[i]);
    dec_->GoBackward();
    EXPECT_EQ(dec_->GetLastVisibleMeasure(), firsts[i] - 1);
  }
  EXPECT_EQ(dec_->GoTop(), 0);
  EXPECT_EQ(dec_->GoBackward(), 0);
  // GoBottom returns the first measure of the page ending on 9; a page starting one measure
  // earlier must then end before 9.
  int bottom = dec_->GoBottom();
  EXPECT_EQ(dec_->GetLastVisibleMeasure(), 9);
  ASSERT_EQ(dec_->JumpToMeasure(bottom - 1), bottom - 1);
  EXPECT_LT(dec_->GetLastVisibleMeasure(), 9) << "the bottom page starts as late as needed only";
}

// Labels up, down, chords and fast stand on measures 0, 2, 4 and 6; unknown, empty or null labels
// and measures outside 0..9 give kSMRErrRange and leave the view on 6.
TEST_F(View, JumpsToMeasuresAndLabels) {
  Loaded("scale");
  struct Case {
    const char* label;
    int result;
  };
  for (Case c : {Case{"up", 0}, Case{"down", 2}, Case{"chords", 4}, Case{"fast", 6},
                 Case{"nope", cadenzio::kSMRErrRange}, Case{"", cadenzio::kSMRErrRange}}) {
    EXPECT_EQ(dec_->JumpToLabel(c.label), c.result) << c.label;
  }
  EXPECT_EQ(dec_->JumpToLabel(nullptr), cadenzio::kSMRErrRange);
  EXPECT_EQ(dec_->GetFirstVisibleMeasure(), 6);
  for (int bad : {-1, 10}) EXPECT_EQ(dec_->JumpToMeasure(bad), cadenzio::kSMRErrRange) << bad;
  EXPECT_EQ(dec_->GetFirstVisibleMeasure(), 6);
  EXPECT_EQ(dec_->JumpToMeasure(9), 9);
  EXPECT_EQ(dec_->GetFirstVisibleMeasure(), 9);
}

// With one bar shown a page is a single measure, so GoForward moves by exactly one.
TEST_F(View, OneBarShowsOneMeasureAcrossTheView) {
  Loaded("scale");
  dec_->JumpToMeasure(3);
  dec_->ShowOneBar(true);
  EXPECT_EQ(dec_->GetFirstVisibleMeasure(), 3);
  EXPECT_EQ(dec_->GetLastVisibleMeasure(), 3);
  EXPECT_EQ(dec_->GoForward(), 4);
  dec_->ShowOneBar(false);
  EXPECT_GT(dec_->GetLastVisibleMeasure(), 4);
}

// ShowParts returns how many parts are shown; true adds the list to those shown, false replaces
// them. The second part alone draws black pixels, while only an unknown part leaves nothing shown
// and a white picture.
TEST_F(View, ShownPartsChooseTheStaves) {
  Loaded();
  const int second[] = {1};
  EXPECT_EQ(dec_->ShowParts(second, 1, false), 1);
  std::vector<unsigned char> px = Render();
  int black = 0;
  for (unsigned char c : px) black += c == 0;
  const int first[] = {0, 7, -1};
  EXPECT_EQ(dec_->ShowParts(first, 3, true), 2) << "unknown numbers are skipped";
  EXPECT_EQ(dec_->ShowParts(first, 3, true), 2) << "a shown part is not shown twice";
  EXPECT_EQ(dec_->ShowParts(nullptr, 0, false), 2) << "an empty list shows every part";
  const int none[] = {5};
  EXPECT_EQ(dec_->ShowParts(none, 1, false), 0);
  EXPECT_EQ(dec_->GetLastVisibleMeasure(), -1) << "nothing shown";
  std::vector<unsigned char> blank = Render();
  EXPECT_EQ(blank, std::vector<unsigned char>(blank.size(), 255));
  EXPECT_GT(black, 0);
}

}  // namespace
