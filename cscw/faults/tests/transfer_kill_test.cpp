// A peer killed (SIGKILL) while a context file crosses a slowed link: the
// survivor reports the broken transfer and the lost peer, keeps no entry,
// thread, descriptor or temporary file of it, and its group still admits,
// talks and shares.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;
using hubtest::ReadFile;
namespace fs = std::filesystem;

// An error event whose text starts with `prefix`.
Match ErrorStarting(const std::string& name, const std::string& prefix) {
  return [=](const std::string& line) {
    const auto f = Fields(line);
    return f.size() > 5 && f[0] == "EVENT" && f[1] == name && f[5].rfind(prefix, 0) == 0;
  };
}

// Size of the largest temporary file in the node's context folder.
uintmax_t LargestTemp(const Node& n) {
  uintmax_t largest = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(n.folder.path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] != '.') continue;
    const uintmax_t size = fs::file_size(entry.path(), ec);
    if (!ec && size > largest) largest = size;
  }
  return largest;
}

struct TransferCase {
  const char* name;
  bool killSender;  // else the receiver dies
  // What the survivor reports about the broken transfer.
  const char* errorPrefix;
};

const TransferCase kTransferCases[] = {
    {"SenderDies", true, "ReceivingFile: Ricezione file fallita"},
    {"ReceiverDies", false, "StreamSender::TransferringFile: send packet err"},
};

void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

class TransferKill : public KitNodes, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferKill, SurvivorReportsTheTransferAndThePeerAndLeavesNothingBehind) {
  const TransferCase& c = GetParam();
  Up(3);
  Node& ann = Start(1, "ann");  // administrator, shares the file
  Node& bob = Start(2, "bob");  // receives it
  Meet({&ann, &bob});
  Run(ann, "create " + kGroup);
  ASSERT_TRUE(bob.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  Join(bob);

  Node& victim = c.killSender ? ann : bob;
  Node& survivor = c.killSender ? bob : ann;
  // A first file crosses whole, so that what a transfer starts once and
  // keeps (the group manager's timer) is there before the counts.
  const std::string warm = Blob(6, 20000);
  Share(ann, "warm.bin", warm);
  ASSERT_TRUE(Until([&] { return ReadFile(bob.folder.path() / "warm.bin") == warm; }));
  // What the survivor holds in the group before the transfer.
  ASSERT_TRUE(Until([&] {
    auto t = Tables(survivor);
    return t["members"] == 2 && t["sends"] == 0 && t["receives"] == 0;
  }));
  const ProcessCounts before = Counts(survivor);
  const auto tablesBefore = Tables(survivor);

  // The file leaves ann at 16 Mbit/s: far longer than the kill takes, and
  // far more than the socket buffers hold, so the sender is mid-send.
  ASSERT_EQ(0, OnHost(1, "tc qdisc add dev eth0 root tbf rate 16mbit burst 32kbit latency 50ms"));
  const std::string big = Blob(7, 32u << 20);
  Share(ann, "big.bin", big);
  ASSERT_TRUE(bob.child->WaitLine(Event("OnStreamTransferStart"), kEventMs));
  ASSERT_TRUE(Until([&] { return LargestTemp(bob) >= (64u << 10); }));
  Kill(victim);
  ASSERT_EQ(0, OnHost(1, "tc qdisc del dev eth0 root"));

  // The survivor: the transfer's error, the lost peer, the lost member.
  EXPECT_TRUE(survivor.child->WaitLine(ErrorStarting("OnCommunicationError", c.errorPrefix), kEventMs));
  ASSERT_TRUE(survivor.child->WaitLine(Event("OnRemovePeer", victim.nick), kLostMs));
  EXPECT_TRUE(survivor.child->WaitLine(Event("OnUserRemoved", victim.nick, victim.user), kEventMs));
  if (c.killSender) {
    EXPECT_TRUE(survivor.child->WaitLine(Info("You are the new administrator!"), kEventMs));
  }
  EXPECT_EQ(Admin(survivor), survivor.nick);

  // Nothing of the broken transfer is left behind.
  EXPECT_TRUE(Until([&] {
    auto t = Tables(survivor);
    return t["sends"] == 0 && t["receives"] == 0 && t["peers"] == tablesBefore.at("peers") - 1 && t["members"] == 1 &&
           TempFiles(survivor).empty() && NoMoreThan(Counts(survivor), before);
  })) << "before: "
      << before << ", after: " << Counts(survivor) << "\n"
      << DescribeProcess(survivor.child->pid());
  EXPECT_EQ(TempFiles(survivor), std::vector<std::string>{});

  // The group still admits, talks and shares.
  Node& cid = Start(3, "cid");
  Meet({&survivor, &cid});
  ASSERT_TRUE(cid.child->WaitLine(Event("OnGroupCreated", survivor.nick, kGroup), kEventMs));
  Join(cid);
  EXPECT_EQ(Members(cid), (std::vector<std::string>{survivor.user, "cid"}));
  Run(survivor, "ext still here");
  EXPECT_TRUE(cid.child->WaitLine(Event("OnExtMessage", survivor.nick, "still here"), kEventMs));
  const std::string small = Blob(8, 100000);
  Share(cid, "small.bin", small);
  EXPECT_TRUE(Until([&] { return ReadFile(survivor.folder.path() / "small.bin") == small; }));
  for (Node* n : {&survivor, &cid}) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      auto t = Tables(*n);
      return t["sends"] == 0 && t["receives"] == 0 && TempFiles(*n).empty();
    }));
    EXPECT_EQ(0u, n->child->CountLines(Event("OnFatalError")));
    EXPECT_EQ(0u, n->child->CountLines(Event("OnJoinError")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferKill, ::testing::ValuesIn(kTransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace cscw
