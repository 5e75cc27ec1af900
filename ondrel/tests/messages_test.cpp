// Messages through each inlet and what they answer on which outlet: the
// selectors (with their own spellings), the atoms the box adds itself, and
// the inlet rules. Numbers that come straight from the decoder show as "*"
// (one atom) and "**" (any atoms that follow).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "ondrel/tests/ondrel_fixture.h"

namespace ondrel_test {
namespace {

// Splits on whitespace, so runs of blanks count as one gap and an empty string gives no words.
// Matches and the pattern strings rely on this, comparing words rather than raw text.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Compares a line with a pattern word by word. "*" stands for exactly one word of any value, and
// "**" for everything that follows, including nothing. For example, "out 0 0 Metro * *" takes "out
// 0 0 Metro 120 4" but refuses "out 0 0 Metro 120", while "out 0 1 Label **" takes both "out 0 1
// Label" and "out 0 1 Label a b".
bool Matches(const std::string& line, const std::string& pattern) {
  const auto l = Words(line), p = Words(pattern);
  for (size_t i = 0; i < p.size(); ++i) {
    // Checked before the length test, so "**" still matches when the line has already run out of
    // words.
    if (p[i] == "**") return true;
    if (i >= l.size() || (p[i] != "*" && p[i] != l[i])) return false;
  }
  // Without "**", the counts must agree: a line with extra words after the pattern's last one does
  // not match.
  return l.size() == p.size();
}

// One row of a table: the inlet to send to, the message text that Send parses into atoms, and the
// lines expected in order. Each line is either a literal or a pattern for Matches.
struct Case {
  long inlet;
  const char* message;
  std::vector<std::string> answers;  // "out <obj> <outlet> ..." with obj as 0
};

// Fixture whose Run gives each case a box of its own and strips that box's object id from the
// output.
class OndrelMessages : public OndrelBox {
 protected:
  // Sends each case to a fresh box and compares what it emitted.
  void Run(const std::vector<Case>& cases) {
    // A fresh box per case keeps earlier state, such as the mode, target, stored command or
    // arguments, from reaching later cases.
    for (const Case& c : cases) {
      t_object* x = Make("user ondrel 0 0 300 160 m");
      // Drains what making the box printed, so only the answer to the message is compared.
      Lines();
      const std::string id = std::to_string(maxrt::ObjectId(x));
      Send(x, c.inlet, c.message);
      std::vector<std::string> got;
      for (std::string l : Lines()) {
        // Rewrites this box's id to 0 so patterns need not know it; 5 covers "out " and the blank
        // after the id. For example, with id 12, "out 12 1 GoTop" becomes "out 0 " + "1 GoTop".
        // Post and error lines are kept as they are.
        if (l.rfind("out " + id + " ", 0) == 0) l = "out 0 " + l.substr(5 + id.size());
        got.push_back(l);
      }
      const std::string trace = "inlet " + std::to_string(c.inlet) + ": " + c.message;
      // The count is asserted first so the loop below never indexes past the expected answers; on
      // a mismatch all got lines are printed.
      ASSERT_EQ(got.size(), c.answers.size()) << trace << "\n" << ::testing::PrintToString(got);
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(Matches(got[i], c.answers[i])) << trace << ": " << got[i] << " vs " << c.answers[i];
      freeobject(x);
    }
  }
};

// A cursor answer on outlet 0 with five position numbers, whatever their values.
const char kCursor[] = "out 0 0 cursor * * * * *";

// Mode is clamped to 0..4 (7 gives 4, -2 gives 0) and answered on outlet 1 from any inlet shown.
// Target is clamped to 0..5 (9 gives 5, -1 gives 0), and its answer comes after a cursor line.
// Zoom answers nothing, even for 0 or a negative factor.
TEST_F(OndrelMessages, CursorModeTargetAndZoom) {
  Run({
      {0, "mode 7", {"out 0 1 mode 4"}},
      {1, "mode -2", {"out 0 1 mode 0"}},
      {2, "mode 2", {"out 0 1 mode 2"}},
      {4, "mode 1", {"out 0 1 mode 1"}},
      {0, "target 9", {kCursor, "out 0 1 target 5"}},
      {3, "target -1", {kCursor, "out 0 1 target 0"}},
      {0, "target 3", {kCursor, "out 0 1 target 3"}},
      {0, "cursor 1 2", {kCursor}},
      {2, "cursor 0 0 0 0 0", {kCursor}},
      {0, "move begin", {kCursor}},
      {0, "move Up", {kCursor}},
      {1, "move x", {kCursor}},
      {0, "Zoom 0", {}},
      {0, "Zoom 1.5", {}},
      {0, "Zoom -1", {}},
  });
}

// Navigation echoes on outlet 1. OneBar answers under the name "Onebar" with 1 for any nonzero
// argument, and only from inlet 4; from inlets 0 and 3 it is silent. NumMeasures answers on outlet
// 0 from inlet 0 and on outlet 1 from inlet 2; any other inlet only posts a notice.
TEST_F(OndrelMessages, NavigationAnswersOnTheEditingOutlet) {
  Run({
      {4, "GoTop", {"out 0 1 GoTop"}},
      {0, "GoBottom", {"out 0 1 GoBottom"}},
      {4, "GoBackward", {"out 0 1 GoBackward"}},
      {4, "GoForward", {"out 0 1 GoForward"}},
      {4, "GotoMeasure 3", {"out 0 1 GotoMeasure 3"}},
      {4, "GotoLabel intro", {"out 0 1 GotoLabel intro"}},
      {4, "OneBar 5", {"out 0 1 Onebar 1"}},
      {4, "OneBar 0", {"out 0 1 Onebar 0"}},
      {0, "OneBar 5", {}},
      {3, "OneBar 5", {}},
      {2, "FirstVisibleMeasure", {"out 0 1 FirstVisibleMeasure *"}},
      {2, "LastVisibleMeasure", {"out 0 1 LastVisibleMeasure *"}},
      {0, "NumMeasures", {"out 0 0 NumMeasures *"}},
      {2, "NumMeasures", {"out 0 1 NumMeasures *"}},
      {1, "NumMeasures", {"post ONDREL: use inlet 1 or 3 for NumMeasures command"}},
      {3, "NumMeasures", {"post ONDREL: use inlet 1 or 3 for NumMeasures command"}},
      {4, "NumMeasures", {"post ONDREL: use inlet 1 or 3 for NumMeasures command"}},
  });
}

// Setters sent to inlet 1 answer on outlet 0 with the decoder's value. "Height 40" there answers
// nothing, while "Duration 16" does. The Height answer is matched under the name the box emits,
// "Heigth".
TEST_F(OndrelMessages, ScoreFollowerSettersAndQueriesAnswerOnTheLeftOutlet) {
  Run({
      {1, "Part 0", {"out 0 0 Part *"}},
      {1, "Staff 0", {"out 0 0 Staff *"}},
      {1, "Measure 0", {"out 0 0 Measure *"}},
      {1, "Voice 0", {"out 0 0 Voice *"}},
      {1, "Event 0", {"out 0 0 Event *"}},
      {1, "Note 0", {"out 0 0 Note *"}},
      {0, "NumParts", {"out 0 0 NumParts *"}},
      {0, "NumVoices", {"out 0 0 NumVoices *"}},
      {0, "NumStaves", {"out 0 0 NumStaves *"}},
      {0, "NumEvents", {"out 0 0 NumEvents *"}},
      {0, "EventType", {"out 0 0 EventType *"}},
      {0, "NumNotes", {"out 0 0 NumNotes *"}},
      {0, "BarType", {"out 0 0 BarType *"}},
      {0, "Metro", {"out 0 0 Metro * *"}},
      {0, "Label", {"out 0 0 Label **"}},
      {0, "TimeSign", {"out 0 0 TimeSign * *"}},
      {0, "Clef", {"out 0 0 Clef *"}},
      {0, "ClefChange", {"out 0 0 ClefChange *"}},
      {0, "Key", {"out 0 0 Key *"}},
      {0, "KeyChange", {"out 0 0 KeyChange *"}},
      {0, "IsTied", {"out 0 0 IsTied *"}},
      {0, "Height", {"out 0 0 Heigth *"}},
      {0, "Height 0", {"out 0 0 Heigth *"}},
      {1, "Height 40", {}},
      {0, "Duration", {"out 0 0 Duration *"}},
      {1, "Duration 16", {"out 0 0 Duration *"}},
  });
}

// A number as command name is an error and an empty CommandOnExecute is silent. From inlet 2 both
// selectors only report what is stored, which is nothing for a fresh box. Arguments take at most
// eight atoms; a ninth makes a post instead of an answer. exec without a stored command says
// nothing.
TEST_F(OndrelMessages, CommandArgumentsAndTheirInletRules) {
  const char kUse[] = "post ONDREL: use inlet 3 or 4 for ";
  Run({
      {3, "CommandOnExecute A", {"out 0 1 CommandOnExecute A"}},
      {3, "CommandOnExecute", {}},
      {3, "CommandOnExecute 5", {"error ondrel: CommandOnExecute takes a command name"}},
      {2, "CommandOnExecute", {}},  // nothing stored
      {0, "CommandOnExecute A", {std::string(kUse) + "CommandOnExecute command"}},
      {4, "CommandOnExecute A", {std::string(kUse) + "CommandOnExecute command"}},
      {3, "ArgumentOnExecute 1 2.5 up", {"out 0 1 ArgumentOnExecute 1 2.5 up"}},
      {3, "ArgumentOnExecute", {"out 0 1 ArgumentOnExecute"}},
      {3, "ArgumentOnExecute 1 2 3 4 5 6 7 8", {"out 0 1 ArgumentOnExecute 1 2 3 4 5 6 7 8"}},
      {3, "ArgumentOnExecute 1 2 3 4 5 6 7 8 9", {"post ArgumentOnExecute: too much params"}},
      {2, "ArgumentOnExecute", {}},
      {1, "ArgumentOnExecute 1", {std::string(kUse) + "ArgumentOnExecute command"}},
      {0, "exec", {}},  // no stored command
      {4, "ExecuteCommand nonsense", {"out 0 1 ExecuteCommand 0"}},
      {0, "subj 3", {}},
      {0, "args 1 2 3 4", {}},
  });
}

// Size is clamped between 256x128 and 1280x960. A missing height falls to the minimum of 128, so
// "Size 700" answers "700 128". From inlet 2 it reports the box's own 300x160 and ignores the
// arguments. Load, New and Save refuse names holding a slash, a leading dot or nothing ("\\-" is
// the empty symbol), and print the error before the -1 answer.
TEST_F(OndrelMessages, ListsSizesFilesAndColour) {
  Run({
      {2, "AvailableCommands", {"out 0 1 AvailableCommands **"}},
      {2, "AvailableViewTypes", {"out 0 1 AvailableViewTypes **"}},
      {2, "AvailableLabels", {"out 0 1 AvailableLabels **"}},
      {2, "AvailableLyrics", {"out 0 1 AvailableLyrics **"}},
      {3, "PartShown 1 x 3", {"out 0 1 PartShown 1 3"}},
      {3, "PartShown", {"out 0 1 PartShown"}},
      {3, "PartLyrics", {"out 0 1 PartLyrics"}},
      {3, "PartLyrics verse 5", {"out 0 1 PartLyrics verse 5"}},
      {2, "PartLyrics", {"out 0 1 PartLyrics **"}},
      {1, "PartLyrics a", {"post ONDREL: use inlet 3 or 4 for PartLyrics command"}},
      {3, "Size 100 100", {"out 0 1 Size 256 128"}},
      {3, "Size 5000 5000", {"out 0 1 Size 1280 960"}},
      {3, "Size 700", {"out 0 1 Size 700 128"}},
      {2, "Size 700 700", {"out 0 1 Size 300 160"}},
      {0, "Size 700 700", {"post ONDREL: use inlet 3 or 4 for Size command"}},
      {4, "Size", {"post ONDREL: use inlet 3 or 4 for Size command"}},
      {0, "Color 255 0 300", {}},
      {4, "New", {"out 0 1 New *"}},
      {4,
       "New sub/dir",
       {"error ondrel: New: 'sub/dir' is not a plain file name in the score folder", "out 0 1 New -1"}},
      {4,
       "New .hidden",
       {"error ondrel: New: '.hidden' is not a plain file name in the score folder", "out 0 1 New -1"}},
      {4,
       "Load ../elsewhere",
       {"error ondrel: Load: '../elsewhere' is not a plain file name in the score folder", "out 0 1 Load -1"}},
      {4,
       "Load .hidden",
       {"error ondrel: Load: '.hidden' is not a plain file name in the score folder", "out 0 1 Load -1"}},
      {4, "Load \\-", {"error ondrel: Load: '' is not a plain file name in the score folder", "out 0 1 Load -1"}},
      {4, "Load plain", {"out 0 1 Load *"}},
      {4, "Save", {"out 0 1 Save *"}},
      {4,
       "Save sub/dir",
       {"error ondrel: Save: 'sub/dir' is not a plain file name in the score folder", "out 0 1 Save -1"}},
  });
}

// Score files that are not read answer at once: a named pipe or a folder
// with -2 (not readable), a file over 1 MiB with -3 (beyond the format).
TEST_F(OndrelMessages, ScoresThatAreNoRegularFileOrTooLargeAreRefusedAtOnce) {
  // A named pipe: opening it for reading can block until a writer appears, which the loop below
  // guards against.
  const std::filesystem::path pipe = scoredir_.path() / "pipe.smr";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(scoredir_.path() / "folder.smr");
  // The header plus 1u << 20 = 1048576 '#' and a newline, so the file is just over 1 MiB.
  std::ofstream(scoredir_.path() / "big.smr", std::ios::binary) << "smr 1\n" << std::string(1u << 20, '#') << "\n";
  t_object* x = Make("user ondrel 0 0 300 160 f");
  // Prefix of this box's answers on outlet 1, to which each case's answer is appended.
  const std::string out = "out " + std::to_string(maxrt::ObjectId(x)) + " 1 ";
  Lines();
  const struct {
    const char* file;
    const char* answer;
  } cases[] = {{"pipe", "Load -2"}, {"folder", "Load -2"}, {"big", "Load -3"}};
  for (const auto& c : cases) {
    // The load runs on its own thread so a box that blocks on the pipe cannot hang the test; it
    // gets 30 seconds.
    auto sent = std::async(std::launch::async, [&] { Send(x, 4, std::string("Load ") + c.file); });
    if (sent.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.file << ": the load still waits";
      // If the load is stuck opening the pipe for reading, a nonblocking open for writing succeeds
      // and releases it, and the close gives it end of file. With no reader waiting, the open
      // fails and is skipped.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go on
      if (fd >= 0) ::close(fd);
    }
    // Waits for the send to finish either way, so Lines reads everything the load printed.
    sent.get();
    EXPECT_EQ(Lines(), std::vector<std::string>{out + c.answer}) << c.file;
  }
}

// Answers that carry texts of a loaded score: empty names, pitches, lyrics.
TEST_F(OndrelMessages, TextsOfALoadedScore) {
  // Both scores are copied into the score folder; Load only takes plain names there.
  for (const char* f : {"example.smr", "scale.smr"})
    std::filesystem::copy_file(std::filesystem::path(ONDREL_SOURCE) / ".." / "platform" / "cadenzio" / "scores" / f,
                               scoredir_.path() / f);
  t_object* x = Make("user ondrel 0 0 300 160 s");
  const std::string id = std::to_string(maxrt::ObjectId(x));
  const struct {
    long inlet;
    const char* message;
    // Expected lines with "out <id> " stripped, so each begins with the outlet number.
    std::vector<std::string> lines;  // after "out <id> "
  } steps[] = {
      {4, "Load example", {"1 Load 0"}},
      // Levels beyond 32 bits are the largest, not their low bits.
      {0, "cursor 4294967296", {"0 cursor 1 0 0 0 0"}},
      {0, "cursor 0 4294967296", {"0 cursor 0 0 0 0 0"}},
      {0, "cursor -4294967296", {"0 cursor 1 0 0 0 0"}},
      {0, "cursor 0", {"0 cursor 0 0 0 0 0"}},
      {2, "SMRdir", {"1 SMRdir " + scoredir_.str()}},
      {2, "PartNames", {"1 PartNames Voice \\-"}},  // the unnamed part: empty
      {1, "Part 1", {"0 Part 1"}},
      {0, "PartName", {}},  // no name: no answer
      {1, "Measure 1", {"0 Measure 1"}},
      {1, "Event 1", {"0 Event 1"}},
      {0, "Pitch", {}},  // a rest: empty pitch text
      {1, "Part 0", {"0 Part 0"}},
      {0, "PartName", {"0 PartName Voice"}},
      {1, "Event 0", {"0 Event 0"}},
      {0, "Pitch", {"0 Pitch D_5"}},  // "D 5": the blank becomes "_"
      {2, "AvailableLyrics", {"1 AvailableLyrics verse1"}},
      {4, "Load scale", {"1 Load 0"}},
      {2, "AvailableLyrics", {"1 AvailableLyrics \"\""}},  // one part, no lyrics
      {2, "PartNames", {"1 PartNames Piano"}},
  };
  // Drains what making the box printed before the first step.
  Lines();
  for (const auto& s : steps) {
    Send(x, s.inlet, s.message);
    std::vector<std::string> got;
    // Only this box's lines are stripped; any other line, such as an error, stays whole and fails
    // the comparison.
    for (const auto& l : Lines()) got.push_back(l.rfind("out " + id + " ", 0) == 0 ? l.substr(5 + id.size()) : l);
    EXPECT_EQ(got, s.lines) << s.message;
  }
}

// A repeated command name keeps the stored arguments, while a different name clears them. A
// refused nine-atom argument list leaves the old list in place.
TEST_F(OndrelMessages, StoredCommandAndArgumentsFollowEachOther) {
  t_object* x = Make("user ondrel 0 0 300 160 s");
  const std::string id = std::to_string(maxrt::ObjectId(x));
  const struct {
    long inlet;
    const char* message;
    std::vector<std::string> lines;
  } steps[] = {
      {3, "CommandOnExecute A", {"CommandOnExecute A"}},
      {3, "ArgumentOnExecute 1 2", {"ArgumentOnExecute 1 2"}},
      {3, "CommandOnExecute A", {"CommandOnExecute A"}},
      {2, "ArgumentOnExecute", {"ArgumentOnExecute 1 2"}},  // kept
      {3, "ArgumentOnExecute 1 2 3 4 5 6 7 8 9", {}},
      {2, "ArgumentOnExecute", {"ArgumentOnExecute 1 2"}},  // still kept
      {3, "CommandOnExecute B", {"CommandOnExecute B"}},
      {2, "ArgumentOnExecute", {}},  // cleared by the new command
      {2, "CommandOnExecute", {"CommandOnExecute B"}},
  };
  for (const auto& s : steps) {
    Send(x, s.inlet, s.message);
    std::vector<std::string> got;
    for (const auto& l : Lines())
      if (l.rfind("out " + id + " 1 ", 0) == 0) got.push_back(l.substr(7 + id.size()));
    EXPECT_EQ(got, s.lines) << s.message;
  }
}

TEST_F(OndrelMessages, LongCommandTextsAreRefused) {
  t_object* x = Make("user ondrel 0 0 300 160 t");
  Lines();
  const std::string id = std::to_string(maxrt::ObjectId(x));
  std::string err;
  // 1024 characters is one over the limit. The text goes as a single symbol atom, not parsed into
  // words, so it reaches the box whole.
  ASSERT_TRUE(maxrt::Send(x, 4, gensym("ExecuteCommand"), {maxrt::Sym(std::string(1024, 'a').c_str())}, &err));
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"error ondrel: ExecuteCommand: a command text holds at most 1023 characters",
                                      "out " + id + " 1 ExecuteCommand 0"}));
}

// Every selector is sent to inlet 4, whether or not that inlet answers it. An error line is
// allowed only when it names ondrel, so an error from the runtime about an unknown selector fails
// the test.
TEST_F(OndrelMessages, EverySelectorOfTheClassIsTaken) {
  t_object* x = Make("user ondrel 0 0 300 160 all");
  const char* const kMessages[] = {"@",
                                   "mode 1",
                                   "target 1",
                                   "preset",
                                   "subj 1",
                                   "args 1",
                                   "exec",
                                   "Zoom 1",
                                   "CommandOnExecute A",
                                   "ArgumentOnExecute",
                                   "ExecuteCommand x",
                                   "AvailableCommands",
                                   "AvailableViewTypes",
                                   "AvailableLabels",
                                   "AvailableLyrics",
                                   "PartNames",
                                   "PartShown",
                                   "PartLyrics",
                                   "Size",
                                   "FirstVisibleMeasure",
                                   "LastVisibleMeasure",
                                   "NumMeasures",
                                   "OneBar 1",
                                   "GoTop",
                                   "GoBottom",
                                   "GoBackward",
                                   "GoForward",
                                   "GotoMeasure 1",
                                   "GotoLabel a",
                                   "cursor 0",
                                   "move n",
                                   "Part 0",
                                   "Staff 0",
                                   "Measure 0",
                                   "Voice 0",
                                   "Event 0",
                                   "Note 0",
                                   "NumParts",
                                   "PartName",
                                   "NumVoices",
                                   "NumStaves",
                                   "NumEvents",
                                   "EventType",
                                   "NumNotes",
                                   "BarType",
                                   "Metro",
                                   "Label",
                                   "TimeSign",
                                   "Clef",
                                   "Key",
                                   "Height",
                                   "Duration",
                                   "Pitch",
                                   "IsTied",
                                   "ClefChange",
                                   "KeyChange",
                                   "New",
                                   "Load a",
                                   "Save",
                                   "SMRdir",
                                   "Color 1 2 3"};
  // 61 messages: the 7 remaining selectors are called by the runtime, not sent, and are exercised
  // below (assist, update, key, idle, idle out, click, psave).
  static_assert(sizeof kMessages / sizeof kMessages[0] == 68 - 7, "68 less the 7 runtime-only");
  for (const char* m : kMessages) {
    Send(x, 4, m);
    for (const auto& l : Lines())
      EXPECT_TRUE(l.rfind("error", 0) != 0 || l.find("ondrel:") != std::string::npos) << m << ": " << l;
  }
  // Each runtime hook returns true when the class has the method behind it.
  std::string text;
  EXPECT_TRUE(maxrt::Assist(x, ASSIST_INLET, 0, &text));
  EXPECT_TRUE(maxrt::Update(x));
  EXPECT_TRUE(maxrt::Key(x, 0));
  EXPECT_TRUE(maxrt::Idle(x, 1, 1));
  EXPECT_TRUE(maxrt::IdleOut(x));
  EXPECT_TRUE(maxrt::Click(x, 1, 1, 0));
  // Saving the patch calls the box's psave, which must write its "#P user ondrel" line.
  EXPECT_NE(maxrt::SavePatch(patcher_).find("#P user ondrel"), std::string::npos);  // psave
}

}  // namespace
}  // namespace ondrel_test
