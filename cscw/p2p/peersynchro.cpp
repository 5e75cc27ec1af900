#include "cscw/p2p/peersynchro.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "cscw/core/events.h"
#include "cscw/p2p/porttable.h"
#include "cscw/p2p/servicehost.h"

namespace cscw {

namespace {

constexpr int kHostNotFound = 11001;  // WSAHOST_NOT_FOUND

const char kServerPrefix[] = "P2PLib, SynchroServer::SendSynchroMsg(), error on method: ";

std::string ServerPassText(const std::string& failure) { return "P2PLib, SynchroServer::run(): " + failure; }
const char kPreparePrefix[] = "P2PLib, SynchroClient::Prepare(), error on method: ";
const char kWaitPrefix[] = "P2PLib, SynchroClient::WaitForSynchro(), error on method: ";

// True while the calling worker thread is being stopped: failures are then
// the stop itself and are not reported.
bool Stopping() {
  StopSignal* stop = CurrentStopSignal();
  return stop && stop->Raised();
}

// A dotted address, or else a host name, to an IPv4 address in network order.
bool ResolveIPv4(const std::string& text, uint32_t* address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
    *address = a.s_addr;
    return true;
  }
  if (text.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

// Reads exactly `size` bytes within `timeoutMs`. Returns size, 0 when the
// other side closed first, or -1 with the code in *code (10060 on time-out).
// With `stamp`, the socket must have SO_TIMESTAMPNS on: *stamp is then the
// kernel's receive time (CLOCK_REALTIME) of the bytes that completed the
// record, or left zero when none came with them.
int RecvExact(Socket& socket, uint8_t* buffer, int size, int timeoutMs, int* code, timespec* stamp = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int got = 0;
  while (got < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    switch (WaitFd(socket.Handle(), POLLIN, std::max<int>(0, static_cast<int>(left.count())))) {
      case WaitResult::Ready: break;
      case WaitResult::Timeout: *code = winsock::kTimedOut; return -1;
      case WaitResult::Stopped: *code = winsock::kInterrupted; return -1;
      case WaitResult::Error: *code = WinsockCode(errno); return -1;
    }
    if (!stamp) {
      int n = socket.Recv(buffer + got, size - got);
      int error = Socket::GetLastError();
      if (error != 0) {
        *code = error;
        return -1;
      }
      if (n == 0) return 0;
      got += n;
      continue;
    }
    iovec iov{buffer + got, static_cast<size_t>(size - got)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(socket.Handle(), &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      *code = WinsockCode(errno);
      return -1;
    }
    if (n == 0) return 0;
    got += static_cast<int>(n);
    *stamp = timespec{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
        std::memcpy(stamp, CMSG_DATA(c), sizeof *stamp);
  }
  return size;
}

// Microseconds from the kernel receive time `stamp` to now, read on the
// same clock; -1 without a stamp.
int64_t AgeOf(const timespec& stamp) {
  if (stamp.tv_sec == 0 && stamp.tv_nsec == 0) return -1;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<int64_t>(now.tv_sec) - stamp.tv_sec) * 1000000 + (now.tv_nsec - stamp.tv_nsec) / 1000;
}

bool SendRecord(Socket& socket, const SynchroRecord& record) {
  auto bytes = record.Encode();
  return socket.Send(bytes.data(), SynchroRecord::kSize) == SynchroRecord::kSize;
}

void PutLittleEndian(uint8_t* at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetLittleEndian(const uint8_t* at) {
  uint32_t v = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
               static_cast<uint32_t>(at[3]) << 24;
  return static_cast<int32_t>(v);
}

// Signed difference a - b of two 32-bit clock values, with wrap-around.
int32_t WrapDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

int64_t GetMicroseconds() {
  // The monotonic clock in whole microseconds: no product that can overflow.
  static const bool present = clock_getres(CLOCK_MONOTONIC, nullptr) == 0;
  if (!present) {
    static std::once_flag told;
    std::call_once(told, [] {
      std::printf("QueryPerformanceFrequency not present OR no QueryPerformanceCounter not installed\n");
    });
    return 0;
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SerialGreater(uint32_t a, uint32_t b) { return WrapDiff(a, b) > 0; }

// --- SynchroRecord ---

std::array<uint8_t, SynchroRecord::kSize> SynchroRecord::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  for (int i = 0; i < kTagSize && i < static_cast<int>(tag.size()); ++i) bytes[i] = static_cast<uint8_t>(tag[i]);
  PutLittleEndian(bytes.data() + 10, first);
  PutLittleEndian(bytes.data() + 14, second);
  return bytes;
}

SynchroRecord SynchroRecord::Decode(const uint8_t* bytes) {
  SynchroRecord record;
  record.tag.assign(reinterpret_cast<const char*>(bytes), kTagSize);
  record.first = GetLittleEndian(bytes + 10);
  record.second = GetLittleEndian(bytes + 14);
  return record;
}

// --- SynchroServer ---

SynchroServer::SynchroServer(PeerSynchro& owner) : owner_(owner) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::runtime_error("SynchroServer: eventfd failed");
  SetPriority(1);
}

SynchroServer::~SynchroServer() {
  Stop();
  CloseSocket();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void SynchroServer::SetPeriod(int32_t milliseconds) {
  period_.store(milliseconds);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void SynchroServer::Enqueue(const std::string& key) {
  {
    PlainLock hold(queueMutex_);
    if (std::find(queue_.begin(), queue_.end(), key) != queue_.end()) return;
    queue_.push_back(key);
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void SynchroServer::CloseSocket() { socket_.Close(); }

int SynchroServer::run() {
  using Clock = std::chrono::steady_clock;
  auto lastRound = Clock::now();
  for (;;) {
    const auto deadline = lastRound + std::chrono::milliseconds(std::max(0, period_.load()));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    switch (WaitFd(wakeFd_, POLLIN, static_cast<int>(std::max<long long>(0, left)))) {
      case WaitResult::Stopped: return 0;
      case WaitResult::Ready: {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
        for (;;) {
          std::string key;
          {
            PlainLock hold(queueMutex_);
            if (queue_.empty()) break;
            key = queue_.front();
            queue_.pop_front();
          }
          RunPass([&] { SyncOne(key); }, [&](const std::string& text) { OnFatalError(ServerPassText(text)); });
          if (Stopping()) return 0;
        }
        break;
      }
      case WaitResult::Timeout:
        RunPass([&] { SyncAll(); }, [&](const std::string& text) { OnFatalError(ServerPassText(text)); });
        if (Stopping()) return 0;
        lastRound = Clock::now();
        break;
      case WaitResult::Error:
        if (!Thread::Sleep(10)) return 0;
        break;
    }
  }
}

void SynchroServer::SyncAll() {
  const std::string own = owner_.Host().GetLocalId();
  for (const std::string& key : owner_.Host().GetPeerKeys()) {
    if (Stopping()) return;
    if (key != own) Synchronise(key);
  }
}

void SynchroServer::SyncOne(const std::string& key) {
  if (key == owner_.Host().GetLocalId()) return;
  auto keys = owner_.Host().GetPeerKeys();
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) Synchronise(key);
}

void SynchroServer::Synchronise(const std::string& key) {
  int n = 0;
  int32_t r = 0;
  std::string text;
  for (;;) {
    if (n > 0 && !Thread::Sleep(kPassPauseMs)) return;  // stopped
    ++n;
    bool measured = false;
    r = MeasureOnce(key, &measured);
    const int32_t tolerance = n * 150 / 5;
    text += std::to_string(r) + "(" + std::to_string(tolerance) + "), ";
    if (Stopping()) return;
    // A failed pass ends the measurement. Otherwise it takes at least
    // kMinPasses, so that the measured peer sees several echoes of its own
    // and lets the shortest count.
    if (!measured || n >= kMaxPasses) break;
    if (n < kMinPasses) continue;
    // |r| without overflow for the most negative value.
    const uint32_t magnitude = r < 0 ? 0u - static_cast<uint32_t>(r) : static_cast<uint32_t>(r);
    if (magnitude == 0 || magnitude <= static_cast<uint32_t>(tolerance)) break;
  }
  text += "--> valore finale: " + std::to_string(r);
  owner_.Raise("OnDebugMessage", "DEBUG", text);
}

int32_t SynchroServer::SendSynchroMsg(const std::string& key) {
  bool measured = false;
  return MeasureOnce(key, &measured);
}

int32_t SynchroServer::MeasureOnce(const std::string& key, bool* measured) {
  *measured = false;
  const std::string prefix = kServerPrefix;
  std::string addressText;
  int offset = 0;
  uint32_t address = 0;
  if (!SplitPeerKey(key, &addressText, &offset) || !ResolveIPv4(addressText, &address)) {
    ReportError(prefix + "connect() " + std::to_string(kHostNotFound) + ", IP: ");
    return -1;
  }
  const uint16_t port = htons(static_cast<uint16_t>(owner_.Host().GetPort(kSynchroPort) + offset));

  int rc = socket_.Open();
  if (rc != 0) {
    ReportError(prefix + "socket() " + std::to_string(rc));
    return -1;
  }
  auto fail = [&](const std::string& text) {
    if (!text.empty()) ReportError(prefix + text);
    socket_.Close();
    return int32_t{-1};
  };
  rc = socket_.SetNoDelay();
  if (rc != 0 && rc != winsock::kNotSocket) return fail("sock.SetNoDelay err: " + std::to_string(rc));
  // The local port may stay in TIME_WAIT after the pass; with the reuse flag
  // a service of an instance starting on this machine can still bind it.
  rc = socket_.SetReusableAddress();
  if (rc != 0 && rc != winsock::kNotSocket) return fail("sock.SetReusableAddress err: " + std::to_string(rc));
  // From the selected address: the peer takes clock records only from an
  // address of its table, and a host with several addresses on the subnet
  // would otherwise connect from another one.
  rc = socket_.Bind(owner_.Host().GetLocalIP(), 0, true);
  if (rc != 0) return fail("bind() " + std::to_string(rc));
  rc = socket_.AConnect(address, port);
  if (rc != 0) return fail("connect() " + std::to_string(rc) + ", IP: ");

  const uint32_t t0 = owner_.RawClock();
  if (!SendRecord(socket_, {kStartSyncTag, static_cast<int32_t>(t0), 0}))
    return fail("send() " + std::to_string(Socket::GetLastError()));

  uint8_t bytes[SynchroRecord::kSize];
  int code = 0;
  int got = RecvExact(socket_, bytes, SynchroRecord::kSize, kReplyTimeoutMs, &code);
  if (got == 0) return fail("");
  if (got < 0) return fail("recv() " + std::to_string(code));
  const uint32_t echoed = owner_.RawClock();
  SynchroRecord round = SynchroRecord::Decode(bytes);
  // The echo must be our own record: anything else measures nothing.
  if (round.tag != kRoundSyncTag || static_cast<uint32_t>(round.first) != t0) return fail("recv() 0");
  const int32_t half = WrapDiff(echoed, t0) / 2;

  const uint32_t t1 = owner_.RawClock();
  const uint32_t v = static_cast<uint32_t>(half) + t1 + static_cast<uint32_t>(owner_.GetOffset());
  if (!SendRecord(socket_, {kEndSyncTag, static_cast<int32_t>(v), static_cast<int32_t>(t1)}))
    return fail("send() " + std::to_string(Socket::GetLastError()));

  got = RecvExact(socket_, bytes, SynchroRecord::kSize, kReplyTimeoutMs, &code);
  const uint32_t t2 = owner_.RawClock();
  if (got == 0) return fail("");
  if (got < 0) return fail("recv() " + std::to_string(code));
  SynchroRecord check = SynchroRecord::Decode(bytes);
  if (check.tag != kCheckSyncTag || static_cast<uint32_t>(check.first) != t1) return fail("recv() 0");
  const int32_t d = WrapDiff(t2, static_cast<uint32_t>(check.first));
  socket_.Close();
  *measured = true;
  return static_cast<int32_t>(static_cast<uint32_t>(half) - static_cast<uint32_t>(d));
}

void SynchroServer::ReportError(const std::string& text) {
  if (Stopping()) return;
  owner_.Raise("OnConnectionError", "ERROR", text);
}

void SynchroServer::OnFatalError(const std::string& text) { owner_.Raise("OnFatalError", "ERROR", text); }

// --- SynchroClient ---

SynchroClient::SynchroClient(PeerSynchro& owner) : owner_(owner) {
  SetPriority(1);
  Prepare();
}

SynchroClient::~SynchroClient() {
  Stop();
  CloseSockets();
}

bool SynchroClient::Prepare() {
  const std::string prefix = kPreparePrefix;
  int rc = listenSocket_.Open();
  if (rc != 0) {
    ReportError(prefix + "Socket.Open() " + std::to_string(rc));
    return false;
  }
  const uint16_t port = owner_.Host().GetLocalPort(kSynchroPort);
  rc = listenSocket_.Bind(htonl(INADDR_ANY), htons(port), true);
  if (rc != 0) {
    ReportError(prefix + "Socket.Bind() " + std::to_string(rc));
    listenSocket_.Close();
    return false;
  }
  // Connections inherit receive time stamps from the listening socket. On
  // for good here, not per connection: the kernel stamps packets only while
  // some socket wants stamps, and turning that on takes effect late.
  const int on = 1;
  setsockopt(listenSocket_.Handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  rc = listenSocket_.Listen(150);
  if (rc != 0) {
    ReportError(prefix + "Socket.Listen() " + std::to_string(rc));
    listenSocket_.Close();
    return false;
  }
  return true;
}

void SynchroClient::CloseSockets() {
  listenSocket_.Close();
  connection_.Close();
}

int SynchroClient::run() {
  // Without a listening socket (its failure was reported) there is nothing
  // to serve; retrying every 10 ms would only repeat the error.
  if (!listenSocket_.IsOpen()) return 0;
  for (;;) {
    RunPass([&] { WaitForSynchro(); },
            [&](const std::string& text) {
              connection_.Close();
              OnFatalError("P2PLib, SynchroClient::WaitForSynchro(): " + text);
            });
    if (!Thread::Sleep(10)) return 0;
  }
}

void SynchroClient::WaitForSynchro() {
  const std::string prefix = kWaitPrefix;
  auto fail = [&](const std::string& text) {
    if (!text.empty()) ReportError(prefix + text);
    connection_.Close();
  };
  uint32_t from = 0;
  int rc = listenSocket_.Accept(&from, nullptr, connection_);
  if (rc != 0) return fail("Socket.Accept() " + std::to_string(rc));
  // Only a peer of the table may push this clock forward; a host that is
  // not one is turned away before any record is read.
  if (!FromKnownPeer(from)) return fail("");
  rc = connection_.SetNoDelay();
  if (rc != 0 && rc != winsock::kNotSocket) return fail("sock.SetNoDelay err: " + std::to_string(rc));

  uint8_t bytes[SynchroRecord::kSize];
  int code = 0;
  int got = RecvExact(connection_, bytes, SynchroRecord::kSize, kRecordTimeoutMs, &code);
  if (got == 0) return fail("");
  if (got < 0) return fail("Socket.Recv() " + std::to_string(code));
  SynchroRecord start = SynchroRecord::Decode(bytes);
  if (start.tag != kStartSyncTag) return fail("Socket.Recv() 0");
  const uint32_t answered = owner_.RawClock();
  if (!SendRecord(connection_, {kRoundSyncTag, start.first, 0}))
    return fail("Socket.Send() " + std::to_string(Socket::GetLastError()));

  // tc is when the kernel received "end__sync ": the receive time it
  // stamped, turned into this raw clock by its age now (the wall clock is
  // read first, so a delay between the two readings makes tc later, never
  // earlier). Without a stamp, or one outside this echo (the wall clock was
  // set meanwhile), it is the raw clock after the receive returned.
  timespec stamp{};
  got = RecvExact(connection_, bytes, SynchroRecord::kSize, kRecordTimeoutMs, &code, &stamp);
  const int64_t age = AgeOf(stamp);
  const uint32_t returned = owner_.RawClock();
  const uint32_t tc = age >= 0 && age <= WrapDiff(returned, answered) ? returned - static_cast<uint32_t>(age)
                                                                      : returned;
  if (got == 0) return fail("");
  if (got < 0) return fail("Socket.Recv() " + std::to_string(code));
  SynchroRecord end = SynchroRecord::Decode(bytes);
  if (end.tag != kEndSyncTag) return fail("Socket.Recv() 0");
  lastEndSync_ = tc;
  if (!SendRecord(connection_, {kCheckSyncTag, end.second, 0}))
    return fail("Socket.Send() " + std::to_string(Socket::GetLastError()));

  // v is the server's clock at t1 plus half its first echo, its guess of
  // the delay of "end__sync ". That echo also holds any time the
  // measurement waited for this client (in the listen backlog, behind the
  // pause between two measurements, or for a thread to be woken), and since
  // offsets only grow, a guess that overshoots once stays for good and every
  // peer follows it. So the clock is raised only to the server's clock at t1
  // (v less that half echo, recovered from the server's raw clock at t0 and
  // at t1), taken as it was at tc: a bound the server's clock has certainly
  // passed by then. It falls short by the transit from the server's send to
  // the arrival, and tc is the kernel's receive time, so the wait for this
  // thread to be woken is not part of that shortfall; the pass with the
  // fastest transit counts, since only the largest value is kept.
  const int32_t serverHalf = std::max(0,
                                      WrapDiff(static_cast<uint32_t>(end.second), static_cast<uint32_t>(start.first))) /
                             2;
  const uint32_t serverClockAtT1 = static_cast<uint32_t>(end.first) - static_cast<uint32_t>(serverHalf);
  owner_.SetOffsetIfGreater(static_cast<int32_t>(serverClockAtT1 - tc));
  connection_.Close();
}

bool SynchroClient::FromKnownPeer(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  const std::string prefix = std::string(text) + ":";
  // A peer that has just found this one measures it at once, maybe a pulse
  // before this side has it in its table: it gets a short grace.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnknownPeerGraceMs);
  for (;;) {
    for (const std::string& key : owner_.Host().GetPeerKeys())
      if (key.compare(0, prefix.size(), prefix) == 0) return true;
    if (std::chrono::steady_clock::now() >= until || !Thread::Sleep(20)) return false;
  }
}

void SynchroClient::ReportError(const std::string& text) {
  if (Stopping()) return;
  owner_.Raise("OnConnectionError", "ERROR", text);
}

void SynchroClient::OnFatalError(const std::string& text) { owner_.Raise("OnFatalError", "ERROR", text); }

// --- PeerSynchro ---

PeerSynchro::PeerSynchro(ServiceHost& host, ClockSource clock)
    : host_(host), clock_(clock ? std::move(clock) : ClockSource(GetMicroseconds)) {}

PeerSynchro::~PeerSynchro() { Stop(); }

uint32_t PeerSynchro::RawClock() const { return static_cast<uint32_t>(clock_()); }

int32_t PeerSynchro::GetSynchroTime() const {
  return static_cast<int32_t>(RawClock() + offset_.load(std::memory_order_acquire));
}

void PeerSynchro::Start() {
  bool needServer, needClient;
  {
    PlainLock hold(lifeMutex_);
    needServer = !server_;
    needClient = !client_;
  }
  // Built outside the lock: the client's set-up may raise events, and their
  // handlers may call back (GetPeriod, SyncWithPeer).
  auto server = needServer ? std::make_unique<SynchroServer>(*this) : nullptr;
  auto client = needClient ? std::make_unique<SynchroClient>(*this) : nullptr;
  {
    PlainLock hold(lifeMutex_);
    if (server && !server_) {
      server_ = std::move(server);
      server_->Start();
    }
    if (client && !client_) {
      client_ = std::move(client);
      client_->Start();
    }
  }
  MutexLock hold(offsetMutex_);
  if (offset_.load() == 0) offset_.store(0u - RawClock(), std::memory_order_release);
}

void PeerSynchro::Stop() {
  std::unique_ptr<SynchroServer> server;
  std::unique_ptr<SynchroClient> client;
  {
    PlainLock hold(lifeMutex_);
    server = std::move(server_);
    client = std::move(client_);
  }
  if (server) {
    server->Stop();
    server->CloseSocket();
    server.reset();
  }
  if (client) {
    client->Stop();
    client->CloseSockets();
    client.reset();
  }
  MutexLock hold(offsetMutex_);
  offset_.store(0, std::memory_order_release);
}

void PeerSynchro::SetPeriod(int32_t milliseconds) {
  PlainLock hold(lifeMutex_);
  if (server_) server_->SetPeriod(milliseconds);
}

int32_t PeerSynchro::GetPeriod() const {
  PlainLock hold(lifeMutex_);
  return server_ ? server_->GetPeriod() : 0;
}

void PeerSynchro::SyncWithPeer(const std::string& key) {
  PlainLock hold(lifeMutex_);
  if (server_) server_->Enqueue(key);
}

int32_t PeerSynchro::GetOffset() const {
  MutexLock hold(offsetMutex_);
  return static_cast<int32_t>(offset_.load());
}

bool PeerSynchro::SetOffsetIfGreater(int32_t value) {
  MutexLock hold(offsetMutex_);
  const uint32_t candidate = static_cast<uint32_t>(value);
  if (!SerialGreater(candidate, offset_.load())) return false;
  offset_.store(candidate, std::memory_order_release);
  return true;
}

void PeerSynchro::Raise(const std::string& name, const std::string& level, const std::string& text) {
  InfoEvent event(name, level, text, GetSynchroTime(), "P2P", 0);
  host_.RaiseEvent(event);
}

}  // namespace cscw
