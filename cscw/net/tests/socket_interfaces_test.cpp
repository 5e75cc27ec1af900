// Interface list and reverse lookup, inside the test's namespace (lo only).
#include <arpa/inet.h>
#include <net/if.h>

#include "cscw/core/stopsignal.h"
#include "cscw/net/socket.h"
#include "cscw/net/tests/nettest.h"

namespace cscw {

TEST(SocketInterfaces, LoopbackIsListedWithItsMaskAndBroadcast) {
  auto list = GetInterfaceList();
  ASSERT_FALSE(list.empty());
  const NetworkInterface* lo = nullptr;
  for (const auto& n : list)
    if (n.address == nettest::Loopback()) lo = &n;
  ASSERT_NE(nullptr, lo);
  EXPECT_EQ("lo", lo->name);
  EXPECT_TRUE(lo->loopback);
  EXPECT_TRUE(lo->flags & IFF_UP);
  EXPECT_EQ(htonl(0xFF000000), lo->netmask);
  EXPECT_EQ(htonl(0x7FFFFFFF), lo->broadcast);
}

TEST(SocketInterfaces, ReverseLookup) {
  EXPECT_EQ("localhost", LookupHostName(nettest::Loopback()));
  // No name: the dotted text stands in. A stopping thread does not wait.
  const uint32_t unnamed = htonl(0xC6120063);  // 198.18.0.99
  EXPECT_EQ("198.18.0.99", LookupHostName(unnamed, 5000));
  StopSignal signal;
  signal.Raise();
  SetCurrentStopSignal(&signal);
  EXPECT_EQ("198.18.0.99", LookupHostName(unnamed, 60000));
  SetCurrentStopSignal(nullptr);
}

}  // namespace cscw
