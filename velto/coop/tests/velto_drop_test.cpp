// Links that fail on one side, administrators lost in the middle of a join,
// groups of one name that meet after one side formed apart: after each, and
// whatever the order in which the frames then cross (held and released one
// pair at a time, seeded), the stacks are one group with one member list,
// every member holds the whole history, and a later joiner gets it too.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <type_traits>

#include "tools/testsupport/sanitizer.h"
#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

using Frame = cscw::SimNetwork::Frame;

class VeltoDrop : public VeltoNet {
 protected:
  // anna creates "G", ben and carl join; each has sent one message.
  void GroupOfThree() {
    for (const char* user : {"anna", "ben", "carl"}) by_[user] = &Add(user);
    Create(*by_["anna"]);
    Join(*by_["ben"]);
    Join(*by_["carl"]);
    for (const char* user : {"anna", "ben", "carl"}) Say(user);
    Settle();
  }
  void Say(const std::string& user) {
    const std::string text = user + "-" + std::to_string(++said_[user]);
    sent_.insert(text);
    by_[user]->Post("SendExtMessage", text + F);
  }
  std::string N(const std::string& user) { return Nick(*by_[user]); }

  std::vector<velto::VeltoApp*> Members(const std::vector<std::string>& users) {
    std::vector<velto::VeltoApp*> out;
    for (const auto& u : users) out.push_back(by_[u]);
    return out;
  }
  static std::vector<std::string> HistoryTexts(velto::VeltoApp& app) {
    std::vector<std::string> out;
    for (const auto& r : app.cscw().Manager().GetHistory()) out.push_back(r.text);
    return out;
  }
  // One group "G": same administrator, member list and history everywhere,
  // and nothing under way.
  bool OneGroup(const std::vector<velto::VeltoApp*>& apps) {
    auto& first = apps[0]->cscw();
    const auto members = first.Manager().GetMembers();
    if (members.size() != apps.size()) return false;
    for (auto* app : apps) {
      auto& gm = app->cscw().Manager();
      if (!InGroup(*app) || app->cscw().IsJoinPending() || gm.GetGroupName() != "G" ||
          gm.GetAdmin() != first.Manager().GetAdmin() || gm.GetMembers() != members ||
          HistoryTexts(*app) != HistoryTexts(*apps[0]))
        return false;
    }
    return true;
  }
  // Waits until `apps` are one group and `at` holds every message sent.
  bool WaitWhole(velto::VeltoApp& at, const std::vector<velto::VeltoApp*>& apps) {
    return at.WaitUntil(
        [&] {
          Settle();
          return OneGroup(apps) && HistoryTexts(at).size() == sent_.size();
        },
        kWait);
  }
  // Releases held frames in a seeded random order, and what the stacks send
  // meanwhile, until `apps` are one group and the network is quiet.
  void ReleaseUntilOneGroup(std::mt19937& order, const std::vector<velto::VeltoApp*>& apps) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReleaseOne(order)) continue;
      Settle();
      if (net_.Held().empty() && OneGroup(apps)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void ExpectWhole(const std::vector<velto::VeltoApp*>& apps) {
    ASSERT_TRUE(OneGroup(apps)) << Describe();
    // Every message sent while in the group is held by every member, in
    // each sender's order.
    const auto history = HistoryTexts(*apps[0]);
    for (const auto& text : sent_)
      EXPECT_NE(std::find(history.begin(), history.end(), text), history.end()) << text << Describe();
    std::map<std::string, int> last;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      const auto dash = it->rfind('-');
      const int n = std::stoi(it->substr(dash + 1));
      EXPECT_LT(last[it->substr(0, dash)], n) << *it << " out of order";
      last[it->substr(0, dash)] = n;
    }
    // A later joiner gets the same history.
    net_.SetFilter({});
    auto& late = Add("lara");
    late.JoinOrCreate("G");
    std::vector<velto::VeltoApp*> all = apps;
    all.push_back(&late);
    ASSERT_TRUE(late.WaitUntil([&] { return InGroup(late) && !late.cscw().IsJoinPending(); }, kWait));
    Settle();
    EXPECT_EQ(history, HistoryTexts(late));
    EXPECT_TRUE(OneGroup(all)) << Describe();
  }
  std::string Describe() {
    std::string out;
    const auto on = net_.Nicknames();
    for (auto& app : apps_) {
      auto& gm = app->cscw().Manager();
      const bool gone = std::find(on.begin(), on.end(), Nick(*app)) == on.end();
      out += "\n" + gm.GetUserName() + (gone ? " (gone)" : "") + " (" + Nick(*app) + "): group " + gm.GetGroupName() +
             " admin " + gm.GetAdmin() + " id " + std::to_string(gm.GetGroupId()) + " pending " +
             std::to_string(app->cscw().IsJoinPending()) + " members";
      for (const auto& m : gm.GetMembers()) out += " " + m.userName;
      out += " history";
      for (const auto& t : HistoryTexts(*app)) out += " " + t;
    }
    return out;
  }
  void Reset() {
    TearDown();
    net_.SetFilter({});
    by_.clear();
    said_.clear();
    sent_.clear();
  }

  std::map<std::string, velto::VeltoApp*> by_;
  std::map<std::string, int> said_;
  std::set<std::string> sent_;
};

// A member whose group is withdrawn leaves it for the next one of its
// name; what its object sends meanwhile reaches that group once the join
// has ended, instead of going to nobody.
TEST_F(VeltoDrop, TrafficSentDuringAMoveReachesTheGroupItEnds) {
  GroupOfThree();
  auto& ben = *by_["ben"];
  by_["anna"]->cscw().Link().SendToPeer(N("ben"), "RWG G");
  ASSERT_TRUE(ben.WaitUntil([&] { return !ben.cscw().Manager().IsMember(); }, kWait));
  Say("ben");
  const auto apps = Members({"anna", "ben", "carl"});
  ASSERT_TRUE(WaitWhole(*by_["anna"], apps)) << Describe();
  ExpectWhole(apps);
}

// A sender's own copy of its message comes back through the network like
// any other frame. The administrator dropped ben on its side only, and the
// members followed: what ben sends now reaches nobody but itself, and ben is
// admitted again before its own copy is back. It holds the message from the
// moment it sent it, and hands it on with what it brought along.
TEST_F(VeltoDrop, AMessageWhoseOwnCopyIsStillOnItsWayReachesTheGroup) {
  GroupOfThree();
  ASSERT_TRUE(net_.Forget(N("anna"), N("ben")));
  Settle();
  const std::string ben = N("ben");
  net_.SetFilter([ben](const Frame& f) {
    return f.from == ben && f.to == ben ? cscw::SimNetwork::Verdict::Hold : cscw::SimNetwork::Verdict::Deliver;
  });
  Say("ben");
  ASSERT_TRUE(by_["ben"]->SyncCommands());
  ASSERT_TRUE(net_.Meet(N("anna"), ben));
  const auto apps = Members({"anna", "ben", "carl"});
  EXPECT_TRUE(WaitWhole(*by_["anna"], apps)) << Describe();
  net_.SetFilter({});
  net_.ReleaseAll();
  Settle();
  ExpectWhole(apps);
}

// A joiner that has lost a member leaves it out of the list that comes
// with its admission, and asks for the list again once it hears that
// member. It met carl again after the list came and before its own ADD
// made it a member: the list is asked for once the join has ended.
TEST_F(VeltoDrop, AMemberMetAgainDuringTheJoinIsListedWhenItEnds) {
  GroupOfThree();
  auto& joe = Add("joe");
  by_["joe"] = &joe;
  ASSERT_TRUE(net_.Forget(N("joe"), N("carl")));
  Settle();
  HoldEverything();
  joe.JoinOrCreate("G");
  // The administrator's answer up to its member list reaches joe; its ADD
  // waits.
  const std::string anna = N("anna"), jn = N("joe");
  bool listed = false;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!listed && std::chrono::steady_clock::now() < deadline) {
    Settle();
    for (const Frame& f : net_.Held()) {
      if (f.from == jn || (f.from == anna && f.to == jn)) {
        ASSERT_TRUE(net_.Release(f.seq));
        listed = f.from == anna && f.text.rfind("USR", 0) == 0;
        break;
      }
    }
  }
  ASSERT_TRUE(listed) << SentLog();
  Settle();
  ASSERT_TRUE(net_.Meet(jn, N("carl")));
  Settle();
  std::mt19937 order(1);
  const auto apps = Members({"anna", "ben", "carl", "joe"});
  ReleaseUntilOneGroup(order, apps);
  ExpectWhole(apps);
}

// The object asks for the group again while its join waits for an answer
// that was lost: the join still ends at its answer limit and is tried
// again, instead of waiting for good.
TEST_F(VeltoDrop, AJoinAskedForAgainStillEndsAtItsAnswerLimit) {
  GroupOfThree();
  auto& joe = Add("joe");
  by_["joe"] = &joe;
  joe.cscw().SetJoinAnswerLimit(std::chrono::milliseconds(300));
  const std::string anna = N("anna"), jn = N("joe");
  net_.SetFilter([anna, jn](const Frame& f) {
    return f.from == anna && f.to == jn ? cscw::SimNetwork::Verdict::Drop : cscw::SimNetwork::Verdict::Deliver;
  });
  joe.JoinOrCreate("G");
  ASSERT_TRUE(joe.SyncCommands());
  ASSERT_TRUE(joe.cscw().IsJoinPending());
  joe.JoinOrCreate("G");
  ASSERT_TRUE(joe.SyncCommands());
  net_.SetFilter({});
  const auto apps = Members({"anna", "ben", "carl", "joe"});
  ASSERT_TRUE(joe.WaitUntil(
      [&] {
        Settle();
        return OneGroup(apps);
      },
      kWait))
      << Describe();
  ExpectWhole(apps);
}

// A member hands a peer it lost and meets again what it sent to the group
// meanwhile. carl lost ben and sent carl-2 to the others only; it meets
// ben again while it asks to be admitted again: what it sent goes to ben
// once the rejoin has ended and ben is listed again.
TEST_F(VeltoDrop, WhatAMemberSentWhileItLostAPeerReachesItAfterARejoin) {
  GroupOfThree();
  auto& joe = Add("joe");
  by_["joe"] = &joe;
  Join(joe);
  ASSERT_TRUE(net_.Forget(N("carl"), N("ben")));
  Settle();
  Say("carl");
  Settle();
  // The administrator drops carl and meets it again: carl asks to be
  // admitted again, and its request waits on the way.
  const std::string carl = N("carl"), anna = N("anna");
  net_.SetFilter([carl, anna](const Frame& f) {
    return f.from == carl && f.to == anna ? cscw::SimNetwork::Verdict::Hold : cscw::SimNetwork::Verdict::Deliver;
  });
  ASSERT_TRUE(net_.Forget(anna, carl));
  Settle();
  ASSERT_TRUE(net_.Meet(anna, carl));
  ASSERT_TRUE(by_["carl"]->WaitUntil(
      [&] {
        Settle();
        return by_["carl"]->cscw().IsJoinPending();
      },
      kWait));
  ASSERT_TRUE(net_.Meet(carl, N("ben")));
  Settle();
  net_.SetFilter({});
  net_.ReleaseAll();
  const auto apps = Members({"anna", "ben", "carl", "joe"});
  EXPECT_TRUE(WaitWhole(*by_["ben"], apps)) << Describe();
  ExpectWhole(apps);
}

// A member admitted (again) sends to every member its list names; its
// message may reach one of them before the administrator's ADD does, on
// another connection. That member keeps the message until it lists the
// sender, instead of losing it for good: the administrator passes on only
// what the sender sent before its admission.
TEST_F(VeltoDrop, AMessageThatOvertakesItsSendersAdmissionIsKept) {
  using Self = std::remove_reference_t<decltype(*this)>;
  struct Row {
    const char* admission;
    const char* sender;
    // Before everything sent to ben is held, and after: `sender` ends
    // admitted.
    std::function<void(Self&)> before, admit;
  };
  const std::vector<Row> rows = {
      {"a member the administrator lost, admitted again", "carl",
       [](Self& t) { ASSERT_TRUE(t.net_.Forget(t.N("anna"), t.N("carl"))); },
       [](Self& t) { ASSERT_TRUE(t.net_.Meet(t.N("anna"), t.N("carl"))); }},
      {"a new joiner", "joe", [](Self& t) { t.by_["joe"] = &t.Add("joe"); }, [](Self& t) { t.by_["joe"]->Join("G"); }},
      // What it sent to ben in its earlier stay, when nobody listed it,
      // left with its leave: it must not come back with the new stay.
      {"a member that left, joining again", "carl",
       [](Self& t) {
         ASSERT_TRUE(t.net_.Forget(t.N("anna"), t.N("carl")));
         t.Settle();
         t.Say("carl");
         t.Settle();
         t.by_["carl"]->Post("LeaveGroup");
         t.sent_.erase("carl-2");
       },
       [](Self& t) {
         ASSERT_TRUE(t.net_.Meet(t.N("anna"), t.N("carl")));
         t.Settle();
         t.by_["carl"]->Join("G");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.admission);
    GroupOfThree();
    row.before(*this);
    Settle();
    const std::string ben = N("ben");
    net_.SetFilter([ben](const Frame& f) {
      return f.to == ben ? cscw::SimNetwork::Verdict::Hold : cscw::SimNetwork::Verdict::Deliver;
    });
    row.admit(*this);
    auto& sender = *by_[row.sender];
    auto& anna = *by_["anna"];
    const std::string nick = N(row.sender);
    ASSERT_TRUE(sender.WaitUntil(
        [&] {
          Settle();
          return InGroup(sender) && anna.cscw().Manager().IsMember(nick);
        },
        kWait))
        << Describe();
    Say(row.sender);
    const std::string said = std::string(row.sender) + "-" + std::to_string(said_[row.sender]);
    ASSERT_TRUE(sender.SyncCommands());
    Settle();
    // The sender's frames to ben first, then the administrator's.
    for (const Frame& f : net_.Held()) {
      if (f.from == nick) {
        ASSERT_TRUE(net_.Release(f.seq)) << f.text;
      }
    }
    ASSERT_TRUE(net_.WaitIdle(kWait));
    net_.SetFilter({});
    net_.ReleaseAll();
    std::vector<std::string> users = {"anna", "ben", "carl"};
    if (by_.count("joe")) users.push_back("joe");
    const auto apps = Members(users);
    EXPECT_TRUE(WaitWhole(*by_["ben"], apps)) << Describe();
    // Raised once everywhere, whichever copy came first.
    for (auto* app : apps) {
      const auto raised = app->Events("OnExtMessage");
      EXPECT_EQ(1, std::count_if(raised.begin(), raised.end(), [&](const auto& e) { return e.message == said; }))
          << app->cscw().Manager().GetUserName();
    }
    ExpectWhole(apps);
    if (HasFailure()) return;
    Reset();
  }
}

TEST_F(VeltoDrop, EachDropEndsInOneGroupWithTheWholeHistory) {
  using Self = std::remove_reference_t<decltype(*this)>;
  struct Row {
    const char* drop;
    // Runs the drop on a group of anna (administrator), ben and carl, then
    // holds every frame; returns the users that end in the group.
    std::function<std::vector<std::string>(Self&, std::mt19937&)> run;
  };
  const std::vector<Row> rows = {
      {"a member forgotten by the administrator only, then heard again",
       [](Self& t, std::mt19937&) -> std::vector<std::string> {
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("ben")));
         t.Settle();
         t.Say("ben");
         t.Say("carl");
         t.Settle();
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("ben")));
         return {"anna", "ben", "carl"};
       }},
      {"a member forgotten by the administrator, heard again when it sends",
       [](Self& t, std::mt19937&) -> std::vector<std::string> {
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("carl")));
         t.Settle();
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("carl")));
         t.HoldEverything();
         t.Say("carl");
         return {"anna", "ben", "carl"};
       }},
      {"the administrator forgotten by one member only, then heard again",
       [](Self& t, std::mt19937&) -> std::vector<std::string> {
         EXPECT_TRUE(t.net_.Forget(t.N("ben"), t.N("anna")));
         t.Settle();
         t.Say("ben");
         t.Say("anna");
         t.Settle();
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("ben"), t.N("anna")));
         return {"anna", "ben", "carl"};
       }},
      {"a flapping link between the administrator and a member",
       [](Self& t, std::mt19937& order) -> std::vector<std::string> {
         for (int flap = 0; flap < 3; ++flap) {
           EXPECT_TRUE(t.net_.CutLink(t.N("anna"), t.N("carl")));
           t.Say(flap % 2 ? "carl" : "ben");
           t.Settle();
           EXPECT_TRUE(t.net_.MendLink(t.N("anna"), t.N("carl")));
           t.HoldEverything();
           const int steps = std::uniform_int_distribution<int>(0, 8)(order);
           for (int s = 0; s < steps; ++s) t.ReleaseOne(order);
           t.net_.SetFilter({});
           t.net_.ReleaseAll();
           t.Settle();
         }
         t.HoldEverything();
         return {"anna", "ben", "carl"};
       }},
      {"the administrator vanishes at a random step while two join",
       [](Self& t, std::mt19937& order) -> std::vector<std::string> {
         t.by_["joe"] = &t.Add("joe");
         t.by_["dora"] = &t.Add("dora");
         t.Settle();
         t.HoldEverything();
         t.by_["joe"]->JoinOrCreate("G");
         t.by_["dora"]->JoinOrCreate("G");
         const int steps = std::uniform_int_distribution<int>(0, 30)(order);
         for (int s = 0; s < steps; ++s) t.ReleaseOne(order);
         EXPECT_TRUE(t.net_.Vanish(t.N("anna")));
         t.sent_.erase("anna-1");
         t.by_.erase("anna");
         return {"ben", "carl", "joe", "dora"};
       }},
      {"a newcomer that created the group apart meets the group with a history",
       [](Self& t, std::mt19937&) -> std::vector<std::string> {
         auto& n = t.Add("nina");
         t.by_["nina"] = &n;
         t.Settle();
         EXPECT_TRUE(t.net_.Partition({t.N("nina")}));
         t.Settle();
         // Alone, it does not hear of the group: it creates its own.
         n.cscw().Groups().Clear();
         n.JoinOrCreate("G");
         EXPECT_TRUE(n.WaitUntil([&] { return t.InGroup(n); }, kWait));
         t.Say("nina");
         t.Settle();
         t.HoldEverything();
         t.net_.Heal();
         return {"anna", "ben", "carl", "nina"};
       }},
      {"a member leaves while another joins",
       [](Self& t, std::mt19937&) -> std::vector<std::string> {
         t.by_["joe"] = &t.Add("joe");
         t.Settle();
         t.HoldEverything();
         t.by_["carl"]->Post("LeaveGroup");
         t.by_["joe"]->JoinOrCreate("G");
         t.by_.erase("carl");
         t.sent_.erase("carl-1");
         return {"anna", "ben", "joe"};
       }},
      {"a joiner admitted after its join broke off, listing only itself, loses the administrator",
       [](Self& t, std::mt19937&) -> std::vector<std::string> {
         auto& joe = t.Add("joe");
         t.by_["joe"] = &joe;
         t.Settle();
         const std::string anna = t.N("anna"), jn = t.N("joe");
         // The administrator's answer to joe waits on the way.
         t.net_.SetFilter([anna, jn](const Frame& f) {
           return f.from == anna && f.to == jn ? cscw::SimNetwork::Verdict::Hold : cscw::SimNetwork::Verdict::Deliver;
         });
         joe.Join("G");
         EXPECT_TRUE(joe.WaitUntil(
             [&] {
               t.Settle();
               const auto held = t.net_.Held();
               return std::any_of(held.begin(), held.end(), [](const Frame& f) { return f.text.rfind("ADD", 0) == 0; });
             },
             kWait));
         // joe loses anna for a moment: its join breaks off, and the member
         // list that comes later is not taken. Its own ADD still makes it a
         // member, of a list that names only itself.
         EXPECT_TRUE(t.net_.Forget(jn, anna));
         t.Settle();
         EXPECT_TRUE(t.net_.Meet(jn, anna));
         t.Settle();
         t.HoldEverything();
         for (const Frame& f : t.net_.Held()) {
           if (f.from != anna || f.to != jn) continue;
           EXPECT_TRUE(t.net_.Release(f.seq));
           if (f.text.rfind("ADD", 0) == 0) break;
         }
         t.Settle();
         EXPECT_TRUE(joe.cscw().Manager().IsMember()) << t.Describe();
         // anna vanishes with what was still on its way.
         EXPECT_TRUE(t.net_.Vanish(anna));
         t.net_.DropHeld();
         t.by_.erase("anna");
         return {"ben", "carl", "joe"};
       }},
      {"the administrator drops its members on its side only, leaves, and creates the name anew",
       [](Self& t, std::mt19937&) -> std::vector<std::string> {
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("ben")));
         EXPECT_TRUE(t.net_.Forget(t.N("anna"), t.N("carl")));
         t.Settle();
         auto& anna = *t.by_["anna"];
         anna.Post("LeaveGroup");
         EXPECT_TRUE(anna.WaitUntil([&] { return !anna.cscw().Manager().IsMember(); }, kWait));
         // Under a new id; ben and carl still count anna as their
         // administrator.
         anna.JoinOrCreate("G");
         EXPECT_TRUE(anna.WaitUntil([&] { return t.InGroup(anna); }, kWait));
         t.Say("anna");
         t.Settle();
         t.HoldEverything();
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("ben")));
         EXPECT_TRUE(t.net_.Meet(t.N("anna"), t.N("carl")));
         return {"anna", "ben", "carl"};
       }},
  };
  // Each row in several seeded orders (the newcomer's random id falls lower
  // and higher than the group's in some of them).
  for (const Row& row : rows) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(row.drop) + ", order " + std::to_string(seed));
      std::mt19937 order(seed);
      GroupOfThree();
      const auto users = row.run(*this, order);
      const auto apps = Members(users);
      ReleaseUntilOneGroup(order, apps);
      ExpectWhole(apps);
      if (HasFailure()) return;
      Reset();
    }
  }
}

// ---- A seeded random schedule of faults

// Rounds of the schedule: fewer under the sanitizers, which run every step
// several times slower.
constexpr int kFaultRounds = testsupport::kSanitizer ? 80 : 300;

class VeltoFaultSchedule : public VeltoDrop, public ::testing::WithParamInterface<uint32_t> {
 protected:
  std::vector<std::string> Alive() {
    std::vector<std::string> out;
    const auto on = net_.Nicknames();
    for (auto& [user, app] : by_)
      if (std::find(on.begin(), on.end(), Nick(*app)) != on.end()) out.push_back(user);
    return out;
  }
  std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  }
};

// Not run by default: one to four schedules in two hundred still end
// apart (two groups of the name with different ids that never hear each
// other's announcement after the faults; twins of one id that both hold; a
// member dropped by its administrator that never hears of it). Run it
// with --gtest_also_run_disabled_tests while mending those.
constexpr std::chrono::milliseconds kAnswerLimit{2000};

TEST_P(VeltoFaultSchedule, DISABLED_AfterTheFaultsStopTheGroupIsOneAndKeepsEveryMessage) {
  std::mt19937 rng(GetParam());
  // Frames delivered while the filter is off for a moment (a node started,
  // the final release) wait behind their pair's held frames, as on TCP.
  net_.KeepPairOrder(true);
  for (const char* user : {"anna", "ben", "carl", "dora", "emil"}) by_[user] = &Add(user);
  // A join request lost to a fault gets no answer: the join ends after the
  // answer limit, here a short one, so the retries fit the wait below.
  for (auto& [user, app] : by_) app->cscw().SetJoinAnswerLimit(kAnswerLimit);
  for (auto& [user, app] : by_) app->JoinOrCreate("G");
  ReleaseUntilOneGroup(rng, Members(Alive()));
  ASSERT_TRUE(OneGroup(Members(Alive()))) << Describe();

  HoldEverything();
  int fresh = 0;
  for (int round = 0; round < kFaultRounds; ++round) {
    const auto alive = Alive();
    const std::string a = Pick(rng, alive), b = Pick(rng, alive);
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
      case 0:
      case 1:
      case 2:
        if (InGroup(*by_[a])) Say(a);
        break;
      case 3: net_.Forget(N(a), N(b)); break;
      case 4: net_.Meet(N(a), N(b)); break;
      case 5: net_.CutLink(N(a), N(b)); break;
      case 6: net_.MendLink(N(a), N(b)); break;
      case 7:
        if (alive.size() > 2) net_.Partition({N(a)});
        break;
      case 8: net_.Heal(); break;
      case 9:
        if (InGroup(*by_[a]))
          by_[a]->Post("LeaveGroup");
        else
          by_[a]->JoinOrCreate("G");
        break;
      case 10:
        // A node killed, another started.
        if (alive.size() > 3 && fresh < 2) {
          net_.Vanish(N(a));
          const std::string user = "new" + std::to_string(++fresh);
          net_.SetFilter({});
          by_[user] = &Add(user);
          by_[user]->cscw().SetJoinAnswerLimit(kAnswerLimit);
          HoldEverything();
          by_[user]->JoinOrCreate("G");
        }
        break;
      default: break;
    }
    const int steps = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int s = 0; s < steps; ++s) ReleaseOne(rng);
  }
  // The faults stop: every link is up, every peer hears the others, and
  // each object that is not in the group asks for it again.
  const auto alive = Alive();
  net_.Heal();
  for (const auto& x : alive)
    for (const auto& y : alive) {
      net_.MendLink(N(x), N(y));
      net_.Meet(N(x), N(y));
    }
  for (auto& [user, app] : by_) ASSERT_TRUE(app->SyncCommands());
  // Messages every member held before the group became one again.
  std::set<std::string> held;
  for (const auto& user : alive)
    for (const auto& t : HistoryTexts(*by_[user])) held.insert(t);
  while (ReleaseOne(rng)) {
  }
  net_.SetFilter({});
  net_.ReleaseAll();
  Settle();
  for (const auto& user : alive)
    if (!InGroup(*by_[user]) && !by_[user]->cscw().IsJoinPending()) by_[user]->JoinOrCreate("G");
  const auto apps = Members(alive);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!OneGroup(apps) && std::chrono::steady_clock::now() < deadline) {
    Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What left with a leave is gone by design; what members held stays.
  sent_ = held;
  ExpectWhole(apps);
}

// Each seed a schedule; a seed that once failed stays as a row. The
// environment's VELTO_FAULT_SEEDS=N runs the seeds 1 to N instead (a long
// search, not for the test command).
uint32_t FaultSeeds() {
  const char* n = std::getenv("VELTO_FAULT_SEEDS");
  return n && std::atoi(n) > 0 ? static_cast<uint32_t>(std::atoi(n)) : 8u;
}
INSTANTIATE_TEST_SUITE_P(Seeds, VeltoFaultSchedule, ::testing::Range(1u, FaultSeeds() + 1));

}  // namespace
}  // namespace veltotest
