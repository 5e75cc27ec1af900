// Waking a worker that is blocked on a socket: by its stop signal (the call
// fails with 10004) or by the owner shutting the socket down.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "cscw/core/stopsignal.h"
#include "cscw/net/socket.h"
#include "cscw/net/tests/nettest.h"

namespace cscw {

using nettest::Loopback;

namespace {

// Runs `call` on a worker thread, waits until it blocks, then `wake`s it and
// returns the call's result.
int BlockThenWake(const std::function<int()>& call, const std::function<void()>& wake, StopSignal* signal = nullptr) {
  std::atomic<pid_t> tid{0};
  std::promise<int> result;
  auto done = result.get_future();
  std::thread worker([&] {
    if (signal) SetCurrentStopSignal(signal);
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    result.set_value(call());
    SetCurrentStopSignal(nullptr);
  });
  while (tid.load() == 0) std::this_thread::yield();
  nettest::WaitUntilSleeping(tid.load());
  wake();
  // A call that never wakes makes the test fail instead of hanging.
  bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    ADD_FAILURE() << "blocked call did not wake";
    std::abort();
  }
  worker.join();
  return done.get();
}

// Three blocked waits that a stop must end, each with what it waits on.
struct BlockedCall {
  const char* name;
  std::function<int(Socket& a, Socket& b)> call;
  std::function<void(Socket& a, Socket& b)> setUp;
  bool receives = false;  // zero-fills the buffer
};

// A connect that gets no answer: the listener's queue (backlog 0) is full.
struct FullListener {
  TcpSocket listener, first;
  uint16_t port = 0;
  FullListener() {
    port = nettest::Listen(listener, 0);
    EXPECT_EQ(0, first.Open());
    EXPECT_EQ(0, first.Connect(Loopback(), port));
  }
};

}  // namespace

TEST(SocketStop, StopWakesBlockedCalls) {
  char buffer[32];
  FullListener full;
  const BlockedCall calls[] = {
      {"Accept",
       [](Socket& listener, Socket&) {
         TcpSocket accepted;
         return listener.Accept(nullptr, nullptr, accepted);
       },
       [](Socket& listener, Socket&) {
         ASSERT_EQ(0, listener.Open(SOCK_STREAM, 0));
         ASSERT_EQ(0, listener.Bind(Loopback(), 0, true));
         ASSERT_EQ(0, listener.Listen(4));
       }},
      {"Recv", [&](Socket& server, Socket&) { return server.Recv(buffer, sizeof buffer); },
       [](Socket& server, Socket& client) {
         TcpSocket listener;
         uint16_t port = nettest::Listen(listener);
         ASSERT_EQ(0, client.Open(SOCK_STREAM, 0));
         ASSERT_EQ(0, client.Connect(Loopback(), port));
         ASSERT_EQ(0, listener.Accept(nullptr, nullptr, server));
       },
       true},
      {"RecvFrom", [&](Socket& udp, Socket&) { return udp.RecvFrom(nullptr, nullptr, buffer, sizeof buffer); },
       [](Socket& udp, Socket&) {
         ASSERT_EQ(0, udp.Open(SOCK_DGRAM, 0));
         ASSERT_EQ(0, udp.Bind(0, 0, true));
       },
       true},
      {"Connect", [&](Socket& client, Socket&) { return client.Connect(Loopback(), full.port); },
       [](Socket& client, Socket&) { ASSERT_EQ(0, client.Open(SOCK_STREAM, 0)); }},
  };
  for (const BlockedCall& c : calls) {
    SCOPED_TRACE(c.name);
    Socket a, b;
    c.setUp(a, b);
    StopSignal signal;
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(winsock::kInterrupted, BlockThenWake([&] { return c.call(a, b); }, [&] { signal.Raise(); }, &signal));
    if (c.receives) {
      EXPECT_TRUE(nettest::AllZero(buffer, sizeof buffer));
    }
    // The socket itself is untouched by the stop.
    EXPECT_TRUE(a.IsOpen());
  }
}

TEST(SocketStop, StopEndsAConnectWait) {
  FullListener full;
  TcpSocket client;
  ASSERT_EQ(0, client.Open());
  StopSignal signal;
  signal.Raise();
  SetCurrentStopSignal(&signal);
  EXPECT_EQ(winsock::kInterrupted, client.AConnect(Loopback(), full.port));
  SetCurrentStopSignal(nullptr);
  EXPECT_FALSE(client.IsNonBlocking());
}

// The owner's shutdown wakes a worker blocked on the socket, without any
// stop signal.
TEST(SocketStop, ShutdownWakesBlockedCalls) {
  char buffer[32];
  {
    TcpSocket listener, accepted;
    nettest::Listen(listener);
    int r = BlockThenWake([&] { return listener.Accept(nullptr, nullptr, accepted); }, [&] { listener.Shutdown(); });
    EXPECT_NE(0, r);
    EXPECT_FALSE(accepted.IsOpen());
  }
  {
    TcpSocket client, server;
    nettest::ConnectPair(client, server);
    EXPECT_EQ(0, BlockThenWake([&] { return server.Recv(buffer, sizeof buffer); }, [&] { server.Shutdown(); }));
  }
  {
    UdpSocket udp;
    ASSERT_EQ(0, udp.Open());
    ASSERT_EQ(0, udp.Bind(Loopback(), 0, false));
    EXPECT_EQ(winsock::kShutDown, BlockThenWake([&] { return udp.RecvFrom(nullptr, nullptr, buffer, sizeof buffer); },
                                                [&] { udp.Shutdown(); }));
  }
}

}  // namespace cscw
