/*
 * Small blocking TCP helpers over POSIX sockets for tests. Fd owns one descriptor and closes it
 * when reset, and Listen and Connect create sockets. Accept and the two readers wait with poll
 * against a deadline, so they never block in recv or accept beyond their timeout. Addresses and
 * ports are taken in host byte order and converted here. Failures come back as an invalid Fd or
 * false, not as errors.
 */
#include "cscw/testsupport/rawtcp.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace rawtcp {

namespace {
sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

// Milliseconds left until deadline, at least 0.
int Left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// On EINTR, poll restarts with the full timeout again; a time-out and a poll error both give
// false.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}
}  // namespace

// The self check keeps a self-move from closing the descriptor it would then keep.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int Fd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Fd Listen(uint16_t port, uint32_t address, int backlog) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  int one = 1;
  // SO_REUSEADDR lets a test bind a port that a closed connection still holds in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = Address(address, port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), backlog) != 0)
    return Fd();
  return fd;
}

// Waits at most timeoutMs for a pending connection; from receives the peer's address in host byte
// order only when accept succeeds.
Fd Accept(const Fd& listener, int timeoutMs, uint32_t* from) {
  if (!WaitReadable(listener.get(), timeoutMs)) return Fd();
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  Fd fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
  if (fd.valid() && from) *from = ntohl(peer.sin_addr.s_addr);
  return fd;
}

Fd Connect(uint16_t port, uint32_t address) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  int one = 1;
  // TCP_NODELAY sends small writes at once instead of holding them back to merge.
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa = Address(address, port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fd();
  return fd;
}

// clean becomes true only when the peer closes in order; on a time-out or an error, the data read
// so far comes back with clean false.
std::string ReadToEnd(const Fd& fd, int timeoutMs, bool* clean) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string data;
  char buffer[65536];
  if (clean) *clean = false;
  for (;;) {
    if (!WaitReadable(fd.get(), Left(deadline))) return data;
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return data;
    if (n == 0) {
      if (clean) *clean = true;
      return data;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

// Fails on a time-out, an error, or the peer closing before size bytes arrived; the buffer may
// then hold a partial read.
bool ReadExact(const Fd& fd, void* buffer, size_t size, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t got = 0;
  while (got < size) {
    if (!WaitReadable(fd.get(), Left(deadline))) return false;
    ssize_t n = ::recv(fd.get(), static_cast<char*>(buffer) + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A piece of 0 sends everything at once. Otherwise the data goes in pieces with pauseMs between
// them but not after the last: 10 bytes in pieces of 4 are sent as 4, 4 and 2 with two pauses when
// each send takes all. MSG_NOSIGNAL turns a closed peer into false instead of SIGPIPE.
bool WriteAll(const Fd& fd, const std::string& data, size_t piece, int pauseMs) {
  size_t sent = 0;
  while (sent < data.size()) {
    size_t chunk = piece > 0 ? std::min(piece, data.size() - sent) : data.size() - sent;
    ssize_t n = ::send(fd.get(), data.data() + sent, chunk, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    sent += static_cast<size_t>(n);
    if (piece > 0 && pauseMs > 0 && sent < data.size()) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

void ShutdownSend(const Fd& fd) { ::shutdown(fd.get(), SHUT_WR); }

}  // namespace rawtcp
