#pragma once
// Plain POSIX TCP sockets for tests that stand on the other end of a
// service: a raw listener that captures the exact bytes a service sends, or
// a raw peer that writes bytes of its own choosing. Loopback by default.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace rawtcp {

// An owned descriptor, closed by the destructor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A listening socket on address:port (host order), with SO_REUSEADDR.
Fd Listen(uint16_t port, uint32_t address = INADDR_LOOPBACK, int backlog = 16);
// Accepts one connection within timeoutMs; invalid on time-out. The peer's
// address (host order) goes to *from when given.
Fd Accept(const Fd& listener, int timeoutMs, uint32_t* from = nullptr);
// A blocking connection to address:port (host order); invalid on failure.
Fd Connect(uint16_t port, uint32_t address = INADDR_LOOPBACK);

// Reads until the other side closes, a reset or the time-out. *clean is set
// when the end was an orderly close (a read of 0 bytes).
std::string ReadToEnd(const Fd& fd, int timeoutMs, bool* clean = nullptr);
// Reads exactly `size` bytes within timeoutMs.
bool ReadExact(const Fd& fd, void* buffer, size_t size, int timeoutMs);
// Writes all of `data`; with piece > 0 in pieces of that size, pausing
// pauseMs between two pieces.
bool WriteAll(const Fd& fd, const std::string& data, size_t piece = 0, int pauseMs = 0);
// Shuts the sending side down (an orderly end of the data).
void ShutdownSend(const Fd& fd);

}  // namespace rawtcp
