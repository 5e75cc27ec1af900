// A font that the score is drawn with, missing, unreadable or without the
// music glyphs drawn: "Load" and
// "New" answer the decoder's font error and the runtime window says which
// font and how to get it. Fonts are looked for once a process, so each case
// runs the host program with its own environment.
#include <fstream>
#include <sstream>

#include "ondrel/tests/ondrel_fixture.h"

namespace ondrel_test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The host's output lines without their time.
std::vector<std::string> OutputLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

TEST(OndrelFonts, AMissingOrUnreadableFontIsPostedAndAnswered) {
  testsupport::TempDir dir;
  const fs::path notAFont = dir.path() / "not-a-font.ttf";
  std::ofstream(notAFont) << "smr 1\n";
  const fs::path script = dir.path() / "load.txt";
  std::ofstream(script) << "window 340 200\n"
                           "#P user ondrel 10 20 300 160 f;\n"
                           "send f 4 Load example\n"
                           "send f 4 New song\n"
                           "defer\n";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> errors;  // in the runtime window, in order; none: fonts are there
  } cases[] = {
      {"fonts there", {}, {}},
      {"music font missing",
       {{"COOP_MUSIC_FONT", "/nonexistent/emmentaler.otf"}},
       {"error ondrel: Load: the score cannot be drawn whole: the font file in $COOP_MUSIC_FONT "
        "(/nonexistent/emmentaler.otf) does not exist",
        "error ondrel: New: the score cannot be drawn whole: the font file in $COOP_MUSIC_FONT "
        "(/nonexistent/emmentaler.otf) does not exist"}},
      {"a text font named as the music font",
       {{"COOP_MUSIC_FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}},
       {"error ondrel: Load: the score cannot be drawn whole: the music font "
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf has no glyph clefs.G: install the Debian package "
        "lilypond-fonts or set $COOP_MUSIC_FONT",
        "error ondrel: New: the score cannot be drawn whole: the music font "
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf has no glyph clefs.G: install the Debian package "
        "lilypond-fonts or set $COOP_MUSIC_FONT"}},
      {"text font unreadable",
       {{"COOP_TEXT_FONT", notAFont.string()}},
       {"error ondrel: Load: the score cannot be drawn whole: cannot read the font file " + notAFont.string(),
        "error ondrel: New: the score cannot be drawn whole: cannot read the font file " + notAFont.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir run;
    ASSERT_EQ(RunHost(script, run.path(), c.env), 0);
    const std::vector<std::string> lines = OutputLines(run.path() / "out.txt");
    std::vector<std::string> errors, answers;
    for (const std::string& l : lines) {
      if (l.rfind("error ", 0) == 0) errors.push_back(l);
      if (l.find(" Load ") != std::string::npos || l.find(" New ") != std::string::npos) answers.push_back(l);
    }
    EXPECT_EQ(errors, c.errors);
    const std::string result = c.errors.empty() ? "0" : "-6";
    EXPECT_EQ(answers, (std::vector<std::string>{"out 0 1 Load " + result, "out 0 1 New " + result}));
  }
}

}  // namespace
}  // namespace ondrel_test
