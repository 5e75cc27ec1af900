// Groups between processes: one cscwnode (a full stack over the real P2P
// layer) per host of the several-hosts kit (tools/hostkit.sh), driven through
// its standard input and read from its output lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;
using hubtest::ReadFile;

class GroupManagerHosts : public KitNodes {};

TEST_F(GroupManagerHosts, DirectoryAcrossHostsAndOnlyTheAdministratorWithdraws) {
  Up(3);
  Node& a = Start(1, "ann");
  Node& b = Start(2, "bob");
  Run(a, "create " + kGroup);
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupJoined", a.nick, kGroup), kEventMs));
  ASSERT_TRUE(b.child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));

  // A later starter learns the group through the REF and WKG exchange, and
  // may not create it again.
  Node& c = Start(3, "cid");
  ASSERT_TRUE(c.child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));
  EXPECT_EQ(Groups(c), std::vector<std::string>{kGroup});
  EXPECT_EQ(Admin(c, kGroup), a.nick);
  Run(c, "create " + kGroup);
  EXPECT_TRUE(c.child->WaitLine(Info("Error - Group '" + kGroup + "' aleady present."), kEventMs));

  // A bare P2P layer beside cid (port offset 1) forges the withdrawal.
  Child& forger = StartRaw(3, "forger");
  ASSERT_TRUE(b.child->WaitLine(Event("OnAddPeer", "forger"), kEventMs));
  // The forger can only send once it has heard bob's pulses as well.
  ASSERT_TRUE(forger.WaitLine(Event("OnAddPeer", b.nick), kEventMs));
  forger.Send("send " + b.nick + " RWG " + kGroup);
  ASSERT_TRUE(WaitNth(forger, Exactly("SENT\t1"), 1, kCommandMs));
  // Then a group of its own: bob reads one frame after the other, so once
  // this is known there, the forged withdrawal was read before.
  forger.Send("send " + b.nick + " WKG Forged_Group" + F + "0");
  ASSERT_TRUE(WaitNth(forger, Exactly("SENT\t1"), 2, kCommandMs));
  ASSERT_TRUE(b.child->WaitLine(Event("OnGroupCreated", "forger", "Forged_Group"), kEventMs));
  EXPECT_EQ(Groups(b), (std::vector<std::string>{kGroup, "Forged_Group"}));
  EXPECT_EQ(Admin(b, kGroup), a.nick);
  EXPECT_EQ(0u, b.child->CountLines(Event("OnGroupRemoved")));
  // Its own group it may withdraw.
  forger.Send("send " + b.nick + " RWG Forged_Group");
  ASSERT_TRUE(WaitNth(forger, Exactly("SENT\t1"), 3, kCommandMs));
  ASSERT_TRUE(b.child->WaitLine(Event("OnGroupRemoved", "forger", "Forged_Group"), kEventMs));
  EXPECT_EQ(Groups(b), std::vector<std::string>{kGroup});

  // The administrator logs out: its group goes everywhere.
  Run(a, "logout");
  for (Node* n : {&b, &c}) {
    SCOPED_TRACE(n->user);
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupRemoved", a.nick, kGroup), kEventMs));
    EXPECT_TRUE(Groups(*n).empty());
  }
  ExpectNoErrors();
}

TEST_F(GroupManagerHosts, FourHostsShareMembersContextAndHistory) {
  Up(4);
  Node& a = Start(1, "ann");
  Node& b = Start(2, "bob");
  Node& c = Start(3, "cid");
  Node& d = Start(4, "dan");
  Meet({&a, &b, &c, &d});
  const std::string before = Blob(1, 70000);
  const std::string during = Blob(2, 30000);
  const std::string late = Blob(3, 5000);

  Run(a, "create " + kGroup);
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupJoined", a.nick, kGroup), kEventMs));
  Share(a, "before.xml", before);
  ASSERT_TRUE(a.child->WaitLine(Event("OnAddToContext", a.nick, "before.xml"), kEventMs));
  Run(a, "ext m1");

  // The joins one after another; a file and a message are shared while the
  // later joins run.
  struct Step {
    Node* joiner;
    Node* sharer;
    const char* file;
    const std::string* bytes;
  };
  const Step steps[] = {{&b, nullptr, "", nullptr}, {&c, &b, "during.xml", &during}, {&d, &c, "late.xml", &late}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.joiner->user);
    ASSERT_TRUE(s.joiner->child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));
    Run(*s.joiner, "join " + kGroup);
    if (s.sharer) {
      ASSERT_TRUE(s.sharer->child->WaitLine(Event("OnUserAdded", s.joiner->nick, s.joiner->user), kEventMs));
      Share(*s.sharer, s.file, *s.bytes);
      Run(*s.sharer, "ext during " + s.joiner->user);
    }
    ASSERT_TRUE(s.joiner->child->WaitLine(Event("OnGroupJoined", s.joiner->nick, kGroup), kEventMs));
  }
  Run(d, "ext last" + F + "words");

  std::vector<Node*> all = {&a, &b, &c, &d};
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(
        Until([&] { return Run(*n, "context", "CONTEXT").size() == 3 && Run(*n, "history", "HISTORY").size() == 4; }));
  }
  const auto members = Members(a);
  const Lines context = Run(a, "context", "CONTEXT");
  const Lines history = Run(a, "history", "HISTORY");
  EXPECT_EQ(members, (std::vector<std::string>{"ann", "bob", "cid", "dan"}));
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0], (std::vector<std::string>{history[0][0], "last", "words"}));
  EXPECT_EQ(history[3], (std::vector<std::string>{history[3][0], "m1", ""}));
  ASSERT_EQ(context.size(), 3u);
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_EQ(Members(*n), members);
    EXPECT_EQ(Run(*n, "context", "CONTEXT"), context);
    EXPECT_EQ(Run(*n, "history", "HISTORY"), history);
    EXPECT_EQ(Admin(*n), a.nick);
    EXPECT_TRUE(ReadFile(n->folder.path() / "before.xml") == before);
    EXPECT_TRUE(ReadFile(n->folder.path() / "during.xml") == during);
    EXPECT_TRUE(ReadFile(n->folder.path() / "late.xml") == late);
  }
  ExpectNoErrors();
}

TEST_F(GroupManagerHosts, MembersElectTheSameAdministratorWhoAdmitsNewJoiners) {
  Up(4);
  Node& a = Start(1, "ann");
  Node& b = Start(2, "bob");
  Node& c = Start(3, "cid");
  Meet({&a, &b, &c});
  Run(a, "create " + kGroup);
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupJoined", a.nick, kGroup), kEventMs));
  for (Node* n : {&b, &c}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));
    Join(*n);
  }
  Run(a, "ext kept");

  // The administrator leaves: bob, admitted first, is elected by both.
  Run(a, "leave");
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupLeft", a.nick, "ann"), kEventMs));
  ASSERT_TRUE(b.child->WaitLine(Info("You are the new administrator!"), kEventMs));
  ASSERT_TRUE(c.child->WaitLine(Info("New administrator: " + b.nick + " - bob"), kEventMs));
  for (Node* n : {&b, &c}) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(n->child->WaitLine(Info("The administrator left..."), kEventMs));
    EXPECT_TRUE(n->child->WaitLine(Event("OnUserRemoved", a.nick, "ann"), kEventMs));
    EXPECT_EQ(Admin(*n), b.nick);
    EXPECT_EQ(Members(*n), (std::vector<std::string>{"bob", "cid"}));
  }

  // A newcomer learns the group from its new administrator and is admitted
  // by it, with the history.
  Node& d = Start(4, "dan");
  Meet({&a, &b, &c, &d});
  ASSERT_TRUE(d.child->WaitLine(Event("OnGroupCreated", b.nick, kGroup), kEventMs));
  Join(d);
  EXPECT_EQ(Run(d, "history", "HISTORY").size(), 1u);

  // The old administrator joins again, now under bob.
  ASSERT_TRUE(Until([&] { return Admin(a, kGroup) == b.nick; }));
  Join(a, 2);
  const std::vector<std::string> members = {"bob", "cid", "dan", "ann"};
  for (Node* n : {&a, &b, &c, &d}) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] { return Members(*n) == members; }));
    EXPECT_EQ(Admin(*n), b.nick);
    const Lines history = Run(*n, "history", "HISTORY");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0][1], "kept");
  }

  // The four approve a validation request of the new administrator: each
  // answers with the request's id, and the text reaches all of them.
  Run(b, "val all agreed");
  for (Node* n : {&a, &b, &c, &d}) {
    SCOPED_TRACE(n->user);
    std::string request;
    ASSERT_TRUE(n->child->WaitLine(Event("OnValidationRequest", b.nick, "all agreed"), kEventMs, &request));
    Run(*n, "vote " + Fields(request).at(6) + " " + b.nick + " 1");
  }
  for (Node* n : {&a, &b, &c, &d})
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", b.nick, "all agreed"), kEventMs)) << n->user;
  ExpectNoErrors();
}

}  // namespace

}  // namespace cscw
