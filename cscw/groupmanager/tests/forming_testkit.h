#pragma once
// Stacks on the in-memory network that meet faults and then come back
// together: users by name, their messages ("user-n", numbered in the order
// each said them), every frame held and released one sender-receiver pair
// at a time in a seeded order, and the test that they are one group "G".
// Shared by the table of seeded orders and the random fault schedule.
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cscw/groupmanager/tests/group_testkit.h"

namespace cscw {

namespace grouptest {

// A count from the environment's `variable` (a longer run); `fallback`
// when unset.
inline uint32_t CountFromEnv(const char* variable, uint32_t fallback) {
  const char* wanted = std::getenv(variable);
  const long n = wanted ? std::strtol(wanted, nullptr, 10) : 0;
  return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

class FormingNet : public GroupNet {
 protected:
  using Frame = SimNetwork::Frame;
  static constexpr std::chrono::seconds kLimit{120};

  SimApp& User(const std::string& user, std::chrono::milliseconds step = kStep) {
    SimApp& app = Online(user, step);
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

  static std::vector<std::string> HistoryTexts(SimApp& app) {
    std::vector<std::string> out;
    for (const auto& r : GM(app).GetHistory()) out.push_back(r.text);
    return out;
  }
  static std::set<std::string> Texts(SimApp& app) {
    const std::vector<std::string> texts = HistoryTexts(app);
    return {texts.begin(), texts.end()};
  }
  // Every message any of `users` holds.
  std::set<std::string> HeldBy(const std::vector<std::string>& users) {
    std::set<std::string> out;
    for (const auto& u : users) out.merge(Texts(*by_[u]));
    return out;
  }
  // One group "G" of `users`: members, with one administrator and id, one
  // member list and one history.
  bool OneGroup(const std::vector<std::string>& users) {
    const grouptest::View first = ViewOf(*by_[users[0]]);
    if (first.members.size() != users.size()) return false;
    const int32_t id = GM(*by_[users[0]]).GetGroupId();
    for (const auto& u : users) {
      const grouptest::View v = ViewOf(*by_[u]);
      if (v.state != GroupManager::kMember || v.group != "G" || v.admin != first.admin || v.members != first.members ||
          v.history != first.history || GM(*by_[u]).GetGroupId() != id)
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
  // A later joiner gets the group's history, and the group stays one.
  void ExpectLateJoinerGetsAll(const std::vector<std::string>& users) {
    net_.SetFilter({});
    SimApp& late = User("lara");
    JoinOk(late);
    std::vector<std::string> all = users;
    all.push_back("lara");
    EXPECT_TRUE(OneGroup(all)) << Describe();
  }
  void ExpectWhole(const std::vector<std::string>& users, const std::set<std::string>& before) {
    ASSERT_TRUE(OneGroup(users)) << Describe();
    for (const auto& u : users) EXPECT_EQ(Texts(*by_[u]), before) << u << Describe();
    ExpectLateJoinerGetsAll(users);
  }
  std::string Describe() {
    std::string out;
    const std::vector<std::string> on = net_.Nicknames();
    for (auto& [user, app] : by_) {
      const bool gone = std::find(on.begin(), on.end(), Nick(*app)) == on.end();
      std::ostringstream line;
      line << "\n"
           << user << (gone ? " (gone)" : "") << " (" << Nick(*app) << ") id " << GM(*app).GetGroupId() << ": "
           << ViewOf(*app) << " directory";
      for (const auto& e : app->cscw().Groups().GetEntries()) line << ' ' << e.name << '/' << e.admin << '/' << e.id;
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

  std::map<std::string, SimApp*> by_;
  std::map<std::string, int> said_;
};

}  // namespace grouptest

}  // namespace cscw
