// Control connections of stream transfer over a link that loses a
// connection request now and then: the lost request costs one attempt, not
// the transfer. A listener whose queue is full drops connection requests
// without an answer, as a lossy link does; the test takes every waiting
// connection once the connector has begun a second attempt, and the
// connection is made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cscw/p2p/streamcontrolconnection.h"
#include "tools/testsupport/sanitizer.h"

namespace cscw {

namespace {

const uint32_t kLoop = htonl(INADDR_LOOPBACK);

// Local ports of this namespace's sockets that are sending a connection
// request to `port` (host order) and wait for the answer (SYN_SENT).
std::set<unsigned> RequestingPorts(unsigned port) {
  std::set<unsigned> ports;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colonL = local.find(':'), colonR = remote.find(':');
    if (colonL == std::string::npos || colonR == std::string::npos || state != "02") continue;
    if (std::stoul(remote.substr(colonR + 1), nullptr, 16) != port) continue;
    ports.insert(static_cast<unsigned>(std::stoul(local.substr(colonL + 1), nullptr, 16)));
  }
  return ports;
}

TEST(StreamControlConnect, ALostConnectionRequestCostsOneAttempt) {
  // A backlog of 0 with one connection waiting: the listener answers no
  // further request until that one is taken.
  TcpSocket listener;
  ASSERT_EQ(0, listener.Open());
  ASSERT_EQ(0, listener.Bind(kLoop, 0, true));
  ASSERT_EQ(0, listener.Listen(0));
  const uint16_t port = listener.GetListeningPort();
  TcpSocket queued;
  ASSERT_EQ(0, queued.Open());
  ASSERT_EQ(0, queued.AConnect(kLoop, port));

  TcpSocket sock;
  ControlConnectResult result;
  std::atomic<bool> ended{false};
  std::thread connector([&] {
    result = ConnectControl(sock, kLoop, port);
    ended.store(true);
  });
  // Wait for a second attempt: a second socket of its own requesting.
  std::set<unsigned> seen;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30 * testsupport::kSanitizerAllowance);
  while (seen.size() < 2 && !ended.load() && std::chrono::steady_clock::now() < bound) {
    const std::set<unsigned> now = RequestingPorts(ntohs(port));
    seen.insert(now.begin(), now.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool retried = seen.size() >= 2;
  // Freed, as a link that works again: every waiting connection is taken
  // from now on (one that an attempt gave up may sit in the queue), so the
  // next request of this attempt, or the next attempt, gets through.
  std::vector<int> taken;
  while (!ended.load()) {
    pollfd ready{listener.Handle(), POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    const int fd = ::accept(listener.Handle(), nullptr, nullptr);
    if (fd >= 0) taken.push_back(fd);
  }
  connector.join();
  for (int fd : taken) ::close(fd);
  EXPECT_FALSE(taken.empty());
  EXPECT_TRUE(retried) << "one attempt only";
  EXPECT_TRUE(result.Connected()) << "step " << static_cast<int>(result.step) << ", code " << result.code;
  sock.Close();
}

}  // namespace

}  // namespace cscw
