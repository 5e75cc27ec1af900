// UDP: datagrams and broadcast on loopback (127.255.255.255 in the test's
// namespace).
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "cscw/net/socket.h"
#include "cscw/net/tests/nettest.h"

namespace cscw {

using nettest::Loopback;

namespace {

const uint32_t kLoopbackBroadcast = htonl(0x7FFFFFFF);

// A receiver bound to the wildcard address, as the pulse receiver binds;
// returns its port in host order.
uint16_t OpenReceiver(UdpSocket& receiver) {
  EXPECT_EQ(0, receiver.Open());
  EXPECT_EQ(0, receiver.SetRecvBufferSize(16384));
  EXPECT_EQ(0, receiver.Bind(0, 0, true));
  return ntohs(receiver.GetListeningPort());
}

}  // namespace

TEST(SocketUdp, BroadcastNeedsTheFlagAndArrivesWithItsSource) {
  UdpSocket receiver;
  uint16_t port = OpenReceiver(receiver);

  UdpSocket sender;
  ASSERT_EQ(0, sender.Open());
  ASSERT_EQ(0, sender.Bind(Loopback(), 0, true));
  uint16_t senderPort = ntohs(sender.GetListeningPort());
  const char pulse[] = "sensing \x01\x02\x03\x04nick";
  const int pulseLength = 16;

  EXPECT_EQ(winsock::kAccessDenied, sender.SendTo(kLoopbackBroadcast, port, pulse, pulseLength));
  ASSERT_EQ(0, sender.EnableBroadcast());
  ASSERT_EQ(0, sender.SendTo(kLoopbackBroadcast, port, pulse, pulseLength));

  char buffer[28];
  std::memset(buffer, 'x', sizeof buffer);
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(0, receiver.RecvFrom(&from, &fromPort, buffer, sizeof buffer));
  EXPECT_EQ(Loopback(), from);
  EXPECT_EQ(senderPort, fromPort);
  EXPECT_EQ(0, std::memcmp(pulse, buffer, pulseLength));
  // A short datagram reads as if filled up with zero bytes.
  EXPECT_TRUE(nettest::AllZero(buffer + pulseLength, sizeof buffer - pulseLength));
}

TEST(SocketUdp, OversizeDatagramIsReportedNotCut) {
  UdpSocket receiver;
  uint16_t port = OpenReceiver(receiver);
  UdpSocket sender;
  ASSERT_EQ(0, sender.Open());

  std::string big(40, 'B');
  ASSERT_EQ(0, sender.SendTo(Loopback(), port, big.data(), static_cast<int>(big.size())));
  ASSERT_EQ(0, sender.SendTo(Loopback(), port, "small", 5));

  char buffer[28];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(winsock::kMessageSize, receiver.RecvFrom(nullptr, nullptr, buffer, sizeof buffer));
  EXPECT_EQ(winsock::kMessageSize, Socket::GetLastError());
  EXPECT_TRUE(nettest::AllZero(buffer, sizeof buffer));

  // The next datagram is read normally.
  ASSERT_EQ(0, receiver.RecvFrom(nullptr, nullptr, buffer, sizeof buffer));
  EXPECT_STREQ("small", buffer);

  // Recv on a datagram socket reports the same.
  ASSERT_EQ(0, sender.SendTo(Loopback(), port, big.data(), static_cast<int>(big.size())));
  EXPECT_EQ(winsock::kMessageSize, receiver.Recv(buffer, sizeof buffer));
}

TEST(SocketUdp, ReusableAddressLetsTwoSocketsShareAPort) {
  UdpSocket first, second;
  uint16_t port = OpenReceiver(first);
  ASSERT_EQ(0, second.Open());
  EXPECT_EQ(0, second.Bind(0, htons(port), true));
}

}  // namespace cscw
