// Patch scripts run by the host program: what the box answers and a PNG of
// the box after each step, compared with the references kept beside the
// scripts within a small tolerance (anti-aliased edges may move by a shade
// with another FreeType build; a missing symbol does not pass).
// ONDREL_UPDATE_REFERENCES=1 writes the results as the new references
// instead (look at them before keeping them).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ondrel/tests/ondrel_fixture.h"
#include "platform/gdi/include/gdi.h"
#include "platform/pngfile/include/pngfile.h"

namespace ondrel_test {
namespace {

namespace fs = std::filesystem;

const fs::path kScripts = fs::path(ONDREL_SOURCE) / "tests" / "scripts";
const fs::path kReference = fs::path(ONDREL_SOURCE) / "tests" / "reference";
// A pixel differs when a channel moves by more than kTolerance; at most
// kShare of a picture's pixels may differ.
constexpr int kTolerance = 40;
constexpr double kShare = 1e-5;

std::string ReadAll(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The host's output without the load post (it carries the build time).
std::string Answers(const fs::path& out) {
  std::istringstream in(ReadAll(out));
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.find(" post ondrel loaded. ver. ") == std::string::npos) kept += line + "\n";
  return kept;
}

class OndrelScripts : public ::testing::TestWithParam<const char*> {};

TEST_P(OndrelScripts, AnswersAndEveryPngMatchTheReferences) {
  const std::string name = GetParam();
  testsupport::TempDir dir;
  ASSERT_EQ(RunHost(kScripts / (name + ".txt"), dir.path()), 0) << ReadAll(dir.path() / "out.txt");
  const bool update = std::getenv("ONDREL_UPDATE_REFERENCES") != nullptr;
  const std::string answers = Answers(dir.path() / "out.txt");
  if (update) std::ofstream(kScripts / (name + ".out"), std::ios::binary) << answers;
  EXPECT_EQ(answers, ReadAll(kScripts / (name + ".out")));

  size_t compared = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension() != ".png") continue;
    const fs::path ref = kReference / e.path().filename();
    if (update) fs::copy_file(e.path(), ref, fs::copy_options::overwrite_existing);
    std::vector<gdi::Colour> got, want;
    long gw = 0, gh = 0, ww = 0, wh = 0;
    std::string err;
    ASSERT_TRUE(gdi::ReadPng(e.path(), &got, &gw, &gh, &err)) << err;
    ASSERT_TRUE(gdi::ReadPng(ref, &want, &ww, &wh, &err)) << err;
    EXPECT_EQ(std::vector<long>({gw, gh}), std::vector<long>({ww, wh})) << ref;
    const pngfile::Difference d = pngfile::Compare(got, gw, gh, want, ww, wh, kTolerance, kShare);
    EXPECT_TRUE(d.Matches()) << ref << ": " << d.differing << " pixels differ (allowed " << d.allowed << ")";
    ++compared;
  }
  size_t references = 0;
  for (const auto& e : fs::directory_iterator(kReference))
    references += e.path().filename().string().rfind(name + "-", 0) == 0;
  EXPECT_EQ(compared, references) << "every reference of the script is produced";
}

INSTANTIATE_TEST_SUITE_P(Steps, OndrelScripts, ::testing::Values("score", "resize", "voices"));

}  // namespace
}  // namespace ondrel_test
