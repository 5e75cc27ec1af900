// Groups of one name that meet after a partition longer than the peers'
// time-out, and links that fail on one side: after each, and whatever the
// order in which the frames then cross (held and released one pair at a
// time, seeded), the stacks are one group with one member list, every
// member holds every message any of them held before, and a later joiner
// gets the same history.
//
// Each row runs in kOrders seeded orders; COOP_FORMING_ORDERS=300 runs more.
#include <functional>
#include <type_traits>

#include "cscw/groupmanager/tests/forming_testkit.h"

namespace cscw {

namespace {

constexpr uint32_t kOrders = 20;

uint32_t Orders() { return grouptest::CountFromEnv("COOP_FORMING_ORDERS", kOrders); }

class FormingOrders : public grouptest::FormingNet {
 protected:
  // anna and ben form "G" on one side, carl and dora on the other; each
  // side talks; then the sides meet again.
  std::vector<std::string> FormedApart(int32_t annasId, int32_t carlsId) {
    for (const char* u : {"anna", "ben", "carl", "dora"}) User(u);
    EXPECT_TRUE(net_.Partition({N("carl"), N("dora")}));
    EXPECT_TRUE(Settle());
    CreateWithId("anna", annasId);
    JoinOk(*by_["ben"]);
    CreateWithId("carl", carlsId);
    JoinOk(*by_["dora"]);
    for (const char* u : {"anna", "ben", "anna", "carl", "dora"}) Say(u);
    HoldEverything();
    net_.Heal();
    return {"anna", "ben", "carl", "dora"};
  }
  // anna creates "G", ben and carl join; each says one message.
  void GroupOfThree() {
    for (const char* u : {"anna", "ben", "carl"}) User(u);
    CreateWithId("anna", 700);
    JoinOk(*by_["ben"]);
    JoinOk(*by_["carl"]);
    for (const char* u : {"anna", "ben", "carl"}) Say(u);
  }
  // Members catch up on the recent history this often (rows where only
  // that brings a message to everyone).
  void CatchUpOften() {
    for (auto& [user, app] : by_) GM(*app).SetHistorySyncPeriod(std::chrono::milliseconds(100));
  }
  // Frames of `code` from `from` to the users named are lost (a send that
  // failed while the link was down, shorter than the peers' time-out).
  void Lose(const std::string& code, const std::string& from, const std::vector<std::string>& to) {
    std::set<std::string> nicks;
    for (const auto& u : to) nicks.insert(N(u));
    net_.SetFilter([code, sender = N(from), nicks](const Frame& f) {
      return f.from == sender && nicks.count(f.to) && grouptest::CodeOf(f.text) == code ? SimNetwork::Verdict::Drop
                                                                                        : SimNetwork::Verdict::Deliver;
    });
  }
};

TEST_F(FormingOrders, EachFaultEndsInOneGroupWithEveryMessageHeld) {
  using Self = std::remove_reference_t<decltype(*this)>;
  struct Row {
    const char* fault;
    // Brings the stacks up, forms the group(s) and runs the fault, then
    // holds every frame; returns the users that end in the group.
    std::function<std::vector<std::string>(Self&)> run;
  };
  const std::vector<Row> rows = {
      {"groups formed apart meet, the one with the longer history has the lower id",
       [](Self& t) { return t.FormedApart(100, 200); }},
      {"groups formed apart meet, the one with the longer history has the higher id",
       [](Self& t) { return t.FormedApart(200, 100); }},
      {"a group split by a long cut, each side under its own administrator, meets again",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         t.JoinOk(t.User("dora"));
         EXPECT_TRUE(t.net_.Partition({t.N("carl"), t.N("dora")}));
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"anna", "carl", "dora", "carl"}) t.Say(u);
         t.HoldEverything();
         t.net_.Heal();
         return {"anna", "ben", "carl", "dora"};
       }},
      {"a group split by a long cut meets again, every announcement lost as the sides meet",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         t.JoinOk(t.User("dora"));
         t.CatchUpOften();
         EXPECT_TRUE(t.net_.Partition({t.N("carl"), t.N("dora")}));
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"anna", "carl", "dora", "carl"}) t.Say(u);
         // Neither side hears of the other's group when they meet: only an
         // administrator's later announcement can bring them together.
         t.net_.SetFilter([](const Frame& f) {
           return grouptest::CodeOf(f.text) == "WKG" ? SimNetwork::Verdict::Drop : SimNetwork::Verdict::Deliver;
         });
         t.net_.Heal();
         EXPECT_TRUE(t.Settle());
         EXPECT_NE(GM(*t.by_["carl"]).GetAdmin(), t.N("anna"));
         t.HoldEverything();
         return {"anna", "ben", "carl", "dora"};
       }},
      {"a member forgotten by the administrator only, then heard again",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("ben")));
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"ben", "carl", "anna"}) t.Say(u);
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("ben")));
         return {"anna", "ben", "carl"};
       }},
      {"the administrator lists a member no more without having lost it (a list taken over without it)",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         t.CatchUpOften();
         // Neither side's layer lost the other: only the lists tell.
         EXPECT_FALSE(GM(*t.by_["anna"]).RemoveMember(t.N("ben")).empty());
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"ben", "carl", "anna"}) t.Say(u);
         t.HoldEverything();
         return {"anna", "ben", "carl"};
       }},
      {"a member forgotten by the administrator speaks while its own copy is on its way, then is heard again",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("ben")));
         EXPECT_TRUE(t.Settle());
         // ben's message reaches carl only; its own copy is held and comes
         // back after ben has rejoined with what it holds.
         const std::string ben = t.N("ben");
         t.net_.SetFilter([ben](const Frame& f) {
           return f.from == ben && f.to == ben ? SimNetwork::Verdict::Hold : SimNetwork::Verdict::Deliver;
         });
         t.Say("ben");
         // anna admits ben again before the copy is back.
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), ben));
         EXPECT_TRUE(t.Settle());
         t.HoldEverything();
         return {"anna", "ben", "carl"};
       }},
      {"a member forgotten by another member only, then heard again",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         EXPECT_TRUE(t.net_.Forget(t.N("ben"), t.N("carl")));
         EXPECT_TRUE(t.Settle());
         t.Say("anna");
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("ben"), t.N("carl")));
         return {"anna", "ben", "carl"};
       }},
      {"a member forgotten by another member only while both talk, then heard again",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         EXPECT_TRUE(t.net_.Forget(t.N("ben"), t.N("carl")));
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"carl", "ben", "anna"}) t.Say(u);
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("ben"), t.N("carl")));
         return {"anna", "ben", "carl"};
       }},
      {"the administrator forgotten by the member its election picks, then heard again",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         EXPECT_TRUE(t.net_.Forget(t.N("ben"), t.N("anna")));
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"ben", "anna", "carl"}) t.Say(u);
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("ben"), t.N("anna")));
         return {"anna", "ben", "carl"};
       }},
      {"the administrator forgotten by a member that elects another, then heard again",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         EXPECT_TRUE(t.net_.Forget(t.N("carl"), t.N("anna")));
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"carl", "anna", "ben"}) t.Say(u);
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("carl"), t.N("anna")));
         return {"anna", "ben", "carl"};
       }},
      {"a lone administrator's withdrawal lost, then joins of the stale entry",
       [](Self& t) -> std::vector<std::string> {
         for (const char* u : {"anna", "ben", "carl"}) t.User(u);
         t.CreateWithId("anna", 700);
         t.net_.SetFilter([](const Frame& f) {
           return grouptest::CodeOf(f.text) == "RWG" ? SimNetwork::Verdict::Drop : SimNetwork::Verdict::Deliver;
         });
         t.by_["anna"]->Post("LeaveGroup");
         EXPECT_TRUE(t.Settle());
         t.net_.SetFilter({});
         // Every directory still names anna: each join of it, hers too, is
         // refused, and nobody brings the entry back.
         for (const char* u : {"anna", "ben", "carl"}) t.by_[u]->Post("JoinGroup", "G");
         EXPECT_TRUE(t.Settle());
         for (const char* u : {"anna", "ben", "carl"}) EXPECT_FALSE(t.by_[u]->cscw().IsGroupPresent("G")) << u;
         t.CreateWithId("carl", 800);
         t.JoinOk(*t.by_["anna"]);
         t.JoinOk(*t.by_["ben"]);
         for (const char* u : {"carl", "anna", "ben"}) t.Say(u);
         t.HoldEverything();
         return {"carl", "anna", "ben"};
       }},
      {"a member's rejoin breaks off when its administrator vanishes; it joins again with its history",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         // ben's message reaches only ben: both others lost it.
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("ben")));
         EXPECT_TRUE(t.net_.Forget(t.N("carl"), t.N("ben")));
         EXPECT_TRUE(t.Settle());
         t.Say("ben");
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("carl"), t.N("ben")));
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("ben")));
         EXPECT_TRUE(t.Settle());
         // anna's list lacks ben: ben joins again; anna vanishes before its
         // request arrives, and the join breaks off.
         SimApp& ben = *t.by_["ben"];
         std::mt19937 order(7);
         while (GM(ben).GetState() != GroupManager::kJoinSent && t.ReleaseOne(order)) EXPECT_TRUE(t.Settle());
         EXPECT_EQ(GM(ben).GetState(), GroupManager::kJoinSent);
         EXPECT_TRUE(t.net_.Vanish(t.N("anna")));
         t.net_.SetFilter({});
         t.net_.ReleaseAll();
         EXPECT_TRUE(t.Settle());
         EXPECT_EQ(GM(ben).GetState(), GroupManager::kNoGroup);
         EXPECT_EQ(Texts(ben).count("ben-2"), 1u) << "the history went with the join";
         t.JoinOk(ben);
         t.HoldEverything();
         t.by_.erase("anna");
         return {"carl", "ben"};
       }},
      {"a member's message lost to another member only",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         t.CatchUpOften();
         t.Lose("EXT", "ben", {"carl"});
         t.Say("ben");
         t.HoldEverything();
         return {"anna", "ben", "carl"};
       }},
      {"a member's message lost to the administrator and the other member",
       [](Self& t) -> std::vector<std::string> {
         t.GroupOfThree();
         t.CatchUpOften();
         t.Lose("EXT", "ben", {"anna", "carl"});
         t.Say("ben");
         t.HoldEverything();
         return {"anna", "ben", "carl"};
       }},
      {"the administrator moves to a larger group of the name without a member hearing",
       [](Self& t) -> std::vector<std::string> {
         for (const char* u : {"anna", "ben", "carl", "dora", "emil"}) t.User(u);
         EXPECT_TRUE(t.net_.Partition({t.N("carl"), t.N("dora"), t.N("emil")}));
         EXPECT_TRUE(t.Settle());
         t.CreateWithId("anna", 700);
         t.JoinOk(*t.by_["ben"]);
         t.CreateWithId("carl", 100);
         t.JoinOk(*t.by_["dora"]);
         t.JoinOk(*t.by_["emil"]);
         for (const char* u : {"anna", "ben", "carl", "dora"}) t.Say(u);
         // ben hears nothing of the larger group: anna's group yields to
         // it, and anna moves without a word.
         t.net_.SetFilter([ben = t.N("ben"), anna = t.N("anna")](const Frame& f) {
           return f.to == ben && f.from != anna ? SimNetwork::Verdict::Drop : SimNetwork::Verdict::Deliver;
         });
         t.net_.Heal();
         EXPECT_TRUE(t.Settle());
         EXPECT_EQ(GM(*t.by_["anna"]).GetGroupId(), 100);
         EXPECT_EQ(GM(*t.by_["ben"]).GetAdmin(), t.N("anna"));
         // Only now: ben's first catch-up, answered by anna as the wrong
         // peer, is what tells it (a turn during the settling above would
         // have told it before the check).
         t.CatchUpOften();
         t.HoldEverything();
         return {"anna", "ben", "carl", "dora", "emil"};
       }},
      {"the administrator drops a member on its side only, leaves, and creates the name anew",
       [](Self& t) -> std::vector<std::string> {
         for (const char* u : {"anna", "ben"}) t.User(u);
         t.CreateWithId("anna", 700);
         t.JoinOk(*t.by_["ben"]);
         t.Say("ben");
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("ben")));
         EXPECT_TRUE(t.Settle());
         t.by_["anna"]->Post("LeaveGroup");
         EXPECT_TRUE(t.Settle());
         EXPECT_EQ(GM(*t.by_["anna"]).GetState(), GroupManager::kNoGroup);
         // Under a new id, drawn at random: ben's group may rank before it
         // or after it. ben still counts anna as its administrator.
         t.by_["anna"]->Post("CreateGroup", "G");
         EXPECT_TRUE(t.Settle());
         t.Say("anna");
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("ben")));
         return {"anna", "ben"};
       }},
  };
  const uint32_t orders = Orders();
  for (const Row& row : rows) {
    for (uint32_t seed = 1; seed <= orders; ++seed) {
      SCOPED_TRACE(std::string(row.fault) + ", order " + std::to_string(seed));
      std::mt19937 order(seed);
      const std::vector<std::string> users = row.run(*this);
      const std::set<std::string> before = HeldBy(users);
      ReleaseUntilOneGroup(order, users);
      ExpectWhole(users, before);
      if (HasFailure()) return;
      Reset();
    }
  }
}

// A member asks the peer it takes for its administrator for the recent
// history. A member that does not administer the group answers as the wrong
// peer (the asker missed a change of administrator and elects again); the
// administrator answers with the history stream, no frame; the asker's own
// administrator is not given up for a refusal from another member.
TEST_F(FormingOrders, AHistoryRequestToAMemberIsAnsweredAsToTheWrongPeer) {
  GroupOfThree();
  net_.ClearSent();
  SimApp& carl = *by_["carl"];
  carl.cscw().SendToPeer(N("ben"), "ACL 0");
  carl.cscw().SendToPeer(N("anna"), "ACL 0");
  ASSERT_TRUE(Settle());
  auto answers = [&](const std::string& from) {
    std::vector<std::string> out;
    for (const auto& f : net_.Sent())
      if (f.from == N(from) && f.to == N("carl")) out.push_back(f.text);
    return out;
  };
  EXPECT_EQ(answers("ben"), std::vector<std::string>{"NJO 4"});
  EXPECT_TRUE(answers("anna").empty());
  EXPECT_EQ(GM(carl).GetAdmin(), N("anna"));
  EXPECT_EQ(ViewOf(carl).members, ViewOf(*by_["anna"]).members);
}

// A member admitted (again) sends to every member its list names; its
// message may reach one of them before the administrator's ADD does, on
// another connection. That member keeps it until the ADD lists the sender,
// instead of losing it for good: the administrator passes on only what a
// joiner brought along from before its admission.
TEST_F(FormingOrders, AMessageThatOvertakesItsSendersAdmissionIsKept) {
  using Self = std::remove_reference_t<decltype(*this)>;
  struct Row {
    const char* admission;
    const char* sender;
    // Before every frame to ben is held, and after: `sender` ends admitted.
    std::function<void(Self&)> before, admit;
  };
  const std::vector<Row> rows = {
      {"a new joiner", "joe", [](Self& t) { t.User("joe"); }, [](Self& t) { t.JoinOk(*t.by_["joe"]); }},
      {"a member the administrator lost, admitted again", "carl",
       [](Self& t) { EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("carl"))); },
       [](Self& t) {
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("carl")));
         EXPECT_TRUE(t.Settle());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.admission);
    GroupOfThree();
    row.before(*this);
    ASSERT_TRUE(Settle());
    const std::string ben = N("ben");
    net_.SetFilter(
        [ben](const Frame& f) { return f.to == ben ? SimNetwork::Verdict::Hold : SimNetwork::Verdict::Deliver; });
    row.admit(*this);
    SimApp& sender = *by_[row.sender];
    const std::string nick = N(row.sender);
    ASSERT_EQ(GM(sender).GetState(), GroupManager::kMember) << Describe();
    ASSERT_FALSE(GM(*by_["anna"]).GetMemberNickname(row.sender).empty()) << Describe();
    Say(row.sender);
    // The sender's frames to ben first, then the administrator's.
    for (const Frame& f : net_.Held()) {
      if (f.from == nick) {
        ASSERT_TRUE(net_.Release(f.seq)) << f.text;
      }
    }
    ASSERT_TRUE(net_.WaitIdle());
    ASSERT_TRUE(Settle());
    net_.SetFilter({});
    net_.ReleaseAll();
    ASSERT_TRUE(Settle());
    std::vector<std::string> users = {"anna", "ben", "carl"};
    if (by_.count("joe")) users.push_back("joe");
    EXPECT_TRUE(OneGroup(users)) << Describe();
    // Stored and raised once everywhere, whichever copy came first.
    const std::string said = std::string(row.sender) + "-" + std::to_string(said_[row.sender]);
    for (const auto& u : users) {
      const std::vector<std::string> texts = HistoryTexts(*by_[u]);
      EXPECT_EQ(1, std::count(texts.begin(), texts.end(), said)) << u << Describe();
      const auto raised = by_[u]->Events("OnExtMessage");
      EXPECT_EQ(1, std::count_if(raised.begin(), raised.end(), [&](const auto& e) { return e.message == said; })) << u;
    }
    if (HasFailure()) return;
    Reset();
  }
}

}  // namespace

}  // namespace cscw
