// Groups of one name that meet after a partition longer than the peers'
// time-out, and links that fail on one side: after each, and whatever the
// order in which the frames then cross (held and released one pair at a
// time, seeded), the stacks are one group with one member list, every
// member holds every message any of them held before, and a later joiner
// gets the same history.
//
// Each row runs in kOrders seeded orders; COOP_FORMING_ORDERS=300 runs more.
#include <cstdlib>
#include <map>
#include <random>
#include <type_traits>

#include "cscw/groupmanager/tests/group_testkit.h"

namespace cscw {

namespace {

using grouptest::F;
using Frame = SimNetwork::Frame;

constexpr uint32_t kOrders = 20;
constexpr std::chrono::seconds kLimit{120};

uint32_t Orders() {
  const char* wanted = std::getenv("COOP_FORMING_ORDERS");
  const long n = wanted ? std::strtol(wanted, nullptr, 10) : 0;
  return n > 0 ? static_cast<uint32_t>(n) : kOrders;
}

class FormingOrders : public grouptest::GroupNet {
 protected:
  SimApp& User(const std::string& user) {
    SimApp& app = Online(user);
    by_[user] = &app;
    return app;
  }
  std::string N(const std::string& user) { return Nick(*by_[user]); }

  // `user` creates "G" under the id given (the id a creation draws at
  // random, fixed here so that a row knows which group ranks first).
  void CreateWithId(const std::string& user, int32_t id) {
    ASSERT_TRUE(GM(*by_[user]).CreateGroup("G", id));
    ASSERT_TRUE(Settle());
  }
  void Say(const std::string& user) {
    const std::string text = user + "-" + std::to_string(++said_[user]);
    by_[user]->Post("SendExtMessage", text);
    ASSERT_TRUE(Settle());
  }

  void HoldEverything() {
    net_.SetFilter([](const Frame&) { return SimNetwork::Verdict::Hold; });
  }
  // Releases the oldest held frame of a pair drawn at random; false when
  // nothing is held.
  bool ReleaseOne(std::mt19937& order) {
    if (!net_.ReleaseOneOfAPair(order)) return false;
    EXPECT_TRUE(net_.WaitIdle());
    return true;
  }

  static std::set<std::string> Texts(SimApp& app) {
    std::set<std::string> out;
    for (const auto& r : GM(app).GetHistory()) out.insert(r.text);
    return out;
  }
  // Every message any of `users` holds.
  std::set<std::string> HeldBy(const std::vector<std::string>& users) {
    std::set<std::string> out;
    for (const auto& u : users) out.merge(Texts(*by_[u]));
    return out;
  }
  // One group "G" of `users`: members, with one administrator, one member
  // list and one history.
  bool OneGroup(const std::vector<std::string>& users) {
    const grouptest::View first = ViewOf(*by_[users[0]]);
    if (first.members.size() != users.size()) return false;
    for (const auto& u : users) {
      const grouptest::View v = ViewOf(*by_[u]);
      if (v.state != GroupManager::kMember || v.group != "G" || v.admin != first.admin || v.members != first.members ||
          v.history != first.history)
        return false;
    }
    return true;
  }
  // Releases held frames in a seeded random order, and what the stacks send
  // meanwhile, until `users` are one group and nothing is held.
  void ReleaseUntilOneGroup(std::mt19937& order, const std::vector<std::string>& users) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReleaseOne(order)) continue;
      ASSERT_TRUE(Settle());
      if (net_.Held().empty() && OneGroup(users)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void ExpectWhole(const std::vector<std::string>& users, const std::set<std::string>& before) {
    ASSERT_TRUE(OneGroup(users)) << Describe();
    for (const auto& u : users) EXPECT_EQ(Texts(*by_[u]), before) << u << Describe();
    // A later joiner gets the same history.
    net_.SetFilter({});
    SimApp& late = User("lara");
    JoinOk(late);
    std::vector<std::string> all = users;
    all.push_back("lara");
    EXPECT_TRUE(OneGroup(all)) << Describe();
  }
  std::string Describe() {
    std::string out;
    for (auto& [user, app] : by_) {
      std::ostringstream line;
      line << "\n" << user << " (" << Nick(*app) << "): " << ViewOf(*app);
      out += line.str();
    }
    return out;
  }
  void Reset() {
    net_.SetFilter({});
    net_.ReleaseAll();
    peers_.clear();
    by_.clear();
    said_.clear();
  }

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

  std::map<std::string, SimApp*> by_;
  std::map<std::string, int> said_;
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

}  // namespace

}  // namespace cscw
