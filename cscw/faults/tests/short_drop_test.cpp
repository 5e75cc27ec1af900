// A link down for less than the pulses' time-out while another member
// talks: nobody is dropped on either side, the group stays one, and every
// message of the talking member reaches each other member once and in the
// order sent, those sent during the cut included. Both builds; the cut host
// is a member or the administrator, for 4 s and for 9.5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;

struct DropCase {
  const char* name;
  bool plugin;
  int cut;     // index of the cut node: 0 the administrator, 1 a member
  int downMs;  // how long its link is down
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

const DropCase kDropCases[] = {
    {"ClientMember4s", false, 1, 4000},        {"ClientMember9500ms", false, 1, 9500},
    {"ClientAdministrator4s", false, 0, 4000}, {"ClientAdministrator9500ms", false, 0, 9500},
    {"PluginMember4s", true, 1, 4000},         {"PluginMember9500ms", true, 1, 9500},
    {"PluginAdministrator4s", true, 0, 4000},  {"PluginAdministrator9500ms", true, 0, 9500},
};

class ShortDrop : public KitNodes, public ::testing::WithParamInterface<DropCase> {
 protected:
  void SetUp() override {
    if (GetParam().plugin) UseNode(VELTONODE_PATH, {"--files", "accept"});
  }

  // The texts of the ext messages from `sender` that `n` printed, in order.
  static std::vector<std::string> ExtFrom(Node& n, const std::string& sender) {
    std::vector<std::string> got;
    for (const std::string& line : n.child->Lines()) {
      const auto f = Fields(line);
      if (f.size() > 4 && f[1] == "OnExtMessage" && f[3] == sender && f[4].rfind("tick ", 0) == 0) got.push_back(f[4]);
    }
    return got;
  }
};

TEST_P(ShortDrop, NobodyIsLostAndEveryMessageArrivesOnceInOrder) {
  Up(3);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Node& cid = Start(3, "cid");
  std::vector<Node*> all = {&ann, &bob, &cid};
  Meet(all);
  Run(ann, "create " + kGroup);
  for (Node* n : {&bob, &cid}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
    // Both builds: the member list tells when the join is through.
    Run(*n, "join " + kGroup);
    ASSERT_TRUE(Until([&] { return Members(*n).size() == (n == &bob ? 2u : 3u); })) << n->user;
  }
  for (Node* n : all) ASSERT_TRUE(Until([&] { return Members(*n).size() == 3; })) << n->user;

  // cid talks once a second: three before the cut, through it, and five
  // after it. The pace is the scenario's, not a wait for a result.
  using Clock = std::chrono::steady_clock;
  Node& cut = *all[GetParam().cut];
  const auto start = Clock::now();
  const auto downAt = start + std::chrono::seconds(3);
  const auto upAt = downAt + std::chrono::milliseconds(GetParam().downMs);
  const auto endAt = upAt + std::chrono::seconds(5);
  bool down = false, restored = false;
  std::vector<std::string> sent;
  auto nextTick = start;
  while (Clock::now() < endAt) {
    const auto now = Clock::now();
    if (!down && now >= downAt) {
      SetLink(cut.host, false);
      down = true;
    }
    if (down && !restored && now >= upAt) {
      SetLink(cut.host, true);
      restored = true;
    }
    if (now >= nextTick) {
      sent.push_back("tick " + std::to_string(sent.size()));
      Run(cid, "ext " + sent.back());
      nextTick += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!restored) SetLink(cut.host, true);

  // Within a few pulse cycles: one group of three everywhere, and each
  // other member holds every message once, in the order sent.
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      return Members(*n) == std::vector<std::string>{"ann", "bob", "cid"};
    })) << testing::PrintToString(Members(*n));
    EXPECT_EQ(Admin(*n), ann.nick);
    if (n == &cid) continue;
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", cid.nick, sent.back()), kLostMs));
    EXPECT_EQ(ExtFrom(*n, cid.nick), sent);
  }
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_EQ(0u, n->child->CountLines(Event("OnRemovePeer"))) << "a peer was dropped";
    EXPECT_EQ(0u, n->child->CountLines(Event("OnUserRemoved"))) << "a member was dropped";
    EXPECT_EQ(0u, n->child->CountLines(Event("OnGroupLeft")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortDrop, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace cscw
