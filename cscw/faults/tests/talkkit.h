#pragma once
// TalkKit: the set-up and the talk of the kit cases where a link fails
// while the group talks. Three hosts: ann (1) creates the group, bob (2)
// and cid (3) join it, in either build, and cid talks once a second while
// one host's link goes down and up on a schedule.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cscw/faults/tests/kitbuilds.h"

namespace cscw {

class TalkKit : public BuildKit {
 protected:
  using Node = kitnodes::Node;
  using Clock = std::chrono::steady_clock;

  // ann, bob and cid on hosts 1 to 3, one group of three: ann creates it,
  // bob then cid join. Both builds: the member list tells when a join is
  // through. Returns {ann, bob, cid}.
  std::vector<Node*> GroupOfThree() {
    Up(3);
    std::vector<Node*> all = {&Start(1, "ann"), &Start(2, "bob"), &Start(3, "cid")};
    Meet(all);
    Node& ann = *all[0];
    Run(ann, "create " + kitnodes::kGroup);
    for (size_t i = 1; i < all.size(); ++i) {
      Node& n = *all[i];
      EXPECT_TRUE(n.child->WaitLine(kitnodes::Event("OnGroupCreated", ann.nick, kitnodes::kGroup), kitnodes::kEventMs))
          << n.user;
      Run(n, "join " + kitnodes::kGroup);
      EXPECT_TRUE(Until([&] { return Members(n).size() == i + 1; })) << n.user;
    }
    for (Node* n : all) EXPECT_TRUE(Until([&] { return Members(*n).size() == all.size(); })) << n->user;
    return all;
  }

  // `talker` sends "ext tick <i>" once a second from now until `length`
  // has passed, while the link of host `host` goes down at the first time
  // in `flips`, up at the next, and so on (times from now). The link is up
  // at the end. The pace is the scenario's, not a wait for a result.
  // Returns the texts sent, in order.
  std::vector<std::string> Talk(Node& talker, int host, const std::vector<std::chrono::milliseconds>& flips,
                                std::chrono::milliseconds length) {
    const auto start = Clock::now();
    bool up = true;
    size_t flipped = 0;
    std::vector<std::string> sent;
    auto nextTick = start;
    while (Clock::now() < start + length) {
      const auto now = Clock::now();
      if (flipped < flips.size() && now >= start + flips[flipped]) {
        up = !up;
        SetLink(host, up);
        ++flipped;
      }
      if (now >= nextTick) {
        sent.push_back("tick " + std::to_string(sent.size()));
        Run(talker, "ext " + sent.back());
        nextTick += std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) SetLink(host, true);
    return sent;
  }

  // The texts of the talk ("tick ...") that `n` printed, in order; only
  // the talking member sends ticks. Ticks a member missed while it was out
  // of the group come up with the history when it joins again (no sender),
  // or handed on by the member that brought them (under that member's
  // name: a copy's sender is not known, and no member may speak for
  // another).
  static std::vector<std::string> HeardTalk(Node& n) {
    std::vector<std::string> got;
    for (const std::string& line : n.child->Lines()) {
      const auto f = kitnodes::Fields(line);
      if (f.size() > 4 && f[1] == "OnExtMessage" && f[4].rfind("tick ", 0) == 0) got.push_back(f[4]);
    }
    return got;
  }

  // Every node lists the three members, in any order.
  void ExpectOneGroupOfThree(const std::vector<Node*>& all) {
    for (Node* n : all) {
      EXPECT_TRUE(Until([&] {
        return MemberSet(*n) == std::vector<std::string>{"ann", "bob", "cid"};
      })) << n->user
          << ": " << testing::PrintToString(MemberSet(*n));
    }
  }
};

}  // namespace cscw
