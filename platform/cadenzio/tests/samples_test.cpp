// Pictures of the sample scores, compared with the references beside this
// test within a small tolerance (anti-aliased edges may move by a shade
// with another FreeType build; a missing dot, flag or note does not pass).
// Each picture is also written to <build>/test-output/scores/<name>.png
// for a look. CADENZIO_UPDATE_REFERENCES=1 writes them as the new
// references instead (look at every one before keeping them).
#include <cstdlib>
#include <fstream>

#include "platform/cadenzio/tests/decoder_fixture.h"
#include "platform/pngfile/include/pngfile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800, kHeight = 560;
// A pixel differs when a channel moves by more than kTolerance; a picture
// passes with at most kShare of its pixels differing (4 of 800 x 560).
constexpr int kTolerance = 40;
constexpr double kShare = 1e-5;

std::vector<uint32_t> Pixels(const std::vector<unsigned char>& rgb) {
  std::vector<uint32_t> px(rgb.size() / 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
  return px;
}

pngfile::Difference Compare(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
  return pngfile::Compare(got, kWidth, kHeight, want, kWidth, kHeight, kTolerance, kShare);
}

class SampleScores : public DecoderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SampleScores, MatchTheirReferencePictures) {
  const std::string name = GetParam();
  Loaded(name.c_str());
  const std::vector<uint32_t> got = Pixels(Render(kWidth, kHeight));
  const fs::path out = testsupport::BinaryDir() / "test-output" / "scores";
  fs::create_directories(out);
  std::string err;
  ASSERT_TRUE(pngfile::WritePng(out / (name + ".png"), got, kWidth, kHeight, &err)) << err;
  const fs::path ref = testsupport::SourceDir() / "platform/cadenzio/tests/reference" / (name + ".png");
  if (std::getenv("CADENZIO_UPDATE_REFERENCES")) {
    ASSERT_TRUE(pngfile::WritePng(ref, got, kWidth, kHeight, &err)) << err;
  }
  std::vector<uint32_t> want;
  long w = 0, h = 0;
  ASSERT_TRUE(pngfile::ReadPng(ref, &want, &w, &h, &err)) << err;
  const pngfile::Difference d = pngfile::Compare(got, kWidth, kHeight, want, w, h, kTolerance, kShare);
  EXPECT_TRUE(d.Matches()) << ref << ": " << d.differing << " pixels differ (allowed " << d.allowed
                           << "); the picture is in " << out / (name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Each, SampleScores,
                         ::testing::Values("example", "scale", "rhythm", "voices", "chorale", "quartet"));

using SampleTolerance = DecoderTest;

// What the tolerance must never let through: the one difference between a
// quarter and a dotted quarter in the same place is its dot. (A second
// voice holds the measure's length, so nothing else moves.)
TEST_F(SampleTolerance, AMissingDotFails) {
  auto picture = [&](const char* voice) {
    std::ofstream(dir_.path() / "dot.smr")
        << "smr 1\npart\nstaff\nmeasure time=4/4\nvoice " << voice << "\nvoice r:64\n";
    Loaded("dot");
    return Pixels(Render(kWidth, kHeight));
  };
  const std::vector<uint32_t> dotted = picture("c5:16 c5:24"), plain = picture("c5:16 c5:16");
  EXPECT_TRUE(Compare(dotted, dotted).Matches());
  const pngfile::Difference d = Compare(plain, dotted);
  EXPECT_FALSE(d.Matches()) << d.differing << " pixels differ";
  EXPECT_GT(d.differing, 2 * d.allowed) << "the dot stands well clear of the tolerance";
}

}  // namespace
