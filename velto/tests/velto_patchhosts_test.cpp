// Three hosts of the several-hosts kit, each running maxhost with the
// sample lesson's velto patch (roles A, B and none), driven through
// maxhost's script input: they meet in one group, messages reach the
// objects their destination names, and a timed command fires at one moment
// on all three. Host 1 has a second address, so its object is offered two
// interfaces and takes the one its patch names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "velto/testsupport/patchhosts.h"

namespace {

using patchhosts::PatchHost;

// Bounds of the waits; they only detect hangs.
constexpr int kStartMs = 30000;
constexpr int kEventMs = 60000;
// Firing moments of one timed command on the three hosts may differ by the
// synchronised clocks' disagreement and the scheduler's latency: a few ms.
// The bound only catches a command that does not wait for the common time.
constexpr double kFiringToleranceMs = 150;

class VeltoPatchHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    kit_ = "vp" + std::to_string(getpid()) + "k" + std::to_string(counter++);
    up_ = true;
    ASSERT_EQ(0, hubtest::Shell(hubtest::HostkitPath() + " up " + kit_ + " 3"));
  }
  void TearDown() override {
    for (auto& h : hosts_) EXPECT_TRUE(h->Quit()) << h->name() << " did not end cleanly";
    if (HasFailure()) {
      for (auto& h : hosts_) {
        std::cerr << "---- " << h->name() << "\n";
        for (const auto& line : h->child().Lines()) std::cerr << line << "\n";
      }
    }
    hosts_.clear();
    if (up_) hubtest::Shell(hubtest::HostkitPath() + " down " + kit_);
  }

  // maxhost with the sample patch on `host`, started as a lesson client
  // starts a role's patch (group, user, role words), with the interface
  // named as a fourth word when given.
  PatchHost& Start(int host, const std::string& user, const std::string& role, const std::string& iface = "") {
    std::vector<std::string> words = {"G3", "User Name: " + user, role.empty() ? "Role: none" : "Role: " + role};
    if (!iface.empty()) words.push_back(iface);
    const std::string patch = std::string(SAMPLE_PATCHES) +
                              (role.empty() ? "/velto_listener.pat" : "/velto_player.pat");
    hosts_.push_back(std::make_unique<PatchHost>(kit_, host, MAXHOST_PATH, VELTO_EXTERNALS, patch, words));
    PatchHost& h = *hosts_.back();
    EXPECT_TRUE(h.Started(kStartMs)) << h.name();
    return h;
  }

  std::string kit_;
  bool up_ = false;
  std::vector<std::unique_ptr<PatchHost>> hosts_;
};

TEST_F(VeltoPatchHosts, ThreeHostsJoinRouteByRoleAndFireTogether) {
  // Two addresses on host 1: its object must answer the offer.
  ASSERT_EQ(0, hubtest::Shell("ip -n " + kit_ + "-h1 addr add 10.77.0.1/24 dev eth0"));
  PatchHost& a = Start(1, "anna", "A", "198.18.0.1");
  ASSERT_TRUE(a.Wait("post velto: using network interface 198.18.0.1", kEventMs));
  ASSERT_TRUE(a.Wait("out 0 2 int 1", kEventMs));  // created the group
  PatchHost& b = Start(2, "ben", "B");
  ASSERT_TRUE(b.Wait("out 0 2 int 2", kEventMs));
  PatchHost& c = Start(3, "carl", "");
  PatchHost* all[] = {&a, &b, &c};
  for (PatchHost* h : all) ASSERT_TRUE(h->Wait("out 0 2 int 3", kEventMs)) << h->name();

  // Messages: what each object's Messages outlet must give.
  struct Route {
    PatchHost* from;
    std::string line;               // script message into the middle inlet
    std::vector<std::string> want;  // per host a, b, c: the outlet's event, "" for none
  };
  const Route routes[] = {
      {&c, "ALL all x", {"out 0 1 all", "out 0 1 all", "out 0 1 all"}},
      {&a, "SELF self x", {"out 0 1 self", "", "out 0 1 A self"}},
      {&b, "A toA x", {"out 0 1 toA", "", "out 0 1 A toA"}},
      {&c, "B toB x", {"", "out 0 1 toB", "out 0 1 B toB"}},
  };
  for (const auto& r : routes) r.from->Send("send 0 1 " + r.line);
  for (const auto& r : routes) {
    for (size_t i = 0; i < 3; ++i) {
      if (!r.want[i].empty()) {
        EXPECT_TRUE(all[i]->Wait(r.want[i], kEventMs)) << all[i]->name() << ": " << r.line;
      }
    }
  }
  // A last message from every sender has reached everybody: nothing more
  // is on its way.
  for (PatchHost* h : all) h->Send("send 0 1 ALL end x");
  for (PatchHost* h : all) ASSERT_TRUE(h->Wait("out 0 1 end", kEventMs, 3)) << h->name();
  for (const auto& r : routes) {
    const std::string word = r.line.substr(r.line.find(' ') + 1, r.line.rfind(' ') - r.line.find(' ') - 1);
    for (size_t i = 0; i < 3; ++i) {
      size_t seen = 0;
      for (const auto& line : all[i]->child().Lines())
        if (line.find(" out 0 1 ") != std::string::npos && line.size() >= word.size() &&
            line.compare(line.size() - word.size(), word.size(), word) == 0)
          ++seen;
      EXPECT_EQ(seen, r.want[i].empty() ? 0u : 1u) << all[i]->name() << ": " << r.line;
    }
  }

  // A timed command of 500 ms to every member: all three Commands outlets
  // give it at one moment, about 500 ms after it was sent.
  const double sent = patchhosts::MonotonicMs();
  b.Send("send 0 0 ALL 500 go");
  std::vector<double> fired;
  for (PatchHost* h : all) {
    const auto at = h->Wait("out 0 0 go", kEventMs);
    ASSERT_TRUE(at) << h->name();
    EXPECT_GE(*at - sent, 500 - kFiringToleranceMs) << h->name() << " fired before the command was due";
    fired.push_back(*at);
  }
  const auto [first, last] = std::minmax_element(fired.begin(), fired.end());
  EXPECT_LE(*last - *first, kFiringToleranceMs) << "firing moments spread over " << *last - *first << " ms";

  // A timed command to role A: the object of role A and the one without a
  // role (which sees the role in front); role B's object stays silent.
  c.Send("send 0 0 A 500 start");
  ASSERT_TRUE(a.Wait("out 0 0 start", kEventMs));
  ASSERT_TRUE(c.Wait("out 0 0 A start", kEventMs));
  // A later command of the same sender fires after "start" would have.
  c.Send("send 0 0 ALL 500 done");
  for (PatchHost* h : all) ASSERT_TRUE(h->Wait("out 0 0 done", kEventMs)) << h->name();
  EXPECT_EQ(b.Count("out 0 0 start"), 0u);
  EXPECT_EQ(b.Count("out 0 0 A start"), 0u);
}

}  // namespace
