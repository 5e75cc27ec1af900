// The box as an object: creation with its clamps, names and their counter,
// bindings, the save line, presets and assistance texts.
#include "ondrel/tests/ondrel_fixture.h"

namespace ondrel_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each row's rectangle shows the rules: a size below 256 x 128 becomes 256 x 128, one above 1280 x
// 960 becomes 1280 x 960, and 1279 x 959 is kept. Fractions are cut, so 300.7 gives 300. Negative,
// missing or non-numeric atoms fall back to the defaults. Case h moves its left edge to 32767 -
// 300 = 32467 and its top to -32768. Case i moves its top to 32767 - 160 = 32607.
TEST_F(OndrelBox, CreationAtomsGiveTheRectangleWithinTheLimitsOrTheDefaults) {
  // The base is taken before any box is made, so the generated names below are base+0, base+1 and
  // so on.
  const uint32_t base = NextGeneratedNumber();
  const struct {
    const char* line;
    std::vector<long> rect;  // left, top, width, height
  } cases[] = {
      {"user ondrel 40 50 300 160 a", {40, 50, 300, 160}},
      {"user ondrel 0 0 100 100 b", {0, 0, 256, 128}},
      {"user ondrel 0 0 2000 1000 c", {0, 0, 1280, 960}},
      {"user ondrel 0 0 256 128 d", {0, 0, 256, 128}},
      {"user ondrel 0 0 1279 959 e", {0, 0, 1279, 959}},
      {"user ondrel 5 6 -40 -1 f", {5, 6, 256, 128}},
      {"user ondrel 5 6 300.7 200.2 g", {5, 6, 300, 200}},
      {"user ondrel 7 8", {7, 8, 256, 128}},              // size and name missing
      {"user ondrel", {0, 0, 256, 128}},                  // only the patcher
      {"user ondrel x y wide high 9", {0, 0, 256, 128}},  // wrong types: defaults
      // A corner beyond the patcher's coordinates moves in so the whole box
      // fits, however large the number.
      {"user ondrel 9223372036854775807 -9223372036854775807 300 160 h", {32467, -32768, 300, 160}},
      {"user ondrel 40000 32700 300 160 i", {32467, 32607, 300, 160}},
  };
  for (const auto& c : cases) {
    t_object* x = Make(c.line);
    ASSERT_NE(x, nullptr) << c.line;
    EXPECT_EQ(Rect(x), c.rect) << c.line;
    // Every line, valid or not, must leave the same box flags.
    EXPECT_EQ(Box(x)->b_flags, 0xB25) << c.line;
  }
  // Five inlets and two outlets, the ones the assist test names.
  EXPECT_EQ(maxrt::InletCount(maxrt::Objects(patcher_)[0]), 5);
  EXPECT_EQ(maxrt::OutletCount(maxrt::Objects(patcher_)[0]), 2);
  // Names missing or of the wrong type were generated in order.
  const std::vector<t_object*> made = maxrt::Objects(patcher_);
  // Boxes 7, 8 and 9 (zero-based) lack a valid name and take base+0, base+1 and base+2 in creation
  // order. The unchecked box 8 is the one that took base+1.
  EXPECT_EQ(maxrt::FindBound(gensym(Generated(base, 0).c_str())), made[7]);
  EXPECT_EQ(maxrt::FindBound(gensym(Generated(base, 2).c_str())), made[9]);
  // Boxes h and i carry their own names, so no fourth number was generated.
  EXPECT_EQ(maxrt::FindBound(gensym(Generated(base, 3).c_str())), nullptr);
}

TEST_F(OndrelBox, NoAtomsOrNoPatcherMakeNoObject) {
  std::string err;
  t_atom a[2];
  atom_setlong(&a[0], 3);
  atom_setlong(&a[1], 4);
  EXPECT_EQ(maxrt::CreateFromLine(
                patcher_, {maxrt::Sym("#P"), maxrt::Sym("newobj"), a[0], a[1], a[0], a[1], maxrt::Sym("ondrel")}, &err),
            nullptr);
  // Atoms without a patcher first: refused, never a box without a patcher.
  EXPECT_EQ(
      maxrt::CreateFromLine(
          patcher_, {maxrt::Sym("#P"), maxrt::Sym("newobj"), a[0], a[1], a[0], a[1], maxrt::Sym("ondrel"), a[0], a[1]},
          &err),
      nullptr);
  EXPECT_THAT(maxrt::Objects(patcher_), IsEmpty());
}

// The steps show the counter rules. An explicit name "unnamed_K" above the counter moves it past
// K. A name below the counter leaves it alone, so after n(3) the next palette box gets n(9), not
// n(4). Names without digits count as 0. Trailing letters are ignored, so n(12)+"abc" still moves
// the counter past 12.
TEST_F(OndrelBox, GeneratedNamesFollowTheCounterWhichNeverGoesBackAndSkipsBoundNames) {
  const uint32_t base = NextGeneratedNumber();
  auto n = [base](uint32_t k) { return Generated(base, k); };
  struct Step {
    std::string make;  // "palette" or a patch line
    std::string name;  // the name the new box has
    bool bound;        // whether the name reaches it
  };
  // The trailing space lets a name be appended to the line.
  const std::string line = "user ondrel 0 0 300 160 ";
  const Step steps[] = {
      {"palette", n(0), true},
      {"palette", n(1), true},
      {line + n(7), n(7), true},
      {"palette", n(8), true},
      {line + n(3), n(3), true},                // below the counter
      {"palette", n(9), true},                  // not n(4)
      {line + n(9), n(9), false},               // taken
      {line + "unnamed_x", "unnamed_x", true},  // no digits: 0
      {"palette", n(10), true},
      {line + n(12) + "abc", n(12) + "abc", true},
      {"palette", n(13), true},
  };
  for (const Step& s : steps) {
    t_object* x = s.make == "palette" ? Palette(1, 2) : Make(s.make);
    ASSERT_NE(x, nullptr);
    const std::string saved = maxrt::SavePatch(patcher_);
    // The saved line ends with the name the box holds, even when that name could not be bound.
    EXPECT_NE(saved.find(" " + s.name + ";\n"), std::string::npos) << s.name;
    EXPECT_EQ(maxrt::FindBound(gensym(s.name.c_str())) == x, s.bound) << s.name;
  }
  EXPECT_THAT(Lines(), ::testing::Contains("error ondrel: name '" + n(9) + "' already taken"));

  // A name bound by renaming is skipped by the counter.
  t_object* y = Make("user ondrel 0 0 300 160 y");
  // Renaming to n(14) advances the counter as well, so the next palette box gets n(15) instead of
  // n(14).
  Send(y, 0, "@ " + n(14));
  EXPECT_EQ(maxrt::FindBound(gensym(n(14).c_str())), y);
  t_object* z = Palette(3, 4);
  EXPECT_EQ(maxrt::FindBound(gensym(n(15).c_str())), z);
}

TEST_F(OndrelBox, RenamingAndFreeingClearOnlyTheirOwnBinding) {
  t_object* a = Make("user ondrel 0 0 300 160 dup");
  t_object* b = Make("user ondrel 0 0 300 160 dup");  // keeps the name, unbound
  EXPECT_THAT(Lines(), ElementsAre("error ondrel: name 'dup' already taken"));
  maxrt::ClearDirty(patcher_);

  // A bare "@" posts the box's current name. A rename that is refused as taken keeps the box's
  // previous binding. A successful rename reports "dirty" and releases the old name, so "dup"
  // reaches nothing once a has moved to "fresh".
  const struct {
    t_object* box;
    const char* message;
    std::vector<std::string> lines;
    const char* bound_name;  // then: which box the name reaches
    t_object* bound_to;
  } steps[] = {
      {b, "@", {"post ondrel @ dup"}, "dup", a},
      {b, "@ dup", {}, "dup", a},           // same name: nothing
      {b, "@ other", {"dirty"}, "dup", a},  // a keeps "dup"
      {b, "@ dup", {"error ondrel: name 'dup' already taken"}, "other", b},
      {a, "@ other", {"error ondrel: name 'other' already taken"}, "dup", a},
      {a, "@ fresh", {"dirty"}, "dup", nullptr},
      {b, "@", {"post ondrel @ other"}, "fresh", a},
  };
  for (const auto& s : steps) {
    Send(s.box, 0, s.message);
    EXPECT_EQ(Lines(), s.lines) << s.message;
    EXPECT_EQ(maxrt::FindBound(gensym(s.bound_name)), s.bound_to) << s.message;
  }

  // Freeing an unbound box leaves the other box's binding alone.
  t_object* c = Make("user ondrel 0 0 300 160 fresh");  // unbound: a has it
  // c never bound "fresh", so freeing it must not clear a's binding. Freeing a, the holder, leaves
  // the symbol empty.
  freeobject(c);
  EXPECT_EQ(maxrt::FindBound(gensym("fresh")), a);
  freeobject(a);
  EXPECT_EQ(gensym("fresh")->s_thing, nullptr);
}

// A palette box sits at the click point with the size 300 x 160. The hidden state adds "hidden"
// after "#P". Saving writes the clamped size, so 100 x 100 saves as 256 x 128. Loading the saved
// text and saving again must give the same text.
TEST_F(OndrelBox, SaveLineGivesRectangleAndNameAndReloadsTheSame) {
  const uint32_t base = NextGeneratedNumber();
  const struct {
    const char* make;
    bool hidden;
    std::string saved;
  } cases[] = {
      {"palette", false, "#P user ondrel 40 50 300 160 " + Generated(base, 0) + ";\n"},
      {"palette", true, "#P hidden user ondrel 40 50 300 160 " + Generated(base, 1) + ";\n"},
      {"user ondrel 3 4 100 100 small", false, "#P user ondrel 3 4 256 128 small;\n"},
      {"hidden user ondrel 3 4 2000 2000 big", true, "#P hidden user ondrel 3 4 1280 960 big;\n"},
  };
  for (const auto& c : cases) {
    t_patcher* p = maxrt::NewPatcher();
    std::string err;
    // A loaded line is wrapped as "#P <line>;". The palette path places the box at 40, 50.
    t_object* x = std::string(c.make) == "palette"
                      ? maxrt::CreateFromPalette(p, "ondrel", 40, 50, &err)
                      : (maxrt::LoadPatch(p, std::string("#P ") + c.make + ";", "t", {}, &err) ? maxrt::Objects(p)[0]
                                                                                               : nullptr);
    ASSERT_NE(x, nullptr) << err;
    // Setting the state on every case covers the loaded lines too, whose text already says whether
    // they are hidden.
    maxrt::SetBoxState(Box(x), BOX_HIDDEN, c.hidden);
    const std::string saved = maxrt::SavePatch(p);
    EXPECT_EQ(saved, c.saved);
    // The first patcher is freed before the reload, so its box no longer holds the name when the
    // reloaded box of the same name is made.
    maxrt::FreePatcher(p);
    t_patcher* again = maxrt::NewPatcher();
    ASSERT_TRUE(maxrt::LoadPatch(again, saved, "again", {}, &err)) << err;
    EXPECT_EQ(maxrt::SavePatch(again), saved);
    maxrt::FreePatcher(again);
  }
}

TEST_F(OndrelBox, PresetStoresTheObjectClassAndListOnlyIntoABoundBuffer) {
  t_object* x = Make("user ondrel 0 0 300 160 p");
  const auto presets = maxrt::CollectPresets(patcher_);
  ASSERT_EQ(presets.size(), 1u);
  // One preset entry of three atoms: the box itself, then the class and the message.
  ASSERT_EQ(presets[0].size(), 3u);
  EXPECT_EQ(presets[0][0].a_w.w_obj, x);
  EXPECT_EQ(maxrt::AtomsToText(&presets[0][1], 2), "ondrel list");
  // The name "_preset" reaches nothing at first and then reaches box x. In neither case is it a
  // buffer, so both "preset" messages store nothing.
  Send(x, 0, "preset");     // nothing bound: nothing happens
  Send(x, 0, "@ _preset");  // bound to a box, not a buffer
  t_object* y = Make("user ondrel 0 0 300 160 q");
  Send(y, 0, "preset");
  // The only event is the "dirty" from renaming x, so neither preset message emitted anything.
  EXPECT_THAT(Lines(), ElementsAre("dirty"));
}

TEST_F(OndrelBox, AssistTextsForEachInletAndOutlet) {
  t_object* x = Make("user ondrel 0 0 300 160 a");
  const struct {
    long kind, index;
    const char* text;
  } cases[] = {
      {ASSIST_INLET, 0, "ScoreFollowerSupport Get Commands"},
      {ASSIST_INLET, 1, "ScoreFollowerSupport Set Commands"},
      {ASSIST_INLET, 2, "MusicEditingService Get Commands"},
      {ASSIST_INLET, 3, "MusicEditingService Set Commands"},
      {ASSIST_INLET, 4, "MusicEditingService Other Commands"},
      {ASSIST_OUTLET, 0, "ScoreFollowerSupport Outlet"},
      {ASSIST_OUTLET, 1, "MusicEditingService Outlet"},
      {ASSIST_INLET, 5, ""},
      {ASSIST_OUTLET, 2, ""},
      {ASSIST_OUTLET, -1, ""},
      {3, 0, ""},
  };
  // An index outside the five inlets and two outlets, a negative one, or the unknown kind 3 still
  // succeeds, but with empty text.
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(maxrt::Assist(x, c.kind, c.index, &text));
    EXPECT_EQ(text, c.text) << c.kind << " " << c.index;
  }
}

}  // namespace
}  // namespace ondrel_test
