// lossrelay: a lossy, slow wire between two interfaces of one namespace,
// for the kit's tests (the kernel here has no netem). Every frame that
// enters one interface leaves by the other after a fixed delay, or is lost
// with the given chance; frames keep their order in each direction.
//
//   lossrelay IFACE_A IFACE_B LOSS_PERCENT DELAY_MS SEED
//
// Prints "RELAYING" once both interfaces are open; runs until killed. The
// frames are read and written with their offload header (PACKET_VNET_HDR),
// so large segments and checksums the system completes later cross whole.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int OpenOn(const char* name) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) return -1;
  const int on = 1;
  if (setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0) return -1;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = static_cast<int>(if_nametoindex(name));
  if (at.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
  packet_mreq promiscuous{};
  promiscuous.mr_ifindex = at.sll_ifindex;
  promiscuous.mr_type = PACKET_MR_PROMISC;
  setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous);
  return fd;
}

struct Held {
  Clock::time_point due;
  std::string bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: lossrelay IFACE_A IFACE_B LOSS_PERCENT DELAY_MS SEED\n");
    return 2;
  }
  const int fds[2] = {OpenOn(argv[1]), OpenOn(argv[2])};
  if (fds[0] < 0 || fds[1] < 0) {
    std::perror("lossrelay: open");
    return 1;
  }
  const double loss = std::atof(argv[3]) / 100.0;
  const auto delay = std::chrono::milliseconds(std::atoi(argv[4]));
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)));
  std::bernoulli_distribution lost(loss);
  std::deque<Held> queues[2];  // queues[i]: frames that entered by i, to leave by the other
  std::vector<char> buffer(256 * 1024);
  std::printf("RELAYING\n");
  std::fflush(stdout);
  for (;;) {
    int wait = -1;
    const auto now = Clock::now();
    for (const auto& q : queues)
      if (!q.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(q.front().due - now).count();
        wait = wait < 0 ? static_cast<int>(std::max<long long>(left, 0))
                        : std::min(wait, static_cast<int>(std::max<long long>(left, 0)));
      }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(p, 2, wait) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fds[i], buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &length);
      if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;  // what this relay itself sent
      if (lost(random)) continue;
      queues[i].push_back({Clock::now() + delay, std::string(buffer.data(), static_cast<size_t>(n))});
    }
    const auto later = Clock::now();
    for (int i = 0; i < 2; ++i)
      while (!queues[i].empty() && queues[i].front().due <= later) {
        const std::string& bytes = queues[i].front().bytes;
        send(fds[1 - i], bytes.data(), bytes.size(), MSG_DONTWAIT);
        queues[i].pop_front();
      }
  }
}
