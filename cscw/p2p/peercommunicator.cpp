#include "peercommunicator.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "events.h"
#include "porttable.h"
#include "servicehost.h"

namespace {

constexpr char kOffsetSeparator = '\xB7';
constexpr char kTimeSeparator = '\xA6';
// A listener that could not be built is rebuilt after this pause, so a port
// that stays taken does not turn the loop into a busy one.
constexpr int kRebuildPauseMs = 500;
constexpr int kReadSlice = 16384;
constexpr int kConnectTimeoutMs = 1000;

bool Stopping() {
  StopSignal* stop = CurrentStopSignal();
  return stop && stop->Raised();
}

std::string Dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// "address:offset" -> address (network order) and offset. False for a key
// whose address is not a dotted quad or whose offset is not a decimal number.
bool ParseKey(const std::string& key, uint32_t* address, int* offset) {
  std::string text;
  in_addr a{};
  if (!SplitPeerKey(key, &text, offset) || inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = a.s_addr;
  return true;
}

// Connects with the one-second limit of AConnect in three calls instead of
// five: the wrapper's descriptors never block (only its own waits do), so the
// connect starts at once and poll waits for the outcome. 0, the code, 10060
// when the second runs out, or 10004 when the calling thread is stopped.
int ConnectWithin(const Socket& socket, uint32_t address, uint16_t port, int timeoutMs) {
  const int fd = socket.Handle();
  if (fd < 0) return winsock::kNotSocket;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = port;
  sa.sin_addr.s_addr = address;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return WinsockCode(errno);
  switch (WaitFd(fd, POLLOUT, timeoutMs)) {
    case WaitResult::Ready: break;
    case WaitResult::Timeout: return winsock::kTimedOut;
    case WaitResult::Stopped: return winsock::kInterrupted;
    case WaitResult::Error: return WinsockCode(errno);
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return WinsockCode(errno);
  return WinsockCode(error);
}

// The time field: a decimal number, truncated to a whole one; what does not
// read as a number counts as 0.
int32_t ReadTime(const std::string& text) {
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

std::string BuildPeerFrame(int ownOffset, int32_t time, const std::string& message) {
  std::string frame = std::to_string(ownOffset);
  frame += kOffsetSeparator;
  frame += std::to_string(time);
  frame += kTimeSeparator;
  frame += message;
  return frame;
}

bool ParsePeerFrame(const std::string& bytes, PeerFrame* frame) {
  const size_t first = bytes.find(kOffsetSeparator);
  if (first == std::string::npos) return false;
  const size_t second = bytes.find(kTimeSeparator);
  if (second == std::string::npos || second < first) return false;
  if (first != 1 || bytes[0] < '0' || bytes[0] > '9') return false;
  frame->offset = bytes.substr(0, 1);
  frame->time = ReadTime(bytes.substr(first + 1, second - first - 1));
  frame->message = bytes.substr(second + 1);
  return true;
}

PeerCommunicator::PeerCommunicator(ServiceHost& host) : host_(host) { SetPriority(1); }

PeerCommunicator::~PeerCommunicator() { Stop(); }

void PeerCommunicator::StartListening() { Start(); }

void PeerCommunicator::Stop() {
  Thread::Stop();
  CloseSockets();
}

void PeerCommunicator::CloseSockets() {
  {
    // A Send in progress on another thread keeps the send socket until it
    // has closed it.
    std::lock_guard<Mutex> hold(sendLock_);
    sendSocket_.Close();
  }
  acceptedSocket_.Close();
  listenSocket_.Close();
}

void PeerCommunicator::Raise(const std::string& name, const std::string& level, const std::string& text) {
  InfoEvent event(name, level, text, host_.GetSynchroTime(), "P2P", 0);
  host_.RaiseEvent(event);
}

void PeerCommunicator::OnFatalError(const std::string& text) { Raise("OnFatalError", "ERROR", text); }

bool PeerCommunicator::Send(const std::string& message, const std::string& key, int32_t time) {
  if (key.empty()) return false;
  uint32_t address = 0;
  int offset = 0;
  if (!ParseKey(key, &address, &offset)) return false;
  const uint16_t port = htons(static_cast<uint16_t>(host_.GetPort(kCommunicatorRecPort) + offset));
  if (time == -1) time = host_.GetSynchroTime();
  const std::string frame = BuildPeerFrame(host_.GetPortOffset(), time, message);

  std::string failure;  // reported once the lock is released
  {
    std::lock_guard<Mutex> hold(sendLock_);
    auto done = [](int rc) { return rc == 0 || rc == winsock::kNotSocket; };
    bool connected = false;
    for (int attempt = 0; attempt < kAttempts && !connected; ++attempt) {
      if (!done(sendSocket_.Open())) continue;
      // No zero linger here: the close after sending must stay graceful, or
      // a reset could drop bytes that are still in flight. No address reuse
      // either: this socket is never bound, so it would change nothing and
      // only cost a call per frame.
      if (done(sendSocket_.SetNoDelay()) && ConnectWithin(sendSocket_, address, port, kConnectTimeoutMs) == 0) {
        connected = true;
        break;
      }
      sendSocket_.ShutdownSend();
      sendSocket_.Close();
    }
    if (!connected) {
      sendSocket_.ShutdownSend();
      sendSocket_.Close();
      failure = "PeerComunicator, error!, vIP: " + key + ", reached max num of attempt (" +
                std::to_string(kAttempts) + ")";
    } else {
      int sent = sendSocket_.Send(frame.data(), static_cast<int>(frame.size()));
      if (sent >= 0) {
        // The close ends the frame: the peer reads the bytes, then the end of
        // the data (nothing is ever read here, so the close is an orderly one).
        sendSocket_.Close();
        return true;
      }
      sendSocket_.Shutdown();
      sendSocket_.Close();
      failure = "PeerComunicator, sock.send err: " + std::to_string(sent);
    }
  }
  // Outside the lock: the layers above may send again from these.
  Raise("OnCommunicationError", "ERROR", failure);
  host_.RemovePeer(key);
  return false;
}

PeerCommunicator::ReadOutcome PeerCommunicator::ReadFrame(std::vector<char>& buffer, int limit, int* length,
                                                         int* code) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs_.load());
  int total = 0;
  if (!acceptedSocket_.IsNonBlocking()) acceptedSocket_.SetNonBlocking(true);
  for (;;) {
    // Room for one byte past the limit, to tell a frame of exactly the
    // limit from a longer one. Recv zero-fills what it is given, so it is
    // given a slice at a time rather than the whole rest of the buffer.
    int n = acceptedSocket_.Recv(buffer.data() + total, std::min(limit + 1 - total, kReadSlice));
    int error = Socket::GetLastError();
    if (error == 0) {
      if (n == 0) {
        *length = total;
        return ReadOutcome::Complete;
      }
      total += n;
      if (total > limit) return ReadOutcome::TooLong;
      continue;
    }
    if (error != winsock::kWouldBlock) {
      *code = error;
      return ReadOutcome::Failed;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *code = winsock::kTimedOut;
      return ReadOutcome::Failed;
    }
    switch (WaitFd(acceptedSocket_.Handle(), POLLIN, static_cast<int>(left.count()))) {
      case WaitResult::Ready: break;
      case WaitResult::Timeout: *code = winsock::kTimedOut; return ReadOutcome::Failed;
      case WaitResult::Stopped: return ReadOutcome::Stopped;
      case WaitResult::Error: *code = WinsockCode(errno); return ReadOutcome::Failed;
    }
  }
}

int PeerCommunicator::run() {
  const int limit = std::max(0, host_.Profile().maxFrameBytes);
  std::vector<char> buffer(static_cast<size_t>(limit) + 1);
  const std::string prefix = "PeerComunicator, ";
  auto error = [&](const std::string& text) { Raise("OnCommunicationError", "ERROR", prefix + text); };

  while (!Stopping()) {
    const uint16_t port = host_.GetLocalPort(kCommunicatorRecPort);
    Raise("OnDebugMessage", "DEBUG", prefix + "listening on port: " + std::to_string(port));

    int rc = listenSocket_.Open();
    if (rc != 0) {
      error("sock.open err: " + std::to_string(rc));
      listenSocket_.Close();
      if (!Thread::Sleep(kRebuildPauseMs)) return 0;
      continue;
    }
    rc = listenSocket_.Bind(htonl(INADDR_ANY), htons(port), true);
    if (rc != 0) {
      error("sock.bind err: " + std::to_string(rc));
      listenSocket_.Close();
      if (!Thread::Sleep(kRebuildPauseMs)) return 0;
      continue;
    }
    rc = listenSocket_.Listen(2147483647);
    if (rc != 0) {
      error("sock.listen err: " + std::to_string(rc));
      listenSocket_.Close();
      if (!Thread::Sleep(kRebuildPauseMs)) return 0;
      continue;
    }
    // Accept without its own wait: while connections queue up (the busy
    // case) each one costs a single call.
    listenSocket_.SetNonBlocking(true);

    for (;;) {
      uint32_t from = 0;
      rc = listenSocket_.Accept(&from, nullptr, acceptedSocket_);
      if (rc == winsock::kWouldBlock) {
        // Nothing waiting: sleep until a connection comes or the thread stops.
        WaitResult waited = WaitFd(listenSocket_.Handle(), POLLIN, -1);
        if (waited == WaitResult::Stopped) return 0;
        if (waited != WaitResult::Error) continue;
        rc = WinsockCode(errno);
      }
      if (rc != 0) {
        if (Stopping()) return 0;
        error("sock.listen err: " + std::to_string(rc));
        listenSocket_.Close();
        acceptedSocket_.Close();
        break;
      }
      // The accepted socket takes the listener's non-blocking mode, so the
      // frame is read without a wait while its bytes are already there. It
      // gets no zero linger: its close stays graceful like every other.
      int length = 0;
      int code = 0;
      switch (ReadFrame(buffer, limit, &length, &code)) {
        case ReadOutcome::Stopped:
          return 0;
        case ReadOutcome::TooLong:
          error("frame longer than " + std::to_string(limit) + " bytes from: " + Dotted(from) + ", dropped");
          break;
        case ReadOutcome::Failed:
          error("sock.recv err: " + std::to_string(code) + ", from: " + Dotted(from));
          break;
        case ReadOutcome::Complete: {
          // The text ends at the first NUL byte, if any.
          std::string text(buffer.data(), static_cast<size_t>(length));
          text.resize(std::min(text.size(), text.find('\0')));
          PeerFrame frame;
          if (!text.empty() && ParsePeerFrame(text, &frame))
            host_.MessageReceived(Dotted(from) + ":" + frame.offset, frame.message, frame.time);
          break;
        }
      }
      acceptedSocket_.Close();
      if (Stopping()) return 0;
    }
  }
  return 0;
}
