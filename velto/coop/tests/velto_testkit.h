#pragma once
// Plug-in stacks on one in-memory network: each a VeltoApp over the
// plug-in's CSCW layer over a SimNetwork link.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cscw/simnet/simnet.h"
#include "velto/coop/testkit/veltoapp.h"
#include "velto/coop/velto_cscwpeer.h"
#include "velto/coop/velto_groupmanager.h"

namespace veltotest {

const std::string F(1, '\xB7');  // field separator
const std::string R(1, '\xA6');  // record separator
// Bounds of the waits; they only detect hangs.
constexpr auto kWait = std::chrono::seconds(30);

class VeltoNet : public ::testing::Test {
 protected:
  void TearDown() override;

  // A logged-in stack named `user`, on the network.
  velto::VeltoApp& Add(const std::string& user);
  // Runs what was posted and delivered until everything is at rest.
  void Settle();
  // `creator` creates the group and ends as its only member.
  void Create(velto::VeltoApp& creator, const std::string& group = "G");
  // `joiner` joins and ends as a member with its join over.
  void Join(velto::VeltoApp& joiner, const std::string& group = "G");
  bool InGroup(velto::VeltoApp& app);
  std::string Nick(velto::VeltoApp& app) { return app.cscw().Link().GetNickname(); }
  std::vector<std::string> Members(velto::VeltoApp& app) { return app.cscw().Manager().GetUserList(); }
  // Each stack's group state (nickname, group, id, administrator, members,
  // join state, directory), one line each, for a failure message.
  std::string Describe();
  // Every frame sent since the log was last cleared, "seq from>to: text"
  // one a line, for a failure message.
  std::string SentLog();
  // Frames sent so far, as "from>to:text" with nicknames replaced by users.
  std::vector<std::string> Texts(const std::string& from, const std::string& to);
  // Holds every frame sent from now on.
  void HoldEverything();
  // Releases the oldest held frame of a sender-receiver pair drawn at
  // random (each pair keeps its order, as TCP does); false when nothing is
  // held.
  bool ReleaseOne(std::mt19937& order);

  cscw::SimNetwork net_;
  std::vector<std::unique_ptr<velto::VeltoApp>> apps_;
};

// Plug-in stacks over the real P2P layer in the test's own network
// namespace (loopback only), each with its own port offset.
class VeltoLoopback : public ::testing::Test {
 protected:
  void TearDown() override;

  // A logged-in stack named `user` that has met every stack added before.
  velto::VeltoApp& Add(const std::string& user);
  // Commands posted so far have run and their events have been recorded.
  void Sync();
  void Create(velto::VeltoApp& creator, const std::string& group = "G");
  // `joiner` has heard the group's announcement. A join of a group not
  // heard of fails at once ("No groups available."), and a stack added
  // later hears of it on the greeting worker, after the OnAddPeer events
  // that Add waits for.
  void WaitHeard(velto::VeltoApp& joiner, const std::string& group = "G");
  // `joiner` hears of the group, joins it and is a member everywhere.
  void Join(velto::VeltoApp& joiner, const std::string& group = "G");
  static bool InGroup(velto::VeltoApp& app);
  static std::string Nick(velto::VeltoApp& app) { return app.cscw().Link().GetNickname(); }
  static std::vector<std::string> Members(velto::VeltoApp& app) { return app.cscw().Manager().GetUserList(); }

  std::vector<std::unique_ptr<velto::VeltoApp>> apps_;
};

}  // namespace veltotest
