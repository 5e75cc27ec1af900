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

#include "cscw/faults/tests/talkkit.h"

namespace cscw {

namespace {

using namespace kitnodes;
using std::chrono::milliseconds;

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

class ShortDrop : public TalkKit, public ::testing::WithParamInterface<DropCase> {
 protected:
  void SetUp() override { UseBuild(GetParam().plugin); }
};

TEST_P(ShortDrop, NobodyIsLostAndEveryMessageArrivesOnceInOrder) {
  const std::vector<Node*> all = GroupOfThree();
  ASSERT_FALSE(HasFailure());
  Node& ann = *all[0];
  Node& cid = *all[2];
  // cid talks once a second: three before the cut, through it, and five
  // after it.
  const int downMs = GetParam().downMs;
  const std::vector<std::string> sent = Talk(cid, all[GetParam().cut]->host,
                                             {milliseconds(3000), milliseconds(3000 + downMs)},
                                             milliseconds(3000 + downMs + 5000));

  // Within a few pulse cycles: one group of three everywhere, and each
  // other member holds every message once, in the order sent.
  ExpectOneGroupOfThree(all);
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_EQ(Admin(*n), ann.nick);
    if (n == &cid) continue;
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", cid.nick, sent.back()), kLostMs));
    EXPECT_EQ(HeardTalk(*n), sent);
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

class FlappingLink : public TalkKit, public ::testing::WithParamInterface<FlapCase> {
 protected:
  void SetUp() override { UseBuild(GetParam().plugin); }
};

// The link of one host flaps (down and up in turn, each phase 3 to 8 s)
// while another member talks every second. Once it stays up: one group of
// three everywhere within a few pulse cycles, and each member's copy of the
// talk is in the order sent, without doubles; complete where the talking
// member was never dropped on that side.
TEST_P(FlappingLink, EndsInOneGroupWithTheTalkInOrder) {
  const char* length = std::getenv("COOP_FLAP_SECONDS");
  const milliseconds flapping(1000 * (length ? std::max(10, std::atoi(length)) : 20));
  const std::vector<Node*> all = GroupOfThree();
  ASSERT_FALSE(HasFailure());
  Node& cid = *all[2];

  std::mt19937 random(GetParam().seed);
  std::uniform_int_distribution<int> phase(3000, 8000);
  std::vector<milliseconds> flips;
  for (milliseconds at(phase(random)); at < flapping; at += milliseconds(phase(random))) flips.push_back(at);
  std::vector<std::string> sent = Talk(cid, all[GetParam().cut]->host, flips, flapping);
  sent.push_back("tick last");
  Run(cid, "ext " + sent.back());

  ExpectOneGroupOfThree(all);
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    if (n == &cid) continue;
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", cid.nick, "tick last"), kLostMs));
    const std::vector<std::string> got = HeardTalk(*n);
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

class LossyLink : public TalkKit, public ::testing::WithParamInterface<Build> {
 protected:
  void SetUp() override { UseBuild(GetParam().plugin); }
};

// The talking member's link loses 5 % of its frames each way and delays
// each by 200 ms: every message still reaches each member once and in the
// order sent, and the group stays one.
TEST_P(LossyLink, TalkArrivesOnceInOrderAndTheGroupStaysOne) {
  const std::vector<Node*> all = GroupOfThree();
  ASSERT_FALSE(HasFailure());
  Node& cid = *all[2];
  Lossy(cid.host, 5, 200);
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("tick " + std::to_string(i));
    Run(cid, "ext " + sent.back());
    // The pace of a class, not a wait for a result.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ExpectOneGroupOfThree(all);
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    if (n == &cid) continue;
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", cid.nick, sent.back()), kLostMs));
    EXPECT_EQ(HeardTalk(*n), sent);
    EXPECT_EQ(0u, n->child->CountLines(Event("OnRemovePeer"))) << "a peer was dropped";
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LossyLink, ::testing::ValuesIn(kBuilds), kRowName);

INSTANTIATE_TEST_SUITE_P(Cases, FlappingLink, ::testing::ValuesIn(kFlapCases), kRowName);

INSTANTIATE_TEST_SUITE_P(Cases, ShortDrop, ::testing::ValuesIn(kDropCases), kRowName);

}  // namespace

}  // namespace cscw
