#pragma once
// Thin IPv4 socket wrappers over POSIX sockets.
//
// Every operation makes one system call, or a short fixed series, and gives
// the outcome back as a number: 0 on success or a Winsock error code
// (WinsockCode maps errno to it), so that every error text of the transport
// carries the same codes on every platform. The exceptions are Send (bytes or
// -1), Recv (bytes or the code) and the two queries that throw.
//
// Addresses are IPv4 values in network byte order; each operation says the
// byte order of its port. Every socket is close-on-exec, every send uses
// MSG_NOSIGNAL, waits use poll.
//
// Blocking operations (Accept, Connect, Recv, RecvFrom, Send, SendTo, Select
// and AConnect's wait) also wake when the calling worker thread is asked to
// stop (cscw/core/stopsignal.h); they then fail with 10004 (interrupted).
// Another thread may call Shutdown on a socket that a worker is blocked on, to
// wake it; Close belongs to the owner once the worker has ended.
//
// Each operation also records its outcome for the calling thread: 0 after a
// success, the code after a failure; GetLastError reads it.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace cscw {

// Winsock error codes used by the transport.
namespace winsock {
constexpr int kInterrupted = 10004;          // WSAEINTR: the worker was asked to stop
constexpr int kAccessDenied = 10013;         // WSAEACCES: e.g. broadcast not enabled
constexpr int kInvalidArgument = 10022;      // WSAEINVAL
constexpr int kTooManyOpen = 10024;          // WSAEMFILE
constexpr int kWouldBlock = 10035;           // WSAEWOULDBLOCK
constexpr int kInProgress = 10036;           // WSAEINPROGRESS
constexpr int kAlready = 10037;              // WSAEALREADY
constexpr int kNotSocket = 10038;            // WSAENOTSOCK: closed or never opened
constexpr int kMessageSize = 10040;          // WSAEMSGSIZE: datagram larger than the buffer
constexpr int kNoProtocolOption = 10042;     // WSAENOPROTOOPT
constexpr int kNotSupported = 10045;         // WSAEOPNOTSUPP
constexpr int kAddressInUse = 10048;         // WSAEADDRINUSE
constexpr int kAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
constexpr int kNetworkDown = 10050;          // WSAENETDOWN
constexpr int kNetworkUnreachable = 10051;   // WSAENETUNREACH
constexpr int kConnectionAborted = 10053;    // WSAECONNABORTED
constexpr int kConnectionReset = 10054;      // WSAECONNRESET
constexpr int kNoBuffers = 10055;            // WSAENOBUFS
constexpr int kIsConnected = 10056;          // WSAEISCONN
constexpr int kNotConnected = 10057;         // WSAENOTCONN
constexpr int kShutDown = 10058;             // WSAESHUTDOWN
constexpr int kTimedOut = 10060;             // WSAETIMEDOUT
constexpr int kConnectionRefused = 10061;    // WSAECONNREFUSED
constexpr int kHostUnreachable = 10065;      // WSAEHOSTUNREACH
constexpr int kSystemCallFailure = 10107;    // WSASYSCALLFAILURE: any other errno
}  // namespace winsock

// The Winsock code for an errno value (EADDRINUSE -> 10048, ...). 0 gives 0.
int WinsockCode(int errnoValue);

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

class SocketSet;

class Socket {
 public:
  Socket() = default;
  virtual ~Socket();  // closes a handle that is still open
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Process-wide start of the socket layer; true once started (always
  // succeeds here). GetLastError: the calling thread's last outcome.
  static bool Startup();
  static int GetLastError();

  // socket(AF_INET, type, protocol), close-on-exec. A handle still held is
  // closed first, so reopening never leaks a descriptor.
  int Open(int type, int protocol);
  // Releases the handle; 10038 when none is open. The close is graceful.
  int Close();

  // Binds to address and port (both network order); 0 = any address / a port
  // that the system chooses. With reuse, SO_REUSEADDR first.
  int Bind(uint32_t address, uint16_t port, bool reuse);
  int SetReusableAddress();
  // SO_LINGER. An abortive close (on, 0 seconds) is not applied: closing
  // stays graceful so that a reset never drops data already sent; the close
  // still never blocks the caller. Other values are applied as given.
  int SetLinger(bool on, uint16_t seconds);
  int SetNoDelay();
  int EnableBroadcast();
  int SetRecvBufferSize(int bytes);
  // Non-blocking mode: operations that would wait fail with 10035 instead.
  int SetNonBlocking(bool on);
  bool IsNonBlocking() const { return nonBlocking_; }

  // Shutdown (both directions) wakes a thread blocked on this socket: a
  // blocked Accept then fails (10022), Recv returns 0, RecvFrom fails with
  // 10058. On a datagram socket without a connected peer the result is
  // 10057, yet the wake-up happens all the same.
  int Shutdown();
  int ShutdownSend();
  int ShutdownReceive();

  int Listen(int backlog);
  // Accepts one connection into `into` (whose old handle, if any, is closed).
  // The peer's address (network order) and port (host order) are stored where
  // a destination is given.
  int Accept(uint32_t* address, uint16_t* port, Socket& into);
  // Connect without a time-out of its own (address, port in network order).
  int Connect(uint32_t address, uint16_t port);
  // Connect that gives up after one second: 0, the code, or 10060.
  int AConnect(uint32_t address, uint16_t port);

  // Sends all bytes (one send in non-blocking mode). Returns the byte count
  // or -1; the code is then in GetLastError.
  int Send(const void* data, int length);
  // Zero-fills the buffer, then one receive. Returns the byte count (0 when
  // the peer closed) or the Winsock code; after a failure the buffer is all
  // zeros.
  int Recv(void* buffer, int length);
  // Sends up to `length` bytes of the open file `fileFd`, starting at
  // `*offset` (advanced by what went out), without copying them through
  // user space. A blocking socket waits until all are queued or the file
  // ends. Returns the byte count (short only at the end of the file) or -1;
  // the code is then in GetLastError.
  int SendFile(int fileFd, int64_t* offset, int length);
  // One receive of up to `length` bytes straight into the pipe `pipeFd`
  // (its write end, with room for them). Returns the byte count (0 when
  // the peer closed) or the Winsock code, like Recv.
  int RecvToPipe(int pipeFd, int length);
  // One datagram to address (network order) and port (host order).
  int SendTo(uint32_t address, uint16_t port, const void* data, int length);
  // Zero-fills the buffer and receives one datagram; the sender's address
  // (network order) and port (host order) go where given. A datagram larger
  // than the buffer is dropped and reported as 10040, the buffer left zeroed.
  int RecvFrom(uint32_t* address, uint16_t* port, void* buffer, int length);

  // Waits until a handle of the sets is ready (negative seconds: no limit)
  // and reduces each set to its ready handles. Returns the number of ready
  // handles, 0 on time-out, -1 on failure (a stop gives -1 and 10004).
  static int Select(SocketSet* read, SocketSet* write, SocketSet* error, long seconds, long microseconds);

  // The bound port in network byte order; throws std::runtime_error.
  uint16_t GetListeningPort() const;
  // The connected peer's address in network order; throws std::runtime_error.
  uint32_t GetRemoteIP() const;

  // The descriptor, kInvalidSocket when none is open. It is always in
  // O_NONBLOCK mode: the wrapper does the waiting itself, with poll.
  SocketHandle Handle() const { return fd_.load(std::memory_order_acquire); }
  bool IsOpen() const { return Handle() != kInvalidSocket; }

 private:
  int Fail(int code);  // records and returns code
  int Done();          // records and returns 0
  int ReceiveOne(void* buffer, int length, sockaddr_in* peer, int* got);
  int SetOption(int level, int name, int value);
  int ShutdownHow(int how);
  void Adopt(int fd, int type, bool nonBlocking);

  // The handle is atomic so that an owner may shut it down from another
  // thread while a worker is blocked on it.
  std::atomic<int> fd_{kInvalidSocket};
  sockaddr_in boundAddress_{};  // address record of the last Bind
  bool nonBlocking_ = false;
  int type_ = 0;
};

class TcpSocket : public Socket {
 public:
  using Socket::Open;
  int Open();  // SOCK_STREAM, IPPROTO_TCP
};

class UdpSocket : public Socket {
 public:
  using Socket::Open;
  int Open();  // SOCK_DGRAM, IPPROTO_UDP
};

// A set of up to 64 socket handles for Select.
class SocketSet {
 public:
  static constexpr int kCapacity = 64;
  void Clear() { count_ = 0; }
  // Adds the socket's handle unless it is already present or the set is full.
  void Add(const Socket& socket);
  bool Contains(const Socket& socket) const;
  int Count() const { return count_; }

 private:
  friend class Socket;
  int count_ = 0;
  SocketHandle handles_[kCapacity] = {};
};

// One IPv4 network interface. Addresses in network order.
struct NetworkInterface {
  std::string name;
  unsigned flags = 0;  // IFF_* flags
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t broadcast = 0;  // the interface's own, else (address & mask) | ~mask
  bool loopback = false;
};

// The host's IPv4 interfaces that are up, in the system's order, at most 20.
// A failing query gives an empty list.
std::vector<NetworkInterface> GetInterfaceList();

// The host name of an IPv4 address (network order) by reverse lookup. Safe
// from any thread. When the lookup fails or takes longer than timeoutMs, the
// dotted address text is returned instead.
std::string LookupHostName(uint32_t address, int timeoutMs = 2000);

}  // namespace cscw
