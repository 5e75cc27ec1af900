// Discovery between processes: p2pnode instances on the hosts of the
// several-hosts kit (tools/hostkit.sh), two of them on one host.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "cscw/testsupport/hubtest.h"

namespace cscw {

using namespace hubtest;

namespace {

bool IsEvent(const std::string& line, const std::string& name, const std::string& source) {
  std::vector<std::string> f = Fields(line);
  return f.size() >= 4 && f[0] == "EVENT" && f[1] == name && f[3] == source;
}

auto EventMatch(const std::string& name, const std::string& source) {
  return [name, source](const std::string& line) { return IsEvent(line, name, source); };
}

class ExplorerHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    kit_ = "hub" + std::to_string(getpid()) + "k" + std::to_string(counter++);
    ASSERT_EQ(0, Shell(HostkitPath() + " up " + kit_ + " 3"));
    up_ = true;
  }
  void TearDown() override {
    nodes_.clear();  // kills what still runs
    if (up_) Shell(HostkitPath() + " down " + kit_);
  }

  // Starts p2pnode with `nickname` as host `host` of the kit and connects it.
  Child& Start(int host, const std::string& nickname) {
    nodes_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", kit_ + "-h" + std::to_string(host), NodePath(), nickname}));
    Child& node = *nodes_.back();
    EXPECT_TRUE(node.WaitLine(Exactly("READY"), 10000)) << nickname;
    node.Send("connect");
    EXPECT_TRUE(node.WaitLine(Exactly("CONNECT\t1"), 10000)) << nickname;
    return node;
  }

  testsupport::TempDir profile_;
  testsupport::ScopedEnv env_{"USERPROFILE", profile_.str()};
  std::string kit_;
  bool up_ = false;
  std::vector<std::unique_ptr<Child>> nodes_;
};

}  // namespace

TEST_F(ExplorerHosts, EveryInstanceFindsEveryOther) {
  struct Node {
    int host;
    std::string nickname;
    Child* child = nullptr;
  };
  std::vector<Node> nodes = {{1, "first-on-h1"}, {1, "second-on-h1"}, {2, "on-h2"}, {3, "on-h3"}};
  for (Node& n : nodes) n.child = &Start(n.host, n.nickname);
  // Two processes on one host take offsets 0 and 1.
  EXPECT_EQ(1u,
            nodes[0].child->CountLines(Exactly("EVENT\tOnDebugMessage\tP2P\t\tDEBUG\tPeerManager, port offset: 0")));
  EXPECT_EQ(1u,
            nodes[1].child->CountLines(Exactly("EVENT\tOnDebugMessage\tP2P\t\tDEBUG\tPeerManager, port offset: 1")));

  for (Node& n : nodes) {
    SCOPED_TRACE(n.nickname);
    EXPECT_TRUE(n.child->WaitLine(EventMatch("OnPeerConnected", n.nickname), 20000));
    for (const Node& other : nodes) {
      if (&other == &n) continue;
      EXPECT_TRUE(n.child->WaitLine(EventMatch("OnAddPeer", other.nickname), 20000)) << other.nickname;
    }
  }

  // A message to all reaches every instance, the sender included.
  nodes[2].child->Send("sendall greetings from h2");
  EXPECT_TRUE(nodes[2].child->WaitLine(Exactly("SENTALL\t1"), 20000));
  for (Node& n : nodes) {
    std::string line;
    ASSERT_TRUE(n.child->WaitLine(EventMatch("OnMsgRcv", "on-h2"), 10000, &line)) << n.nickname;
    EXPECT_EQ("greetings from h2", Fields(line).at(4));
  }

  // A frame of 25 000 bytes crosses the bridge whole, separator bytes and all
  // (only the first 0xB7 and 0xA6 of a frame belong to its header).
  std::string big;
  for (int i = 0; i < 25000; ++i) big += static_cast<char>(i % 97 == 0 ? '\xB7' : i % 89 == 0 ? '\xA6' : 'a' + i % 26);
  nodes[2].child->Send("send on-h3 " + big);
  EXPECT_TRUE(nodes[2].child->WaitLine(Exactly("SENT\t1"), 20000));
  std::string received;
  ASSERT_TRUE(nodes[3].child->WaitLine(
      [&](const std::string& line) { return IsEvent(line, "OnMsgRcv", "on-h2") && Fields(line).at(4).size() > 100; },
      10000, &received));
  EXPECT_TRUE(Fields(received).at(4) == big) << "received " << Fields(received).at(4).size() << " bytes";

  // "goodbye ": the others drop the leaving instance at once.
  nodes[3].child->Send("disconnect");
  EXPECT_TRUE(nodes[3].child->WaitLine(EventMatch("OnPeerDisconnected", "on-h3"), 10000));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(nodes[i].child->WaitLine(EventMatch("OnRemovePeer", "on-h3"), 5000)) << nodes[i].nickname;

  // Each was reported exactly once.
  for (Node& n : nodes) {
    SCOPED_TRACE(n.nickname);
    EXPECT_EQ(1u, n.child->CountLines(EventMatch("OnPeerConnected", n.nickname)));
    for (const Node& other : nodes) {
      EXPECT_EQ(&other == &n ? 0u : 1u, n.child->CountLines(EventMatch("OnAddPeer", other.nickname))) << other.nickname;
    }
    EXPECT_EQ(0u, n.child->CountLines(EventMatch("OnFatalError", "")));
  }
}

TEST_F(ExplorerHosts, KilledInstanceIsDroppedWhenItsWindowRunsOut) {
  Child& stays = Start(1, "stays");
  Child& dies = Start(2, "dies");
  ASSERT_TRUE(stays.WaitLine(EventMatch("OnAddPeer", "dies"), 20000));
  ASSERT_TRUE(dies.WaitLine(EventMatch("OnAddPeer", "stays"), 20000));
  dies.Kill(SIGKILL);
  dies.Wait();
  auto killed = std::chrono::steady_clock::now();
  // No goodbye: the peer goes when too few of the last cycles heard it,
  // about eleven cycles of one second after its last pulse.
  ASSERT_TRUE(stays.WaitLine(EventMatch("OnRemovePeer", "dies"), 30000));
  EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(9));
  EXPECT_EQ(0u, stays.CountLines(EventMatch("OnRemovePeer", "stays")));  // the own key never expires
  stays.Send("sendall still here");
  EXPECT_TRUE(stays.WaitLine(EventMatch("OnMsgRcv", "stays"), 10000));
}

}  // namespace cscw
