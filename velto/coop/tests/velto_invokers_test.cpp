// The command side of a plug-in stack: the three invokers' name lists and
// the base handler's PostCommand.
#include <algorithm>

#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

using VeltoInvokers = VeltoNet;

TEST_F(VeltoInvokers, ValidationAnswerTable) {
  auto& a = Add("anna");
  auto& b = Add("ben");
  struct Case {
    std::string argument;
    std::string expected;
  };
  const Case cases[] = {{"1", "ACK 7"}, {"0", "NAC 7"}, {"2", "NAC 7"}, {"yes", "NAC 7"}, {"", "NAC 7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    net_.ClearSent();
    cscw::Command answer(7, "SendValidationAnswer", Nick(b), c.argument, "cscwLayer", 0);
    a.Post(answer);
    Settle();
    EXPECT_EQ((std::vector<std::string>{c.expected}), Texts(Nick(a), Nick(b)));
  }
}

TEST_F(VeltoInvokers, UnknownCommandPassesAllThreeAndEndsSilently) {
  auto& a = Add("anna");
  net_.ClearSent();
  a.ClearEvents();
  a.Post("NoSuchCommand", "x");
  Settle();
  EXPECT_TRUE(a.Events().empty());
  EXPECT_TRUE(Texts("", "").empty());
}

TEST_F(VeltoInvokers, GroupCommandsReachTheCscwLayerWithTheGroupAloneInPostedOrder) {
  auto& a = Add("anna");
  a.Create("G", "teacher");
  ASSERT_TRUE(a.WaitUntil([&] { return InGroup(a); }, kWait));
  EXPECT_EQ("teacher", a.roles().Role());
  EXPECT_TRUE(a.cscw().Groups().HasGroup("G"));
  for (int i = 0; i < 20; ++i) a.Post("SendExtMessage", std::to_string(i));
  Settle();
  std::vector<std::string> seen;
  for (const auto& e : a.Events("OnExtMessage")) seen.push_back(e.message);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(expected, seen);
}

// A command side without a worker hands a posted command to the next one
// without executing it itself.
class Recorder : public velto::Invoker {
 public:
  void Execute(cscw::Command& command) override { seen.push_back(command.name); }
  std::vector<std::string> seen;
};

TEST(VeltoInvoker, PostCommandWithoutWorkerSkipsTheOwnSide) {
  Recorder first;  // takes the process's start flag when it is armed
  Recorder plain, next;
  // As the lowest layer of a stack does: the next stack built in this
  // process takes its own command worker.
  cscw::RearmStartFlags();
  ASSERT_FALSE(plain.IsCommandThreaded());
  ASSERT_FALSE(next.IsCommandThreaded());
  plain.SetNext(&next);
  cscw::Command command(0, "Anything", "", "", "cscwLayer", 0);
  plain.PostCommand(command);
  EXPECT_TRUE(plain.seen.empty());
  EXPECT_EQ((std::vector<std::string>{"Anything"}), next.seen);
}

}  // namespace
}  // namespace veltotest
