// Failures: the Winsock codes that callers put into their error texts, and
// the descriptor hygiene (close-on-exec, no leaks, no SIGPIPE).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cscw/net/socket.h"
#include "cscw/net/tests/nettest.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

using nettest::Loopback;

// Each case binds a holder to a loopback port that the system chooses, then binds a second socket
// of the same type to that exact port. The second bind must fail with 10048, both as its return
// value and as the thread's last outcome. The second case shows that SO_REUSEADDR on both sides
// still refuses the bind while the TCP holder listens.
TEST(SocketErrors, AddressInUse) {
  struct Case {
    const char* what;
    int type;
    bool holderListens;
    bool reuse;
  };
  const Case cases[] = {
      {"tcp listening, no reuse", SOCK_STREAM, true, false},
      {"tcp listening, both reuse", SOCK_STREAM, true, true},
      {"udp, no reuse", SOCK_DGRAM, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Socket holder, second;
    // Protocol 0 lets the system pick TCP or UDP from the type.
    ASSERT_EQ(0, holder.Open(c.type, 0));
    ASSERT_EQ(0, holder.Bind(Loopback(), 0, c.reuse));
    if (c.holderListens) {
      ASSERT_EQ(0, holder.Listen(4));
    }
    ASSERT_EQ(0, second.Open(c.type, 0));
    // GetListeningPort reads the bound port, so it also works for the UDP holder, which never
    // listens. It gives the port in network order, as Bind expects.
    EXPECT_EQ(winsock::kAddressInUse, second.Bind(Loopback(), holder.GetListeningPort(), c.reuse));
    EXPECT_EQ(winsock::kAddressInUse, Socket::GetLastError());
  }
}

// Every operation on a socket that was never opened, or was closed, fails
// with 10038 (not a socket) and touches no other descriptor.
TEST(SocketErrors, ClosedSocketGivesNotASocket) {
  // The open bystander shows that failing operations on the empty sockets never close or disturb
  // an unrelated descriptor.
  UdpSocket bystander;
  ASSERT_EQ(0, bystander.Open());
  // The count is taken after the bystander opens, so a leak or an extra close below shows up as a
  // difference at the end.
  int descriptors = testsupport::OpenDescriptorCount();

  TcpSocket never;
  TcpSocket closed;
  ASSERT_EQ(0, closed.Open());
  ASSERT_EQ(0, closed.Close());
  // The same table runs against a socket that never held a handle and one whose handle was
  // released; both paths must give 10038.
  for (Socket* s : {static_cast<Socket*>(&never), static_cast<Socket*>(&closed)}) {
    TcpSocket other;
    char buffer[8];
    // The buffer starts non-zero, so the all-zero check after the loop proves that Recv and
    // RecvFrom cleared it even though they failed.
    std::memset(buffer, 'x', sizeof buffer);
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"Close", [&] { return s->Close(); }},
        {"Bind", [&] { return s->Bind(Loopback(), 0, false); }},
        {"Bind with reuse", [&] { return s->Bind(Loopback(), 0, true); }},
        {"SetReusableAddress", [&] { return s->SetReusableAddress(); }},
        {"SetLinger", [&] { return s->SetLinger(true, 0); }},
        {"SetNoDelay", [&] { return s->SetNoDelay(); }},
        {"EnableBroadcast", [&] { return s->EnableBroadcast(); }},
        {"SetRecvBufferSize", [&] { return s->SetRecvBufferSize(16384); }},
        {"SetNonBlocking", [&] { return s->SetNonBlocking(true); }},
        {"Shutdown", [&] { return s->Shutdown(); }},
        {"ShutdownSend", [&] { return s->ShutdownSend(); }},
        {"ShutdownReceive", [&] { return s->ShutdownReceive(); }},
        {"Listen", [&] { return s->Listen(4); }},
        {"Accept", [&] { return s->Accept(nullptr, nullptr, other); }},
        {"Connect", [&] { return s->Connect(Loopback(), htons(9)); }},
        {"AConnect", [&] { return s->AConnect(Loopback(), htons(9)); }},
        {"Recv", [&] { return s->Recv(buffer, sizeof buffer); }},
        {"SendTo", [&] { return s->SendTo(Loopback(), 9, "x", 1); }},
        {"RecvFrom", [&] { return s->RecvFrom(nullptr, nullptr, buffer, sizeof buffer); }},
    };
    for (const auto& [name, run] : operations) {
      SCOPED_TRACE(name);
      EXPECT_EQ(winsock::kNotSocket, run());
      EXPECT_EQ(winsock::kNotSocket, Socket::GetLastError());
    }
    EXPECT_TRUE(nettest::AllZero(buffer, sizeof buffer));
    // Send is kept out of the table because it returns -1 rather than the code; the code is read
    // from GetLastError instead.
    EXPECT_EQ(-1, s->Send("x", 1));
    EXPECT_EQ(winsock::kNotSocket, Socket::GetLastError());
    // A failed Accept must leave the target socket without a handle.
    EXPECT_FALSE(other.IsOpen());
    // The inner catch checks the exact message and rethrows, so EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
          try {
            s->GetListeningPort();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Socket::GetListeningPort() error on asking listening port.", e.what());
            throw;
          }
        },
        std::runtime_error);
    EXPECT_THROW(
        {
          try {
            s->GetRemoteIP();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Socket::GetRemoteIP() error on asking remote IP.", e.what());
            throw;
          }
        },
        std::runtime_error);
  }
  EXPECT_EQ(descriptors, testsupport::OpenDescriptorCount());
  // F_GETFD succeeds only on an open descriptor, which confirms that the bystander survived.
  EXPECT_NE(-1, fcntl(bystander.Handle(), F_GETFD));

  // A success clears the thread's last code; the object can be opened again.
  EXPECT_EQ(0, closed.Open());
  EXPECT_EQ(0, Socket::GetLastError());
}

TEST(SocketErrors, EverySocketIsCloseOnExec) {
  TcpSocket listener;
  uint16_t port = nettest::Listen(listener);
  UdpSocket udp;
  ASSERT_EQ(0, udp.Open());
  TcpSocket client, server;
  ASSERT_EQ(0, client.Open());
  ASSERT_EQ(0, client.AConnect(Loopback(), port));
  ASSERT_EQ(0, listener.Accept(nullptr, nullptr, server));
  for (Socket* s : {static_cast<Socket*>(&listener), static_cast<Socket*>(&udp), static_cast<Socket*>(&client),
                    static_cast<Socket*>(&server)}) {
    int flags = fcntl(s->Handle(), F_GETFD);
    ASSERT_NE(-1, flags);
    EXPECT_TRUE(flags & FD_CLOEXEC);
  }
}

// Opening again, or accepting into a socket that still holds a connection,
// releases the old descriptor instead of leaking it.
TEST(SocketErrors, ReopenAndAcceptReleaseTheOldDescriptor) {
  TcpSocket listener;
  uint16_t port = nettest::Listen(listener);
  int before = testsupport::OpenDescriptorCount();
  TcpSocket s;
  ASSERT_EQ(0, s.Open());
  // Opening twice must close the first descriptor, so the count grows by one, not two.
  ASSERT_EQ(0, s.Open());
  EXPECT_EQ(before + 1, testsupport::OpenDescriptorCount());

  TcpSocket c1, c2, server;
  ASSERT_EQ(0, c1.Open());
  ASSERT_EQ(0, c2.Open());
  ASSERT_EQ(0, c1.Connect(Loopback(), port));
  ASSERT_EQ(0, c2.Connect(Loopback(), port));
  ASSERT_EQ(0, listener.Accept(nullptr, nullptr, server));
  // The second Accept into the same server closes the first accepted connection. The four new
  // descriptors are s, c1, c2 and server.
  ASSERT_EQ(0, listener.Accept(nullptr, nullptr, server));
  EXPECT_EQ(before + 4, testsupport::OpenDescriptorCount());
  // The first connection was closed: its client reads the end of the data.
  char buffer[4];
  // Recv gives 0, the end of data, because the second Accept closed c1's peer, and a 0 result
  // records no error.
  EXPECT_EQ(0, c1.Recv(buffer, sizeof buffer));
  EXPECT_EQ(0, Socket::GetLastError());
}

// Sending to a peer that has gone fails with -1 and never raises SIGPIPE.
TEST(SocketErrors, SendToClosedPeerRaisesNoSigpipe) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // SIGPIPE is blocked rather than ignored, so a raised signal stays pending and can be detected
  // afterwards without ending the test.
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &pipeSet, &old));

  TcpSocket client, server;
  nettest::ConnectPair(client, server);
  ASSERT_EQ(0, server.Close());
  int result = 0;
  // The first sends after the peer closes can still succeed because the kernel queues them. The
  // loop repeats until the reset reaches the client, with a bound of 1000 tries.
  for (int i = 0; i < 1000 && result >= 0; ++i) result = client.Send("data", 4);
  EXPECT_EQ(-1, result);
  int code = Socket::GetLastError();
  // Depending on timing, the failure arrives as ECONNRESET or EPIPE, which map to 10054 or 10058.
  EXPECT_TRUE(code == winsock::kConnectionReset || code == winsock::kShutDown) << code;
  // Sending after the own shutdown fails the same way.
  TcpSocket a, b;
  nettest::ConnectPair(a, b);
  ASSERT_EQ(0, a.ShutdownSend());
  EXPECT_EQ(-1, a.Send("x", 1));
  EXPECT_EQ(winsock::kShutDown, Socket::GetLastError());

  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(0, sigpending(&pending));
  bool raised = sigismember(&pending, SIGPIPE);
  // A pending SIGPIPE is consumed with a zero-timeout wait before the old mask is restored, so
  // unblocking cannot deliver it to the process.
  if (raised) {
    timespec zero{};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_FALSE(raised);
}

}  // namespace cscw
