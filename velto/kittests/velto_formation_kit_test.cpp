// velto patches on the hosts of the several-hosts kit (maxhost with the
// sample lesson's patch, which joins its group as it is loaded): patches
// started together each reach the full member count, and after a host's
// link is down long enough for the others to drop it, the group becomes
// one again by itself once the link is back. A message from each object
// then reaches every other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "velto/testsupport/patchhosts.h"

namespace {

using patchhosts::PatchHost;

// Bounds of the waits; they only detect hangs. Dropping a silent peer takes
// the pulses' time-out, finding it again a few pulse cycles.
constexpr int kStartMs = 30000;
constexpr int kEventMs = 120000;

class VeltoFormationKit : public ::testing::Test {
 protected:
  void TearDown() override { Down(); }

  void Up(int hosts) {
    static int counter = 0;
    kit_ = "vf" + std::to_string(getpid()) + "k" + std::to_string(counter++);
    ASSERT_EQ(0, hubtest::Shell(hubtest::HostkitPath() + " up " + kit_ + " " + std::to_string(hosts)));
    up_ = true;
  }
  void Down() {
    for (auto& h : hosts_) EXPECT_TRUE(h->Quit()) << h->name() << " did not end cleanly";
    if (HasFailure()) {
      for (auto& h : hosts_) {
        std::cerr << "---- " << h->name() << "\n";
        for (const auto& line : h->child().Lines()) std::cerr << line << "\n";
      }
    }
    hosts_.clear();
    if (up_) hubtest::Shell(hubtest::HostkitPath() + " down " + kit_);
    up_ = false;
  }
  // maxhost with the sample player patch on `host`: it joins group "GF" as
  // `user` once it is loaded.
  PatchHost& Start(int host, const std::string& user) {
    const std::vector<std::string> words = {"GF", "User Name: " + user, "Role: none"};
    hosts_.push_back(std::make_unique<PatchHost>(kit_, host, MAXHOST_PATH, VELTO_EXTERNALS,
                                                 std::string(SAMPLE_PATCHES) + "/velto_listener.pat", words));
    return *hosts_.back();
  }
  void SetLink(int host, bool up) {
    ASSERT_EQ(0,
              hubtest::Shell("ip -n " + kit_ + "-h" + std::to_string(host) + " link set eth0 " + (up ? "up" : "down")));
  }
  // Every object says "end <i>" and hears every other's.
  void ExpectMessagesReachAll() {
    for (size_t i = 0; i < hosts_.size(); ++i) hosts_[i]->Send("send 0 1 ALL end" + std::to_string(i) + " x");
    for (auto& to : hosts_)
      for (size_t i = 0; i < hosts_.size(); ++i)
        EXPECT_TRUE(to->Wait("out 0 1 end" + std::to_string(i), kEventMs)) << to->name() << " missed end" << i;
  }

  std::string kit_;
  bool up_ = false;
  std::vector<std::unique_ptr<PatchHost>> hosts_;
};

TEST_F(VeltoFormationKit, PatchesStartedTogetherEachReachTheFullCount) {
  for (int count : {3, 5}) {
    SCOPED_TRACE(std::to_string(count) + " patches");
    Up(count);
    // All started before any is waited for: their joins cross.
    for (int i = 1; i <= count; ++i) Start(i, "u" + std::to_string(i));
    for (auto& h : hosts_) ASSERT_TRUE(h->Started(kStartMs)) << h->name();
    const std::string full = "out 0 2 int " + std::to_string(count);
    for (auto& h : hosts_) EXPECT_TRUE(h->Wait(full, kEventMs)) << h->name();
    ExpectMessagesReachAll();
    if (HasFailure()) return;
    Down();
  }
}

TEST_F(VeltoFormationKit, AfterALinkIsDownLongerThanThePeersTimeOutTheGroupIsOneAgain) {
  struct Row {
    const char* what;
    int cut;  // the host whose link goes down; host 1 created the group
  };
  const Row rows[] = {{"the administrator's link", 1}, {"a member's link", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Up(4);
    PatchHost& first = Start(1, "u1");
    ASSERT_TRUE(first.Started(kStartMs));
    ASSERT_TRUE(first.Wait("out 0 2 int 1", kEventMs));  // created the group
    for (int i = 2; i <= 4; ++i) ASSERT_TRUE(Start(i, "u" + std::to_string(i)).Started(kStartMs));
    for (auto& h : hosts_) ASSERT_TRUE(h->Wait("out 0 2 int 4", kEventMs)) << h->name();
    PatchHost& cut = *hosts_[row.cut - 1];
    std::vector<size_t> full;
    for (auto& h : hosts_) full.push_back(h->Count("out 0 2 int 4"));
    const size_t alone = cut.Count("out 0 2 int 1");
    std::vector<size_t> three;
    for (auto& h : hosts_) three.push_back(h->Count("out 0 2 int 3"));
    SetLink(row.cut, false);
    // Each side drops the other and goes on as a group of its own.
    ASSERT_TRUE(cut.Wait("out 0 2 int 1", kEventMs, alone + 1));
    for (size_t i = 0; i < hosts_.size(); ++i) {
      if (hosts_[i].get() != &cut) {
        ASSERT_TRUE(hosts_[i]->Wait("out 0 2 int 3", kEventMs, three[i] + 1)) << hosts_[i]->name();
      }
    }
    SetLink(row.cut, true);
    for (size_t i = 0; i < hosts_.size(); ++i)
      EXPECT_TRUE(hosts_[i]->Wait("out 0 2 int 4", kEventMs, full[i] + 1)) << hosts_[i]->name();
    ExpectMessagesReachAll();
    if (HasFailure()) return;
    Down();
  }
}

}  // namespace
