// A host of the subnet starts a bare P2P layer under the nickname of a group
// member (the administrator, then another member): the nickname is
// contested, so the impostor receives none of the group's messages and is
// served nothing, and its goodbye drops nobody; the group stays one, with
// the same members and administrator everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cscw/testsupport/kitnodes.h"

namespace cscw {

namespace {

using namespace kitnodes;

class NicknameImpostor : public KitNodes {};

bool Received(const std::string& line) {
  const auto f = Fields(line);
  return f.size() >= 2 && f[0] == "EVENT" && (f[1] == "OnMsgRcv" || f[1] == "OnStreamTransferRequest");
}

TEST_F(NicknameImpostor, MemberNicknameFromAnotherHostTakesNothingAndDropsNobody) {
  Up(3);
  Node& ann = Start(1, "ann");
  Node& bob = Start(2, "bob");
  Meet({&ann, &bob});
  Run(ann, "create " + kGroup);
  ASSERT_TRUE(bob.child->WaitLine(Event("OnGroupCreated", ann.nick, kGroup), kEventMs));
  Join(bob);
  ASSERT_EQ(Admin(bob, kGroup), ann.nick);

  struct Case {
    const char* name;
    Node* victim;  // whose nickname the impostor takes
    Node* sender;  // sends a group message meanwhile: the victim, whom the
                   // other member knew before the impostor came, is heard
  };
  const Case cases[] = {
      {"the administrator's nickname", &ann, &ann},
      {"a member's nickname", &bob, &bob},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    const std::string victimKey = "198.18.0." + std::to_string(c.victim->host) + ":0";
    const std::string claim = "PeerManager, nickname '" + c.victim->nick + "' contested by " + victimKey +
                              " and 198.18.0.3:0";
    Child& impostor = StartRaw(3, c.victim->nick);
    // Both members report the contest (the victim keeps its own nickname).
    for (Node* n : {&ann, &bob})
      ASSERT_TRUE(WaitNth(*n->child, Event("OnCommunicationError", "", claim), 1, kEventMs)) << n->user;

    // A group message and a history request as the victim.
    const std::string text = "round " + std::to_string(round);
    Run(*c.sender, "ext " + text);
    for (Node* n : {&ann, &bob}) ASSERT_TRUE(n->child->WaitLine(Event("OnExtMessage", c.sender->nick, text), kEventMs));
    // The impostor can only send once it has heard the other member's pulses.
    Node& other = c.victim == &ann ? bob : ann;
    ASSERT_TRUE(impostor.WaitLine(Event("OnAddPeer", other.nick), kEventMs));
    impostor.Send("send " + other.nick + " ACL 0");
    ASSERT_TRUE(impostor.WaitLine(Exactly("SENT\t1"), kCommandMs));

    // Its goodbye ends the contest: its key leaves the tables quietly.
    impostor.Send("quit");
    ASSERT_TRUE(impostor.WaitLine(Exactly("BYE"), kCommandMs));
    for (Node* n : {&ann, &bob}) ASSERT_TRUE(Until([&] { return Tables(*n)["peers"] == 2; })) << n->user;
    EXPECT_EQ(0u, impostor.CountLines(Received)) << "the impostor was sent something";
    for (Node* n : {&ann, &bob}) {
      SCOPED_TRACE(n->user);
      EXPECT_EQ(1u, n->child->CountLines(Event("OnCommunicationError", "", claim)));  // reported once
      EXPECT_EQ(0u, n->child->CountLines(Event("OnRemovePeer", ann.nick)));
      EXPECT_EQ(0u, n->child->CountLines(Event("OnRemovePeer", bob.nick)));
      EXPECT_EQ(Members(*n), (std::vector<std::string>{"ann", "bob"}));
      EXPECT_EQ(Admin(*n, kGroup), ann.nick);
    }
  }
}

}  // namespace

}  // namespace cscw
