// Tiny UDP tool for the several-hosts kit tests.
//   udpprobe send ADDRESS PORT TEXT     one datagram (broadcast allowed)
//   udpprobe recv PORT TIMEOUT_MS       prints "SOURCE TEXT" of the first
//                                       datagram; exit 1 on time-out
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "send") == 0) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Without SO_BROADCAST the kernel refuses a datagram sent to a broadcast address.
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
    // Exit 2 for an address that does not parse, 1 when sending fails.
    if (inet_pton(AF_INET, argv[2], &to.sin_addr) != 1) return 2;
    ssize_t n = sendto(s, argv[4], std::strlen(argv[4]), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
    return n < 0 ? 1 : 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "recv") == 0) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    // The zeroed address binds every interface, so broadcasts arrive too; a failed bind exits 2.
    if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return 2;
    pollfd p{s, POLLIN, 0};
    // poll returns 0 at the time-out, so a time-out and an error both exit 1.
    if (poll(&p, 1, std::atoi(argv[3])) != 1) return 1;
    char buf[1500];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return 1;
    char addr[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    // The datagram is not NUL-terminated, so its length bounds the print; a datagram longer than
    // 1500 bytes arrives cut.
    std::printf("%s %.*s\n", addr, static_cast<int>(n), buf);
    return 0;
  }
  std::fprintf(stderr, "usage: udpprobe send ADDRESS PORT TEXT | recv PORT TIMEOUT_MS\n");
  return 2;
}
