// Patch files: loading, saving and reloading, bad lines, words; boxes with
// their window, pixels, mouse, keys and cursor.
#include <png.h>

#include <cstdio>
#include <fstream>

#include "platform/maxrt/tests/fixture.h"
#include "tools/testsupport/testsupport.h"

namespace maxrt_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Saving this patch must give back exactly this text.
const char kTwoObjects[] =
    "#P newobj 10 20 80 20 maxrttest a 1 2.5;\n"
    "#P user maxrttest 40 50 30 20 box1;\n";

// The box's bottom is its top plus its height: 50 + 20 = 70. The object at index 1 is the user
// box, and box1 stays bound to it after the reload.
TEST_F(MaxrtRuntime, PatchIsSavedAndReloadedWithTheSameContent) {
  testsupport::TempDir dir;
  const auto file = dir.path() / "two.pat";
  std::ofstream(file) << kTwoObjects;
  std::string err;
  ASSERT_TRUE(maxrt::LoadPatchFile(patcher_, file, {}, &err)) << err;
  ASSERT_EQ(maxrt::Objects(patcher_).size(), 2u);
  const std::string saved = maxrt::SavePatch(patcher_);
  EXPECT_EQ(saved, kTwoObjects);

  // Reloads from the saved string into a fresh patcher and saves again, so both the file path and
  // the text path are checked.
  maxrt::FreePatcher(patcher_);
  patcher_ = maxrt::NewPatcher();
  ASSERT_TRUE(maxrt::LoadPatch(patcher_, saved, "saved", {}, &err)) << err;
  EXPECT_EQ(maxrt::SavePatch(patcher_), saved);
  t_box* b = maxrt::AsBox(maxrt::Objects(patcher_)[1]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->b_rect.left, 40);
  EXPECT_EQ(b->b_rect.bottom, 70);
  EXPECT_EQ(maxrt::FindBound(gensym("box1")), &b->b_ob);
}

// The window line sets the patcher's window; the escaped words and hidden flags come back with the
// same spelling.
TEST_F(MaxrtRuntime, HiddenBoxesWindowAndOddSymbolsSurviveARoundTrip) {
  const std::string text =
      "#P window 200 100;\n"
      "#P hidden newobj 1 2 3 4 maxrttest with\\ blank \\60 \\-;\n"
      "#P hidden user maxrttest 5 6 30 20 b\\;2;\n";
  std::string err;
  ASSERT_TRUE(maxrt::LoadPatch(patcher_, text, "odd", {}, &err)) << err;
  EXPECT_EQ(maxrt::SavePatch(patcher_), text);
  ASSERT_NE(patcher_gethwnd(patcher_), nullptr);
  EXPECT_EQ(patcher_gethwnd(patcher_)->w_width, 200);
}

// #1 and #2 take the two words and #3, with no word, becomes 0. The escaped \#1 stays as written,
// and the blanks in a word are escaped on save.
TEST_F(MaxrtRuntime, WordsStandForNumberedArguments) {
  std::string err;
  ASSERT_TRUE(
      maxrt::LoadPatch(patcher_, "#P newobj 0 0 9 9 maxrttest #1 #2 #3 \\#1;", "w", {"60", "User Name: joe"}, &err))
      << err;
  EXPECT_EQ(maxrt::SavePatch(patcher_), "#P newobj 0 0 9 9 maxrttest 60 User\\ Name:\\ joe 0 \\#1;\n");
}

// Each error starts with the name given to LoadPatch ("bad") and the line number of the bad line.
TEST_F(MaxrtRuntime, MalformedLinesGiveTheirLineNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"#P newobj 0 0 1 1 maxrttest;\n#P newobj 0 0 1 1 maxrttest\n", "bad:2: missing ';' at the end of the line"},
      {"\n\n#P user nosuchclass 1 2;\n", "bad:3: no external \"nosuchclass\""},
      {"newobj 0 0 1 1 maxrttest;\n", "bad:1: a line starts with #P"},
      {"#P newobj a 0 1 1 maxrttest;\n", "bad:1: newobj: left, top, width and height must be numbers"},
      {"#P newobj 0 0 1 1;\n", "bad:1: newobj takes left, top, width, height and a class name"},
      {"#P newobj 0 0 1 1 maxrttest; #P newobj 0 0 1 1 maxrttest;\n", "bad:1: text after ';'"},
      {"#P newobj 0 0 1 1 maxrttest \\\n", "bad:1: a '\\' ends the text"},
      {"#P newobj 0 0 1 1 maxrttest;\n#P newobj 0 0 1 1 maxrttest fail;\n",
       "bad:2: maxrttest: could not create the object"},
      {"#P window 0 10;\n", "bad:1: window takes a width and a height"},
      {"#P frobnicate;\n", "bad:1: unknown line kind \"frobnicate\""},
      {"#P user ../../etc/x;\n", "bad:1: bad class name"},
      {"#P user 5;\n", "bad:1: expected a class name after user"},
      // Numbers that no rectangle or float can hold are refused, never
      // converted out of range.
      {"#P newobj 0 0 1e30 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range (sides up to 4096)"},
      {"#P newobj -1e300 0 1 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P newobj 32000 0 1000 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P newobj 0 0 5000 5000 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P newobj 0 0 -1 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P newobj 0 9223372036854775807 1 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P newobj 9223372036854775807 0 1 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P newobj 0 40000 1 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P newobj 0 0 9223372036854775807 1 maxrttest;\n", "bad:1: newobj: the rectangle is out of range"},
      {"#P window 1e30 10;\n", "bad:1: window takes a width and a height from 1 to 10000"},
      {"#P window 10 -1e30;\n", "bad:1: window takes a width and a height from 1 to 10000"},
      {"#P newobj 0 0 1 1 maxrttest 1e999;\n", "bad:1: number out of range: 1e999"},
      {"#P newobj 0 0 1 1 maxrttest -1e999;\n", "bad:1: number out of range: -1e999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    EXPECT_FALSE(maxrt::LoadPatch(patcher_, c.text, "bad", {}, &err));
    EXPECT_THAT(err, HasSubstr(c.error));
    // A failed load leaves the patcher empty even when earlier lines had made objects.
    EXPECT_THAT(maxrt::Objects(patcher_), IsEmpty());  // what was made is freed again
    // Drains the events of each attempt so the next case starts clean.
    maxrt::TakeEvents();
  }
  std::string err;
  EXPECT_FALSE(maxrt::LoadPatchFile(patcher_, "/nonexistent/x.pat", {}, &err));
  EXPECT_THAT(err, HasSubstr("cannot read"));
}

// Rectangles up to the ends of the patcher's coordinates load and save back
// unchanged; one pixel beyond is refused (see the malformed lines).
TEST_F(MaxrtRuntime, RectanglesAtTheEdgesSaveBackUnchanged) {
  // Coordinates span -32768 to 32767 and sides reach 4096. For example, 28671 + 4096 = 32767 fits,
  // while 28672 + 4096 = 32768, refused below, does not. Each line loads into its own patcher,
  // freed afterwards.
  for (const char* line : {"#P newobj -32768 -32768 0 0 maxrttest;\n", "#P newobj 32766 32767 1 0 maxrttest;\n",
                           "#P newobj 28671 -32768 4096 4096 maxrttest;\n"}) {
    t_patcher* p = maxrt::NewPatcher();
    std::string err;
    EXPECT_TRUE(maxrt::LoadPatch(p, line, "edge", {}, &err)) << line << err;
    EXPECT_EQ(maxrt::SavePatch(p), line);
    maxrt::FreePatcher(p);
  }
  std::string err;
  EXPECT_FALSE(maxrt::LoadPatch(patcher_, "#P newobj 28672 0 4096 1 maxrttest;\n", "edge", {}, &err));
  EXPECT_FALSE(maxrt::LoadPatch(patcher_, "#P newobj 0 32768 0 0 maxrttest;\n", "edge", {}, &err));
}

// Floats are saved so that they read back as the same number.
TEST_F(MaxrtRuntime, FloatsSaveAndReloadAsTheSameNumbers) {
  // The numbers include 0.1, which has no exact binary form, tiny and huge exponents and the
  // largest double.
  const std::string text = "#P newobj 0 0 1 1 maxrttest 0.1 1e+300 -2.5e-300 123456.789 1.7976931348623157e+308;\n";
  std::string err;
  ASSERT_TRUE(maxrt::LoadPatch(patcher_, text, "floats", {}, &err)) << err;
  const std::string saved = maxrt::SavePatch(patcher_);
  maxrt::FreePatcher(patcher_);
  patcher_ = maxrt::NewPatcher();
  ASSERT_TRUE(maxrt::LoadPatch(patcher_, saved, "saved", {}, &err)) << err;
  EXPECT_EQ(maxrt::SavePatch(patcher_), saved);
  // Each number must be saved in the same short form in which it was written.
  for (const char* number : {"0.1 ", "1e+300 ", "-2.5e-300 ", "123456.789 ", "1.7976931348623157e+308;"})
    EXPECT_NE(saved.find(number), std::string::npos) << number << " in " << saved;
}

// A box's sides stay within the bound however it is made or resized, and so
// does its pixel buffer.
TEST_F(MaxrtRuntime, BoxSidesAndPixelBuffersAreBounded) {
  std::string err;
  // A 30000 by 30000 box is cut to 4096 on each side, and so is its pixel buffer.
  ASSERT_TRUE(maxrt::LoadPatch(patcher_, "#P user maxrttest 0 0 30000 30000 huge;\n", "huge", {}, &err)) << err;
  t_box* b = maxrt::AsBox(maxrt::Objects(patcher_).at(0));
  ASSERT_NE(b, nullptr);
  long w = 0, h = 0;
  ASSERT_NE(box_pixels(b, &w, &h), nullptr);
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(h, 4096);
  // 2 to the 40th as a size still leaves each side at 4096 at most.
  maxrt::ResizeBox(b, 1L << 40, 1L << 40);
  EXPECT_LE(b->b_rect.right - b->b_rect.left, 4096);
  EXPECT_LE(b->b_rect.bottom - b->b_rect.top, 4096);
  box_size(b, 32767, 32767);
  EXPECT_EQ(b->b_rect.right - b->b_rect.left, 4096);
  ASSERT_NE(box_pixels(b, &w, &h), nullptr);
  EXPECT_EQ(w * h, 4096L * 4096L);
}

// Each test starts with one user box at left 40, top 50, 30 wide and 20 high, bound to boxy.
class MaxrtBox : public MaxrtRuntime {
 protected:
  void SetUp() override {
    MaxrtRuntime::SetUp();
    x_ = Make("#P user maxrttest 40 50 30 20 boxy;");
    b_ = maxrt::AsBox(x_);
    ASSERT_NE(b_, nullptr);
  }
  t_object* x_ = nullptr;
  t_box* b_ = nullptr;
};

TEST_F(MaxrtBox, DrawsOnlyWithAWindowAndOncePerBurstOfRedraws) {
  // Without a window the box cannot draw, so the colour change below draws nothing.
  EXPECT_NE(box_nodraw(b_), 0);  // no window yet
  std::string err;
  ASSERT_TRUE(maxrt::SendText(x_, 0, "color 255", &err));
  maxrt::RunDeferred();
  EXPECT_EQ(maxrt::EndDrawCount(b_), 0);
  EXPECT_THAT(Lines(), IsEmpty());

  maxrt::OpenWindow(patcher_, 300, 200);  // asks the box to update
  EXPECT_THAT(Lines(), ElementsAre("out 0 1 updated"));
  EXPECT_EQ(box_nodraw(b_), 0);
  // Five redraws in a row are merged into one deferred run and one end of drawing.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(maxrt::SendText(x_, 0, "color 65280", &err));
  EXPECT_EQ(maxrt::RunDeferred(), 1u);
  EXPECT_EQ(maxrt::EndDrawCount(b_), 1);

  // Hidden in a locked patcher: not drawn; unlocked: drawn.
  maxrt::SetBoxState(b_, BOX_HIDDEN, true);
  // The patcher is locked here, so the hidden box is not drawn until it is unlocked.
  EXPECT_NE(box_nodraw(b_), 0);
  EXPECT_NE(box_ownerlocked(b_), 0);
  maxrt::SetLocked(patcher_, false);
  EXPECT_EQ(box_nodraw(b_), 0);
  EXPECT_EQ(box_ownerlocked(b_), 0);
}

TEST_F(MaxrtBox, PixelsAreWrittenAsPng) {
  maxrt::OpenWindow(patcher_, 300, 200);
  std::string err;
  ASSERT_TRUE(maxrt::SendText(x_, 0, "color 4660", &err));  // 0x001234
  maxrt::RunDeferred();
  testsupport::TempDir dir;
  const auto file = dir.path() / "box.png";
  ASSERT_TRUE(maxrt::WritePng(b_, file, &err)) << err;

  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, file.c_str()));
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  EXPECT_EQ(img.width, 30u);
  EXPECT_EQ(img.height, 20u);
  // Returns the pixel as 0xRRGGBB from the RGB buffer, stored row by row with 3 bytes per pixel.
  // For example, at(29, 19) starts at (19 * 30 + 29) * 3 = 1797, the last pixel.
  auto at = [&](int x, int y) {
    const png_byte* p = &px[static_cast<size_t>((y * 30 + x) * 3)];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  EXPECT_EQ(at(0, 0), 0x001234);
  EXPECT_EQ(at(1, 1), 0xff0000);
  EXPECT_EQ(at(29, 19), 0x001234);

  // A path whose folders do not exist makes WritePng fail.
  EXPECT_FALSE(maxrt::WritePng(b_, dir.path() / "no" / "such" / "dir.png", &err));
}

TEST_F(MaxrtBox, ResizeChangesTheRectangleAndThePixelBuffer) {
  long w = 0, h = 0;
  box_pixels(b_, &w, &h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  maxrt::ResizeBox(b_, 64, 48);
  // The left side stays at 40, so the right side becomes 40 + 64 = 104.
  EXPECT_EQ(b_->b_rect.right, 40 + 64);
  box_pixels(b_, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  box_size(b_, 10, 5);
  // box_size keeps the top at 50, so 5 high gives a bottom of 55.
  EXPECT_EQ(b_->b_rect.bottom, 55);
}

TEST_F(MaxrtBox, ClickDragKeysCursorAndDirtyMark) {
  // The click returns once the drag it started has ended at the release.
  maxrt::SetMouseSource(maxrt::MousePath({{47, 58, true}, {50, 55, false}, {1, 1, true}}));
  ASSERT_TRUE(maxrt::Click(x_, 45, 60, 2));
  ASSERT_TRUE(maxrt::Key(x_, 28));
  ASSERT_TRUE(maxrt::Idle(x_, 45, 60));
  // The second Idle at a point with the same cursor shape records no new event, so only cursor 4
  // and then cursor 1 from IdleOut appear.
  ASSERT_TRUE(maxrt::Idle(x_, 46, 60));  // same shape: no new event
  ASSERT_TRUE(maxrt::IdleOut(x_));
  EXPECT_EQ(maxrt::Cursor(), CURSOR_ARROW);
  std::string err;
  ASSERT_TRUE(maxrt::SendText(x_, 0, "dirty", &err));
  EXPECT_TRUE(maxrt::IsDirty(patcher_));
  EXPECT_THAT(Lines(), ElementsAre("out 0 1 click 45 60 2", "out 0 1 drag 47 58 1", "out 0 1 drag 50 55 0",
                                   "out 0 1 key 28", "cursor 4", "cursor 1", "dirty"));
}

TEST_F(MaxrtBox, ADragEndsAtItsReleaseWhereTheMouseLastWasOrWhenItsObjectGoes) {
  const struct {
    const char* trace;
    std::vector<maxrt::MouseState> path;
    std::vector<std::string> lines;
  } cases[] = {
      {"no mouse moves", {}, {"out 0 1 click 45 60 0", "out 0 1 drag 45 60 0"}},
      {"released at once", {{46, 61, false}}, {"out 0 1 click 45 60 0", "out 0 1 drag 46 61 0"}},
      {"the mouse runs dry",
       {{47, 58, true}},
       {"out 0 1 click 45 60 0", "out 0 1 drag 47 58 1", "out 0 1 drag 47 58 0"}},
  };
  // With no moves the release falls at the click point; when the path runs dry it falls at the
  // last state seen.
  for (const auto& c : cases) {
    maxrt::SetMouseSource(maxrt::MousePath(c.path));
    ASSERT_TRUE(maxrt::Click(x_, 45, 60, 0));
    EXPECT_EQ(Lines(), c.lines) << c.trace;
  }
  maxrt::SetMouseSource(nullptr);
  ASSERT_TRUE(maxrt::Click(x_, 45, 60, 0));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"out 0 1 click 45 60 0", "out 0 1 drag 45 60 0"})) << "no mouse source";

  // The object freed while its drag is tracked gets no more calls.
  long states = 0;
  // The first call yields a drag at 50 50. The second frees the object, after which the source is
  // not called again, so states stays at 2.
  maxrt::SetMouseSource([&](maxrt::MouseState* m) {
    if (++states == 2) freeobject(x_);
    *m = maxrt::MouseState{50, 50, true};
    return states < 5;
  });
  ASSERT_TRUE(maxrt::Click(x_, 45, 60, 0));
  EXPECT_EQ(states, 2);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"out 0 1 click 45 60 0", "out 0 1 drag 50 50 1", "post maxrttest freed"}));
  maxrt::SetMouseSource(nullptr);
}

// A palette box is placed at the given point with a 40 by 30 size and saved as a user line named
// fromPalette.
TEST_F(MaxrtRuntime, PaletteMakesABoxThatSavesItself) {
  std::string err;
  t_object* x = maxrt::CreateFromPalette(patcher_, "maxrttest", 7, 8, &err);
  ASSERT_NE(x, nullptr) << err;
  EXPECT_EQ(maxrt::SavePatch(patcher_), "#P user maxrttest 7 8 40 30 fromPalette;\n");
}

}  // namespace
}  // namespace maxrt_test
