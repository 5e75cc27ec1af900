// Two boxes of one patch editing one score in step: every net command that
// one box makes ("exec" or a click) is carried out by the other
// ("ExecuteCommand"); both then show the same pixels and save the same score.
#include <fstream>
#include <sstream>

#include "ondrel/tests/ondrel_fixture.h"
#include "platform/gdi/include/gdi.h"

namespace ondrel_test {
namespace {

namespace fs = std::filesystem;

class OndrelInStep : public OndrelBox {
 protected:
  void SetUp() override {
    OndrelBox::SetUp();
    fs::copy_file(fs::path(ONDREL_SOURCE) / ".." / "platform" / "cadenzio" / "scores" / "example.smr",
                  scoredir_.path() / "example.smr");
    maxrt::OpenWindow(patcher_, 700, 200);
    a_ = Make("user ondrel 10 10 300 160 a");
    b_ = Make("user ondrel 360 10 300 160 b");
    for (t_object* x : {a_, b_}) Send(x, 4, "Load example");
    maxrt::RunDeferred();
    Lines();
  }

  // The net command texts that a sent as "click" since the last call.
  std::vector<std::pair<std::string, std::string>> TakeClicks() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : maxrt::TakeEvents())
      if (e.kind == maxrt::Event::Kind::Outlet && e.object == maxrt::ObjectId(a_) && e.outlet == 1 &&
          std::string(e.selector->s_name) == "click") {
        EXPECT_EQ(e.atoms.size(), 2u);
        out.emplace_back(e.atoms[0].a_w.w_sym->s_name, e.atoms[1].a_w.w_sym->s_name);
      }
    return out;
  }

  // b carries out what a made; true when b answered 1 for each.
  void Forward(const std::vector<std::pair<std::string, std::string>>& clicks) {
    for (const auto& c : clicks) {
      std::string err;
      ASSERT_TRUE(maxrt::Send(b_, 4, gensym("ExecuteCommand"), {maxrt::Sym(c.first.c_str())}, &err));
      EXPECT_EQ(Lines(), std::vector<std::string>{"out " + std::to_string(maxrt::ObjectId(b_)) + " 1 ExecuteCommand 1"})
          << c.first;
    }
  }

  std::vector<gdi::Colour> Pixels(t_object* x, const std::string& file) {
    std::string err;
    const fs::path f = scoredir_.path() / file;
    EXPECT_TRUE(maxrt::WritePng(Box(x), f, &err)) << err;
    std::vector<gdi::Colour> px;
    long w = 0, h = 0;
    EXPECT_TRUE(gdi::ReadPng(f, &px, &w, &h, &err)) << err;
    return px;
  }

  std::string Saved(t_object* x, const std::string& name) {
    Send(x, 4, "Save " + name);
    std::ifstream in(scoredir_.path() / (name + ".smr"), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  t_object* a_ = nullptr;
  t_object* b_ = nullptr;
};

TEST_F(OndrelInStep, CommandsOfOneBoxCarriedOutByTheOtherLeaveTheSameScoreAndPixels) {
  const std::string original = Saved(a_, "before");
  const struct {
    const char* cursor;   // "cursor" message for a, with target 5
    const char* command;  // stored command
    const char* args;     // stored arguments
  } edits[] = {
      {"cursor 0 0 0 0 0", "pitch", "up"}, {"cursor 0 0 0 0 1", "duration", "32"}, {"cursor 0 0 2 0 1", "delete", ""},
      {"cursor 0 0 1 0 0", "tie", ""},     {"cursor 1 0 1 0 1", "rest", ""},
  };
  Send(a_, 0, "target 5");
  size_t made = 0;
  for (const auto& e : edits) {
    Send(a_, 0, e.cursor);
    Send(a_, 3, std::string("CommandOnExecute ") + e.command);
    Send(a_, 3, std::string("ArgumentOnExecute ") + e.args);
    Lines();
    Send(a_, 0, "exec");
    const auto clicks = TakeClicks();
    EXPECT_EQ(clicks.size(), 1u) << e.command;
    made += clicks.size();
    Forward(clicks);
  }
  // A click on a's first note with the command "pitch down".
  Send(a_, 3, "CommandOnExecute pitch");
  Send(a_, 3, "ArgumentOnExecute down");
  Lines();
  for (long x = 60; x < 300 && made == std::size(edits); x += 4) {
    maxrt::Click(a_, 10 + x, 10 + 70, 0);  // no mouse source: released where it was
    const auto clicks = TakeClicks();
    Forward(clicks);
    made += clicks.size();
  }
  EXPECT_GT(made, std::size(edits)) << "a click on a note makes a net command";

  // The same view in both (a's cursor moved its view along).
  for (t_object* x : {a_, b_}) {
    Send(x, 0, "target 5");
    Send(x, 0, "cursor 0 0 0 0 0");
    Send(x, 4, "GoTop");
  }
  maxrt::RunDeferred();
  const std::string sa = Saved(a_, "a"), sb = Saved(b_, "b");
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa, original);
  EXPECT_EQ(Pixels(a_, "a.png"), Pixels(b_, "b.png"));
}

}  // namespace
}  // namespace ondrel_test
