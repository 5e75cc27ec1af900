// The velto object: how it reads selectors, inlets and arguments, the
// texts of atoms, and the module in the runtime (its load line, assistance
// texts, posts, and two objects meeting on the loopback network).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/maxrt/include/maxrt_runtime.h"
#include "velto/input.h"

namespace {

// Builds the long names of the length tests: Repeat("\xC3\xA9", 256) is 512 bytes but 256
// characters, and only the character count decides whether a name is refused.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

using velto::ReadAnything;
using velto::Request;
using Kind = velto::Request::Kind;

// One row of the ReadAnything table: a selector and its atoms as they reach an inlet, that inlet's
// index, the object's own role, and the Request expected back; `what` labels a failing row.
struct AnythingCase {
  const char* what;
  std::string selector;
  std::string args;  // atoms as patch text
  // As the rows use it, 0 is the timed-command inlet and 1 the message inlet; ALL and SELF sent to
  // 2 are refused with a post.
  long inlet;
  // Empty means the object has no role, so SELF resolves to an empty destination, the same as ALL.
  std::string role;
  Request want;
};

// Expected requests: a message has no delay, a command no second text, a post carries its text in
// text1, and Drop() is the default Request, of which only the kind is compared.
Request Msg(std::string t1, std::string t2, std::string dest) { return {Kind::Message, t1, t2, dest, 0}; }
Request Cmd(std::string t, std::string dest, int32_t us) { return {Kind::Command, t, "", dest, us}; }
Request Post(std::string t) { return {Kind::Post, t, "", "", 0}; }
Request Drop() { return {}; }

TEST(VeltoAnything, SelectorsInletsAndArguments) {
  // Worked numbers: a delay in ms becomes microseconds in an int32, so 2147483 gives 2147483000
  // (within 2147483647) while 2147484 would give 2147484000 and is refused; a negative delay is
  // raised to 0; a float or symbol delay drops the command; a float text carries six decimals, so
  // 0.5 arrives as "0.500000".
  const AnythingCase cases[] = {
      {"message to all", "ALL", "hello world", 1, "", Msg("hello", "world", "")},
      {"message to SELF with a role", "SELF", "a b", 1, "piano", Msg("a", "b", "piano")},
      {"message to SELF without a role goes to all", "SELF", "a b", 1, "", Msg("a", "b", "")},
      {"message to a named role", "violin", "a b", 1, "piano", Msg("a", "b", "violin")},
      {"selectors are case-sensitive", "all", "a b", 1, "", Msg("a", "b", "all")},
      {"first text \"\" drops the message", "ALL", "\"\" b", 1, "", Drop()},
      {"second text \"\" becomes empty", "ALL", "a \"\"", 1, "", Msg("a", "", "")},
      {"numbers travel as text", "ALL", "60 0.5", 1, "", Msg("60", "0.500000", "")},
      {"command to SELF", "SELF", "500 start", 0, "piano", Cmd("start", "piano", 500000)},
      {"command to SELF without a role", "SELF", "500 start", 0, "", Cmd("start", "", 500000)},
      {"negative delay raised to 0", "ALL", "-20 go", 0, "", Cmd("go", "", 0)},
      {"float delay dropped", "ALL", "2.5 go", 0, "", Drop()},
      {"symbol delay dropped", "ALL", "soon go", 0, "", Drop()},
      {"command text \"\" dropped", "ALL", "5 \"\"", 0, "", Drop()},
      {"longest delay", "ALL", "2147483 go", 0, "", Cmd("go", "", 2147483000)},
      {"delay beyond the microsecond count refused", "ALL", "2147484 go", 0, "", Post("velto: delay too long")},
      {"too few", "ALL", "1", 0, "", Post("velto: too few arguments")},
      {"none", "ALL", "", 1, "", Post("velto: too few arguments")},
      {"too many", "ALL", "1 2 3", 0, "", Post("velto: too much arguments")},
      {"too many before the inlet", "ALL", "1 2 3", 2, "", Post("velto: too much arguments")},
      {"wrong inlet", "ALL", "a b", 2, "", Post("velto: wrong inlet for ALL command")},
      {"wrong inlet names the selector", "SELF", "a b", 2, "x", Post("velto: wrong inlet for SELF command")},
      {"accents travel in Latin-1", "ALL",
       "Espa\xC3\xB1"
       "a ma\xC3\xB1"
       "ana",
       1, "",
       Msg("Espa\xF1"
           "a",
           "ma\xF1"
           "ana",
           "")},
      {"a command text in Latin-1", "ALL", "5 \xC3\xB7", 0, "", Cmd("\xF7", "", 5000)},
      {"a role name in Latin-1", "Fl\xC3\xBBte", "a b", 1, "", Msg("a", "b", "Fl\xFBte")},
      {"beyond Latin-1", "ALL", "\xE2\x82\xAC b", 1, "", Post(velto::kRefusedNotLatin1)},
      {"not UTF-8", "ALL", "\xF1 b", 1, "", Post(velto::kRefusedNotUtf8)},
      {"an overlong form", "ALL", "\xC1\xA9 b", 1, "", Post(velto::kRefusedNotUtf8)},
      {"a surrogate", "ALL", "a \xED\xA0\x80", 1, "", Post(velto::kRefusedNotUtf8)},
      {"a letter cut in two", "ALL", "a\xC3 b", 1, "", Post(velto::kRefusedNotUtf8)},
      {"broken after a character beyond Latin-1", "ALL", "\xE2\x82\xAC\xC3 b", 1, "", Post(velto::kRefusedNotUtf8)},
      {"a command not UTF-8", "ALL", "5 \xFF", 0, "", Post(velto::kRefusedNotUtf8)},
      {"separator in the second text", "ALL", "a \xC2\xB7", 1, "", Post(velto::kRefusedSeparator)},
      {"tag character in a command", "ALL", "5 a\xC2\xB1", 0, "", Post(velto::kRefusedSeparator)},
      {"record separator", "ALL", "\xC2\xA6 b", 1, "", Post(velto::kRefusedSeparator)},
      {"role name beyond Latin-1", "\xE2\x82\xAC", "a b", 1, "", Post("velto: role name '\xE2\x82\xAC' is not valid")},
  };
  for (const auto& c : cases) {
    std::vector<t_atom> atoms;
    std::string err;
    // A parse failure here is an error in the row's patch text, not in ReadAnything, so the loop
    // stops at once.
    ASSERT_TRUE(maxrt::ParseAtoms(c.args, &atoms, &err)) << err;
    // With no atoms ("none") the count is 0, and ReadAnything must answer without reading the
    // array.
    const Request got = ReadAnything(c.selector, static_cast<long>(atoms.size()), atoms.data(), c.inlet, c.role);
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.want.kind)) << c.what;
    // The other fields are compared only when the kind matched (a mismatch is already reported)
    // and not for a drop, which carries nothing else to check.
    if (got.kind != c.want.kind || got.kind == Kind::Drop) continue;
    EXPECT_EQ(got.text1, c.want.text1) << c.what;
    EXPECT_EQ(got.text2, c.want.text2) << c.what;
    EXPECT_EQ(got.destination, c.want.destination) << c.what;
    EXPECT_EQ(got.delayUs, c.want.delayUs) << c.what;
  }
}

TEST(VeltoAnything, EmptyTextsAreRefused) {
  // Atoms are built directly so the first text is an empty symbol; both a message and a command
  // with an empty text come back with kRefusedEmpty as their text.
  const t_atom message[] = {maxrt::Sym(""), maxrt::Sym("b")};
  EXPECT_EQ(ReadAnything("ALL", 2, message, 1, "").text1, velto::kRefusedEmpty);
  const t_atom command[] = {maxrt::Long(5), maxrt::Sym("")};
  EXPECT_EQ(ReadAnything("ALL", 2, command, 0, "").text1, velto::kRefusedEmpty);
  // An empty second text travels.
  const t_atom second[] = {maxrt::Sym("a"), maxrt::Sym("")};
  // Only the first text may not be empty: an empty second text leaves the request a Message.
  EXPECT_EQ(static_cast<int>(ReadAnything("ALL", 2, second, 1, "").kind), static_cast<int>(Kind::Message));
}

TEST(VeltoAnything, AtomTexts) {
  // 70000 characters shows a symbol's text is not cut at any fixed length.
  const std::string big(70000, 'x');
  struct Case {
    t_atom atom;
    std::string text;
  };
  const Case cases[] = {
      {maxrt::Long(-42), "-42"},    {maxrt::Float(0.5), "0.500000"}, {maxrt::Sym("note"), "note"},
      {maxrt::Sym("%s%n"), "%s%n"}, {maxrt::Sym(big.c_str()), big},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::AtomText(c.atom), c.text);
}

// Texts up to what one message frame carries go, counted in characters
// (Latin-1, one byte each on the wire), with the message's code, its
// separator and its role tags; one character more is refused with a post,
// never cut.
TEST(VeltoAnything, TextsAtTheFramesLimit) {
  // Worked bound: a message at the limit is "EXT " (4) + (plain - 1) + separator (1) + "y" (1) =
  // plain + 5 = frame; one more character exceeds the frame.
  const size_t frame = velto::MaxGroupMessage();
  // A frame this large leaves room for the 40,000-letter cases and keeps the subtractions below
  // from wrapping around.
  ASSERT_GT(frame, 250000u);
  const size_t plain = frame - 5;       // "EXT " and the separator
  // Each tag is 8 bytes: the tag character, the six letters of violin and a blank.
  const size_t tagged = plain - 2 * 8;  // two tags "\xB1violin "
  const size_t command = frame - 16;    // "EXC ", separator, due time
  std::string accents;
  // 80,000 bytes of UTF-8 that become 40,000 bytes on the wire, far under the limit even though
  // the byte count in the patch is larger.
  for (int i = 0; i < 40000; ++i) accents += "\xC3\xA9";
  struct Case {
    const char* what;
    std::string selector;
    bool isCommand;
    std::string text1;
    std::string text2;
    Kind kind;
    // The character count the refusal names, the room for the texts; 0 where nothing is refused.
    size_t room;  // in the refusal
  };
  const Case cases[] = {
      {"40,000 accented letters", "ALL", false, accents, "b", Kind::Message, 0},
      {"40,000 accented letters in a command", "ALL", true, accents, "", Kind::Command, 0},
      {"message at the limit", "ALL", false, std::string(plain - 1, 'x'), "y", Kind::Message, 0},
      {"message one beyond", "ALL", false, std::string(plain, 'x'), "y", Kind::Post, plain},
      {"tagged message at the limit", "violin", false, std::string(tagged - 1, 'x'), "y", Kind::Message, 0},
      {"tagged message one beyond", "violin", false, std::string(tagged, 'x'), "y", Kind::Post, tagged},
      {"command at the limit", "ALL", true, std::string(command, 'x'), "", Kind::Command, 0},
      {"command one beyond", "ALL", true, std::string(command + 1, 'x'), "", Kind::Post, command},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both forms are built for each row; a message goes to inlet 1 and a command, delayed 5 ms, to
    // inlet 0.
    const t_atom message[] = {maxrt::Sym(c.text1.c_str()), maxrt::Sym(c.text2.c_str())};
    const t_atom timed[] = {maxrt::Long(5), maxrt::Sym(c.text1.c_str())};
    const Request r = ReadAnything(c.selector, 2, c.isCommand ? timed : message, c.isCommand ? 0 : 1, "");
    // The failure text is cut to 200 bytes because a refusal can echo a very long request.
    ASSERT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << r.text1.substr(0, 200);
    if (c.kind == Kind::Post) {
      // The refusal is kRefusedTooLong followed by the room and " characters", e.g. "... plain
      // characters" for the untagged message one beyond.
      EXPECT_EQ(r.text1, std::string(velto::kRefusedTooLong) + std::to_string(c.room) + " characters");
    } else {
      // Whole: as many characters as the patch gave.
      const size_t letters = c.text1 == accents ? 40000 : c.text1.size();
      EXPECT_EQ(r.text1.size(), letters);
    }
  }
}

// ---- Creation arguments

TEST(VeltoCreation, ArgumentTable) {
  struct Case {
    const char* what;
    std::string args;  // atoms as patch text
    velto::Creation want;
    // In every row, joins is true exactly where both a user and a group are set; the role and the
    // interface do not count.
    bool joins;
  };
  // The client's words carry a prefix ("User Name: ", "Role: ") that is dropped; a 0 counts as no
  // value; numbers become names; atoms outside the @keywords are ignored; a keyword at the end
  // with no value leaves its field empty.
  const Case cases[] = {
      {"none", "", {}, false},
      {"interface only", "@interface 198.18.0.2", {"198.18.0.2", "", "", ""}, false},
      {"join at load", "@user anna @group G @role piano", {"", "anna", "G", "piano"}, true},
      {"any order, no role", "@group G @user anna", {"", "anna", "G", ""}, true},
      {"the client's words",
       "@group Duet @user User\\ Name:\\ anna @role Role:\\ Violin",
       {"", "anna", "Duet", "Violin"},
       true},
      {"a missing word (0) is not given", "@group G @user 0 @role 0", {"", "", "G", ""}, false},
      {"numbers are names", "@group 42 @user 7", {"", "7", "42", ""}, true},
      {"other arguments ignored", "12 old @user anna stuff @group G", {"", "anna", "G", ""}, true},
      {"a keyword without a value", "@user anna @group", {"", "anna", "", ""}, false},
  };
  for (const auto& c : cases) {
    std::vector<t_atom> atoms;
    std::string err;
    ASSERT_TRUE(maxrt::ParseAtoms(c.args, &atoms, &err)) << err;
    // Only the @keywords read here decide whether the object joins at load; Joins() is compared
    // with the row's expectation.
    const auto got = velto::ReadCreation(static_cast<long>(atoms.size()), atoms.data());
    EXPECT_EQ(got.interfaceName, c.want.interfaceName) << c.what;
    EXPECT_EQ(got.user, c.want.user) << c.what;
    EXPECT_EQ(got.group, c.want.group) << c.what;
    EXPECT_EQ(got.role, c.want.role) << c.what;
    EXPECT_EQ(got.Joins(), c.joins) << c.what;
  }
}

// ---- The module in the runtime

class VeltoModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // A real-time clock lets the network and the scheduler run at wall-clock speed; each test
    // starts from a fresh runtime.
    maxrt::Reset(maxrt::ClockMode::RealTime);
    maxrt::ClearSearchPaths();
    // VELTO_EXTERNALS comes from the build, so "velto" in a patch line resolves to the built
    // module.
    maxrt::AddSearchPath(VELTO_EXTERNALS);
    patcher_ = maxrt::NewPatcher();
  }
  void TearDown() override { maxrt::Shutdown(); }

  // Creates the object the way a loaded patch does, from a "#P newobj" line with box coordinates;
  // on failure it reports through EXPECT and returns null, so callers ASSERT on the result.
  t_object* Make(const std::string& arguments = "") {
    std::vector<t_atom> atoms;
    std::string err;
    EXPECT_TRUE(maxrt::ParseAtoms("#P newobj 10 10 60 20 velto " + arguments, &atoms, &err)) << err;
    t_object* x = maxrt::CreateFromLine(patcher_, atoms, &err);
    EXPECT_NE(x, nullptr) << err;
    return x;
  }
  void Send(t_object* x, long inlet, const std::string& message) {
    std::string err;
    EXPECT_TRUE(maxrt::SendText(x, inlet, message, &err)) << message << ": " << err;
  }
  // Runs the main loop until a recorded line satisfies `match`; keeps
  // every line seen.
  bool WaitLine(const std::function<bool(const std::string&)>& match, double timeoutMs = 60000) {
    return maxrt::RunMainLoopUntil(
        [&] {
          // Events are drained into lines_ on every pass and lines_ is only cleared by Take, so a
          // line that arrived before an earlier wait still satisfies a later one.
          for (const auto& e : maxrt::TakeEvents()) lines_.push_back(e.ToLine());
          return std::any_of(lines_.begin(), lines_.end(), match);
        },
        timeoutMs);
  }
  bool Seen(const std::string& line) {
    return WaitLine([&](const std::string& l) { return l == line; });
  }
  // Drains the events still queued without running the main loop, then hands back and empties
  // every recorded line.
  std::vector<std::string> Take() {
    for (const auto& e : maxrt::TakeEvents()) lines_.push_back(e.ToLine());
    return std::exchange(lines_, {});
  }

  t_patcher* patcher_ = nullptr;
  std::vector<std::string> lines_;
};

TEST_F(VeltoModule, LoadInletsOutletsAndPosts) {
  t_object* x = Make();
  ASSERT_NE(x, nullptr);
  // Three inlets (timed commands, messages, join/leave) and three outlets (Commands, Messages,
  // Status).
  EXPECT_EQ(maxrt::InletCount(x), 3);
  EXPECT_EQ(maxrt::OutletCount(x), 3);
  auto lines = Take();
  ASSERT_FALSE(lines.empty());
  // The first recorded line must begin with the load post; rfind with position 0 tests only the
  // prefix, so the version text is not checked.
  EXPECT_EQ(lines[0].rfind("post velto loaded. ver. ", 0), 0u) << lines[0];
  const char* names[] = {"Commands", "Messages", "Status"};
  // Both assistance kinds, 1 and 2, give the same three names by index.
  for (long kind : {1L, 2L})
    for (long i = 0; i < 3; ++i) {
      std::string text;
      ASSERT_TRUE(maxrt::Assist(x, kind, i, &text));
      EXPECT_EQ(text, names[i]);
    }
  struct Case {
    long inlet;
    std::string message;
    std::string post;
  };
  // Each bad request must give exactly one post and nothing else; names are refused when longer
  // than 255 characters, empty, holding a blank or one of the separator characters, not Latin-1,
  // or not UTF-8, and each post names the field at fault.
  const Case cases[] = {
      {1, "ALL 1", "post velto: too few arguments"},
      {0, "ALL 1 2 3", "post velto: too much arguments"},
      {2, "ALL a b", "post velto: wrong inlet for ALL command"},
      {0, "join anna G", "post velto: wrong inlet command"},
      {1, "leave", "post velto: wrong inlet command"},
      {2, "join " + std::string(256, 'u') + " G", "post velto: names longer than 255 characters are refused"},
      {2, "join \\  G", "post velto: join needs a user name"},
      {2, "join anna", "post velto: join needs a group name"},
      {2, "join anna my\\ group", "post velto: group name 'my group' is not valid"},
      {2, "join anna G\xC2\xB7x", "post velto: group name 'G\xC2\xB7x' is not valid"},
      {2,
       "join a\xC2\xB7"
       "b G",
       "post velto: user name 'a\xC2\xB7"
       "b' is not valid"},
      {2, "join anna G first\\ violin", "post velto: role name 'first violin' is not valid"},
      {2, "join anna G \xE2\x82\xAC", "post velto: role name '\xE2\x82\xAC' is not valid"},
      {2, "join anna G\xFF", "post velto: group name is not valid UTF-8"},
      {2, "join " + Repeat("\xC3\xA9", 256) + " G", "post velto: names longer than 255 characters are refused"},
  };
  for (const auto& c : cases) {
    Send(x, c.inlet, c.message);
    // Take also clears the lines, so each row is checked against its own output only.
    EXPECT_EQ(Take(), std::vector<std::string>{c.post}) << c.message;
  }
  // A name is counted in characters: 255 accented letters are 510 bytes.
  Send(x, 2, "join " + Repeat("\xC3\xA9", 255) + " G");
  // This join may go ahead; what matters is that none of its lines is the length refusal.
  for (const auto& line : Take()) EXPECT_EQ(line.find("longer than"), std::string::npos) << line;
}

TEST_F(VeltoModule, TwoObjectsMeetOnLoopback) {
  t_object* a = Make();
  t_object* b = Make();
  ASSERT_TRUE(a && b);
  const std::string ida = std::to_string(maxrt::ObjectId(a)), idb = std::to_string(maxrt::ObjectId(b));
  Send(a, 2, "join anna G piano");
  // The Status outlet gives the group's member count: 1 for the object that created the group, 2
  // on both once the second has joined, 0 after leave.
  ASSERT_TRUE(Seen("out " + ida + " 2 int 1"));  // created the group
  Send(b, 2, "join ben G violin");
  ASSERT_TRUE(Seen("out " + idb + " 2 int 2"));
  ASSERT_TRUE(Seen("out " + ida + " 2 int 2"));
  // A message to the role violin reaches the violin object's Messages outlet (1), which shows its
  // first text.
  Send(a, 1, "violin note 60");
  ASSERT_TRUE(Seen("out " + idb + " 1 note"));
  // A command to ALL also comes back to its sender: both Commands outlets (0) give it.
  Send(b, 0, "ALL 300 go");
  ASSERT_TRUE(Seen("out " + ida + " 0 go"));
  ASSERT_TRUE(Seen("out " + idb + " 0 go"));
  Send(b, 2, "leave");
  ASSERT_TRUE(Seen("out " + idb + " 2 int 0"));
  // A freed object's pending outputs never run.
  Send(a, 1, "ALL bye now");
  // Freed here, with the last message's outputs still pending, rather than left to TearDown;
  // patcher_ is cleared so nothing uses it afterwards.
  maxrt::FreePatcher(patcher_);
  patcher_ = nullptr;
}

// Texts through a role message and a timed command from one object to
// another: each arrives intact, or is refused with a post and sent nowhere.
// A timed command never fires before its delay.
TEST_F(VeltoModule, TextsArriveIntactOrAreRefused) {
  t_object* a = Make();
  t_object* b = Make();
  ASSERT_TRUE(a && b);
  const std::string ida = std::to_string(maxrt::ObjectId(a)), idb = std::to_string(maxrt::ObjectId(b));
  // The user name has an accented letter, so names outside ASCII must travel too.
  Send(a, 2, "join Jos\xC3\xA9 G piano");
  ASSERT_TRUE(Seen("out " + ida + " 2 int 1"));
  Send(b, 2, "join ben G violin");
  ASSERT_TRUE(Seen("out " + idb + " 2 int 2"));
  ASSERT_TRUE(Seen("out " + ida + " 2 int 2"));
  struct Case {
    const char* what;
    std::string text;  // as the patch gives it (UTF-8)
    std::string refusal;
  };
  // clang-format off
  const Case cases[] = {
      {"Latin-1 accents", "Espa\xC3\xB1" "a", ""},
      {"more accents", "ma\xC3\xB1" "ana\xC3\xB7\xC3\xA9\xC3\xBF", ""},
      {"plain", "note", ""},
      {"40,000 accented letters", Repeat("\xC3\xA9", 40000), ""},
      {"not UTF-8", "a\xC3", velto::kRefusedNotUtf8},
      {"UTF-8 beyond Latin-1", "\xE2\x82\xAC" "uro", velto::kRefusedNotLatin1},
      {"plus-minus", "a\xC2\xB1" "b", velto::kRefusedSeparator},
      {"middle dot", "a\xC2\xB7" "b", velto::kRefusedSeparator},
      {"broken bar", "a\xC2\xA6" "b", velto::kRefusedSeparator},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops whatever the previous row left, so its lines cannot match this row.
    Take();
    // A role message, then a timed command of 300 ms, to the role violin.
    Send(a, 1, "violin " + c.text + " x");
    // Taken after the message and before the command is sent, so the measured delay is at most the
    // real one; the 250 ms bound leaves 50 ms of slack under the 300 ms delay.
    const double sent = maxrt::Now();
    Send(a, 0, "violin 300 " + c.text);
    if (!c.refusal.empty()) {
      // Take does not run the main loop, so both refusals must have been posted during the two
      // Send calls, and the texts went nowhere.
      EXPECT_EQ(Take(), (std::vector<std::string>{"post " + c.refusal, "post " + c.refusal}));
      continue;
    }
    std::vector<maxrt::Event> seen;
    // Waits until the command appears exactly once on the receiver's Commands outlet, keeping
    // every event for the checks below.
    ASSERT_TRUE(maxrt::RunMainLoopUntil(
        [&] {
          for (auto& e : maxrt::TakeEvents()) seen.push_back(e);
          return std::count_if(seen.begin(), seen.end(),
                               [&](const maxrt::Event& e) { return e.ToLine() == "out " + idb + " 0 " + c.text; }) == 1;
        },
        60000));
    bool message = false;
    for (const auto& e : seen) {
      const std::string line = e.ToLine();
      // The message must also arrive, on the Messages outlet, with the same UTF-8 text the patch
      // gave.
      if (line == "out " + idb + " 1 " + c.text) message = true;
      if (line == "out " + idb + " 0 " + c.text) {
        EXPECT_GE(e.time - sent, 250.0) << "fired early";
      }
      EXPECT_EQ(line.find(" post "), std::string::npos) << line;
    }
    EXPECT_TRUE(message);
  }
  // Refused texts reached nobody; the user name with its accent is in the
  // window's lines as the patch wrote it.
  for (const auto& line : Take()) EXPECT_EQ(line.find("uro"), std::string::npos) << line;
}

TEST_F(VeltoModule, CreationArgumentsJoinAtLoad) {
  // The object joins from its creation arguments alone, bound to the loopback interface, and
  // creates the group.
  t_object* a = Make("@user anna @group G @role piano @interface 127.0.0.1");
  ASSERT_NE(a, nullptr);
  const std::string ida = std::to_string(maxrt::ObjectId(a));
  ASSERT_TRUE(Seen("out " + ida + " 2 int 1"));
  // The client's words are read as for ReadCreation: the prefixes are dropped, so this object
  // joins as ben with the role violin.
  t_object* b = Make("@group G @user User\\ Name:\\ ben @role Role:\\ violin");
  ASSERT_NE(b, nullptr);
  const std::string idb = std::to_string(maxrt::ObjectId(b));
  ASSERT_TRUE(Seen("out " + idb + " 2 int 2"));
  Send(a, 1, "violin note 60");
  ASSERT_TRUE(Seen("out " + idb + " 1 note"));
  // Too long a name is refused as "join" refuses it.
  Take();
  t_object* c = Make("@group G @user " + std::string(300, 'u'));
  ASSERT_NE(c, nullptr);
  // Taken right after creation: the refusal is posted while the object is created, and the object
  // itself still exists.
  const auto lines = Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "post velto: names longer than 255 characters are refused"),
            lines.end());
}

// The sample lesson's patches, opened with the words a lesson client gives
// a role's patch (its parameters, then the user and the role): both join the
// lesson's group by themselves and reach each other by role.
TEST_F(VeltoModule, SampleLessonPatchesJoinByThemselves) {
  std::string err;
  // The words are the group, then the user and the role in the client's form; the patch joins with
  // them by itself.
  ASSERT_TRUE(maxrt::LoadPatchFile(patcher_, std::string(SAMPLE_PATCHES) + "/velto_player.pat",
                                   {"VeltoEnsemble", "User Name: anna", "Role: Lead"}, &err))
      << err;
  ASSERT_EQ(maxrt::Objects(patcher_).size(), 1u);
  t_object* player = maxrt::Objects(patcher_)[0];
  const std::string idp = std::to_string(maxrt::ObjectId(player));
  ASSERT_TRUE(Seen("out " + idp + " 2 int 1"));
  ASSERT_TRUE(maxrt::LoadPatchFile(patcher_, std::string(SAMPLE_PATCHES) + "/velto_listener.pat",
                                   {"VeltoEnsemble", "User Name: ben", "Role: Listener"}, &err))
      << err;
  ASSERT_EQ(maxrt::Objects(patcher_).size(), 2u);
  // The second patch's object is the second in the patcher's list, after the player's.
  t_object* listener = maxrt::Objects(patcher_)[1];
  const std::string idl = std::to_string(maxrt::ObjectId(listener));
  ASSERT_TRUE(Seen("out " + idl + " 2 int 2"));
  ASSERT_TRUE(Seen("out " + idp + " 2 int 2"));
  Send(listener, 1, "Lead cue 1");
  ASSERT_TRUE(Seen("out " + idp + " 1 cue"));
  Send(player, 1, "SELF own x");  // to the role Lead: the listener has none and sees it with the role
  // The listener has no role, so a message to Lead reaches it with the role in front of the text.
  ASSERT_TRUE(Seen("out " + idl + " 1 Lead own"));
}

}  // namespace
