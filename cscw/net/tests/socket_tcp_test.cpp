// TCP: listen, accept, connect, send and receive on loopback.
#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cscw/net/socket.h"
#include "cscw/net/tests/nettest.h"

namespace cscw {

using nettest::Loopback;

TEST(SocketTcp, RoundTripAndOrderlyClose) {
  ASSERT_TRUE(Socket::Startup());
  TcpSocket listener;
  uint16_t port = nettest::Listen(listener);
  ASSERT_NE(0, port);
  // The port comes back in network order, exactly as the system reports it.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(0, getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&bound), &len));
  EXPECT_EQ(bound.sin_port, port);

  TcpSocket client;
  ASSERT_EQ(0, client.Open());
  ASSERT_EQ(0, client.SetNoDelay());
  ASSERT_EQ(0, client.AConnect(Loopback(), port));
  EXPECT_FALSE(client.IsNonBlocking());

  TcpSocket server;
  uint32_t peerAddress = 0;
  uint16_t peerPort = 0;
  ASSERT_EQ(0, listener.Accept(&peerAddress, &peerPort, server));
  EXPECT_EQ(Loopback(), peerAddress);
  sockaddr_in local{};
  len = sizeof local;
  ASSERT_EQ(0, getsockname(client.Handle(), reinterpret_cast<sockaddr*>(&local), &len));
  EXPECT_EQ(ntohs(local.sin_port), peerPort);  // host order
  EXPECT_EQ(Loopback(), server.GetRemoteIP());

  const std::string text = "hello\xB7world";
  EXPECT_EQ(static_cast<int>(text.size()), client.Send(text.data(), static_cast<int>(text.size())));
  EXPECT_EQ(0, Socket::GetLastError());
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(static_cast<int>(text.size()), server.Recv(buffer, sizeof buffer));
  EXPECT_EQ(text, std::string(buffer, text.size()));
  EXPECT_TRUE(nettest::AllZero(buffer + text.size(), sizeof buffer - text.size()));

  // The reply direction works too, then the client closes: the server reads
  // the end of the data (0) with an all-zero buffer.
  EXPECT_EQ(2, server.Send("ok", 2));
  ASSERT_EQ(2, client.Recv(buffer, sizeof buffer));
  EXPECT_STREQ("ok", buffer);
  EXPECT_EQ(0, client.ShutdownSend());
  EXPECT_EQ(0, client.Close());
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(0, server.Recv(buffer, sizeof buffer));
  EXPECT_TRUE(nettest::AllZero(buffer, sizeof buffer));
}

TEST(SocketTcp, AcceptWithoutDestinationsFillsOnlyTheSocket) {
  TcpSocket listener;
  uint16_t port = nettest::Listen(listener);
  TcpSocket client;
  ASSERT_EQ(0, client.Open());
  ASSERT_EQ(0, client.Connect(Loopback(), port));
  TcpSocket server;
  ASSERT_EQ(0, listener.Accept(nullptr, nullptr, server));
  EXPECT_TRUE(server.IsOpen());
  EXPECT_EQ(3, client.Send("abc", 3));
  char buffer[8];
  EXPECT_EQ(3, server.Recv(buffer, sizeof buffer));
}

// The transport's senders ask for a zero linger before closing. A close by
// reset would drop what is still in flight and make the reader see 10054
// instead of the end of the data; the close must stay graceful.
TEST(SocketTcp, ZeroLingerCloseStillDeliversEverything) {
  TcpSocket client, server;
  nettest::ConnectPair(client, server);
  const int size = 8 * 1024 * 1024;
  std::vector<char> data(size);
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);

  std::vector<char> received;
  int last = -1;
  std::thread reader([&] {
    char chunk[65536];
    for (;;) {
      int n = server.Recv(chunk, sizeof chunk);
      if (Socket::GetLastError() != 0 || n == 0) {
        last = Socket::GetLastError();  // 0 at the end of the data
        return;
      }
      received.insert(received.end(), chunk, chunk + n);
    }
  });
  ASSERT_EQ(0, client.SetReusableAddress());
  ASSERT_EQ(0, client.SetLinger(true, 0));
  EXPECT_EQ(size, client.Send(data.data(), size));
  EXPECT_EQ(0, client.ShutdownSend());
  EXPECT_EQ(0, client.Close());
  reader.join();
  EXPECT_EQ(0, last);
  ASSERT_EQ(data.size(), received.size());
  EXPECT_TRUE(data == received);
}

TEST(SocketTcp, RefusedConnectIsReportedAsRefused) {
  // A bound socket that does not listen: connections to its port are refused.
  TcpSocket holder;
  ASSERT_EQ(0, holder.Open());
  ASSERT_EQ(0, holder.Bind(Loopback(), 0, false));
  uint16_t port = holder.GetListeningPort();

  TcpSocket client;
  ASSERT_EQ(0, client.Open());
  EXPECT_EQ(winsock::kConnectionRefused, client.AConnect(Loopback(), port));
  EXPECT_EQ(winsock::kConnectionRefused, Socket::GetLastError());
  EXPECT_FALSE(client.IsNonBlocking());
  ASSERT_EQ(0, client.Close());
  ASSERT_EQ(0, client.Open());
  EXPECT_EQ(winsock::kConnectionRefused, client.Connect(Loopback(), port));
}

// With a backlog of 0 and one connection waiting, the listener drops further
// connection requests, so a connect gets no answer at all.
TEST(SocketTcp, AConnectGivesUpAfterOneSecond) {
  TcpSocket listener;
  uint16_t port = nettest::Listen(listener, 0);
  TcpSocket first;
  ASSERT_EQ(0, first.Open());
  ASSERT_EQ(0, first.AConnect(Loopback(), port));

  TcpSocket second;
  ASSERT_EQ(0, second.Open());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(winsock::kTimedOut, second.AConnect(Loopback(), port));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(second.IsNonBlocking());
}

TEST(SocketTcp, NonBlockingOperationsReportWouldBlock) {
  TcpSocket listener;
  nettest::Listen(listener);
  ASSERT_EQ(0, listener.SetNonBlocking(true));
  TcpSocket accepted;
  EXPECT_EQ(winsock::kWouldBlock, listener.Accept(nullptr, nullptr, accepted));
  EXPECT_FALSE(accepted.IsOpen());

  TcpSocket client, server;
  nettest::ConnectPair(client, server);
  ASSERT_EQ(0, server.SetNonBlocking(true));
  char buffer[4];
  EXPECT_EQ(winsock::kWouldBlock, server.Recv(buffer, sizeof buffer));
  ASSERT_EQ(0, server.SetNonBlocking(false));
  EXPECT_EQ(1, client.Send("z", 1));
  EXPECT_EQ(1, server.Recv(buffer, sizeof buffer));
}

TEST(SocketTcp, SelectReportsReadyHandles) {
  TcpSocket listener;
  uint16_t port = nettest::Listen(listener);
  SocketSet readable;
  readable.Add(listener);
  readable.Add(listener);
  EXPECT_EQ(1, readable.Count());
  EXPECT_EQ(0, Socket::Select(&readable, nullptr, nullptr, 0, 1000));
  EXPECT_EQ(0, readable.Count());

  TcpSocket client;
  ASSERT_EQ(0, client.Open());
  ASSERT_EQ(0, client.Connect(Loopback(), port));
  readable.Clear();
  readable.Add(listener);
  EXPECT_EQ(1, Socket::Select(&readable, nullptr, nullptr, 5, 0));
  EXPECT_TRUE(readable.Contains(listener));

  // The set holds at most 64 handles.
  std::vector<UdpSocket> many(70);
  SocketSet full;
  for (auto& s : many) {
    ASSERT_EQ(0, s.Open());
    full.Add(s);
  }
  EXPECT_EQ(SocketSet::kCapacity, full.Count());
  EXPECT_FALSE(full.Contains(many.back()));
}

// A receiver into a pipe that finds nothing queued looks whether the
// sender has shut down. The last bytes and the sender's end may arrive
// between the two looks: they must still be read, and the end seen after
// them, never a shut-down socket with bytes still queued. The sender ends
// each connection a little later each time, sweeping that moment.
TEST(SocketTcp, RecvToPipeTakesTheLastBytesThatCameWithTheEnd) {
  constexpr int kConnections = 1000;
  constexpr int kPiece = 1000;
  const std::vector<char> piece(kPiece, 'p');
  int failures = 0;
  std::string first;
  for (int round = 0; round < kConnections && failures == 0; ++round) {
    TcpSocket client, server;
    nettest::ConnectPair(client, server);
    ASSERT_EQ(0, client.SetNoDelay());
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    std::thread sender([&] {
      client.Send(piece.data(), kPiece);
      const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(round % 100 * 200);
      while (std::chrono::steady_clock::now() < until) {
      }
      client.Send(piece.data(), kPiece);
      client.ShutdownSend();
    });
    int got = 0;
    for (;;) {
      const int n = server.RecvToPipe(ends[1], 4 * kPiece);
      if (const int code = Socket::GetLastError(); code != 0 || n <= 0) {
        if (code != 0 || got != 2 * kPiece) {
          ++failures;
          first = "round " + std::to_string(round) + ": " + std::to_string(got) + " bytes, code " +
                  std::to_string(code);
        }
        break;
      }
      char sink[4 * kPiece];
      ASSERT_EQ(n, ::read(ends[0], sink, static_cast<size_t>(n)));
      got += n;
    }
    sender.join();
    ::close(ends[0]);
    ::close(ends[1]);
  }
  EXPECT_EQ(0, failures) << first;
}

}  // namespace cscw
