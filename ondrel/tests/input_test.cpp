// The mouse and the keys: what each key does, the pointer shape over the
// box by mode, and a click that hits nothing.
#include "ondrel_fixture.h"

namespace ondrel_test {
namespace {

class OndrelInput : public OndrelBox {
 protected:
  void SetUp() override {
    OndrelBox::SetUp();
    maxrt::OpenWindow(patcher_, 400, 300);
    x_ = Make("user ondrel 20 30 300 160 k");
    maxrt::RunDeferred();
    Lines();
    id_ = std::to_string(maxrt::ObjectId(x_));
  }
  // Lines with "out <id> " shortened to "out ".
  std::vector<std::string> Emitted() {
    std::vector<std::string> out;
    for (const auto& l : Lines())
      out.push_back(l.rfind("out " + id_ + " ", 0) == 0 ? "out " + l.substr(5 + id_.size()) : l);
    return out;
  }
  t_object* x_ = nullptr;
  std::string id_;
};

TEST_F(OndrelInput, KeysActAsTheirMessages) {
  const std::string cursor = "out 0 cursor 0 0 0 0 0";
  const struct {
    long code;
    std::vector<std::string> lines;
    size_t redraws;
  } cases[] = {
      {1, {"out 1 GoTop"}, 1},        {4, {"out 1 GoBottom"}, 1},
      {11, {"out 1 GoBackward"}, 1},  {12, {"out 1 GoForward"}, 1},
      {28, {cursor}, 1},              {29, {cursor}, 1},
      {30, {cursor}, 1},              {31, {cursor}, 1},
      {43, {cursor}, 1},              {45, {cursor}, 1},
      {42, {}, 1},                    {47, {}, 1},  // zoom in and out: no answer
      {0, {}, 0},                     {65, {}, 0},
      {256 + 1, {}, 0},                // only the low byte is kept, the code is not GoTop
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(maxrt::Key(x_, c.code));
    EXPECT_EQ(Emitted(), c.lines) << c.code;
    EXPECT_EQ(maxrt::RunDeferred(), c.redraws) << c.code;
  }
}

TEST_F(OndrelInput, PointerShapeFollowsTheModeInsideTheBox) {
  const struct {
    long mode;
    long h, v;
    long shape;  // expected pointer afterwards
  } cases[] = {
      {1, 100, 100, 1}, {2, 100, 100, 4}, {3, 100, 100, 6}, {4, 100, 100, 5},
      {0, 100, 100, 5},  // mode 0 leaves the pointer as it was
      {2, 100, 29, 1},   // above the top
      {2, 100, 191, 1},  // below the bottom
      {2, 100, 30, 4},   // on the top edge: inside
  };
  for (const auto& c : cases) {
    Send(x_, 0, "mode " + std::to_string(c.mode));
    ASSERT_TRUE(maxrt::Idle(x_, c.h, c.v));
    EXPECT_EQ(maxrt::Cursor(), c.shape) << "mode " << c.mode << " at " << c.h << "," << c.v;
  }
  ASSERT_TRUE(maxrt::IdleOut(x_));
  EXPECT_EQ(maxrt::Cursor(), CURSOR_ARROW);
}

TEST_F(OndrelInput, AClickThatHitsNothingAnswersTheCursorAndRedrawsOnly) {
  Send(x_, 3, "CommandOnExecute pitch");
  Lines();
  ASSERT_TRUE(maxrt::Click(x_, 100, 100, 0));  // target 0: nothing can be hit
  EXPECT_EQ(Emitted(), std::vector<std::string>{"out 0 cursor 0 0 0 0 0"});
  EXPECT_FALSE(maxrt::DragActive());
  EXPECT_EQ(maxrt::RunDeferred(), 1u);
}

}  // namespace
}  // namespace ondrel_test
