#include "cscw/p2p/peercommunicator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <stdexcept>

#include "cscw/core/events.h"
#include "cscw/p2p/porttable.h"
#include "cscw/p2p/servicehost.h"

namespace cscw {

namespace {

constexpr char kOffsetSeparator = '\xB7';
constexpr char kTimeSeparator = '\xA6';
// A listener that could not be built is rebuilt after this pause, so a port
// that stays taken does not turn the loop into a busy one.
constexpr int kRebuildPauseMs = 500;
constexpr int kReadSlice = 16384;
constexpr int kConnectTimeoutMs = 1000;
// Sleeps between two looks at whether the peer took a frame's end: the
// first, then doubling up to the longest. A peer that reads and closes
// wakes the wait at once; the slices only bound how late an acknowledgement
// without a close (a busy peer's delayed one) is seen. The first is not
// shorter on purpose: every look is a wake-up of its own, and a group
// message waits on many frames at once, so short first slices flood the
// machine with wake-ups that delay the very peers whose close is awaited.
constexpr long long kTakenSliceFirstUs = 2000;
constexpr long long kTakenSliceMaxUs = 10000;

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

// One frame on its way to a peer, and how it fared.
struct PeerCommunicator::Outgoing {
  enum class State { Waiting, Sent, Kept };
  std::string frame;
  State state = State::Waiting;
};

// The frames waiting for one peer, head first. One thread at a time sends
// them (`draining`); a kept head waits for the retry pass.
struct PeerCommunicator::Outbox {
  std::string key;
  uint32_t address = 0;
  uint16_t port = 0;  // network order
  std::deque<std::shared_ptr<Outgoing>> frames;
  bool draining = false;
  bool dropped = false;  // no longer in the table of queues
  bool kept = false;     // the head failed; later frames wait behind it
  std::chrono::steady_clock::time_point keptSince;
  std::chrono::steady_clock::time_point nextTry;
  std::string failure;  // the head's last failure text
};

void PeerCommunicator::StartListening() {
  sendStop_.Clear();
  pool_.Start();
  if (!retry_.joinable()) retry_ = std::thread([this] { RetryLoop(); });
  Start();
}

void PeerCommunicator::Stop() {
  sendStop_.Raise();
  Thread::Stop();
  if (retry_.joinable()) retry_.join();
  // The helpers of the send lanes end with the layer (a batch under way
  // ends first: its sends see the stop).
  pool_.Stop();
  {
    // Whatever is queued goes with the layer.
    PlainLock hold(boxesMutex_);
    for (auto& [key, box] : boxes_) {
      box->dropped = true;
      KeepAll(*box);
    }
    boxes_.clear();
  }
  boxesChanged_.notify_all();
  CloseSockets();
}

void PeerCommunicator::CloseSockets() { listenSocket_.Close(); }

void PeerCommunicator::Raise(const std::string& name, const std::string& level, const std::string& text) {
  InfoEvent event(name, level, text, host_.GetSynchroTime(), "P2P", 0);
  host_.RaiseEvent(event);
}

void PeerCommunicator::OnFatalError(const std::string& text) { Raise("OnFatalError", "ERROR", text); }

void PeerCommunicator::ReportFatal(const std::string& text) {
  try {
    Raise("OnFatalError", "ERROR", text);
  } catch (...) {
    // A handler that throws on the report too: the loop goes on regardless.
  }
}

bool PeerCommunicator::WaitSendable(const TcpSocket& socket, short events,
                                    std::chrono::steady_clock::time_point deadline) {
  StopSignal* own = CurrentStopSignal();
  for (;;) {
    if (sendStop_.Raised() || (own && own->Raised())) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[3] = {{socket.Handle(), events, 0}, {sendStop_.fd(), POLLIN, 0}, {own ? own->fd() : -1, POLLIN, 0}};
    const int n = poll(fds, own ? 3 : 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && fds[0].revents) return !sendStop_.Raised();
  }
}

bool PeerCommunicator::WaitTaken(const TcpSocket& socket, std::chrono::steady_clock::time_point deadline) {
  // The acknowledgement of the frame's end wakes no poll, so the state is
  // looked at in growing slices. The peer's system mostly holds that
  // acknowledgement back until the peer closes (a received end puts it in
  // its delayed-acknowledgement mode), and the peer closes as soon as it has
  // read the frame: that close wakes the wait at once.
  StopSignal* own = CurrentStopSignal();
  long long slice = kTakenSliceFirstUs;
  for (;;) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket.Handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    if (info.tcpi_state == TCP_FIN_WAIT2 || info.tcpi_state == TCP_TIME_WAIT) return true;
    if (info.tcpi_state == TCP_CLOSE) {
      // Both ends closed (the socket leaves TIME_WAIT to the system and
      // reads as closed), or a reset: only the first reads an orderly end.
      char byte = 0;
      return ::recv(socket.Handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }
    if (sendStop_.Raised() || (own && own->Raised())) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[3] = {
        {socket.Handle(), POLLIN | POLLRDHUP, 0}, {sendStop_.fd(), POLLIN, 0}, {own ? own->fd() : -1, POLLIN, 0}};
    const long long wait = std::min<long long>(left, slice);
    const timespec span{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    const int n = ppoll(fds, own ? 3 : 2, &span, nullptr);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && fds[0].revents) {
      // The peer closed: it read the frame to its end.
      char byte = 0;
      const ssize_t got = ::recv(socket.Handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      if (got == 0) return true;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (got > 0) slice = kTakenSliceMaxUs;  // the peer writes (it never should): look at the state only
    }
    slice = std::min<long long>(slice * 2, kTakenSliceMaxUs);
  }
}

bool PeerCommunicator::Send(const std::string& message, const std::string& key, int32_t time) {
  return SendToEach(message, {key}, time)[0];
}

void PeerCommunicator::KeepAll(Outbox& box) {
  for (auto& frame : box.frames)
    if (frame->state == Outgoing::State::Waiting) frame->state = Outgoing::State::Kept;
}

bool PeerCommunicator::DropBox(const std::string& key) {
  auto found = boxes_.find(key);
  if (found == boxes_.end()) return false;
  Outbox& box = *found->second;
  const bool waiting = !box.frames.empty();
  box.dropped = true;
  KeepAll(box);
  box.frames.clear();
  boxes_.erase(found);
  return waiting;
}

std::vector<bool> PeerCommunicator::SendToEach(const std::string& message, const std::vector<std::string>& keys,
                                               int32_t time) {
  struct Target {
    size_t index;  // into keys
    uint32_t address;
    uint16_t port;  // network order
  };
  std::vector<Target> targets;
  for (size_t i = 0; i < keys.size(); ++i) {
    uint32_t address = 0;
    int offset = 0;
    if (keys[i].empty() || !ParseKey(keys[i], &address, &offset)) continue;
    targets.push_back({i, address, htons(static_cast<uint16_t>(host_.GetPort(kCommunicatorRecPort) + offset))});
  }
  std::vector<bool> result(keys.size(), false);
  if (targets.empty()) return result;
  if (time == -1) time = host_.GetSynchroTime();
  const std::string frame = BuildPeerFrame(host_.GetPortOffset(), time, message);
  const int limit = std::max(0, host_.Profile().maxFrameBytes);
  if (frame.size() > static_cast<size_t>(limit)) {
    // The receiver would drop it unread: refuse it here, and keep the peer.
    for (const Target& t : targets)
      Raise("OnCommunicationError", "ERROR",
            "PeerComunicator, message too long for " + keys[t.index] + ": " + std::to_string(frame.size()) +
                " bytes, the limit is " + std::to_string(limit));
    return result;
  }

  // Each frame joins its peer's queue. A queue nobody sends from is sent
  // from here (side by side with the others); one that another caller sends
  // from takes this frame along; a kept one holds it for the retry.
  std::vector<std::shared_ptr<Outgoing>> mine(keys.size());
  std::vector<std::shared_ptr<Outbox>> toDrain;
  std::vector<std::string> overflow;
  {
    PlainLock hold(boxesMutex_);
    for (const Target& t : targets) {
      auto& box = boxes_[keys[t.index]];
      if (!box) {
        box = std::make_shared<Outbox>();
        box->key = keys[t.index];
      }
      box->address = t.address;
      box->port = t.port;
      if (box->frames.size() >= kMaxKeptFrames) {
        overflow.push_back(keys[t.index]);
        continue;
      }
      auto out = std::make_shared<Outgoing>();
      out->frame = frame;
      if (box->kept) out->state = Outgoing::State::Kept;
      box->frames.push_back(out);
      mine[t.index] = out;
      if (!box->kept && !box->draining && !sendStop_.Raised()) {
        box->draining = true;
        toDrain.push_back(box);
      }
    }
  }
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < toDrain.size(); i += 1) jobs.emplace_back([this, box = toDrain[i]] { Drain(box, kAttempts); });
  pool_.Run(jobs);
  {
    // Frames that another caller's drain carries: wait until each has gone
    // or been kept.
    PlainLock lock(boxesMutex_);
    boxesChanged_.wait(lock.native(), [&]() REQUIRES(boxesMutex_) {
      return sendStop_.Raised() || std::all_of(mine.begin(), mine.end(), [](const auto& out) {
               return !out || out->state != Outgoing::State::Waiting;
             });
    });
  }

  // Outside every lock, in the order of the keys: the layers above may send
  // again from these. A key the table does not hold has no pulses to decide
  // for it: its failure is final at once.
  for (const Target& t : targets) {
    const auto& out = mine[t.index];
    result[t.index] = out && out->state == Outgoing::State::Sent;
  }
  std::vector<std::pair<std::string, std::string>> gone;
  {
    PlainLock hold(boxesMutex_);
    for (const Target& t : targets) {
      const std::string& key = keys[t.index];
      auto found = boxes_.find(key);
      if (found == boxes_.end() || !found->second->kept || found->second->draining) continue;
      if (!host_.GetPeerNickname(key).empty()) continue;
      gone.emplace_back(key, found->second->failure);
      DropBox(key);
    }
    for (const std::string& key : overflow)
      if (DropBox(key)) gone.emplace_back(key, host_.Profile().sendGaveUpText + key + ", too many frames waiting");
  }
  boxesChanged_.notify_all();
  for (const auto& [key, failure] : gone) {
    Raise("OnCommunicationError", "ERROR", failure);
    host_.RemovePeer(key);
  }
  return result;
}

void PeerCommunicator::Drain(const std::shared_ptr<Outbox>& box, int attempts) {
  for (;;) {
    std::shared_ptr<Outgoing> head;
    uint32_t address = 0;
    uint16_t port = 0;
    {
      PlainLock hold(boxesMutex_);
      if (box->dropped || box->frames.empty()) {
        box->draining = false;
        break;
      }
      head = box->frames.front();
      address = box->address;
      port = box->port;
    }
    std::string failure;
    const bool sent = SendOn(head->frame, address, port, box->key, attempts, &failure);
    PlainLock hold(boxesMutex_);
    if (sent) {
      head->state = Outgoing::State::Sent;
      if (!box->dropped && !box->frames.empty() && box->frames.front() == head) box->frames.pop_front();
      box->kept = false;
      boxesChanged_.notify_all();
      continue;
    }
    // Failed, or the layer stops: the queue waits with its head first.
    if (!box->kept) box->keptSince = std::chrono::steady_clock::now();
    box->kept = true;
    box->nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttemptSpacingMs);
    if (!failure.empty()) box->failure = failure;
    if (box->failure.empty())
      box->failure = host_.Profile().sendGaveUpText + box->key + ", reached max num of attempt (" +
                     std::to_string(kAttempts) + ")";
    KeepAll(*box);
    box->draining = false;
    boxesChanged_.notify_all();
    break;
  }
  boxesChanged_.notify_all();
}

void PeerCommunicator::ForgetPeer(const std::string& key) {
  std::string failure;
  {
    PlainLock hold(boxesMutex_);
    auto found = boxes_.find(key);
    if (found == boxes_.end()) return;
    const bool kept = found->second->kept;
    failure = found->second->failure;
    if (!DropBox(key) || !kept) failure.clear();
  }
  boxesChanged_.notify_all();
  if (!failure.empty()) Raise("OnCommunicationError", "ERROR", failure);
}

size_t PeerCommunicator::KeptFrames(const std::string& key) {
  PlainLock hold(boxesMutex_);
  auto found = boxes_.find(key);
  return found != boxes_.end() && found->second->kept ? found->second->frames.size() : 0;
}

void PeerCommunicator::RetryLoop() {
  SetCurrentStopSignal(&sendStop_);
  while (!sendStop_.Raised()) {
    try {
      RetryPass();
    } catch (const std::exception& e) {
      ReportFatal(std::string("PeerComunicator, retry: ") + e.what());
    } catch (...) {
      ReportFatal("PeerComunicator, retry: unknown exception");
    }
    pollfd fd{sendStop_.fd(), POLLIN, 0};
    poll(&fd, 1, kAttemptSpacingMs / 4);
  }
  SetCurrentStopSignal(nullptr);
}

void PeerCommunicator::RetryPass() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::shared_ptr<Outbox>> due;
  std::vector<std::pair<std::string, std::string>> gone;      // kept for longer than the limit
  std::vector<std::pair<std::string, std::string>> unlisted;  // the table let go of them
  {
    PlainLock hold(boxesMutex_);
    const auto now = Clock::now();
    std::vector<std::string> keys;
    for (const auto& [key, box] : boxes_)
      if (box->kept && !box->draining) keys.push_back(key);
    for (const std::string& key : keys) {
      auto box = boxes_[key];
      if (host_.GetPeerNickname(key).empty()) {
        unlisted.emplace_back(key, box->failure);
        DropBox(key);
      } else if (now - box->keptSince >= std::chrono::milliseconds(kKeepLimitMs)) {
        gone.emplace_back(key, box->failure);
        DropBox(key);
      } else if (now >= box->nextTry) {
        box->draining = true;
        due.push_back(box);
      }
    }
  }
  boxesChanged_.notify_all();
  for (const auto& [key, failure] : unlisted) Raise("OnCommunicationError", "ERROR", failure);
  for (const auto& [key, failure] : gone) {
    Raise("OnCommunicationError", "ERROR", failure);
    host_.RemovePeer(key);
  }
  std::vector<std::function<void()>> jobs;
  for (const auto& box : due) jobs.emplace_back([this, box] { Drain(box, 1); });
  pool_.Run(jobs);
}

bool PeerCommunicator::SendOn(const std::string& frame, uint32_t address, uint16_t port, const std::string& key,
                              int attempts, std::string* failure) {
  using Clock = std::chrono::steady_clock;
  TcpSocket socket;
  auto done = [](int rc) { return rc == 0 || rc == winsock::kNotSocket; };
  bool connected = false;
  bool stopped = false;
  for (int attempt = 0; attempt < attempts && !connected && !stopped; ++attempt) {
    const auto begun = Clock::now();
    if (done(socket.Open()) && done(socket.SetReusableAddress()) && done(socket.SetNoDelay())) {
      // No zero linger here: the close after sending must stay graceful, or
      // a reset could drop bytes that are still in flight. The sender closes
      // first, so its local port stays in TIME_WAIT for a minute; the reuse
      // flag lets a service that binds with reuse take that port meanwhile
      // (the stream service's ports lie in the range the system hands out to
      // connections, so a busy sender would otherwise leave an instance
      // starting on this machine without a free port offset).
      // From the selected address, the one the peers know this instance
      // by: a host with several addresses on the subnet would otherwise
      // send from another one, whose frames no peer takes. The address
      // only: the connect picks the port among those free for this peer (a
      // bind to port 0 scans every port still held by closed connections in
      // TIME_WAIT, and a busy sender's frames grew slower by the minute).
      const int addressOnly = 1;
      setsockopt(socket.Handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &addressOnly, sizeof addressOnly);
      int rc = socket.Bind(host_.GetLocalIP(), 0, true);
      if (rc == 0) rc = ConnectWithin(socket, address, port, kConnectTimeoutMs);
      if (rc == 0) {
        connected = true;
        break;
      }
      socket.ShutdownSend();
      socket.Close();
    }
    // A refused connection fails at once: the next attempt still waits for
    // its second, so a peer that is restarting its listener is not lost.
    if (attempt + 1 < attempts) {
      socket.Close();
      const auto next = begun + std::chrono::milliseconds(kAttemptSpacingMs);
      StopSignal* own = CurrentStopSignal();
      while (Clock::now() < next) {
        if (sendStop_.Raised() || (own && own->Raised())) {
          stopped = true;
          break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd fds[2] = {{sendStop_.fd(), POLLIN, 0}, {own ? own->fd() : -1, POLLIN, 0}};
        poll(fds, own ? 2 : 1, static_cast<int>(std::max<long long>(left, 1)));
      }
    }
  }
  if (stopped) {
    socket.Close();
    return false;  // the layer is going down: nobody is left to tell
  }
  if (!connected) {
    socket.ShutdownSend();
    socket.Close();
    *failure = host_.Profile().sendGaveUpText + key + ", reached max num of attempt (" + std::to_string(kAttempts) +
               ")";
    return false;
  }
  // The descriptor never blocks: each piece leaves when the peer takes it,
  // within the frame's time limit, and Stop ends the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs_.load());
  size_t sent = 0;
  int code = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(socket.Handle(), frame.data() + sent, frame.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      code = WinsockCode(errno);
      break;
    }
    if (!WaitSendable(socket, POLLOUT, deadline)) {
      code = sendStop_.Raised() ? winsock::kInterrupted : winsock::kTimedOut;
      break;
    }
  }
  // The end of the data ends the frame (MSG_MORE held the last piece back
  // until now, so the peer gets the frame and its end in one segment). The
  // frame counts as sent once the peer's system has acknowledged that end:
  // the peer then holds all of it, before the next frame's connection even
  // starts.
  if (sent == frame.size()) {
    if (::shutdown(socket.Handle(), SHUT_WR) != 0) code = WinsockCode(errno);
    if (code == 0 && WaitTaken(socket, deadline)) {
      socket.Close();
      return true;
    }
    if (code == 0) code = sendStop_.Raised() ? winsock::kInterrupted : winsock::kTimedOut;
  }
  // Not taken: a reset ends the connection at once, so the peer never reads
  // this copy as a whole frame when the kept one is tried again.
  linger abort{1, 0};
  setsockopt(socket.Handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  socket.Close();
  if (code != winsock::kInterrupted) *failure = "PeerComunicator, sock.send err: " + std::to_string(code);
  return false;
}

// One connection being read: its socket, its source and what came so far.
struct PeerCommunicator::Incoming {
  TcpSocket socket;
  uint32_t from = 0;
  std::string bytes;
  std::chrono::steady_clock::time_point deadline;
};

int PeerCommunicator::AcceptPending(std::vector<std::unique_ptr<Incoming>>& open, int limit) {
  const std::string prefix = "PeerComunicator, ";
  for (;;) {
    auto in = std::make_unique<Incoming>();
    const int rc = listenSocket_.Accept(&in->from, nullptr, in->socket);
    if (rc == winsock::kWouldBlock) return 0;
    if (rc != 0) return rc;
    in->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs_.load());
    // A sender closes one frame's connection before it opens the next, so
    // connections accepted earlier may have finished meanwhile: their frames
    // go up first and frames keep the order in which they were sent.
    ServeFinished(open, limit);
    // Most frames are whole by the time they are accepted: read at once, so
    // that they never wait for a place among the open connections.
    if (ServeOne(*in, limit)) continue;
    if (open.size() >= kMaxOpenConnections) {
      // Too many at once: the one waiting longest makes room.
      auto oldest = std::min_element(open.begin(), open.end(),
                                     [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
      const uint32_t from = (*oldest)->from;
      open.erase(oldest);
      Raise("OnCommunicationError", "ERROR", prefix + "too many connections, dropped one from: " + Dotted(from));
    }
    open.push_back(std::move(in));
  }
}

void PeerCommunicator::ServeFinished(std::vector<std::unique_ptr<Incoming>>& open, int limit) {
  std::erase_if(open, [&](const std::unique_ptr<Incoming>& in) { return ServeOne(*in, limit); });
}

bool PeerCommunicator::ServeOne(Incoming& in, int limit) {
  const std::string prefix = "PeerComunicator, ";
  try {
    return ReadSome(in, limit);
  } catch (const std::exception& e) {
    ReportFatal(prefix + "run(): " + e.what());
  } catch (...) {
    ReportFatal(prefix + "run(): unknown exception");
  }
  return true;
}

bool PeerCommunicator::ReadSome(Incoming& in, int limit) {
  const std::string prefix = "PeerComunicator, ";
  char slice[kReadSlice];
  for (;;) {
    // Room for one byte past the limit, to tell a frame of exactly the
    // limit from a longer one.
    const int want = std::min<int>(kReadSlice, limit + 1 - static_cast<int>(in.bytes.size()));
    const int n = in.socket.Recv(slice, want);
    const int error = Socket::GetLastError();
    if (error == winsock::kWouldBlock) return false;
    if (error != 0) {
      Raise("OnCommunicationError", "ERROR",
            prefix + "sock.recv err: " + std::to_string(error) + ", from: " + Dotted(in.from));
      return true;
    }
    if (n == 0) {
      // The whole frame is here: close before it goes up. The close
      // acknowledges the frame's end, which is what the sender waits for
      // before its next frame to this peer; a handler above that takes its
      // time (or sends to that sender and waits in turn) holds up no sender.
      // The next frame is accepted on this thread, after this one has gone up.
      in.socket.Close();
      // The text ends at the first NUL byte, if any.
      std::string text = std::move(in.bytes);
      text.resize(std::min(text.size(), text.find('\0')));
      PeerFrame frame;
      if (!text.empty() && ParsePeerFrame(text, &frame))
        host_.MessageReceived(Dotted(in.from) + ":" + frame.offset, frame.message, frame.time);
      return true;
    }
    in.bytes.append(slice, static_cast<size_t>(n));
    if (in.bytes.size() > static_cast<size_t>(limit)) {
      Raise("OnCommunicationError", "ERROR",
            prefix + "frame longer than " + std::to_string(limit) + " bytes from: " + Dotted(in.from) + ", dropped");
      return true;
    }
  }
}

bool PeerCommunicator::ServePass(std::vector<std::unique_ptr<Incoming>>& open, int limit) {
  using Clock = std::chrono::steady_clock;
  const std::string prefix = "PeerComunicator, ";
  StopSignal* stop = CurrentStopSignal();
  std::vector<pollfd> fds;
  fds.push_back({listenSocket_.Handle(), POLLIN, 0});
  fds.push_back({stop ? stop->fd() : -1, POLLIN, 0});
  auto wake = Clock::time_point::max();
  for (const auto& in : open) {
    fds.push_back({in->socket.Handle(), POLLIN, 0});
    wake = std::min(wake, in->deadline);
  }
  int wait = -1;
  if (wake != Clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    wait = static_cast<int>(std::clamp<long long>(left + 1, 0, INT_MAX));
  }
  if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
    const int code = WinsockCode(errno);
    throw std::runtime_error(prefix + "poll err: " + std::to_string(code));
  }
  if (Stopping()) return true;

  // Each connection in turn; one that is finished (or failed) is closed. A
  // handler above that throws costs that frame only.
  const auto now = Clock::now();
  std::vector<std::unique_ptr<Incoming>> kept;
  for (size_t i = 0; i < open.size(); ++i) {
    Incoming& in = *open[i];
    bool finished = fds[i + 2].revents ? ServeOne(in, limit) : false;
    if (!finished && now >= in.deadline) {
      finished = true;
      try {
        Raise("OnCommunicationError", "ERROR",
              prefix + "sock.recv err: " + std::to_string(winsock::kTimedOut) + ", from: " + Dotted(in.from));
      } catch (...) {
        ReportFatal(prefix + "run(): a handler failed on an error report");
      }
    }
    if (!finished) kept.push_back(std::move(open[i]));
  }
  open = std::move(kept);

  if (fds[0].revents & (POLLERR | POLLNVAL)) {
    Raise("OnCommunicationError", "ERROR", prefix + "sock.listen err: " + std::to_string(winsock::kNotSocket));
    return false;
  }
  if (fds[0].revents) {
    const int code = AcceptPending(open, limit);
    if (code != 0) {
      Raise("OnCommunicationError", "ERROR", prefix + "sock.listen err: " + std::to_string(code));
      return false;
    }
  }
  return true;
}

int PeerCommunicator::run() {
  const int limit = std::max(0, host_.Profile().maxFrameBytes);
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
    const uint32_t bindAddress = host_.Profile().bindReceiverToInterface ? host_.GetLocalIP() : htonl(INADDR_ANY);
    rc = listenSocket_.Bind(bindAddress, htons(port), true);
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
    // The listener and every accepted connection never block: one poll
    // serves them all.
    listenSocket_.SetNonBlocking(true);

    std::vector<std::unique_ptr<Incoming>> open;
    bool listening = true;
    while (listening && !Stopping()) {
      // A handler above that throws costs its own frame, never the loop.
      try {
        listening = ServePass(open, limit);
      } catch (const std::exception& e) {
        ReportFatal(prefix + "run(): " + e.what());
      } catch (...) {
        ReportFatal(prefix + "run(): unknown exception");
      }
    }
    open.clear();
    if (!listening) {
      listenSocket_.Close();
      if (!Thread::Sleep(kRebuildPauseMs)) return 0;
    }
  }
  return 0;
}

}  // namespace cscw
