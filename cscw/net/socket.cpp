#include "cscw/net/socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "cscw/core/stopsignal.h"

namespace cscw {

// The descriptors themselves are always O_NONBLOCK: the wrapper does every
// wait with poll, so a wait can also watch the calling thread's stop signal.
// The object's non-blocking flag only decides whether a call waits.

namespace {

thread_local int t_lastError = 0;
std::atomic<bool> g_started{false};

sockaddr_in MakeAddress(uint32_t address, uint16_t portNetworkOrder) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = portNetworkOrder;
  sa.sin_addr.s_addr = address;
  return sa;
}

// Waits without limit until fd has `events`; 0 when ready, else the code.
int WaitFor(int fd, short events) {
  switch (WaitFd(fd, events, -1)) {
    case WaitResult::Ready: return 0;
    case WaitResult::Stopped: return winsock::kInterrupted;
    case WaitResult::Timeout: return winsock::kTimedOut;
    case WaitResult::Error: break;
  }
  return WinsockCode(errno);
}

// True when the receiving side of fd is shut down: a datagram socket then
// reports readiness but has nothing to read.
bool ReceiveShutDown(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// After a receive found nothing: true when the socket is shut down for
// receiving. A stream's last bytes and its end may come between that
// receive and this look, so the first sighting only asks for one more
// receive (which takes those bytes, or the end as 0).
bool ShutDownOnSecondLook(int fd, bool& looked) {
  if (!ReceiveShutDown(fd)) return false;
  if (looked) return true;
  looked = true;
  return false;
}

// The pending error of a socket (the outcome of a connect), as a code.
int PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return WinsockCode(errno);
  return WinsockCode(err);
}

}  // namespace

Socket::~Socket() {
  int fd = fd_.exchange(kInvalidSocket);
  if (fd >= 0) ::close(fd);
}

bool Socket::Startup() {
  g_started.store(true);
  return true;
}

int Socket::GetLastError() { return t_lastError; }

int Socket::Fail(int code) {
  t_lastError = code;
  return code;
}

int Socket::Done() {
  t_lastError = 0;
  return 0;
}

void Socket::Adopt(int fd, int type, bool nonBlocking) {
  int old = fd_.exchange(fd);
  if (old >= 0) ::close(old);
  type_ = type;
  nonBlocking_ = nonBlocking;
  boundAddress_ = sockaddr_in{};
}

int Socket::Open(int type, int protocol) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
  if (fd < 0) return Fail(WinsockCode(errno));
  Adopt(fd, type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK), false);
  return Done();
}

int TcpSocket::Open() { return Socket::Open(SOCK_STREAM, IPPROTO_TCP); }
int UdpSocket::Open() { return Socket::Open(SOCK_DGRAM, IPPROTO_UDP); }

int Socket::Close() {
  int fd = fd_.exchange(kInvalidSocket);
  if (fd < 0) return Fail(winsock::kNotSocket);
  nonBlocking_ = false;
  // close() releases the descriptor even when it reports an error.
  ::close(fd);
  return Done();
}

int Socket::SetOption(int level, int name, int value) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) return Fail(WinsockCode(errno));
  return Done();
}

int Socket::Bind(uint32_t address, uint16_t port, bool reuse) {
  if (reuse) {
    int code = SetReusableAddress();
    if (code != 0) return code;
  }
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  boundAddress_ = MakeAddress(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&boundAddress_), sizeof boundAddress_) != 0)
    return Fail(WinsockCode(errno));
  return Done();
}

int Socket::SetReusableAddress() { return SetOption(SOL_SOCKET, SO_REUSEADDR, 1); }
int Socket::SetNoDelay() { return SetOption(IPPROTO_TCP, TCP_NODELAY, 1); }
int Socket::EnableBroadcast() { return SetOption(SOL_SOCKET, SO_BROADCAST, 1); }
int Socket::SetRecvBufferSize(int bytes) { return SetOption(SOL_SOCKET, SO_RCVBUF, bytes); }

int Socket::SetLinger(bool on, uint16_t seconds) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  linger value{};
  // A zero linger would close by reset, which can drop bytes still in flight
  // and makes the reader see an error instead of the end of the data; the
  // close stays graceful (it never blocks the caller either way).
  if (on && seconds > 0) {
    value.l_onoff = 1;
    value.l_linger = seconds;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return Fail(WinsockCode(errno));
  return Done();
}

int Socket::SetNonBlocking(bool on) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  if (fcntl(fd, F_GETFL) < 0) return Fail(WinsockCode(errno));
  nonBlocking_ = on;
  return Done();
}

int Socket::ShutdownHow(int how) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  if (::shutdown(fd, how) != 0) return Fail(WinsockCode(errno));
  return Done();
}

int Socket::Shutdown() { return ShutdownHow(SHUT_RDWR); }
int Socket::ShutdownSend() { return ShutdownHow(SHUT_WR); }
int Socket::ShutdownReceive() { return ShutdownHow(SHUT_RD); }

int Socket::Listen(int backlog) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  if (::listen(fd, backlog) != 0) return Fail(WinsockCode(errno));
  return Done();
}

int Socket::Accept(uint32_t* address, uint16_t* port, Socket& into) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  if (&into == this) return Fail(winsock::kInvalidArgument);
  for (;;) {
    if (!nonBlocking_) {
      int code = WaitFor(fd, POLLIN);
      if (code != 0) return Fail(code);
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int s = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s >= 0) {
      into.Adopt(s, SOCK_STREAM, nonBlocking_);
      if (address) *address = peer.sin_addr.s_addr;
      if (port) *port = ntohs(peer.sin_port);
      return Done();
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      if (nonBlocking_) return Fail(winsock::kWouldBlock);
      continue;  // the connection went away between the wait and the accept
    }
    return Fail(WinsockCode(e));
  }
}

int Socket::Connect(uint32_t address, uint16_t port) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  sockaddr_in sa = MakeAddress(address, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return Done();
  int e = errno;
  if (e != EINPROGRESS && e != EINTR) return Fail(WinsockCode(e));
  // The connection is under way: a non-blocking socket reports "would
  // block", a blocking one waits for the outcome.
  if (nonBlocking_) return Fail(winsock::kWouldBlock);
  int code = WaitFor(fd, POLLOUT);
  if (code != 0) return Fail(code);
  code = PendingError(fd);
  return code != 0 ? Fail(code) : Done();
}

int Socket::AConnect(uint32_t address, uint16_t port) {
  int code = SetNonBlocking(true);
  if (code != 0) return code;
  code = Connect(address, port);
  if (code == 0) {
    SetNonBlocking(false);
    return Done();
  }
  if (code != winsock::kWouldBlock) {
    SetNonBlocking(false);
    return Fail(code);
  }
  SocketSet writable;
  writable.Add(*this);
  int ready = Select(nullptr, &writable, nullptr, 1, 0);
  int e = GetLastError();
  if (ready < 0) {
    int c = SetNonBlocking(false);
    return Fail(c != 0 ? c : e);
  }
  if (ready == 0) {
    SetNonBlocking(false);
    return Fail(winsock::kTimedOut);
  }
  // Writable: the attempt has ended; its outcome is the socket's own error
  // (a refused connect is reported at once).
  e = PendingError(Handle());
  int c = SetNonBlocking(false);
  if (e == 0) return c != 0 ? Fail(c) : Done();
  return Fail(c != 0 ? c : e);
}

int Socket::Send(const void* data, int length) {
  int fd = Handle();
  if (fd < 0) {
    Fail(winsock::kNotSocket);
    return -1;
  }
  if (length < 0 || (length > 0 && !data)) {
    Fail(winsock::kInvalidArgument);
    return -1;
  }
  const char* bytes = static_cast<const char*>(data);
  int sent = 0;
  for (;;) {
    ssize_t n = ::send(fd, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<int>(n);
      if (sent >= length || nonBlocking_) {
        Done();
        return sent;
      }
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    int code;
    if ((e == EAGAIN || e == EWOULDBLOCK) && !nonBlocking_) {
      code = WaitFor(fd, POLLOUT);
      if (code == 0) continue;
    } else {
      code = WinsockCode(e);
    }
    // A non-blocking send reports what it queued; a blocking send either
    // queues everything or fails, so that a cut-off frame is never taken
    // for a sent one.
    if (nonBlocking_ && sent > 0) {
      Done();
      return sent;
    }
    Fail(code);
    return -1;
  }
}

// One receive for Recv and RecvFrom: waits (unless non-blocking), receives
// into the zero-filled buffer and gives the byte count in *got and the
// source in *peer. Returns 0, or the recorded failure code.
int Socket::ReceiveOne(void* buffer, int length, sockaddr_in* peer, int* got) {
  if (length < 0 || (length > 0 && !buffer)) return Fail(winsock::kInvalidArgument);
  if (length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  const bool datagram = type_ == SOCK_DGRAM;
  bool looked = false;
  for (;;) {
    if (!nonBlocking_) {
      int code = WaitFor(fd, POLLIN);
      if (code != 0) return Fail(code);
    }
    socklen_t len = sizeof *peer;
    // MSG_TRUNC makes a datagram report its full length, so one that does
    // not fit is detected instead of being cut silently.
    ssize_t n = ::recvfrom(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT | (datagram ? MSG_TRUNC : 0),
                           reinterpret_cast<sockaddr*>(peer), &len);
    if (n >= 0) {
      if (datagram && n > length) {
        std::memset(buffer, 0, static_cast<size_t>(length));
        return Fail(winsock::kMessageSize);
      }
      *got = static_cast<int>(n);
      return Done();
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      if (nonBlocking_) return Fail(winsock::kWouldBlock);
      if (ShutDownOnSecondLook(fd, looked)) return Fail(winsock::kShutDown);
      continue;
    }
    return Fail(WinsockCode(e));
  }
}

int Socket::Recv(void* buffer, int length) {
  sockaddr_in peer{};
  int got = 0;
  const int code = ReceiveOne(buffer, length, &peer, &got);
  return code != 0 ? code : got;
}

namespace {

// sendfile has no MSG_NOSIGNAL: while one runs, SIGPIPE is blocked for the
// calling thread, and one that the call raised is taken off again before the
// mask is restored, so a peer that closes early never ends the process.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~PipeSignalGuard() {
    if (!blocked_) return;
    if (raised_ && !pendingBefore_) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool blocked_ = false;
  bool pendingBefore_ = false;
  bool raised_ = false;
};

}  // namespace

int Socket::SendFile(int fileFd, int64_t* offset, int length) {
  int fd = Handle();
  if (fd < 0) {
    Fail(winsock::kNotSocket);
    return -1;
  }
  if (fileFd < 0 || !offset || *offset < 0 || length < 0) {
    Fail(winsock::kInvalidArgument);
    return -1;
  }
  PipeSignalGuard guard;
  int sent = 0;
  while (sent < length) {
    off_t at = static_cast<off_t>(*offset);
    const ssize_t n = ::sendfile(fd, fileFd, &at, static_cast<size_t>(length - sent));
    if (n > 0) {
      *offset = at;
      sent += static_cast<int>(n);
      if (nonBlocking_) break;
      continue;
    }
    if (n == 0) break;  // the end of the file
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EPIPE) guard.Raised();
    int code;
    if ((e == EAGAIN || e == EWOULDBLOCK) && !nonBlocking_) {
      code = WaitFor(fd, POLLOUT);
      if (code == 0) continue;
    } else if ((e == EAGAIN || e == EWOULDBLOCK) && sent > 0) {
      break;
    } else {
      code = WinsockCode(e);
    }
    Fail(code);
    return -1;
  }
  Done();
  return sent;
}

int Socket::RecvToPipe(int pipeFd, int length) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  if (pipeFd < 0 || length < 0) return Fail(winsock::kInvalidArgument);
  bool looked = false;
  for (;;) {
    // Tried first, waited for only when nothing is queued: a busy stream
    // then costs one call per pipe-full.
    const ssize_t n = ::splice(fd, nullptr, pipeFd, nullptr, static_cast<size_t>(length),
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n >= 0) {
      Done();
      return static_cast<int>(n);
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      if (nonBlocking_) return Fail(winsock::kWouldBlock);
      if (ShutDownOnSecondLook(fd, looked)) return Fail(winsock::kShutDown);
      const int code = WaitFor(fd, POLLIN);
      if (code != 0) return Fail(code);
      continue;
    }
    return Fail(WinsockCode(e));
  }
}

int Socket::SendTo(uint32_t address, uint16_t port, const void* data, int length) {
  int fd = Handle();
  if (fd < 0) return Fail(winsock::kNotSocket);
  if (length < 0 || (length > 0 && !data)) return Fail(winsock::kInvalidArgument);
  sockaddr_in sa = MakeAddress(address, htons(port));
  for (;;) {
    ssize_t n = ::sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return Done();
    int e = errno;
    if (e == EINTR) continue;
    if ((e == EAGAIN || e == EWOULDBLOCK) && !nonBlocking_) {
      int code = WaitFor(fd, POLLOUT);
      if (code != 0) return Fail(code);
      continue;
    }
    return Fail(WinsockCode(e));
  }
}

int Socket::RecvFrom(uint32_t* address, uint16_t* port, void* buffer, int length) {
  sockaddr_in peer{};
  int got = 0;
  const int code = ReceiveOne(buffer, length, &peer, &got);
  if (code != 0) return code;
  if (address) *address = peer.sin_addr.s_addr;
  if (port) *port = ntohs(peer.sin_port);
  return 0;
}

int Socket::Select(SocketSet* read, SocketSet* write, SocketSet* error, long seconds, long microseconds) {
  // What counts as ready for each set; like select, an error or a hang-up
  // makes a handle readable and writable.
  constexpr short kReadReady = POLLIN | POLLRDHUP | POLLHUP | POLLERR;
  constexpr short kWriteReady = POLLOUT | POLLHUP | POLLERR;
  constexpr short kErrorReady = POLLPRI | POLLERR;

  std::vector<pollfd> fds;
  bool invalid = false;
  auto gather = [&](SocketSet* set, short events) {
    if (!set) return;
    for (int i = 0; i < set->count_; ++i) {
      int h = set->handles_[i];
      if (h < 0) invalid = true;
      auto it = std::find_if(fds.begin(), fds.end(), [h](const pollfd& p) { return p.fd == h; });
      if (it == fds.end())
        fds.push_back(pollfd{h, events, 0});
      else
        it->events |= events;
    }
  };
  gather(read, POLLIN);
  gather(write, POLLOUT);
  gather(error, POLLPRI);
  if (invalid) {
    t_lastError = winsock::kNotSocket;
    return -1;
  }
  const size_t count = fds.size();
  StopSignal* stop = CurrentStopSignal();
  if (stop) fds.push_back(pollfd{stop->fd(), POLLIN, 0});

  auto revents = [&](int h) {
    for (size_t k = 0; k < count; ++k)
      if (fds[k].fd == h) return fds[k].revents;
    return short(0);
  };
  auto readyIn = [&](SocketSet* set, short ready, bool keep) {
    if (!set) return 0;
    int kept = 0;
    for (int i = 0; i < set->count_; ++i) {
      int h = set->handles_[i];
      if (revents(h) & ready) {
        if (keep) set->handles_[kept] = h;
        ++kept;
      }
    }
    if (keep) set->count_ = kept;
    return kept;
  };

  const bool unlimited = seconds < 0;
  const long long totalMs = unlimited ? 0 : seconds * 1000LL + (std::max(microseconds, 0L) + 999) / 1000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
  for (;;) {
    if (stop && stop->Raised()) {
      t_lastError = winsock::kInterrupted;
      return -1;
    }
    int wait = -1;
    if (!unlimited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
    }
    for (auto& p : fds) p.revents = 0;
    int n = poll(fds.data(), fds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      t_lastError = WinsockCode(errno);
      return -1;
    }
    if (stop && stop->Raised()) {
      t_lastError = winsock::kInterrupted;
      return -1;
    }
    for (size_t k = 0; k < count; ++k) {
      if (fds[k].revents & POLLNVAL) {
        t_lastError = winsock::kNotSocket;
        return -1;
      }
    }
    int total = readyIn(read, kReadReady, false) + readyIn(write, kWriteReady, false) +
                readyIn(error, kErrorReady, false);
    if (total == 0 && n > 0 && wait != 0) continue;  // woken by nothing of ours
    readyIn(read, kReadReady, true);
    readyIn(write, kWriteReady, true);
    readyIn(error, kErrorReady, true);
    t_lastError = 0;
    return total;
  }
}

uint16_t Socket::GetListeningPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(Handle(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    t_lastError = WinsockCode(errno);
    throw std::runtime_error("Socket::GetListeningPort() error on asking listening port.");
  }
  return sa.sin_port;
}

uint32_t Socket::GetRemoteIP() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getpeername(Handle(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    t_lastError = WinsockCode(errno);
    throw std::runtime_error("Socket::GetRemoteIP() error on asking remote IP.");
  }
  return sa.sin_addr.s_addr;
}

void SocketSet::Add(const Socket& socket) {
  SocketHandle h = socket.Handle();
  if (count_ >= kCapacity || std::find(handles_, handles_ + count_, h) != handles_ + count_) return;
  handles_[count_++] = h;
}

bool SocketSet::Contains(const Socket& socket) const {
  SocketHandle h = socket.Handle();
  return std::find(handles_, handles_ + count_, h) != handles_ + count_;
}

}  // namespace cscw
