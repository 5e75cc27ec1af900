// Messages reach the test external's methods with the right values through
// the right inlet; outlets record in order; refusals are reported.
#include <cstring>
#include <thread>

#include "platform/maxrt/tests/fixture.h"

namespace maxrt_test {
namespace {

using ::testing::ElementsAre;

class MaxrtDispatch : public MaxrtRuntime {
 protected:
  // A "newobj" line makes a plain object, not a box, with three inlets and two outlets.
  void SetUp() override {
    MaxrtRuntime::SetUp();
    x_ = Make("#P newobj 0 0 10 10 maxrttest;");
  }
  // Ignores whether SendText accepted the message. The recorded lines, drained by Lines(), show
  // either the result or the refusal.
  std::vector<std::string> SendLines(long inlet, const std::string& msg) {
    std::string err;
    maxrt::SendText(x_, inlet, msg, &err);
    return Lines();
  }
  t_object* x_ = nullptr;
};

// One message sent into one inlet, with the single line it must record.
struct Case {
  long inlet;
  const char* message;
  const char* expected;  // the one event it makes
};

TEST_F(MaxrtDispatch, EachArgumentShapeGetsItsValuesAndInlet) {
  // Each answer names outlet 0 or 1 and, except for bang and list, ends with the inlet number.
  // Whole floats print with a trailing dot, as 4 given for a float shows. A missing symbol prints
  // as "\-", and 3.9 given for a long truncates to 3.
  const Case cases[] = {
      {0, "5", "out 0 0 int 5 0"},
      {1, "int 7", "out 0 0 int 7 1"},
      {2, "int -3", "out 0 0 int -3 2"},
      {0, "2.25", "out 0 0 float 2.25 0"},
      {2, "float 4", "out 0 0 float 4. 2"},  // a long given for a float
      {0, "typed 3 4.5 hello", "out 0 0 typed 3 4.5 hello 0"},
      {1, "typed 3.9 4 x", "out 0 0 typed 3 4. x 1"},  // numbers coerced
      {0, "typed", "out 0 0 typed 0 0. \\- 0"},        // missing: defaults
      {0, "opt", "out 0 0 opt 0 0. \\- 0"},
      {2, "opt 9", "out 0 0 opt 9 0. \\- 2"},
      {0, "opt 9 1.5 z", "out 0 0 opt 9 1.5 z 0"},
      {0, "six a 1 2.5 b 3 4.5", "out 0 0 six a 1 2.5 b 3 4.5 0"},
      {1, "six a 1 2.5", "out 0 0 six a 1 2.5 \\- 0 0. 1"},
      {0, "bang", "out 0 0 bang"},
      {0, "1 2 3", "out 0 0 list 1 2 3"},
      {0, "list a 2", "out 0 0 list a 2"},
      {0, "hello 1 two", "out 0 1 anything hello 1 two 0"},
      {2, "ALL x y", "out 0 1 anything ALL x y 2"},
      {1, "\\5 b", "out 0 1 anything \\5 b 1"},  // an escaped number is a selector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(SendLines(c.inlet, c.message), ElementsAre(c.expected));
  }
}

TEST_F(MaxrtDispatch, OutletsRecordInOrderWithLeftToRightNumbers) {
  EXPECT_EQ(maxrt::OutletCount(x_), 2);
  EXPECT_EQ(maxrt::InletCount(x_), 3);
  // rtt_order sends to the right outlet first, so outlet 1's line comes before the two lines on
  // outlet 0.
  EXPECT_THAT(SendLines(0, "order"), ElementsAre("out 0 1 int 1", "out 0 0 int 2", "out 0 0 float 2.5"));
}

TEST_F(MaxrtDispatch, RefusedMessagesAreReportedAndNotDelivered) {
  // Each refusal makes SendText return false and records one error line. The cases are a word
  // given for a number, a number given for a symbol, an inlet past the third, a runtime-only
  // message, and floats beyond the long range in both directions.
  const struct {
    long inlet;
    const char* message;
    const char* error;
  } cases[] = {
      {0, "int word", "error maxrttest: int: argument 1 must be a number"},
      {0, "typed 1 2 3", "error maxrttest: typed: argument 3 must be a symbol"},
      {3, "int 1", "error maxrttest has no inlet 3"},
      {0, "assist 1 2", "error maxrttest: \"assist\" is sent only by the runtime"},
      {0, "int 1e300", "error maxrttest: int: argument 1 is out of range"},
      {0, "int -1e19", "error maxrttest: int: argument 1 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string err;
    EXPECT_FALSE(maxrt::SendText(x_, c.inlet, c.message, &err));
    EXPECT_THAT(Lines(), ElementsAre(c.error));
  }
  // Extra arguments are reported, and the method still runs.
  EXPECT_THAT(SendLines(0, "int 1 2"),
              ElementsAre("error maxrttest: extra arguments for message \"int\"", "out 0 0 int 1 0"));
}

TEST_F(MaxrtDispatch, ProxiesSetTheSharedInletNumber) {
  struct Rec {
    t_box box;
    int is_box;
    long inletnum;
  };
  // Rec repeats the first three fields of t_rtt, so the proxies' shared inletnum can be read
  // through the object pointer.
  auto* rec = reinterpret_cast<Rec*>(x_);
  SendLines(2, "bang");
  EXPECT_EQ(rec->inletnum, 2);
  SendLines(1, "bang");
  EXPECT_EQ(rec->inletnum, 1);
  SendLines(0, "bang");
  EXPECT_EQ(rec->inletnum, 0);
}

TEST_F(MaxrtDispatch, BoundNameReachesTheObjectUntilItIsFreed) {
  SendLines(0, "bind someName");
  EXPECT_EQ(maxrt::FindBound(gensym("someName")), x_);
  EXPECT_EQ(maxrt::FindBound(gensym("otherName")), nullptr);
  const long id = maxrt::ObjectId(x_);
  // Freeing posts a line and drops the id. The name keeps its s_thing pointer, which FindBound
  // then no longer counts.
  freeobject(x_);
  EXPECT_THAT(Lines(), ElementsAre("post maxrttest freed"));
  EXPECT_EQ(maxrt::FindObject(id), nullptr);
  // The stale binding no longer counts as an object.
  EXPECT_EQ(maxrt::FindBound(gensym("someName")), nullptr);
  // Cleared by hand because rtt_free releases only a box's own name, not a name set by "bind".
  gensym("someName")->s_thing = nullptr;
  std::string err;
  // A freed object refuses messages, and x_ is cleared afterwards.
  EXPECT_FALSE(maxrt::SendText(x_, 0, "bang", &err));
  x_ = nullptr;
}

TEST_F(MaxrtDispatch, AtomBufferTextSplitsLikeAMessageBox) {
  // The escaped blanks make a single symbol argument. rtt_text then splits it at the blanks
  // through atombuf_text, giving longs, a float, and the symbol made of two quote marks.
  EXPECT_THAT(SendLines(0, "text note\\ 60\\ 100\\ 0.5\\ \"\"\\ -2"),
              ElementsAre("out 0 0 words note 60 100 0.5 \"\" -2"));
  std::vector<std::string> words = SendLines(0, "text \\ ");
  EXPECT_THAT(words, ElementsAre("out 0 0 words"));
}

TEST_F(MaxrtDispatch, LockoutNestsAndMemoryBlocksAreCleared) {
  EXPECT_THAT(SendLines(0, "lockout"), ElementsAre("out 0 0 int 1"));  // previous 0, inner 1
  // A cleared 4096-byte block sums to 0.
  EXPECT_THAT(SendLines(0, "memory 4096"), ElementsAre("out 0 0 int 0"));
}

TEST_F(MaxrtDispatch, AssistTextsComeFromTheRuntimeOnlyMessage) {
  std::string text;
  ASSERT_TRUE(maxrt::Assist(x_, ASSIST_INLET, 2, &text));
  EXPECT_EQ(text, "proxy in");
  ASSERT_TRUE(maxrt::Assist(x_, ASSIST_OUTLET, 0, &text));
  EXPECT_EQ(text, "answers");
}

// Covers symbols whose text would misread if written plainly: blanks, ';', backslash,
// number-shaped names, "#1", the empty symbol and "-". The "; next" tail checks that ParseAtoms
// stops at the first unescaped ';' and returns what follows.
TEST(MaxrtAtomText, WritingAndReadingGiveTheSameAtoms) {
  const std::vector<t_atom> atoms = {
      maxrt::Long(-42),          maxrt::Float(0.1),  maxrt::Float(3),          maxrt::Float(-1e-300),
      maxrt::Sym("plain"),       maxrt::Sym(""),     maxrt::Sym("with blank"), maxrt::Sym("semi;colon"),
      maxrt::Sym("back\\slash"), maxrt::Sym("60"),   maxrt::Sym("-1.5e3"),     maxrt::Sym("#1"),
      maxrt::Sym("-"),           maxrt::Sym("\"\""), maxrt::Sym("#P"),
  };
  const std::string text = maxrt::AtomsToText(atoms);
  std::vector<t_atom> back;
  std::string err, rest;
  ASSERT_TRUE(maxrt::ParseAtoms(text + "; next", &back, &err, &rest)) << err;
  EXPECT_EQ(rest, " next");
  ASSERT_EQ(back.size(), atoms.size()) << text;
  for (size_t i = 0; i < atoms.size(); ++i) {
    SCOPED_TRACE(maxrt::AtomToText(atoms[i]));
    ASSERT_EQ(back[i].a_type, atoms[i].a_type);
    switch (atoms[i].a_type) {
      case A_LONG: EXPECT_EQ(back[i].a_w.w_long, atoms[i].a_w.w_long); break;
      case A_FLOAT: EXPECT_EQ(back[i].a_w.w_float, atoms[i].a_w.w_float); break;
      default: EXPECT_EQ(back[i].a_w.w_sym, atoms[i].a_w.w_sym); break;
    }
  }
  // A trailing backslash has nothing to escape, so the parse fails.
  EXPECT_FALSE(maxrt::ParseAtoms("ends with \\", &back, &err));
}

TEST(MaxrtSymbols, AreInternedAcrossThreads) {
  t_symbol* mine = gensym("shared-name");
  t_symbol* theirs = nullptr;
  // gensym called from another thread must return the same symbol pointer.
  std::thread t([&] { theirs = gensym("shared-name"); });
  t.join();
  EXPECT_EQ(mine, theirs);
  EXPECT_STREQ(mine->s_name, "shared-name");
  EXPECT_NE(gensym("a"), gensym("b"));
}

TEST_F(MaxrtRuntime, ExternalsAreLoadedOnlyByPlainClassNames) {
  std::string err;
  // Names with a path separator, a leading dot, or no characters at all are refused with "bad
  // class name".
  for (const char* bad : {"../maxrttest", "a/b", "", ".hidden"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(maxrt::LoadClass(bad, &err), nullptr);
    EXPECT_NE(err.find("bad class name"), std::string::npos) << err;
  }
  EXPECT_EQ(maxrt::LoadClass("nosuchclass", &err), nullptr);
  EXPECT_NE(err.find("no external \"nosuchclass\""), std::string::npos) << err;
  EXPECT_NE(maxrt::LoadClass("maxrttest", &err), nullptr) << err;
}

TEST_F(MaxrtRuntime, ObjectsAreCreatedWithTheirArgumentsAndFreedWithTheirPatcher) {
  t_object* a = Make("#P newobj 1 2 3 4 maxrttest x 1;");
  t_object* b = Make("#P newobj 1 2 3 4 maxrttest;");
  // Ids count up from 0 in creation order.
  EXPECT_EQ(maxrt::ObjectId(a), 0);
  EXPECT_EQ(maxrt::ObjectId(b), 1);
  std::vector<t_atom> line;
  std::string err;
  // A first argument of "fail" makes rtt_new return NULL, which CreateFromLine reports as an
  // error.
  maxrt::ParseAtoms("#P newobj 1 2 3 4 maxrttest fail", &line, &err);
  EXPECT_EQ(maxrt::CreateFromLine(patcher_, line, &err), nullptr);
  EXPECT_EQ(err, "maxrttest: could not create the object");
  // Freeing the patcher frees both objects, each posting "maxrttest freed", and their ids no
  // longer resolve.
  maxrt::FreePatcher(patcher_);
  patcher_ = nullptr;
  EXPECT_THAT(Lines(), ElementsAre("post maxrttest freed", "post maxrttest freed"));
  EXPECT_EQ(maxrt::FindObject(0), nullptr);
}

}  // namespace
}  // namespace maxrt_test
