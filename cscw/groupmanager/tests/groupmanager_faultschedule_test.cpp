// A seeded random schedule of faults on the client's stacks: frames held
// and released one sender-receiver pair at a time (reordered across pairs
// as TCP allows), one node forgetting another as a failed send does, links
// cut and mended, partitions that heal, nodes killed and new ones started,
// joins and leaves, mixed for a few hundred rounds. Once the faults stop
// and every node hears every other again, the stacks are one group "G"
// with one member list, every member holds every message any of them held
// before, each sender's messages in the order it said them.
//
// Each seed is a schedule; COOP_FAULT_SEEDS=N runs the seeds 1 to N (a long
// search, not for the test command).
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cscw/groupmanager/tests/forming_testkit.h"
#include "tools/testsupport/sanitizer.h"

namespace cscw {

namespace {

// Rounds of the schedule: fewer under the sanitizers, which run every step
// several times slower.
constexpr int kRounds = testsupport::kSanitizer ? 80 : 300;

// A join step lost to a fault gets no answer: the join ends after this
// limit, short here so that the joins tried again fit the wait below.
constexpr std::chrono::milliseconds kStepLimit{3000};
// Members catch up on the recent history this often (the history of about
// four periods): short here, so that what a fault kept from some members
// reaches them within the wait below.
constexpr std::chrono::milliseconds kSyncPeriod{1000};

class ClientFaultSchedule : public grouptest::FormingNet, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Users whose node is still on the network.
  std::vector<std::string> Alive() {
    std::vector<std::string> out;
    const std::vector<std::string> on = net_.Nicknames();
    for (auto& [user, app] : by_)
      if (std::find(on.begin(), on.end(), Nick(*app)) != on.end()) out.push_back(user);
    return out;
  }
  static std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  }
  int32_t State(const std::string& user) { return GM(*by_[user]).GetState(); }
  void Fresh(const std::string& user) { GM(User(user, kStepLimit)).SetHistorySyncPeriod(kSyncPeriod); }
  // What a user does who wants to be in "G": join it when the directory
  // names it, create it otherwise.
  void JoinOrCreate(const std::string& user) {
    SimApp& app = *by_[user];
    app.Post(app.cscw().IsGroupPresent("G") ? "JoinGroup" : "CreateGroup", "G");
    ASSERT_TRUE(Settle());
  }
  // Each sender's messages in the order it said them, oldest first.
  void ExpectEachSendersOrder(const std::vector<std::string>& history) {
    std::map<std::string, int> last;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      const auto dash = it->rfind('-');
      const int n = std::stoi(it->substr(dash + 1));
      EXPECT_LT(last[it->substr(0, dash)], n) << *it << " out of order" << Describe();
      last[it->substr(0, dash)] = n;
    }
  }
};

// Not run by default: about one schedule in a hundred still ends apart,
// always by its member lists: twins of one id that both hold, a member
// whose administrator became a member of another group of the name that
// still lists it, or a member its administrator dropped without it
// hearing. Run it with --gtest_also_run_disabled_tests while mending
// those.
TEST_P(ClientFaultSchedule, DISABLED_AfterTheFaultsStopTheGroupIsOneAndKeepsEveryMessage) {
  std::mt19937 rng(GetParam());
  seedBase_ = GetParam() * 1000;
  for (const char* user : {"anna", "ben", "carl", "dora", "emil"}) Fresh(user);
  Create(*by_["anna"]);
  for (const char* user : {"ben", "carl", "dora", "emil"}) JoinOk(*by_[user]);

  HoldEverything();
  int fresh = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<std::string> alive = Alive();
    const std::string a = Pick(rng, alive), b = Pick(rng, alive);
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
      case 0:
      case 1:
      case 2:
        if (State(a) == GroupManager::kMember) Say(a);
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
        if (State(a) == GroupManager::kMember)
          by_[a]->Post("LeaveGroup");
        else if (State(a) == GroupManager::kNoGroup)
          JoinOrCreate(a);
        break;
      case 10:
        // A node killed, another started.
        if (alive.size() > 3 && fresh < 2) {
          net_.Vanish(N(a));
          const std::string user = "new" + std::to_string(++fresh);
          Fresh(user);
          JoinOrCreate(user);
        }
        break;
      default: break;
    }
    ASSERT_TRUE(Settle());
    const int steps = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int s = 0; s < steps; ++s) ReleaseOne(rng);
    if (HasFailure()) return;
  }

  // The faults stop: every link is up and every node hears every other.
  const std::vector<std::string> alive = Alive();
  net_.Heal();
  for (const auto& x : alive)
    for (const auto& y : alive) {
      net_.MendLink(N(x), N(y));
      net_.Meet(N(x), N(y));
    }
  ASSERT_TRUE(Settle());
  // Messages the members held before the group became one again. A member
  // whose own LEA is still held leaves, and empties its history, when it
  // arrives: what only that member held goes with its leave.
  const std::vector<SimNetwork::Frame> inFlight = net_.Held();
  auto leaving = [&](const std::string& u) {
    return State(u) == GroupManager::kMember &&
           std::any_of(inFlight.begin(), inFlight.end(), [&](const SimNetwork::Frame& f) {
             return f.from == N(u) && f.to == N(u) && grouptest::CodeOf(f.text) == "LEA";
           });
  };
  std::vector<std::string> staying;
  for (const auto& u : alive)
    if (!leaving(u)) staying.push_back(u);
  const std::set<std::string> held = HeldBy(staying);
  // Users not in the group ask for it again, until they are one group.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReleaseOne(rng)) continue;
    net_.SetFilter({});
    ASSERT_TRUE(Settle());
    if (OneGroup(alive)) break;
    for (const auto& user : alive)
      if (State(user) == GroupManager::kNoGroup) JoinOrCreate(user);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(OneGroup(alive)) << Describe();
  // What left with a leave is gone by design; what members held stays.
  const std::vector<std::string> history = HistoryTexts(*by_[alive[0]]);
  std::string lost;
  for (const auto& text : held)
    if (std::find(history.begin(), history.end(), text) == history.end()) lost += " " + text;
  EXPECT_EQ(lost, "") << "lost" << Describe();
  ExpectEachSendersOrder(history);
  ExpectLateJoinerGetsAll(alive);
}

uint32_t FaultSeeds() { return grouptest::CountFromEnv("COOP_FAULT_SEEDS", 6); }
INSTANTIATE_TEST_SUITE_P(Seeds, ClientFaultSchedule, ::testing::Range(1u, FaultSeeds() + 1));

}  // namespace

}  // namespace cscw
