// A link down for less than the pulses' time-out while another member
// talks: nobody is dropped on either side, the group stays one, and every
// message of the talking member reaches each other member once and in the
// order sent, those sent during the cut included. Both builds; the cut host
// is a member or the administrator, for 4 s and for 9.5 s. A flapping link
// (phases of 3 to 8 s, seeded) ends in one group as well; its length here
// is short, and scripts/kit-drops-under-load.sh runs it for a minute
// (COOP_FLAP_SECONDS). A lossy, slow link (5 % of the frames lost each way,
// 200 ms delay, made by tools/lossrelay) delivers the talk once and in
// order too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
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
      return MemberSet(*n) == std::vector<std::string>{"ann", "bob", "cid"};
    })) << testing::PrintToString(MemberSet(*n));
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

struct FlapCase {
  const char* name;
  bool plugin;
  int cut;
  unsigned seed;
};

void PrintTo(const FlapCase& c, std::ostream* out) { *out << c.name; }

const FlapCase kFlapCases[] = {
    {"ClientMember", false, 1, 7},
    {"PluginAdministrator", true, 0, 11},
};

class FlappingLink : public KitNodes, public ::testing::WithParamInterface<FlapCase> {
 protected:
  void SetUp() override {
    if (GetParam().plugin) UseNode(VELTONODE_PATH, {"--files", "accept"});
  }
};

// The link of one host flaps (down and up in turn, each phase 3 to 8 s)
// while another member talks every second. Once it stays up: one group of
// three everywhere within a few pulse cycles, and each member's copy of the
// talk is in the order sent, without doubles; complete where the talking
// member was never dropped on that side.
TEST_P(FlappingLink, EndsInOneGroupWithTheTalkInOrder) {
  const char* length = std::getenv("COOP_FLAP_SECONDS");
  const int seconds = length ? std::max(10, std::atoi(length)) : 20;
  Up(3);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Node& cid = Start(3, "cid");
  std::vector<Node*> all = {&ann, &bob, &cid};
  Meet(all);
  Run(ann, "create " + kGroup);
  for (Node* n : {&bob, &cid}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
    Run(*n, "join " + kGroup);
    ASSERT_TRUE(Until([&] { return Members(*n).size() == (n == &bob ? 2u : 3u); })) << n->user;
  }

  using Clock = std::chrono::steady_clock;
  Node& flapping = *all[GetParam().cut];
  std::mt19937 random(GetParam().seed);
  std::uniform_int_distribution<int> phase(3000, 8000);
  const auto start = Clock::now();
  const auto endAt = start + std::chrono::seconds(seconds);
  bool up = true;
  auto nextFlip = start + std::chrono::milliseconds(phase(random));
  std::vector<std::string> sent;
  auto nextTick = start;
  while (Clock::now() < endAt) {
    const auto now = Clock::now();
    if (now >= nextFlip) {
      up = !up;
      SetLink(flapping.host, up);
      nextFlip = now + std::chrono::milliseconds(phase(random));
    }
    if (now >= nextTick) {
      sent.push_back("tick " + std::to_string(sent.size()));
      Run(cid, "ext " + sent.back());
      nextTick += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up) SetLink(flapping.host, true);
  sent.push_back("tick last");
  Run(cid, "ext " + sent.back());

  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      return MemberSet(*n) == std::vector<std::string>{"ann", "bob", "cid"};
    })) << testing::PrintToString(MemberSet(*n));
    if (n == &cid) continue;
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", cid.nick, "tick last"), kLostMs));
    std::vector<std::string> got;
    for (const std::string& line : n->child->Lines()) {
      const auto f = Fields(line);
      if (f.size() > 4 && f[1] == "OnExtMessage" && f[3] == cid.nick && f[4].rfind("tick ", 0) == 0)
        got.push_back(f[4]);
    }
    // In the order sent, each once: `got` is a subsequence of `sent`.
    size_t at = 0;
    for (const std::string& text : got) {
      while (at < sent.size() && sent[at] != text) ++at;
      EXPECT_LT(at, sent.size()) << text << " out of order or doubled";
      ++at;
    }
    if (n->child->CountLines(Event("OnRemovePeer", cid.nick)) == 0) {
      EXPECT_EQ(got, sent);
    }
  }
}

struct Build {
  const char* name;
  bool plugin;
};

void PrintTo(const Build& b, std::ostream* out) { *out << b.name; }

class LossyLink : public KitNodes, public ::testing::WithParamInterface<Build> {
 protected:
  void SetUp() override {
    if (GetParam().plugin) UseNode(VELTONODE_PATH, {"--files", "accept"});
  }
};

// The talking member's link loses 5 % of its frames each way and delays
// each by 200 ms: every message still reaches each member once and in the
// order sent, and the group stays one.
TEST_P(LossyLink, TalkArrivesOnceInOrderAndTheGroupStaysOne) {
  Up(3);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Node& cid = Start(3, "cid");
  std::vector<Node*> all = {&ann, &bob, &cid};
  Meet(all);
  Run(ann, "create " + kGroup);
  for (Node* n : {&bob, &cid}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
    Run(*n, "join " + kGroup);
    ASSERT_TRUE(Until([&] { return Members(*n).size() == (n == &bob ? 2u : 3u); })) << n->user;
  }
  Lossy(3, 5, 200);
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("tick " + std::to_string(i));
    Run(cid, "ext " + sent.back());
    // The pace of a class, not a wait for a result.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      return MemberSet(*n) == std::vector<std::string>{"ann", "bob", "cid"};
    })) << testing::PrintToString(MemberSet(*n));
    if (n == &cid) continue;
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", cid.nick, sent.back()), kLostMs));
    std::vector<std::string> got;
    for (const std::string& line : n->child->Lines()) {
      const auto f = Fields(line);
      if (f.size() > 4 && f[1] == "OnExtMessage" && f[3] == cid.nick && f[4].rfind("tick ", 0) == 0)
        got.push_back(f[4]);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(0u, n->child->CountLines(Event("OnRemovePeer"))) << "a peer was dropped";
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LossyLink, ::testing::Values(Build{"Client", false}, Build{"Plugin", true}),
                         [](const ::testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, FlappingLink, ::testing::ValuesIn(kFlapCases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, ShortDrop, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace cscw
