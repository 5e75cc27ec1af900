// A host of the subnet copies a nickname the moment it hears it and pulses
// it twenty times as often as its owner (tools/copyhost): the
// administrator's, a member's, or that of a client that has just logged in.
// An observer meets the copy while up, starts after it, or logs out and in
// (its table emptied). In every case, in both builds, the copier is sent
// nothing (no message, no greeting, no join request, no clock record), the
// honest members whose nicknames are not copied go on exchanging group
// messages, and every honest stack reports the contest once.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cscw/faults/tests/hostilehosts.h"
#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;

struct Build {
  const char* name;
  bool plugin;
};
void PrintTo(const Build& b, std::ostream* out) { *out << b.name; }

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

class NicknameCopier : public KitNodes, public ::testing::WithParamInterface<Build> {
 protected:
  void SetUp() override {
    if (GetParam().plugin) UseNode(VELTONODE_PATH, {"--files", "accept"});
  }

  Child& StartCopier(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"ip", "netns", "exec", Host(4), CopyHostPath()};
    if (GetParam().plugin) args.push_back("--plugin");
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

  void WaitMembers(Node& n, const std::vector<std::string>& users) {
    EXPECT_TRUE(Until([&] { return Members(n) == users; })) << n.user;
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
    EXPECT_EQ(Members(*n), (std::vector<std::string>{"ann", "bob", "carol"})) << n->user;
    EXPECT_EQ(Admin(*n), ann.nick) << n->user;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, NicknameCopier, ::testing::Values(Build{"Client", false}, Build{"Plugin", true}),
                         [](const ::testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace cscw
