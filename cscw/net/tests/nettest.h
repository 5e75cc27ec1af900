#pragma once
// Helpers shared by the socket tests. Everything runs on loopback inside the
// test's own network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cscw/net/socket.h"

namespace cscw {

namespace nettest {

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Opens a TCP socket listening on 127.0.0.1 at a port that the system
// chooses; returns that port in network order.
inline uint16_t Listen(TcpSocket& listener, int backlog = 8) {
  EXPECT_EQ(0, listener.Open());
  EXPECT_EQ(0, listener.Bind(Loopback(), 0, true));
  EXPECT_EQ(0, listener.Listen(backlog));
  return listener.GetListeningPort();
}

// A connected pair on loopback: `client` connected to `server`.
inline void ConnectPair(TcpSocket& client, TcpSocket& server) {
  TcpSocket listener;
  uint16_t port = Listen(listener);
  ASSERT_EQ(0, client.Open());
  ASSERT_EQ(0, client.AConnect(Loopback(), port));
  ASSERT_EQ(0, listener.Accept(nullptr, nullptr, server));
}

inline bool AllZero(const char* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (buffer[i] != 0) return false;
  return true;
}

// Waits (bounded) until thread `tid` of this process sleeps in the kernel,
// so that a test acts on a call that is really blocked.
inline void WaitUntilSleeping(pid_t tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "thread " << tid << " never blocked";
}

}  // namespace nettest

}  // namespace cscw
