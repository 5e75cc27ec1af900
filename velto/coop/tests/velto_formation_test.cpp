// Objects that ask to join one group at about the same moment: their
// creations, joins, admissions, leaves and history requests cross. Every
// frame is held and released one at a time in a seeded random order that
// keeps each sender-receiver pair's order (as TCP does); whatever the order,
// every stack ends in the one group of the name with the same member list,
// or was told it is not in it ("OnJoinError") and ends in it after trying
// again by itself.
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <type_traits>

#include "tools/testsupport/sanitizer.h"
#include "tools/testsupport/testsupport.h"
#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

// Rounds of each mix: fewer under the sanitizers, which run every step
// several times slower.
constexpr int kMixRounds = testsupport::kSanitizer ? 60 : 200;

using Frame = cscw::SimNetwork::Frame;

class VeltoFormation : public VeltoNet {
 protected:
  // Releases the held frames of `from` to `to` in their order.
  void ReleasePair(const std::string& from, const std::string& to, const std::string& prefix = "") {
    for (const Frame& f : net_.Held()) {
      if (f.from == from && f.to == to && f.text.rfind(prefix, 0) == 0) {
        ASSERT_TRUE(net_.Release(f.seq));
      }
    }
    ASSERT_TRUE(net_.WaitIdle(kWait));
  }

  std::vector<velto::VeltoApp*> All() {
    std::vector<velto::VeltoApp*> all;
    for (auto& app : apps_) all.push_back(app.get());
    return all;
  }

  // The stacks are members of one group "G" with the same administrator and
  // member list, and no other members.
  bool OneGroup(const std::vector<velto::VeltoApp*>& apps) {
    if (apps.empty()) return false;
    const std::string admin = apps[0]->cscw().Manager().GetAdmin();
    const auto members = apps[0]->cscw().Manager().GetMembers();
    if (members.size() != apps.size()) return false;
    for (auto* app : apps) {
      auto& gm = app->cscw().Manager();
      if (!InGroup(*app) || gm.GetGroupName() != "G" || gm.GetAdmin() != admin || gm.GetMembers() != members)
        return false;
    }
    return true;
  }

  // Releases held frames in a random order, and whatever the stacks send
  // meanwhile (also after a pause before a retry), until the stacks are
  // one group.
  void ReleaseUntilOneGroup(std::mt19937& order, std::vector<velto::VeltoApp*> apps = {}) {
    if (apps.empty()) apps = All();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReleaseOne(order)) continue;
      if (OneGroup(apps)) {
        // Nothing more under way: the state is final.
        Settle();
        if (net_.Held().empty() && OneGroup(apps)) return;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Releases, in each pair's order, the held frames that `pass` lets go
  // (and what they lead to) until no held frame passes. A frame held back
  // holds back the later ones of its pair.
  void ReleaseWhile(const std::function<bool(const Frame&)>& pass) {
    for (int step = 0; step < 10000; ++step) {
      std::set<std::pair<std::string, std::string>> blocked;
      bool released = false;
      for (const Frame& f : net_.Held()) {
        const auto pair = std::make_pair(f.from, f.to);
        if (blocked.count(pair)) continue;
        if (!pass(f)) {
          blocked.insert(pair);
          continue;
        }
        ASSERT_TRUE(net_.Release(f.seq));
        ASSERT_TRUE(net_.WaitIdle(kWait));
        released = true;
        break;
      }
      if (released) continue;
      Settle();
      bool more = false;
      blocked.clear();
      for (const Frame& f : net_.Held()) {
        const auto pair = std::make_pair(f.from, f.to);
        if (blocked.count(pair)) continue;
        if (pass(f)) more = true;
        blocked.insert(pair);
      }
      if (!more) return;
    }
    FAIL() << "the frames never came to rest";
  }

  void ExpectOneGroup(std::vector<velto::VeltoApp*> apps = {}) {
    if (apps.empty()) apps = All();
    ASSERT_TRUE(OneGroup(apps)) << Describe();
    const std::string admin = apps[0]->cscw().Manager().GetAdmin();
    for (auto* app : apps) {
      EXPECT_EQ(admin, app->cscw().Groups().GetAdmin("G")) << Describe();
      EXPECT_EQ("G", app->cscw().WantedGroup());
    }
  }

  std::string Describe() {
    std::string out;
    for (auto& app : apps_) {
      auto& gm = app->cscw().Manager();
      out += "\n" + gm.GetUserName() + " (" + Nick(*app) + "): group " + gm.GetGroupName() + " admin " + gm.GetAdmin() +
             " id " + std::to_string(gm.GetGroupId()) + " pending " + std::to_string(app->cscw().IsJoinPending()) +
             " directory " + app->cscw().Groups().GetAdmin("G") + " members";
      for (const auto& m : gm.GetMembers()) out += " " + m.userName;
    }
    return out;
  }

  // `app` asks for "G", is in it, and the network is quiet again.
  void EnterAndSettle(velto::VeltoApp& app) {
    app.JoinOrCreate("G");
    ASSERT_TRUE(app.WaitUntil([&] { return InGroup(app); }, kWait));
    Settle();
  }

  int Refusals() {
    int n = 0;
    for (auto& app : apps_) n += static_cast<int>(app->Events("OnJoinError").size());
    return n;
  }
};

// ---- Random orders

struct Mix {
  int creators;     // ask at once
  int lateJoiners;  // ask one by one while the frames of the first are held
};

class VeltoFormationMix : public VeltoFormation, public ::testing::WithParamInterface<Mix> {};

TEST_P(VeltoFormationMix, EveryStackEndsInTheOneGroupWhateverTheOrder) {
  const Mix mix = GetParam();
  std::mt19937 order(20261214 + mix.creators * 10 + mix.lateJoiners);
  int told = 0;
  for (int round = 0; round < kMixRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<velto::VeltoApp*> first;
    for (int i = 0; i < mix.creators; ++i) first.push_back(&Add("c" + std::to_string(i)));
    HoldEverything();
    for (auto* app : first) app->JoinOrCreate("G");
    for (auto& app : apps_) ASSERT_TRUE(app->SyncCommands());
    for (int j = 0; j < mix.lateJoiners; ++j) {
      // A few frames go before each late joiner comes up and asks.
      const int steps = std::uniform_int_distribution<int>(0, 12)(order);
      for (int s = 0; s < steps; ++s) ReleaseOne(order);
      Add("j" + std::to_string(j)).JoinOrCreate("G");
      ASSERT_TRUE(apps_.back()->SyncCommands());
    }
    ReleaseUntilOneGroup(order);
    ExpectOneGroup();
    told += Refusals();
    if (HasFailure()) return;
    TearDown();
  }
  RecordProperty("told", told);
}

INSTANTIATE_TEST_SUITE_P(CreatorsAndLateJoiners, VeltoFormationMix,
                         ::testing::Values(Mix{3, 0}, Mix{4, 0}, Mix{3, 1}, Mix{2, 2}, Mix{4, 1}),
                         [](const ::testing::TestParamInfo<Mix>& info) {
                           return std::to_string(info.param.creators) + "creators" +
                                  std::to_string(info.param.lateJoiners) + "late";
                         });

// ---- Fixed orders: one row for each order that once left a stack out

bool Is(const Frame& f, const std::string& from, const std::string& to, const std::string& prefix) {
  return f.from == from && f.to == to && f.text.rfind(prefix, 0) == 0;
}

class VeltoFormationOrders : public VeltoFormation {
 protected:
  // Two creators that ask at once, `worse` the one whose group id loses,
  // and a third stack `j` that asks later.
  void TwoCreators() {
    auto& a = Add("anna");
    auto& b = Add("ben");
    j_ = &Add("joe");
    HoldEverything();
    a.JoinOrCreate("G");
    b.JoinOrCreate("G");
    ASSERT_TRUE(a.SyncCommands());
    ASSERT_TRUE(b.SyncCommands());
    const bool aLoses = a.cscw().Manager().GetGroupId() > b.cscw().Manager().GetGroupId();
    worse_ = aLoses ? &a : &b;
    better_ = aLoses ? &b : &a;
  }
  // A group "G" of administrator anna and member mia, then joe asks.
  void GroupOfTwo() {
    auto& a = Add("anna");
    auto& m = Add("mia");
    j_ = &Add("joe");
    ASSERT_NO_FATAL_FAILURE(EnterAndSettle(a));
    ASSERT_NO_FATAL_FAILURE(EnterAndSettle(m));
    better_ = &m;
    worse_ = &a;
    HoldEverything();
  }
  bool Sent(velto::VeltoApp& from, velto::VeltoApp& to, const std::string& prefix) {
    for (const auto& t : Texts(Nick(from), Nick(to)))
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }

  velto::VeltoApp* j_ = nullptr;
  velto::VeltoApp* worse_ = nullptr;
  velto::VeltoApp* better_ = nullptr;
};

TEST_F(VeltoFormationOrders, EachOrderThatOnceFailedEndsInOneGroup) {
  using Self = std::remove_reference_t<decltype(*this)>;
  struct Row {
    const char* order;
    std::function<void(Self&)> run;
  };
  const std::vector<Row> rows = {
      {"the announcement arrives before the object's request runs: it joins, it does not try to create",
       [](Self& t) {
         auto& b = t.Add("ben");
         auto& a = t.Add("anna");
         ASSERT_NO_FATAL_FAILURE(t.EnterAndSettle(b));
         ASSERT_NO_FATAL_FAILURE(t.EnterAndSettle(a));
         t.ExpectOneGroup();
         for (const auto& info : a.Infos()) EXPECT_EQ(info.find("gia' presente"), std::string::npos) << info;
         EXPECT_FALSE(t.Sent(a, a, "WKG"));
       }},
      {"a late joiner hears the losing announcement first: it joins the winner at once",
       [](Self& t) {
         t.TwoCreators();
         auto &j = *t.j_, &w = *t.worse_, &b = *t.better_;
         t.ReleasePair(t.Nick(w), t.Nick(j), "WKG");
         t.ReleasePair(t.Nick(b), t.Nick(j), "WKG");
         j.JoinOrCreate("G");
         std::mt19937 order(1);
         t.ReleaseUntilOneGroup(order);
         t.ExpectOneGroup();
         EXPECT_FALSE(t.Sent(j, w, "JOI"));
         EXPECT_TRUE(j.Events("OnJoinError").empty());
       }},
      {"a joiner admitted by the losing creator before it moves follows it into the winner",
       [](Self& t) {
         t.TwoCreators();
         auto &j = *t.j_, &w = *t.worse_, &b = *t.better_;
         const std::string winner = t.Nick(b);
         t.ReleaseWhile([&](const Frame& f) { return f.from != winner; });
         ASSERT_TRUE(t.InGroup(w));
         j.JoinOrCreate("G");
         ASSERT_TRUE(j.SyncCommands());
         t.ReleaseWhile([&](const Frame& f) { return f.from != winner; });
         ASSERT_TRUE(t.InGroup(j));
         ASSERT_EQ(t.Nick(w), j.cscw().Manager().GetAdmin());
         std::mt19937 order(2);
         t.ReleaseUntilOneGroup(order);
         t.ExpectOneGroup();
         EXPECT_EQ(winner, j.cscw().Manager().GetAdmin());
       }},
      {"a request kept by a creator that then follows a better announcement is refused, and the joiner tries again",
       [](Self& t) {
         t.TwoCreators();
         auto &j = *t.j_, &w = *t.worse_, &b = *t.better_;
         // joe hears the loser only; the loser's own announcement stays
         // away from it, so it is still creating when joe asks.
         t.ReleasePair(t.Nick(w), t.Nick(j), "WKG");
         j.JoinOrCreate("G");
         ASSERT_TRUE(j.SyncCommands());
         t.ReleasePair(t.Nick(j), t.Nick(w), "JOI");
         ASSERT_FALSE(t.Sent(w, j, "NJO"));
         t.ReleasePair(t.Nick(b), t.Nick(w), "WKG");
         EXPECT_TRUE(t.Sent(w, j, "NJO 4"));
         // The refusal reaches joe before the winner's announcement does.
         t.ReleasePair(t.Nick(w), t.Nick(j), "NJO");
         std::mt19937 order(3);
         t.ReleaseUntilOneGroup(order);
         t.ExpectOneGroup();
         ASSERT_FALSE(j.Events("OnJoinError").empty());
         EXPECT_EQ("4", j.Events("OnJoinError")[0].text);
       }},
      {"members that move to the winner send no LEA, so none can reach a member of the winner",
       [](Self& t) {
         t.TwoCreators();
         auto &j = *t.j_, &w = *t.worse_, &b = *t.better_;
         const std::string winner = t.Nick(b);
         t.ReleaseWhile([&](const Frame& f) { return f.from != winner; });
         j.JoinOrCreate("G");
         ASSERT_TRUE(j.SyncCommands());
         t.ReleaseWhile([&](const Frame& f) { return f.from != winner; });
         ASSERT_TRUE(t.InGroup(j));
         // The winner's announcement reaches joe first: joe moves before
         // its old administrator.
         t.ReleasePair(winner, t.Nick(j), "WKG");
         std::mt19937 order(4);
         t.ReleaseUntilOneGroup(order);
         t.ExpectOneGroup();
         for (const auto& f : t.net_.Sent()) EXPECT_NE(f.text, "LEA") << f.from << ">" << f.to;
         // A real leave still removes its sender, and only it.
         t.net_.SetFilter({});
         w.Post("LeaveGroup");
         t.Settle();
         t.ExpectOneGroup({&b, &j});
       }},
      {"a join request reaches the administrator after it left: refused, and the joiner joins the new one",
       [](Self& t) {
         t.GroupOfTwo();
         auto &j = *t.j_, &a = *t.worse_, &m = *t.better_;
         j.JoinOrCreate("G");
         ASSERT_TRUE(j.SyncCommands());
         a.Post("LeaveGroup");
         ASSERT_TRUE(a.SyncCommands());
         const std::string joe = t.Nick(j), anna = t.Nick(a), mia = t.Nick(m);
         // joe hears of mia only after anna's refusal.
         t.ReleaseWhile([&](const Frame& f) { return !Is(f, joe, anna, "JOI") && !(f.from == mia && f.to == joe); });
         t.ReleasePair(joe, anna, "JOI");
         t.ReleasePair(anna, joe, "NJO");
         std::mt19937 order(5);
         t.ReleaseUntilOneGroup(order, {&m, &j});
         t.ExpectOneGroup({&m, &j});
         ASSERT_FALSE(j.Events("OnJoinError").empty());
         EXPECT_EQ("4", j.Events("OnJoinError")[0].text);
       }},
      {"a history request reaches the administrator after it left: the joiner asks the new one",
       [](Self& t) {
         t.GroupOfTwo();
         auto &j = *t.j_, &a = *t.worse_, &m = *t.better_;
         const std::string joe = t.Nick(j), anna = t.Nick(a);
         j.JoinOrCreate("G");
         t.ReleaseWhile([&](const Frame& f) { return !Is(f, joe, anna, "ACL"); });
         ASSERT_TRUE(j.cscw().Manager().IsMember());
         ASSERT_TRUE(j.cscw().IsJoinPending());
         a.Post("LeaveGroup");
         ASSERT_TRUE(a.SyncCommands());
         std::mt19937 order(6);
         t.ReleaseUntilOneGroup(order, {&m, &j});
         t.ExpectOneGroup({&m, &j});
         EXPECT_TRUE(t.Sent(j, m, "ACL"));
       }},
      {"the administrator asked is lost before it answers: the joiner is told and forms the group itself",
       [](Self& t) {
         auto& a = t.Add("anna");
         auto& j = t.Add("joe");
         ASSERT_NO_FATAL_FAILURE(t.EnterAndSettle(a));
         t.HoldEverything();
         j.JoinOrCreate("G");
         ASSERT_TRUE(j.SyncCommands());
         ASSERT_TRUE(t.net_.Vanish(t.Nick(a)));
         t.net_.DropHeld();
         std::mt19937 order(7);
         t.ReleaseUntilOneGroup(order, {&j});
         t.ExpectOneGroup({&j});
         ASSERT_FALSE(j.Events("OnJoinError").empty());
       }},
      {"the join request is lost on the way: no answer comes, the joiner is told and asks again",
       [](Self& t) {
         auto& a = t.Add("anna");
         auto& j = t.Add("joe");
         ASSERT_NO_FATAL_FAILURE(t.EnterAndSettle(a));
         // The limit under test: short, so that the row does not wait long.
         j.cscw().SetJoinAnswerLimit(std::chrono::milliseconds(300));
         t.HoldEverything();
         j.JoinOrCreate("G");
         ASSERT_TRUE(j.SyncCommands());
         ASSERT_EQ(1u, t.net_.Held().size());
         t.net_.DropHeld();
         ASSERT_TRUE(j.WaitForEvent("OnJoinError", {}, kWait));
         EXPECT_EQ("no answer", j.Events("OnJoinError")[0].text);
         std::mt19937 order(8);
         t.ReleaseUntilOneGroup(order);
         t.ExpectOneGroup();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.order);
    row.run(*this);
    if (HasFailure()) return;
    TearDown();
  }
}

// ---- A network cut longer than the peers' time-out, and its end

class VeltoFormationCut : public VeltoFormation {
 protected:
  // Every stack reaches the others' messages: each sends one, and each
  // receives all of them.
  void ExpectMessagesReachAll() {
    for (auto& app : apps_) app->Post("SendExtMessage", "hello-" + app->cscw().Manager().GetUserName() + F);
    for (auto& to : apps_) {
      auto all = [&] {
        for (auto& from : apps_) {
          const std::string text = "hello-" + from->cscw().Manager().GetUserName();
          const auto seen = to->Events("OnExtMessage");
          if (std::none_of(seen.begin(), seen.end(), [&](const cscw::SeenEvent& e) { return e.message == text; }))
            return false;
        }
        return true;
      };
      EXPECT_TRUE(to->WaitUntil(all, kWait)) << to->cscw().Manager().GetUserName() << " missed a message";
    }
  }
  void WaitOneGroup(const std::vector<velto::VeltoApp*>& apps) {
    ASSERT_TRUE(apps[0]->WaitUntil([&] { return OneGroup(apps); }, kWait)) << Describe();
    Settle();
  }
};

TEST_F(VeltoFormationCut, GroupsOfOneNameMeetAgainAsOneGroup) {
  struct Row {
    const char* cut;
    // The users on the side cut off; `apart`: the group is formed after
    // the cut, on each side by itself.
    std::vector<std::string> side;
    bool apart;
  };
  const Row rows[] = {
      {"the administrator cut off alone", {"anna"}, false},
      {"a member cut off alone", {"carl"}, false},
      {"the administrator and a member cut off", {"anna", "dora"}, false},
      {"halves that formed their groups apart", {"anna", "ben"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cut);
    std::map<std::string, velto::VeltoApp*> by;
    for (const char* user : {"anna", "ben", "carl", "dora"}) by[user] = &Add(user);
    auto nicknames = [&](bool inside) {
      std::vector<std::string> out;
      for (auto& [user, app] : by)
        if ((std::find(row.side.begin(), row.side.end(), user) != row.side.end()) == inside) out.push_back(Nick(*app));
      return out;
    };
    auto apps = [&](bool inside) {
      std::vector<velto::VeltoApp*> out;
      for (auto& [user, app] : by)
        if ((std::find(row.side.begin(), row.side.end(), user) != row.side.end()) == inside) out.push_back(app);
      return out;
    };
    if (row.apart) {
      ASSERT_TRUE(net_.Partition(nicknames(true)));
    }
    // anna first, so that she administers the group when it is formed whole.
    by["anna"]->JoinOrCreate("G");
    ASSERT_TRUE(by["anna"]->WaitUntil([&] { return InGroup(*by["anna"]); }, kWait));
    Settle();
    for (const char* user : {"ben", "carl", "dora"}) by[user]->JoinOrCreate("G");
    if (row.apart) {
      WaitOneGroup(apps(true));
      WaitOneGroup(apps(false));
    } else {
      WaitOneGroup(All());
      ASSERT_TRUE(net_.Partition(nicknames(true)));
      // Each side goes on as a group of its own.
      WaitOneGroup(apps(true));
      WaitOneGroup(apps(false));
    }
    net_.Heal();
    WaitOneGroup(All());
    ExpectOneGroup();
    ExpectMessagesReachAll();
    if (HasFailure()) return;
    TearDown();
  }
}

}  // namespace
}  // namespace veltotest
