// Peers killed (SIGKILL) while a join runs.
//
// JoinKill: an administrator played by a bare P2P layer (p2pnode) leads the
// joiner into each join state, one message at a time, and is killed there:
// the joiner reports "OnJoinError", then joins a real group, talks and
// shares, and is left with nothing of the broken join.
//
// HistoryKill: the history of a real group crosses a slowed link to the
// joiner when the administrator or the joiner is killed: the joiner breaks
// off and joins again under the member elected in its place, or the
// administrator drops the joiner and admits the next one.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cscw/groupmanager/groupmanager.h"
#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;
using hubtest::ReadFile;

// A message line the bare P2P layer printed: "OnMsgRcv" from `sender` whose
// text starts with `prefix`.
Match MessageStarting(const std::string& sender, const std::string& prefix) {
  return [=](const std::string& line) {
    const auto f = Fields(line);
    return f.size() > 4 && f[1] == "OnMsgRcv" && f[3] == sender && f[4].rfind(prefix, 0) == 0;
  };
}

struct StateCase {
  const char* name;
  int state;  // the joiner's state when the administrator dies
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

const StateCase kStateCases[] = {
    {"JoinSent", 1}, {"ContextAsked", 2}, {"ContextFiles", 3}, {"HistoryAsked", 4}, {"UsersAsked", 5},
};

class JoinKill : public KitNodes, public ::testing::WithParamInterface<StateCase> {};

TEST_P(JoinKill, JoinerReportsTheBrokenJoinAndJoinsARealGroupAfterwards) {
  const int target = GetParam().state;
  Up(3);
  Node& ann = Start(1, "ann");
  Node& cid = Start(2, "cid");
  Meet({&ann, &cid});
  Run(ann, "create " + kGroup);
  const std::string warm = Blob(1, 20000);
  Share(ann, "warm.bin", warm);
  ASSERT_TRUE(cid.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  // A whole join and leave first, so that what a join starts once and keeps
  // is there before the counts.
  Join(cid);
  ASSERT_TRUE(Until([&] { return ReadFile(cid.folder.path() / "warm.bin") == warm; }));
  Run(cid, "leave");
  ASSERT_TRUE(cid.child->WaitLine(Event("OnGroupLeft", cid.nick), kEventMs));
  ASSERT_TRUE(Until([&] {
    auto t = Tables(cid);
    return t["peers"] == 2 && t["members"] == 0 && t["sends"] == 0 && t["receives"] == 0;
  }));
  const ProcessCounts before = Counts(cid);

  // The false administrator, on a host of its own, announces its group.
  auto forger = std::make_unique<Child>(
      std::vector<std::string>{"ip", "netns", "exec", Host(3), hubtest::NodePath(), "forger"});
  ASSERT_TRUE(forger->WaitLine(Exactly("READY"), kCommandMs));
  forger->Send("connect");
  ASSERT_TRUE(forger->WaitLine(Exactly("CONNECT\t1"), kCommandMs));
  ASSERT_TRUE(cid.child->WaitLine(Event("OnAddPeer", "forger"), kEventMs));

  forger->Send("send " + cid.nick + " WKG Forged_Group" + F + "0");
  ASSERT_TRUE(cid.child->WaitLine(Event("OnGroupCreated", "forger", "Forged_Group"), kEventMs));
  Run(cid, "join Forged_Group");
  ASSERT_TRUE(forger->WaitLine(MessageStarting(cid.nick, "JOI cid"), kEventMs));
  // The steps the administrator takes up to the state, each with the
  // joiner's answer that it waits for: the administrator dies only once that
  // answer has reached it, so the joiner's own send never fails (a failed
  // send is an error of its own).
  struct Step {
    std::string line;
    std::string answer;
  };
  std::vector<Step> steps;
  if (target >= 2) steps.push_back({"send " + cid.nick + " ADD " + cid.nick + F + "cid", "AFC"});
  if (target == 3) steps.push_back({"send " + cid.nick + " SCL 1" + F + "ann", "CID"});
  if (target >= 4) steps.push_back({"send " + cid.nick + " SCL", "ACL"});
  if (target >= 5) steps.push_back({"stream " + cid.nick + " COM", "AUL"});
  for (const Step& step : steps) {
    forger->Send(step.line);
    ASSERT_TRUE(forger->WaitLine(MessageStarting(cid.nick, step.answer), kEventMs));
  }
  ASSERT_TRUE(Until([&] { return static_cast<int>(Tables(cid)["state"]) == target; }))
      << "state " << Tables(cid)["state"];

  forger->Kill(SIGKILL);
  forger->Wait();
  EXPECT_TRUE(cid.child->WaitLine(Event("OnJoinError", "forger", GroupManager::kJoinBrokenOff), kLostMs));
  EXPECT_TRUE(cid.child->WaitLine(Event("OnRemovePeer", "forger"), kLostMs));
  EXPECT_EQ(Tables(cid)["state"], 0u);

  // The real group takes it.
  Join(cid, 2);
  Run(cid, "ext after");
  EXPECT_TRUE(ann.child->WaitLine(Event("OnExtMessage", cid.nick, "after"), kEventMs));
  const std::string shared = Blob(2, 50000);
  Share(cid, "shared.bin", shared);
  EXPECT_TRUE(Until([&] { return ReadFile(ann.folder.path() / "shared.bin") == shared; }));
  Run(cid, "leave");
  ASSERT_TRUE(WaitNth(*cid.child, Event("OnGroupLeft", cid.nick), 2, kEventMs));
  EXPECT_TRUE(Until([&] {
    auto t = Tables(cid);
    return t["peers"] == 2 && t["groups"] == 1 && t["members"] == 0 && t["sends"] == 0 && t["receives"] == 0 &&
           TempFiles(cid).empty() && NoMoreThan(Counts(cid), before);
  })) << "before: "
      << before << ", after: " << Counts(cid) << "\n"
      << DescribeProcess(cid.child->pid());
  EXPECT_EQ(0u, cid.child->CountLines(Event("OnFatalError")));
}

INSTANTIATE_TEST_SUITE_P(States, JoinKill, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct HistoryCase {
  const char* name;
  bool killAdministrator;  // else the joiner dies
};

void PrintTo(const HistoryCase& c, std::ostream* out) { *out << c.name; }

const HistoryCase kHistoryCases[] = {
    {"AdministratorDies", true},
    {"JoinerDies", false},
};

class HistoryKill : public KitNodes, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryKill, TheGroupGoesOnAndTheNextJoinCompletes) {
  const bool killAdmin = GetParam().killAdministrator;
  Up(4);
  Node& ann = Start(1, "ann");  // administrator
  Node& bob = Start(2, "bob");  // member, elected when ann dies
  Node& cid = Start(3, "cid");  // joiner
  Meet({&ann, &bob, &cid});
  Run(ann, "create " + kGroup);
  ASSERT_TRUE(bob.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  Join(bob);
  const std::string warm = Blob(1, 20000);
  Share(ann, "warm.bin", warm);
  // About 1.2 MB of history, which the joiner fetches from ann.
  const std::string filler(8000, 'h');
  constexpr int kRecords = 150;
  for (int i = 0; i < kRecords; ++i) Run(ann, "ext " + std::to_string(i) + filler);
  Node& survivor = killAdmin ? bob : ann;
  ASSERT_TRUE(Until([&] {
    auto t = Tables(survivor);
    return ReadFile(survivor.folder.path() / "warm.bin") == warm && t["history"] == kRecords && t["sends"] == 0 &&
           t["receives"] == 0;
  }));
  const ProcessCounts before = Counts(survivor);

  // ann's link carries 2 Mbit/s: the history takes seconds to cross.
  ASSERT_EQ(0, OnHost(1, "tc qdisc add dev eth0 root tbf rate 2mbit burst 32kbit latency 2s"));
  ASSERT_TRUE(cid.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  Run(cid, "join " + kGroup);
  ASSERT_TRUE(cid.child->WaitLine(Event("OnStreamTransferStart", "", "COM"), kEventMs));
  Node& victim = killAdmin ? ann : cid;
  Kill(victim);
  ASSERT_EQ(0, OnHost(1, "tc qdisc del dev eth0 root"));

  if (killAdmin) {
    // bob takes over the group. The joiner breaks off when it notices that
    // ann is gone, or moves on to bob when bob's announcement comes first.
    EXPECT_TRUE(bob.child->WaitLine(Event("OnRemovePeer", ann.nick), kLostMs));
    EXPECT_TRUE(bob.child->WaitLine(Info("You are the new administrator!"), kEventMs));
    ASSERT_TRUE(Until([&] { return Admin(cid, kGroup) == bob.nick; }));
    ASSERT_TRUE(Until([&] {
      const auto state = Tables(cid)["state"];
      return state == 0 || (state == 6 && Admin(cid) == bob.nick);
    }));
    if (Tables(cid)["state"] == 0) {
      EXPECT_TRUE(cid.child->WaitLine(Event("OnJoinError", ann.nick, GroupManager::kJoinBrokenOff), kEventMs));
      Join(cid);
    }
    EXPECT_EQ(Members(cid), (std::vector<std::string>{"bob", "cid"}));
    EXPECT_EQ(Run(cid, "history", "HISTORY").size(), static_cast<size_t>(kRecords));
  } else {
    // ann drops the joiner it had counted as a member and admits the next.
    EXPECT_TRUE(ann.child->WaitLine(Event("OnRemovePeer", cid.nick), kLostMs));
    EXPECT_TRUE(ann.child->WaitLine(Event("OnUserRemoved", cid.nick, "cid"), kEventMs));
    Node& dan = Start(4, "dan");
    Meet({&ann, &dan});
    ASSERT_TRUE(dan.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
    Join(dan);
    EXPECT_EQ(Members(dan), (std::vector<std::string>{"ann", "bob", "dan"}));
    EXPECT_EQ(Run(dan, "history", "HISTORY").size(), static_cast<size_t>(kRecords));
  }
  // The group still talks; the survivor holds nothing of the broken join.
  Run(survivor, "ext still here");
  for (auto& n : nodes_) {
    if (n->killed) continue;
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", survivor.nick, "still here"), kEventMs)) << n->user;
  }
  EXPECT_TRUE(Until([&] {
    auto t = Tables(survivor);
    return t["members"] == (killAdmin ? 2u : 3u) && t["sends"] == 0 && t["receives"] == 0 &&
           TempFiles(survivor).empty() && NoMoreThan(Counts(survivor), before);
  })) << "before: "
      << before << ", after: " << Counts(survivor) << "\n"
      << DescribeProcess(survivor.child->pid());
  EXPECT_EQ(0u, survivor.child->CountLines(Event("OnFatalError")));
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryKill, ::testing::ValuesIn(kHistoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace cscw
