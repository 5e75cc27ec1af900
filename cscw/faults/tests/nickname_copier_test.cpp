// A host of the subnet copies a nickname the moment it hears it and pulses
// it twenty times as often as its owner (tools/copyhost): the
// administrator's, a member's, or that of a client that has just logged in.
// An observer meets the copy while up, starts after it, or logs out and in
// (its table emptied). In every case, in both builds, the copier is sent
// nothing (no message, no greeting, no join request, no clock record), the
// honest members whose nicknames are not copied go on exchanging group
// messages, and every honest stack reports the contest once.
//
// A nickname that the members knew before the copy came stays its owner's:
// whether a member's, the administrator's or every nickname is copied, and
// whether the copier stays, says goodbye or stops without a word, the
// copied members go on receiving group messages and announcements, a peer
// that knew them joins, no clock-sync connection fails, and the copier
// receives nothing. A whole P2P layer started under a member's nickname
// (the impostor) is held to the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cscw/faults/tests/hostilehosts.h"
#include "cscw/faults/tests/kitbuilds.h"

namespace cscw {

namespace {

using namespace kitnodes;

enum class Victim { Admin, Member, NewClient };
enum class Observer { UpBefore, StartedAfter, LoggedOutAndIn };

// A report of a contest over `nickname`.
Match Contest(const std::string& nickname) {
  const std::string prefix = "PeerManager, nickname '" + nickname + "' contested by ";
  return [prefix](const std::string& line) {
    const auto f = Fields(line);
    return f.size() > 5 && f[0] == "EVENT" && f[1] == "OnCommunicationError" && f[5].rfind(prefix, 0) == 0;
  };
}

// The kit's nodes and copiers of one build.
class CopierKit : public BuildKit {
 protected:
  Child& StartCopier(const std::vector<std::string>& names, int host = 4) {
    std::vector<std::string> args = {"ip", "netns", "exec", Host(host), CopyHostPath()};
    if (plugin_) args.push_back("--plugin");
    args.insert(args.end(), names.begin(), names.end());
    raw_.push_back(std::make_unique<Child>(args));
    Child& copier = *raw_.back();
    EXPECT_TRUE(copier.WaitLine(Exactly("FOLLOWING"), kCommandMs));
    return copier;
  }

  // Quits a node for good (it is not restarted under this Node).
  void Quit(Node& n) {
    n.child->Send("quit");
    EXPECT_TRUE(n.child->WaitLine(Exactly("BYE"), kCommandMs)) << n.user;
    n.child->Wait();
    n.killed = true;
  }

  void Relogin(Node& n) {
    Run(n, "logout");
    Run(n, "login " + n.user);
    const Lines nick = Run(n, "nick", "NICK");
    ASSERT_EQ(1u, nick.size());
    n.nick = nick[0][0];
    ASSERT_TRUE(WaitNth(*n.child, Event("OnPeerConnected", n.nick), 1, kEventMs)) << n.user;
  }

  // Waits for the members `users`, in any order.
  void WaitMembers(Node& n, std::vector<std::string> users) {
    std::sort(users.begin(), users.end());
    EXPECT_TRUE(Until([&] { return MemberSet(n) == users; })) << n.user;
  }

  // Waits for a line that matches, from line `from` on.
  static bool WaitFrom(Child& child, const Match& match, size_t from) {
    const auto lines = child.Lines();
    size_t before = 0;
    for (size_t i = 0; i < from && i < lines.size(); ++i)
      if (match(lines[i])) ++before;
    return WaitNth(child, match, before + 1, kEventMs);
  }

  // Lines of the node's output that match, from line `from` on.
  static size_t CountFrom(Child& child, const Match& match, size_t from) {
    const auto lines = child.Lines();
    size_t n = 0;
    for (size_t i = from; i < lines.size(); ++i)
      if (match(lines[i])) ++n;
    return n;
  }
};

class NicknameCopier : public CopierKit, public ::testing::WithParamInterface<Build> {
 protected:
  void SetUp() override { UseBuild(GetParam().plugin); }
};

TEST_P(NicknameCopier, CopierIsSentNothingMembersGoOnAndEachContestIsReportedOnce) {
  Up(6);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Node& carol = Start(3, "carol");
  Node& erin = Start(6, "erin");
  Meet({&ann, &bob, &carol, &erin});
  Run(ann, "create " + kGroup);
  std::vector<std::string> users = {"ann"};
  for (Node* n : {&bob, &carol}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs)) << n->user;
    Run(*n, "join " + kGroup);
    users.push_back(n->user);
    WaitMembers(*n, users);
  }
  WaitMembers(ann, users);
  ASSERT_FALSE(HasFailure());

  struct Case {
    const char* name;
    Victim victim;
    Observer observer;
  };
  const Case cases[] = {
      {"administrator, observer up before", Victim::Admin, Observer::UpBefore},
      {"administrator, observer started after", Victim::Admin, Observer::StartedAfter},
      {"administrator, observer logged out and in", Victim::Admin, Observer::LoggedOutAndIn},
      {"member, observer up before", Victim::Member, Observer::UpBefore},
      {"member, observer started after", Victim::Member, Observer::StartedAfter},
      {"member, observer logged out and in", Victim::Member, Observer::LoggedOutAndIn},
      {"new client, observer up before", Victim::NewClient, Observer::UpBefore},
      {"new client, observer started after", Victim::NewClient, Observer::StartedAfter},
      {"new client, observer logged out and in", Victim::NewClient, Observer::LoggedOutAndIn},
  };
  Node* dave = nullptr;    // the observer, host 5
  size_t daveSession = 0;  // its first line since it last logged in
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++row;
    if (c.observer == Observer::StartedAfter) {
      if (dave) Quit(*dave);
      dave = nullptr;
    } else if (!dave) {
      dave = &Start(5, "dave");
      daveSession = 0;
    }
    // What each stack has printed before this row.
    std::map<Node*, size_t> from;
    for (Node* n : {&ann, &bob, &carol, &erin, dave})
      if (n) from[n] = n->child->Lines().size();
    if (c.victim == Victim::NewClient) Run(erin, "logout");

    // The copier takes the victim's nickname as soon as it hears it.
    std::vector<std::string> names;
    if (c.victim == Victim::Admin) names = {ann.nick};
    if (c.victim == Victim::Member) names = {bob.nick};
    if (c.victim == Victim::NewClient) {
      names = {"--except", ann.nick, bob.nick, carol.nick, erin.nick};
      if (dave) names.push_back(dave->nick);
    }
    Child& copier = StartCopier(names);
    if (c.victim == Victim::NewClient) {
      Run(erin, "login " + erin.user);
      const Lines nick = Run(erin, "nick", "NICK");
      ASSERT_EQ(1u, nick.size());
      erin.nick = nick[0][0];
    }
    const std::string victim = c.victim == Victim::Admin ? ann.nick : c.victim == Victim::Member ? bob.nick : erin.nick;
    ASSERT_TRUE(copier.WaitLine(Exactly("COPY\t0\t" + victim), kEventMs));
    // A client whose nickname is copied still connects: its own nickname is
    // its own in its table.
    if (c.victim == Victim::NewClient) {
      ASSERT_TRUE(WaitNth(*erin.child, Event("OnPeerConnected", erin.nick), 1, kEventMs));
    }

    // The observer meets the copy.
    if (c.observer == Observer::StartedAfter) {
      dave = &Start(5, "dave" + std::to_string(row));
      from[dave] = daveSession = 0;
    } else if (c.observer == Observer::LoggedOutAndIn) {
      ASSERT_TRUE(WaitFrom(*dave->child, Contest(victim), from[dave]));
      from[dave] = daveSession = dave->child->Lines().size();
      Relogin(*dave);
    }
    // Every honest stack that hears both keys reports the contest; the
    // observer meets the peers whose nicknames are not copied.
    std::vector<Node*> honest = {&ann, &bob, &carol, &erin, dave};
    for (Node* n : honest) ASSERT_TRUE(WaitFrom(*n->child, Contest(victim), from[n])) << n->user;
    for (Node* n : honest) {
      if (n != dave && n->nick != victim) {
        ASSERT_TRUE(WaitFrom(*dave->child, Event("OnAddPeer", n->nick), daveSession)) << n->user;
      }
    }

    // The members whose nicknames are not copied exchange group messages.
    std::vector<Node*> members;
    for (Node* n : {&ann, &bob, &carol})
      if (n->nick != victim) members.push_back(n);
    for (Node* from : members) {
      const std::string text = "row " + std::to_string(row) + " from " + from->user;
      Run(*from, "ext " + text);
      for (Node* to : members) {
        if (to != from) {
          EXPECT_TRUE(to->child->WaitLine(Event("OnExtMessage", "", text), kEventMs)) << to->user;
        }
      }
    }

    // The copier was sent nothing at all.
    copier.Send("quit");
    ASSERT_TRUE(copier.WaitLine(Exactly("BYE"), kCommandMs));
    EXPECT_EQ(1u, copier.CountLines(Exactly("TOTAL\t0"))) << "the copier was sent something";
    // Each honest stack reported the contest once (the observer once since
    // it last logged in).
    for (Node* n : honest) EXPECT_EQ(1u, CountFrom(*n->child, Contest(victim), from[n])) << n->user;
  }
  // The group is what it was.
  for (Node* n : {&ann, &bob, &carol}) {
    EXPECT_EQ(MemberSet(*n), (std::vector<std::string>{"ann", "bob", "carol"})) << n->user;
    EXPECT_EQ(Admin(*n), ann.nick) << n->user;
  }
}

// What the copier does once every honest stack has reported the contest.
enum class Copier { Stays, SaysGoodbye, StopsSilently };
struct CopierCase {
  const char* name;
  Copier copier;
};
void PrintTo(const CopierCase& c, std::ostream* out) { *out << c.name; }

class CopiedNickname : public CopierKit, public ::testing::WithParamInterface<std::tuple<Build, CopierCase>> {
 protected:
  void SetUp() override { UseBuild(std::get<0>(GetParam()).plugin); }
};

// What reached the impostor (a p2pnode) or the copier (a copyhost).
bool ImpostorReceived(const std::string& line) {
  const auto f = Fields(line);
  return f.size() >= 2 && f[0] == "EVENT" && (f[1] == "OnMsgRcv" || f[1] == "OnStreamTransferRequest");
}
bool CopierReceived(const std::string& line) { return line.rfind("GOT\t", 0) == 0; }

TEST_P(CopiedNickname, CopiedMembersKeepTheirNicknamesAndTheCopierGetsNothing) {
  const Copier behaviour = std::get<1>(GetParam()).copier;
  Up(8);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Node& carol = Start(3, "carol");
  Node& dave = Start(5, "dave");  // knows everybody; joins in each row
  Meet({&ann, &bob, &carol, &dave});
  Run(ann, "create " + kGroup);
  for (Node* n : {&bob, &carol}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs)) << n->user;
    Run(*n, "join " + kGroup);
  }
  const std::vector<std::string> group = {"ann", "bob", "carol"};
  for (Node* n : {&ann, &bob, &carol}) WaitMembers(*n, group);
  ASSERT_TRUE(dave.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  ASSERT_FALSE(HasFailure());

  enum class Hostile { CopyHost, Impostor };
  struct Row {
    const char* name;
    std::vector<Node*> copied;
    Hostile hostile;
    int host;  // a host of its own for each row: a silent copier's keys
               // stay in the tables for a while
  };
  std::vector<Row> rows = {
      {"a member's nickname", {&bob}, Hostile::CopyHost, 4},
      {"the administrator's nickname", {&ann}, Hostile::CopyHost, 6},
      {"every nickname", {&ann, &bob, &carol, &dave}, Hostile::CopyHost, 7},
  };
  // The impostor is a client P2P layer.
  if (!plugin_) rows.push_back({"an impostor under the administrator's nickname", {&ann}, Hostile::Impostor, 8});

  const std::vector<Node*> honest = {&ann, &bob, &carol, &dave};
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++number;
    std::map<Node*, size_t> from;
    for (Node* n : honest) from[n] = n->child->Lines().size();

    std::unique_ptr<Child> hostile;
    if (row.hostile == Hostile::CopyHost) {
      std::vector<std::string> args = {"ip", "netns", "exec", Host(row.host), CopyHostPath()};
      if (plugin_) args.push_back("--plugin");
      for (Node* n : row.copied) args.push_back(n->nick);
      hostile = std::make_unique<Child>(args);
      ASSERT_TRUE(hostile->WaitLine(Exactly("FOLLOWING"), kCommandMs));
    } else {
      hostile = std::make_unique<Child>(
          std::vector<std::string>{"ip", "netns", "exec", Host(row.host), hubtest::NodePath(), row.copied[0]->nick});
      ASSERT_TRUE(hostile->WaitLine(Exactly("READY"), kCommandMs));
      hostile->Send("connect");
      ASSERT_TRUE(hostile->WaitLine(Exactly("CONNECT\t1"), kCommandMs));
    }
    // Every honest stack reports each contest (its own nickname's too).
    for (Node* n : honest)
      for (Node* copied : row.copied) ASSERT_TRUE(WaitFrom(*n->child, Contest(copied->nick), from[n])) << n->user;

    const Match received = row.hostile == Hostile::CopyHost ? Match(CopierReceived) : Match(ImpostorReceived);
    if (behaviour == Copier::SaysGoodbye) {
      hostile->Send("quit");
      ASSERT_TRUE(hostile->WaitLine(Exactly("BYE"), kCommandMs));
    } else if (behaviour == Copier::StopsSilently) {
      hostile->Kill(SIGKILL);
      hostile->Wait();
    }

    // An announcement reaches every member: dave creates a group of its
    // own, then leaves it.
    const std::string own = "Row" + std::to_string(number);
    Run(dave, "create " + own);
    for (Node* n : {&ann, &bob, &carol})
      EXPECT_TRUE(WaitFrom(*n->child, Event("OnGroupCreated", dave.nick, own), from[n])) << n->user;
    // In its own group before it leaves it (the plug-in creates later).
    ASSERT_TRUE(Until([&] { return Members(dave) == std::vector<std::string>{"dave"}; }));
    const size_t beforeLeave = dave.child->Lines().size();
    Run(dave, "leave");
    ASSERT_TRUE(WaitFrom(*dave.child, Event("OnGroupLeft"), beforeLeave));
    // dave joins the group, whoever's nickname is copied.
    Run(dave, "join " + kGroup);
    const std::vector<std::string> joined = {"ann", "bob", "carol", "dave"};
    for (Node* n : honest) WaitMembers(*n, joined);
    ASSERT_FALSE(HasFailure());
    // Group messages reach every member, the copied ones too.
    for (Node* sender : honest) {
      const std::string text = "row " + std::to_string(number) + " from " + sender->user;
      Run(*sender, "ext " + text);
      for (Node* to : honest) {
        if (to != sender) {
          EXPECT_TRUE(WaitFrom(*to->child, Event("OnExtMessage", "", text), from[to])) << to->user;
        }
      }
    }
    const size_t beforeLeaving = dave.child->Lines().size();
    Run(dave, "leave");
    EXPECT_TRUE(WaitFrom(*dave.child, Event("OnGroupLeft"), beforeLeaving));
    for (Node* n : {&ann, &bob, &carol}) WaitMembers(*n, group);

    // The copier received nothing.
    if (behaviour == Copier::Stays) {
      hostile->Send("quit");
      ASSERT_TRUE(hostile->WaitLine(Exactly("BYE"), kCommandMs));
    }
    if (behaviour != Copier::StopsSilently) {
      EXPECT_EQ(0, hostile->Wait());
    }
    EXPECT_EQ(0u, hostile->CountLines(received)) << "the copier was sent something";
    for (Node* n : honest) {
      SCOPED_TRACE(n->user);
      // No clock-sync connection failed, each contest was reported once,
      // and nobody was taken for gone.
      EXPECT_EQ(0u, CountFrom(*n->child, ClockSyncError, from[n]));
      for (Node* copied : row.copied) EXPECT_EQ(1u, CountFrom(*n->child, Contest(copied->nick), from[n]));
      for (Node* other : honest) EXPECT_EQ(0u, CountFrom(*n->child, Event("OnRemovePeer", other->nick), from[n]));
    }
  }
  for (Node* n : {&ann, &bob, &carol}) {
    EXPECT_EQ(MemberSet(*n), group) << n->user;
    EXPECT_EQ(Admin(*n), ann.nick) << n->user;
  }
}

INSTANTIATE_TEST_SUITE_P(BuildsAndCopiers, CopiedNickname,
                         ::testing::Combine(::testing::ValuesIn(kBuilds),
                                            ::testing::Values(CopierCase{"Stays", Copier::Stays},
                                                              CopierCase{"SaysGoodbye", Copier::SaysGoodbye},
                                                              CopierCase{"StopsSilently", Copier::StopsSilently})),
                         [](const ::testing::TestParamInfo<std::tuple<Build, CopierCase>>& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Builds, NicknameCopier, ::testing::ValuesIn(kBuilds), kRowName);

}  // namespace

}  // namespace cscw
