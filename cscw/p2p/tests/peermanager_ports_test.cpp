// Port table, address texts and the search for a free port offset.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cscw/p2p/tracelog.h"
#include "cscw/testsupport/hubtest.h"

namespace cscw {

using namespace hubtest;

TEST(PeerManagerPorts, TableHoldsTheSixKeysOfTheProfile) {
  PortTable table;
  table.Load(P2PProfile::Client());
  EXPECT_EQ(6u, table.Size());
  EXPECT_EQ(44000, table.Get("P2P_TRANSPONDER_PORT"));
  EXPECT_EQ(45000, table.Get("P2P_TEMPESTER_PORT"));
  EXPECT_EQ(26000, table.Get("P2P_COMMUNICATOR_REC_PORT"));
  EXPECT_EQ(29000, table.Get("P2P_SYNCHRO_PORT"));
  EXPECT_EQ(28000, table.Get("P2P_COMMUNICATOR_SEND_PORT"));
  EXPECT_EQ(40000, table.Get("P2P_LISTENSTREAM_PORT"));
  // A key that is not in the table reads as 0.
  EXPECT_EQ(0, table.Get("P2P_NO_SUCH_PORT"));

  // Another build's profile changes the pulse ports; loading again replaces.
  P2PProfile plugin;
  plugin.transponderPort = 24000;
  plugin.tempesterPort = 25000;
  // Loading a second profile replaces the entries instead of adding to them, so the size stays at
  // 6.
  table.Load(plugin);
  EXPECT_EQ(6u, table.Size());
  EXPECT_EQ(24000, table.Get("P2P_TRANSPONDER_PORT"));
  EXPECT_EQ(25000, table.Get("P2P_TEMPESTER_PORT"));
  // Ports that the plugin profile leaves unset still read 26000.
  EXPECT_EQ(26000, table.Get("P2P_COMMUNICATOR_REC_PORT"));
}

TEST(PeerManagerPorts, AddressTexts) {
  EXPECT_EQ("10.0.0.7:3", PeerKeyOf(Ip("10.0.0.7"), 3));
  EXPECT_EQ("192.168.1.20:0", PeerKeyOf(Ip("192.168.1.20"), 0));
  EXPECT_EQ(Ip("192.168.1.255"), BroadcastOf(Ip("192.168.1.20"), Ip("255.255.255.0")));
  EXPECT_EQ(Ip("127.255.255.255"), BroadcastOf(Ip("127.0.0.1"), Ip("255.0.0.0")));
  EXPECT_EQ(45002, OffsetPort(45000, 2));
  // 65535 + 4 = 65539, which wraps modulo 65536 to 3.
  EXPECT_EQ(3, OffsetPort(65535, 4));  // 16-bit arithmetic

  struct Case {
    std::string key;
    bool ok;
    std::string address;
    int offset;
  };
  // A key is valid only as an address, a colon and a numeric offset; a missing colon, an empty
  // offset, a non-numeric offset and an empty key are all rejected.
  for (const Case& c : std::vector<Case>{{"10.0.0.2:1", true, "10.0.0.2", 1},
                                         {"127.0.0.1:9", true, "127.0.0.1", 9},
                                         {"10.0.0.2", false, "", 0},
                                         {"10.0.0.2:", false, "", 0},
                                         {"10.0.0.2:x", false, "", 0},
                                         {"", false, "", 0}}) {
    std::string address;
    // The offset starts at -1 so that a successful split is seen to write it.
    int offset = -1;
    EXPECT_EQ(c.ok, SplitPeerKey(c.key, &address, &offset)) << c.key;
    if (c.ok) {
      EXPECT_EQ(c.address, address);
      EXPECT_EQ(c.offset, offset);
    }
  }
}

// Which offset a new instance takes while other sockets hold some ports.
TEST(PeerManagerPorts, OffsetSkipsEveryOffsetWithABusyPort) {
  struct Blocker {
    PortBlocker::Kind kind;
    std::string address;
    uint16_t port;
    bool reuse;
  };
  struct Case {
    const char* what;
    std::vector<Blocker> blockers;
    int offset;
  };
  // Any single busy service port at offset 0 pushes the search to offset 1. In the mixed case,
  // 44000 blocks offset 0, 45001 blocks offset 1 and 26002 blocks offset 2, so the result is 3.
  const std::vector<Case> cases = {
      {"nothing busy", {}, 0},
      {"UDP 44000", {{PortBlocker::Udp, "127.0.0.1", 44000, false}}, 1},
      {"UDP 45000 on the wildcard", {{PortBlocker::Udp, "0.0.0.0", 45000, false}}, 1},
      {"listening TCP 26000", {{PortBlocker::TcpListen, "127.0.0.1", 26000, false}}, 1},
      {"bound TCP 29000", {{PortBlocker::Tcp, "127.0.0.1", 29000, false}}, 1},
      {"listening TCP 40000, wildcard with reuse", {{PortBlocker::TcpListen, "0.0.0.0", 40000, true}}, 1},
      {"one port of each of the offsets 0 to 2",
       {{PortBlocker::Udp, "127.0.0.1", 44000, false},
        {PortBlocker::Udp, "127.0.0.1", 45001, false},
        {PortBlocker::TcpListen, "127.0.0.1", 26002, false}},
       3},
      {"UDP 44000 and UDP 44001 held with reuse",
       {{PortBlocker::Udp, "0.0.0.0", 44000, true}, {PortBlocker::Udp, "0.0.0.0", 44001, true}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The blockers live until the end of the iteration, so each case starts with only its own
    // ports held.
    std::vector<std::unique_ptr<PortBlocker>> held;
    for (const Blocker& b : c.blockers) {
      held.push_back(std::make_unique<PortBlocker>(b.kind, b.address, b.port, b.reuse));
      ASSERT_TRUE(held.back()->ok());
    }
    // The stack is created after the blockers, so its offset search sees them already busy.
    Stack stack("probe");
    ASSERT_TRUE(stack.pm->Connect(true));
    EXPECT_EQ(c.offset, stack.pm->GetPortOffset());
    std::vector<std::string> debug = stack.log.Texts("OnDebugMessage");
    ASSERT_FALSE(debug.empty());
    // The first debug message a connection logs reports the chosen offset.
    EXPECT_EQ("PeerManager, port offset: " + std::to_string(c.offset), debug.front());
    // Each local port is its base plus the offset, e.g. offset 3 gives 45003 and 26003.
    EXPECT_EQ(45000 + c.offset, stack.pm->GetLocalPort("P2P_TEMPESTER_PORT"));
    EXPECT_EQ(26000 + c.offset, stack.pm->GetLocalPort("P2P_COMMUNICATOR_REC_PORT"));
    EXPECT_EQ("127.0.0.1:" + std::to_string(c.offset), stack.pm->GetLocalId());
    EXPECT_EQ(Ip("127.255.255.255"), stack.pm->GetBroadcastAddress());
  }
}

TEST(PeerManagerPorts, NoFreeOffsetStartsNothing) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  std::vector<std::unique_ptr<PortBlocker>> held;
  // Transponder ports 44000 to 44009 are held, one on each of the offsets 0 to 9, and the test
  // expects Connect to fail with them all busy.
  for (int i = 0; i < 10; ++i) {
    held.push_back(std::make_unique<PortBlocker>(PortBlocker::Udp, "127.0.0.1", 44000 + i));
    ASSERT_TRUE(held.back()->ok());
  }
  const int threads = SettledThreadCount();
  {
    Stack stack("probe");
    EXPECT_FALSE(stack.pm->Connect(true));
    EXPECT_FALSE(stack.pm->IsConnected());
    EXPECT_EQ(std::vector<std::string>{"PeerManager, create_offset() failed"}, stack.log.Texts("OnFatalError"));
    for (const Ev& e : stack.log.Named("OnFatalError")) {
      EXPECT_EQ("ERROR", e.level);
      EXPECT_EQ("P2P", e.layer);
    }
    // No offset was chosen, so no debug message with an offset is logged.
    EXPECT_EQ(0u, stack.log.Count("OnDebugMessage"));
    EXPECT_TRUE(ThreadsBackTo(threads));  // no service runs
    stack.pm->Disconnect();               // not connected: nothing
    EXPECT_EQ(0u, stack.log.Count("OnPeerDisconnected"));
  }
  // No connection record either.
  std::ifstream in(tracelog::FilePath());
  std::stringstream text;
  text << in.rdbuf();
  // A failed offset search writes no STA record to the trace log.
  EXPECT_EQ(std::string::npos, text.str().find(" STA "));
}

// A connection of an earlier run that lingers in TIME_WAIT on a service port
// does not make that offset look busy.
TEST(PeerManagerPorts, LingeringConnectionDoesNotTakeTheOffset) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // SO_REUSEADDR lets the bind succeed even if port 26000 still lingers from an earlier run.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(26000);
  sa.sin_addr.s_addr = Ip("127.0.0.1");
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  ASSERT_EQ(0, listen(listener, 1));
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  int served = accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  close(listener);
  // The side that closes first keeps the TIME_WAIT state, so the lingering connection sits on port
  // 26000.
  close(served);  // the service side closes first: its port 26000 lingers
  char byte;
  // A read of 0 bytes is end of file, which confirms the served side has closed before the client
  // closes.
  ASSERT_EQ(0, read(client, &byte, 1));
  close(client);

  Stack stack("probe");
  ASSERT_TRUE(stack.pm->Connect(true));
  EXPECT_EQ(0, stack.pm->GetPortOffset());
}

// Managers of one process that connect at the same moment take different
// offsets, although their services bind their ports only a moment later.
TEST(PeerManagerPorts, ConcurrentConnectsInOneProcessTakeDifferentOffsets) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  constexpr int kManagers = 4;
  std::vector<std::unique_ptr<Stack>> stacks;
  for (int i = 0; i < kManagers; ++i) stacks.push_back(std::make_unique<Stack>("node" + std::to_string(i)));
  std::vector<std::thread> connecting;
  // All managers connect from separate threads at once, so they search for offsets before any of
  // their services has bound its ports.
  for (auto& stack : stacks) connecting.emplace_back([&stack] { stack->pm->Connect(true); });
  for (auto& t : connecting) t.join();
  std::set<uint16_t> offsets;
  for (auto& stack : stacks) {
    EXPECT_TRUE(stack->pm->IsConnected());
    offsets.insert(stack->pm->GetPortOffset());
  }
  // Four distinct values in the set mean that no two managers share an offset.
  EXPECT_EQ(static_cast<size_t>(kManagers), offsets.size());
  // A disconnected manager gives its offset back.
  const uint16_t freed = stacks[0]->pm->GetPortOffset();
  stacks[0]->pm->Disconnect();
  Stack again("again");
  ASSERT_TRUE(again.pm->Connect(true));
  // A manager created after the disconnection takes the offset that was just released.
  EXPECT_EQ(freed, again.pm->GetPortOffset());
}

// The same for processes: p2pnode instances told to connect at the same
// instant each take an offset of their own.
TEST(PeerManagerPorts, ConcurrentConnectsOfProcessesTakeDifferentOffsets) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  constexpr int kNodes = 5;
  std::vector<std::unique_ptr<Child>> nodes;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<Child>(std::vector<std::string>{NodePath(), "burst" + std::to_string(i)}));
    // Every node is ready before any is told to connect, so the connect commands arrive almost
    // together.
    ASSERT_TRUE(nodes.back()->WaitLine(Exactly("READY"), 10000));
  }
  for (auto& node : nodes) node->Send("connect");
  std::set<std::string> offsets;
  for (auto& node : nodes) {
    ASSERT_TRUE(node->WaitLine(Exactly("CONNECT\t1"), 10000));
    std::string line;
    ASSERT_TRUE(node->WaitLine(
        [](const std::string& l) { return l.find("PeerManager, port offset: ") != std::string::npos; }, 10000, &line));
    // Only the text from "port offset: " onward goes into the set, so the nicknames in the lines
    // do not make equal offsets look different.
    offsets.insert(line.substr(line.find("port offset: ")));
  }
  EXPECT_EQ(static_cast<size_t>(kNodes), offsets.size());
}

}  // namespace cscw
