// One host behind a slow link (a token bucket on both directions of its
// veth): it joins a group whose context and history cross that link, and
// files and messages still arrive whole, in order, without an error; a
// context file that takes longer than the join's step to cross still joins,
// over a fast link that is too narrow and over a slow, lossy one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cscw/faults/tests/kitbuilds.h"

namespace cscw {

namespace {

using namespace kitnodes;
using hubtest::ReadFile;

class SlowLink : public BuildKit {
 protected:
  // ann (host 1) creates the group and shares `bytes` as "big.bin"; cid
  // (host 2) has heard of the group and not joined. Returns {ann, cid}.
  std::pair<Node*, Node*> GroupWithAFile(const std::string& bytes) {
    Up(2);
    Node& ann = Start(1, "ann");
    Node& cid = Start(2, "cid");
    Meet({&ann, &cid});
    Run(ann, "create " + kGroup);
    Share(ann, "big.bin", bytes);
    EXPECT_TRUE(cid.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
    return {&ann, &cid};
  }
};

TEST_F(SlowLink, JoinsMessagesAndFilesCompleteOverAOneMegabitLink) {
  Up(3);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Node& cid = Start(3, "cid");
  Meet({&ann, &bob, &cid});
  Run(ann, "create " + kGroup);
  ASSERT_TRUE(bob.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  Join(bob);
  const std::string context = Blob(1, 200000);
  Share(ann, "context.bin", context);
  for (int i = 0; i < 20; ++i) Run(bob, "ext before " + std::to_string(i));

  // cid's link carries 1 Mbit/s each way; its join fetches 200 kB of
  // context and the history over it.
  Throttle(3, "1mbit");
  ASSERT_TRUE(cid.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  Join(cid);
  EXPECT_EQ(ReadFile(cid.folder.path() / "context.bin"), context);
  EXPECT_EQ(Run(cid, "history", "HISTORY").size(), 20u);
  EXPECT_EQ(Members(cid), (std::vector<std::string>{"ann", "bob", "cid"}));

  // Messages both ways arrive, every one of them.
  constexpr int kMessages = 100;
  for (int i = 0; i < kMessages; ++i) {
    Run(cid, "ext from cid " + std::to_string(i));
    Run(bob, "ext from bob " + std::to_string(i));
  }
  for (Node* n : {&ann, &bob, &cid}) {
    SCOPED_TRACE(n->user);
    for (const std::string& who : {std::string("cid"), std::string("bob")}) {
      const std::string sender = who == "cid" ? cid.nick : bob.nick;
      ASSERT_TRUE(n->child->WaitLine(Event("OnExtMessage", sender, "from " + who + " " + std::to_string(kMessages - 1)),
                                     kEventMs));
      std::vector<std::string> got;
      for (const std::string& line : n->child->Lines()) {
        const auto f = Fields(line);
        if (f.size() > 4 && f[1] == "OnExtMessage" && f[3] == sender && f[4].rfind("from ", 0) == 0)
          got.push_back(f[4]);
      }
      std::vector<std::string> sent;
      for (int i = 0; i < kMessages; ++i) sent.push_back("from " + who + " " + std::to_string(i));
      // Each message has a connection of its own, yet none may be lost,
      // doubled or overtaken by a later one.
      EXPECT_EQ(got, sent);
    }
  }

  // Files both ways over the slow link.
  const std::string up = Blob(2, 150000);
  const std::string down = Blob(3, 150000);
  Share(cid, "up.bin", up);
  Share(bob, "down.bin", down);
  for (Node* n : {&ann, &bob, &cid}) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      auto t = Tables(*n);
      return ReadFile(n->folder.path() / "up.bin") == up && ReadFile(n->folder.path() / "down.bin") == down &&
             t["context"] == 3 && t["sends"] == 0 && t["receives"] == 0 && TempFiles(*n).empty();
    }));
  }
  ExpectNoErrors();
  for (Node* n : {&ann, &bob, &cid}) {
    EXPECT_EQ(0u, n->child->CountLines(Event("OnCommunicationError"))) << n->user;
    EXPECT_EQ(0u, n->child->CountLines(Event("OnRemovePeer"))) << n->user;
  }
}

// The join's step limit measures a stall, not the whole transfer: 24 MB
// over 16 Mbit/s takes longer than the step (12 s), and the bytes flow all
// the time, so the join completes; nothing of it is left half-received.
TEST_F(SlowLink, JoinerTakesALargeContextFileOverASixteenMegabitLink) {
  const std::string big = Blob(4, 24 * 1000 * 1000);
  auto [admin, joiner] = GroupWithAFile(big);
  ASSERT_FALSE(HasFailure());
  Node& ann = *admin;
  Node& cid = *joiner;
  Throttle(2, "16mbit");
  Run(cid, "join " + kGroup);
  ASSERT_TRUE(cid.child->WaitLine(Event("OnGroupJoined", cid.nick, kGroup), Scaled(180000)));
  EXPECT_TRUE(ReadFile(cid.folder.path() / "big.bin") == big);
  EXPECT_EQ(0u, cid.child->CountLines(Event("OnJoinError")));
  EXPECT_TRUE(TempFiles(cid).empty());
  for (Node* n : {&ann, &cid}) EXPECT_EQ(Members(*n), (std::vector<std::string>{"ann", "cid"})) << n->user;
}

struct LossyJoinCase {
  const char* name;
  bool plugin;
  // The client's join completes only once its context files are in; the
  // plug-in's administrator waits a bounded time for each file, admits the
  // joiner, and the file goes on arriving.
  bool joinHoldsFiles;
};

void PrintTo(const LossyJoinCase& c, std::ostream* out) { *out << c.name; }

class LossyJoin : public SlowLink, public ::testing::WithParamInterface<LossyJoinCase> {
 protected:
  void SetUp() override { UseBuild(GetParam().plugin); }
};

// 3 MB over a link that delays every frame by 200 ms and loses 5 % of them
// each way: the transfer crawls (minutes) and pauses for retransmissions,
// far longer than the join's step in all, yet it never stalls for a step;
// the join completes, the file arrives whole, nothing of it is left
// half-received, and the joiner is listed once.
TEST_P(LossyJoin, JoinerTakesAThreeMegabyteContextFileOverADelayedLossyLink) {
  const std::string big = Blob(5, 3 * 1000 * 1000);
  auto [admin, joiner] = GroupWithAFile(big);
  ASSERT_FALSE(HasFailure());
  Node& ann = *admin;
  Node& cid = *joiner;
  Lossy(2, 5, 200);
  Run(cid, "join " + kGroup);
  // The transfer alone takes minutes here; the bound only detects a hang.
  const int transferMs = Scaled(700000);
  const std::vector<std::string> both = {"ann", "cid"};
  // Both builds: the member list tells when the join is through.
  // A join that breaks off ends the wait at once.
  const auto joinedOrFailed = [&] { return MemberSet(cid) == both || cid.child->CountLines(Event("OnJoinError")) > 0; };
  ASSERT_TRUE(Until(joinedOrFailed, transferMs));
  ASSERT_EQ(0u, cid.child->CountLines(Event("OnJoinError")));
  const auto whole = [&] { return ReadFile(cid.folder.path() / "big.bin") == big && TempFiles(cid).empty(); };
  if (GetParam().joinHoldsFiles) {
    EXPECT_TRUE(whole()) << "joined before its context file was in";
  }
  EXPECT_TRUE(Until(whole, transferMs)) << ReadFile(cid.folder.path() / "big.bin").size() << " of " << big.size()
                                        << " bytes; " << testing::PrintToString(TempFiles(cid));
  for (Node* n : {&ann, &cid}) {
    EXPECT_TRUE(Until([&] { return MemberSet(*n) == both; })) << n->user;
    EXPECT_EQ(Members(*n).size(), 2u) << n->user;
    EXPECT_EQ(0u, n->child->CountLines(Event("OnJoinError"))) << n->user;
  }
}

const LossyJoinCase kLossyJoinCases[] = {
    {"Client", false, true},
    {"Plugin", true, false},
};

INSTANTIATE_TEST_SUITE_P(Builds, LossyJoin, ::testing::ValuesIn(kLossyJoinCases), kRowName);

}  // namespace

}  // namespace cscw
