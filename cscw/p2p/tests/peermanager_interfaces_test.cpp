// The choice of the network interface: Connect, "OnSelectNetworkIntrface"
// and the answer "SetNetworkInterface".
#include <gtest/gtest.h>

#include "cscw/testsupport/hubtest.h"

namespace cscw {

using namespace hubtest;

namespace {

// Addresses of lo that a test may bind without any set-up.
const FakeLister::Iface kA{"127.0.0.1", "255.0.0.0", "localhost"};
// kA and the fifth address of the last case both carry the host name "localhost" and are both left
// out when skipping, so what is skipped goes by host name rather than by address; kB and kC carry
// other names and are kept.
const FakeLister::Iface kB{"127.0.0.2", "255.0.0.0", "hostb"};
const FakeLister::Iface kC{"127.0.0.3", "255.0.0.0", "hostc"};

// Each stack gets a FakeLister, so Connect sees exactly the given list of interfaces.
std::unique_ptr<Stack> MakeStack(std::vector<FakeLister::Iface> list) {
  return std::make_unique<Stack>("chooser", std::make_unique<FakeLister>(std::move(list)));
}

// Takes the handle of the latest choice event; 0 when none was raised, a value a real handle never
// has, as the cases below check.
int32_t ChoiceHandle(const EventLog& log) {
  auto events = log.Named("OnSelectNetworkIntrface");
  return events.empty() ? 0 : events.back().value;
}

}  // namespace

TEST(PeerManagerInterfaces, ConnectChoosesOrAsks) {
  struct Case {
    const char* what;
    std::vector<FakeLister::Iface> list;
    bool skipLocalhost;
    bool result;
    std::string connectedOn;           // empty: not connected
    std::vector<std::string> offered;  // addresses of the choice event
    std::string connectionError;       // text of "OnConnectionError"
  };
  const std::vector<Case> cases = {
      {"one interface", {kB}, true, true, "127.0.0.2", {}, ""},
      {"localhost left out of two", {kA, kB}, true, true, "127.0.0.2", {}, ""},
      {"localhost kept when not skipping", {kA, kB}, false, true, "", {"127.0.0.1", "127.0.0.2"}, ""},
      {"a lone localhost is used", {kA}, true, true, "127.0.0.1", {}, ""},
      {"three interfaces", {kC, kA, kB}, false, true, "", {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, ""},
      {"the same address twice is one interface", {kB, kB}, true, true, "127.0.0.2", {}, ""},
      {"no interface", {}, true, false, "", {}, "Error: No network adapter present!"},
      {"every interface left out",
       {kA, {"127.0.0.5", "255.0.0.0", "localhost"}},
       true,
       false,
       "",
       {},
       "Error: No network adapter present!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stack = MakeStack(c.list);
    EXPECT_EQ(c.result, stack->pm->Connect(c.skipLocalhost));
    EXPECT_EQ(!c.connectedOn.empty(), stack->pm->IsConnected());
    if (!c.connectedOn.empty()) {
      EXPECT_EQ(Ip(c.connectedOn), stack->pm->GetLocalIP());
      // The local id is the address plus ":0", the port offset this lone instance gets.
      EXPECT_EQ(c.connectedOn + ":0", stack->pm->GetLocalId());
    }
    if (c.offered.empty()) {
      EXPECT_EQ(0u, stack->log.Count("OnSelectNetworkIntrface"));
    } else {
      auto events = stack->log.Named("OnSelectNetworkIntrface");
      ASSERT_EQ(1u, events.size());
      EXPECT_EQ("P2P", events[0].layer);
      EXPECT_EQ("", events[0].source);
      EXPECT_EQ("", events[0].text);
      // The event's value is the handle of the offered interface map.
      EXPECT_NE(0, events[0].value);
      InterfaceMap map;
      ASSERT_TRUE(PeerManager::GetInterfaceMap(events[0].value, &map));
      std::vector<std::string> offered;
      for (const auto& [address, host] : map) offered.push_back(address);
      EXPECT_EQ(c.offered, offered);
      // Left-out interfaces are absent from the map, so only offered ones have their host name
      // checked.
      for (const auto& iface : c.list) {
        if (map.count(iface.address)) {
          EXPECT_EQ(iface.host, map[iface.address]);
        }
      }
    }
    if (c.connectionError.empty()) {
      EXPECT_EQ(0u, stack->log.Count("OnConnectionError"));
    } else {
      EXPECT_EQ(std::vector<std::string>{c.connectionError}, stack->log.Texts("OnConnectionError"));
    }
  }
}

TEST(PeerManagerInterfaces, AnswerConnectsOnTheChosenInterface) {
  auto stack = MakeStack({kB, kC});
  ASSERT_TRUE(stack->pm->Connect(true));
  const int32_t handle = ChoiceHandle(stack->log);
  ASSERT_NE(0, handle);
  EXPECT_FALSE(stack->pm->IsConnected());
  EXPECT_EQ(1u, stack->pm->PendingInterfaceMaps());

  // The chosen address goes in as text and the handle from the choice event as the last argument.
  Command command(0, "SetNetworkInterface", "", "127.0.0.3", "test", handle);
  stack->pm->CommandSide()->HandleCommand(command);
  EXPECT_TRUE(command.consumed);
  EXPECT_TRUE(stack->pm->IsConnected());
  EXPECT_EQ(Ip("127.0.0.3"), stack->pm->GetLocalIP());
  EXPECT_EQ(Ip("127.255.255.255"), stack->pm->GetBroadcastAddress());
  InterfaceMap map;
  // GetInterfaceMap is static: once answered, the map is gone for every caller.
  EXPECT_FALSE(PeerManager::GetInterfaceMap(handle, &map));  // answered: freed
  EXPECT_EQ(0u, stack->pm->PendingInterfaceMaps());

  // While connected a second Connect is refused and an answer changes
  // nothing but still frees its map.
  EXPECT_FALSE(stack->pm->Connect(true));
  // The refused Connect raised no second choice event.
  EXPECT_EQ(1u, stack->log.Count("OnSelectNetworkIntrface"));
  stack->pm->Disconnect();
  ASSERT_TRUE(stack->pm->Connect(true));
  const int32_t second = ChoiceHandle(stack->log);
  ChooseInterface(*stack->pm, "127.0.0.2", second);
  ASSERT_TRUE(stack->pm->IsConnected());
  // Connect is refused while connected whether or not localhost is skipped.
  ASSERT_TRUE(stack->pm->Connect(false) == false);
  // This handle is the one already answered above; the late command is still consumed, and the
  // address stays 127.0.0.2.
  Command late(0, "SetNetworkInterface", "", "127.0.0.3", "test", ChoiceHandle(stack->log));
  stack->pm->CommandSide()->HandleCommand(late);
  EXPECT_TRUE(late.consumed);
  EXPECT_EQ(Ip("127.0.0.2"), stack->pm->GetLocalIP());
}

TEST(PeerManagerInterfaces, UnknownAddressIsAFatalErrorAndStartsNothing) {
  auto stack = MakeStack({kB, kC});
  // Counted before Connect, so the check after the failed answer shows every thread started for it
  // has ended.
  const int threads = SettledThreadCount();
  ASSERT_TRUE(stack->pm->Connect(true));
  const int32_t handle = ChoiceHandle(stack->log);
  ChooseInterface(*stack->pm, "10.9.9.9", handle);
  EXPECT_FALSE(stack->pm->IsConnected());
  EXPECT_EQ(std::vector<std::string>{"PeerManager::DoConnect() it is impossible to select a network interface!"},
            stack->log.Texts("OnFatalError"));
  // No debug message means no search for a port offset was begun.
  EXPECT_EQ(0u, stack->log.Count("OnDebugMessage"));  // no offset search on an unset address
  EXPECT_TRUE(ThreadsBackTo(threads));
  InterfaceMap map;
  // A failed answer frees its map as well.
  EXPECT_FALSE(PeerManager::GetInterfaceMap(handle, &map));

  // The layer can still be connected afterwards.
  ASSERT_TRUE(stack->pm->Connect(true));
  ChooseInterface(*stack->pm, "127.0.0.2", ChoiceHandle(stack->log));
  EXPECT_TRUE(stack->pm->IsConnected());
}

TEST(PeerManagerInterfaces, HandlesOfOthersAndUnansweredMaps) {
  auto first = MakeStack({kB, kC});
  auto second = MakeStack({kB, kC});
  ASSERT_TRUE(first->pm->Connect(true));
  ASSERT_TRUE(second->pm->Connect(true));
  const int32_t firstHandle = ChoiceHandle(first->log);
  const int32_t secondHandle = ChoiceHandle(second->log);
  // Handles are distinct across managers, since their maps share the one static lookup.
  ASSERT_NE(firstHandle, secondHandle);

  // A handle the manager never gave out, or gave out elsewhere, is ignored.
  ChooseInterface(*second->pm, "127.0.0.2", firstHandle);
  // The answer connects by its address; the first manager's map stays, because the second never
  // gave that handle out and frees only its own.
  EXPECT_TRUE(second->pm->IsConnected());
  InterfaceMap map;
  EXPECT_TRUE(PeerManager::GetInterfaceMap(firstHandle, &map));
  EXPECT_TRUE(PeerManager::GetInterfaceMap(secondHandle, &map));  // not answered with its own handle
  // A handle never given out connects likewise and leaves the own pending map in place.
  ChooseInterface(*first->pm, "127.0.0.3", 123456789);
  EXPECT_TRUE(first->pm->IsConnected());
  EXPECT_TRUE(PeerManager::GetInterfaceMap(firstHandle, &map));

  // Unanswered maps go at disconnection and at destruction.
  first->pm->Disconnect();
  // Disconnect frees the map that was never answered.
  EXPECT_FALSE(PeerManager::GetInterfaceMap(firstHandle, &map));
  EXPECT_EQ(0u, first->pm->PendingInterfaceMaps());
  second->pm->Disconnect();
  ASSERT_TRUE(second->pm->Connect(true));
  const int32_t third = ChoiceHandle(second->log);
  ASSERT_TRUE(PeerManager::GetInterfaceMap(third, &map));
  // Destroying the manager frees its pending map too.
  second.reset();
  EXPECT_FALSE(PeerManager::GetInterfaceMap(third, &map));
}

// Real interfaces of the test's own namespace: two veth links beside lo.
TEST(PeerManagerInterfaces, RealInterfacesOfTheNamespace) {
  for (const char* n : {"1", "2"}) {
    std::string link = std::string("hubv") + n;
    ASSERT_EQ(0, Shell("ip link add " + link + " type veth peer name " + link + "p && ip addr add 198.18." + n +
                       ".1/24 dev " + link + " && ip link set " + link + "p up && ip link set " + link + " up"));
  }
  Stack stack("dummy");
  // With lo skipped, the two veth addresses remain, so a choice is raised.
  ASSERT_TRUE(stack.pm->Connect(true));  // lo ("localhost") is left out
  auto events = stack.log.Named("OnSelectNetworkIntrface");
  ASSERT_EQ(1u, events.size());
  InterfaceMap map;
  ASSERT_TRUE(PeerManager::GetInterfaceMap(events[0].value, &map));
  ASSERT_EQ(2u, map.size());
  EXPECT_TRUE(map.count("198.18.1.1"));
  EXPECT_TRUE(map.count("198.18.2.1"));

  ChooseInterface(*stack.pm, "198.18.2.1", events[0].value);
  ASSERT_TRUE(stack.pm->IsConnected());
  EXPECT_EQ(Ip("198.18.2.1"), stack.pm->GetLocalIP());
  EXPECT_EQ(Ip("198.18.2.255"), stack.pm->GetBroadcastAddress());
  EXPECT_EQ("198.18.2.1:0", stack.pm->GetLocalId());
  // The instance hears its own pulses on the chosen interface.
  ASSERT_TRUE(stack.log.WaitCount("OnPeerConnected", 1));
  // The instance's own pulse puts only its own key in its table.
  EXPECT_EQ(std::vector<std::string>{"198.18.2.1:0"}, stack.pm->GetPeerKeys());

  // Without lo left out, three interfaces are offered.
  stack.pm->Disconnect();
  // Cleared so that the next lookup sees just the new choice event.
  stack.log.Clear();
  ASSERT_TRUE(stack.pm->Connect(false));
  events = stack.log.Named("OnSelectNetworkIntrface");
  ASSERT_EQ(1u, events.size());
  ASSERT_TRUE(PeerManager::GetInterfaceMap(events[0].value, &map));
  EXPECT_EQ(3u, map.size());
  // lo keeps its host name "localhost" in the map.
  EXPECT_EQ("localhost", map["127.0.0.1"]);
}

// The system's interface list and names: the reverse lookup runs from
// several threads at once and gives the dotted address when there is no name.
TEST(PeerManagerInterfaces, SystemListAndHostNames) {
  SystemInterfaceLister lister;
  std::vector<InterfaceLister::Entry> list = lister.List();
  // The test expects lo alone here, with no veth links made yet.
  ASSERT_EQ(1u, list.size());  // lo alone in the test's namespace
  EXPECT_EQ(Ip("127.0.0.1"), list[0].address);
  EXPECT_EQ(Ip("255.0.0.0"), list[0].netmask);
  std::vector<std::thread> threads;
  std::vector<std::string> names(8);
  for (size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] { names[i] = lister.HostName(Ip(i % 2 ? "127.0.0.1" : "198.18.77.77")); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(i % 2 ? "localhost" : "198.18.77.77", names[i]);
}

}  // namespace cscw
