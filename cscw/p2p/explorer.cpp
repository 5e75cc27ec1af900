/*
 * Finds peers on the local subnet with fixed-size UDP pulses and turns what it hears into peer
 * additions and removals on the ServiceHost. PulseSender owns a thread that broadcasts a "sensing"
 * pulse to each port offset about once a second and then ticks the explorer so the host can check
 * its peers. PulseReceiver owns a thread that reads pulses on the transponder port, keeps only
 * those addressed to the selected interface, and answers each sensing pulse with a "hereIam" sent
 * straight to its sender. PeerExplorer starts and stops both threads, starting the receiver first.
 * It also broadcasts "goodbye" on leaving and routes every report to the host as an event.
 */
#include "cscw/p2p/explorer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "cscw/core/events.h"
#include "cscw/core/stopsignal.h"
#include "cscw/p2p/peersynchro.h"
#include "cscw/p2p/porttable.h"
#include "cscw/p2p/servicehost.h"

namespace cscw {

namespace pulse {

// Layout: the tag fills the first kTagSize bytes, the watch value goes little-endian into bytes 8
// to 11, and the nickname starts at byte 12. A nickname longer than kNicknameSize is cut, and a
// shorter one leaves the zero fill of `d{}` behind it.
Datagram Build(const char* tag, uint32_t watch, const std::string& nickname) {
  Datagram d{};
  std::memcpy(d.data(), tag, kTagSize);
  d[8] = static_cast<uint8_t>(watch);
  d[9] = static_cast<uint8_t>(watch >> 8);
  d[10] = static_cast<uint8_t>(watch >> 16);
  d[11] = static_cast<uint8_t>(watch >> 24);
  std::memcpy(d.data() + 12, nickname.data(), std::min(nickname.size(), kNicknameSize));
  return d;
}

Kind Parse(const uint8_t* data, size_t length, std::string* nickname) {
  // Only a datagram of exactly kSize bytes is looked at; any other length, or an unmatched tag,
  // returns Unknown and leaves `nickname` untouched.
  if (length != kSize) return Kind::Unknown;
  Kind kind = Kind::Unknown;
  if (std::memcmp(data, kSensing, kTagSize) == 0)
    kind = Kind::Sensing;
  else if (std::memcmp(data, kHereIam, kTagSize) == 0)
    kind = Kind::HereIam;
  else if (std::memcmp(data, kGoodbye, kTagSize) == 0)
    kind = Kind::Goodbye;
  else
    return Kind::Unknown;
  const char* name = reinterpret_cast<const char*>(data + 12);
  // strnlen stops at the first zero byte, so the zero padding written by Build never becomes part
  // of the name, and a full-length name needs no terminator.
  nickname->assign(name, strnlen(name, kNicknameSize));
  return kind;
}

}  // namespace pulse

namespace {

uint32_t Low32Microseconds() { return static_cast<uint32_t>(GetMicroseconds()); }

std::string Code(int code) { return std::to_string(code); }

// Errors that an earlier datagram of this socket left behind (an ICMP answer
// to a "hereIam " sent to a port that has gone away); the socket is fine.
bool IsLeftoverError(int e) { return e == ECONNREFUSED || e == EHOSTUNREACH || e == ENETUNREACH || e == EHOSTDOWN; }

}  // namespace

Watch::Watch() : start_(Low32Microseconds()) {}

// Unsigned subtraction gives the right elapsed time across one wrap: start 0xFFFFFF00 and now
// 0x00000100 yield 0x200, that is 512 microseconds.
uint32_t Watch::Value() const { return Low32Microseconds() - start_; }

// ---------------------------------------------------------------- sender

PulseSender::PulseSender(PeerExplorer& explorer, std::string nickname)
    : explorer_(explorer), nickname_(std::move(nickname)) {
  // The thread is created here, but it binds and sends only once Start runs it.
  Create();
}

PulseSender::~PulseSender() {
  Stop();
  socket_.Close();
}

void PulseSender::OnFatalError(const std::string& text) { explorer_.Report("OnFatalError", "ERROR", text); }

// Each failed set-up step reports its error and ends the thread by returning 0. Later send errors
// are reported but do not end the loop.
int PulseSender::run() {
  ServiceHost& host = explorer_.Host();
  const uint16_t port = host.GetLocalPort(kTempesterPort);
  int code = socket_.Open();
  if (code != 0) {
    explorer_.Report("OnCommunicationError", "ERROR", "PulseSender, sock.open err: " + Code(code));
    return 0;
  }
  // Binds to the selected address at this instance's tempester port. The receiving side computes
  // the sender's offset from that source port.
  code = socket_.Bind(host.GetLocalIP(), htons(port), true);
  if (code != 0) {
    explorer_.Report("OnCommunicationError", "ERROR", "PulseSender, sock.bind err: " + Code(code));
    socket_.Close();
    return 0;
  }
  code = socket_.EnableBroadcast();
  if (code != 0) {
    explorer_.Report("OnCommunicationError", "ERROR", "PulseSender, sock.enablebroadcast err: " + Code(code));
    socket_.Close();
    return 0;
  }
  explorer_.Report("OnDebugMessage", "DEBUG", "PulseSender, connecting on port " + std::to_string(port));

  const int own = host.GetPortOffset();
  const uint32_t broadcast = host.GetBroadcastAddress();
  const uint16_t base = host.GetPort(kTransponderPort);
  auto send = [&](int offset) {
    pulse::Datagram d = pulse::Build(pulse::kSensing, explorer_.GetWatchTime(), nickname_);
    int rc = socket_.SendTo(broadcast, OffsetPort(base, offset), d.data(), static_cast<int>(d.size()));
    if (rc != 0) explorer_.Report("OnCommunicationError", "ERROR", "PulseSender, sock.sendto err: " + Code(rc));
  };
  auto fatal = [&](const std::string& text) { OnFatalError("PulseSender, run(): " + text); };
  // One round sends a sensing pulse to every offset from 0 to kPortOffsets-1, 10 ms apart, and
  // then waits a second. A false return from Sleep ends the thread at once.
  for (;;) {
    // The own offset first: the instance hears its own nickname before a
    // host listening on another offset can copy it back.
    RunPass([&] { send(own); }, fatal);
    for (int i = 0; i < kPortOffsets; ++i) {
      if (i == own) continue;
      // The own offset was already sent at the start of the round.
      if (!Thread::Sleep(10)) return 0;
      RunPass([&] { send(i); }, fatal);
    }
    RunPass([&] { explorer_.Tick(); }, fatal);
    if (!Thread::Sleep(1000)) return 0;
  }
}

// ---------------------------------------------------------------- receiver

PulseReceiver::PulseReceiver(PeerExplorer& explorer, std::string nickname)
    : explorer_(explorer), nickname_(std::move(nickname)) {
  SetPriority(1);
  Create();
}

PulseReceiver::~PulseReceiver() {
  Stop();
  socket_.Close();
}

void PulseReceiver::OnFatalError(const std::string& text) { explorer_.Report("OnFatalError", "ERROR", text); }

bool PulseReceiver::WaitSetUp(int timeoutMs) {
  PlainLock lock(setUpMutex_);
  return setUpDone_.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                             [this]() REQUIRES(setUpMutex_) { return setUp_; });
}

void PulseReceiver::MarkSetUp() {
  PlainLock lock(setUpMutex_);
  setUp_ = true;
  setUpDone_.notify_all();
}

// The mark's destructor runs on every return, so a caller in WaitSetUp is released even when open,
// buffer sizing or bind fails. The explicit MarkSetUp after a good bind releases it earlier,
// before the loop starts.
int PulseReceiver::run() {
  // However the set-up ends, whoever waits for it goes on.
  struct SetUpMark {
    PulseReceiver* self;
    ~SetUpMark() { self->MarkSetUp(); }
  } mark{this};
  ServiceHost& host = explorer_.Host();
  const uint16_t port = host.GetLocalPort(kTransponderPort);
  int code = socket_.Open();
  if (code != 0) {
    explorer_.Report("OnConnectionError", "ERROR", "PulseReceiver, sock.open err: " + Code(code));
    return 0;
  }
  code = socket_.SetRecvBufferSize(16384);
  if (code != 0) {
    explorer_.Report("OnConnectionError", "ERROR", "PulseReceiver, sock.recvbuffersize err: " + Code(code));
    socket_.Close();
    return 0;
  }
  // Broadcasts reach only a socket bound to the wildcard address. A pulse
  // counts only when it was sent to the selected interface: its destination
  // (IP_PKTINFO) is that interface's address or its subnet broadcast. Pulses
  // of other networks of the host are dropped.
  code = socket_.Bind(0, htons(port), true);
  // IP_PKTINFO makes recvmsg report each datagram's destination address, which the interface
  // filter below needs. A failure here is reported like a bind error.
  int on = 1;
  if (code == 0 && setsockopt(socket_.Handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) code = WinsockCode(errno);
  if (code != 0) {
    explorer_.Report("OnConnectionError", "ERROR", "PulseReceiver, sock.bind err: " + Code(code));
    socket_.Close();
    return 0;
  }
  explorer_.Report("OnDebugMessage", "DEBUG", "PulseReceiver, listening on port " + std::to_string(port));
  MarkSetUp();

  const uint32_t local = host.GetLocalIP();
  const uint32_t broadcast = host.GetBroadcastAddress();
  const int fd = socket_.Handle();
  for (;;) {
    // Waits without a time-out. A stop ends the thread, an error is reported and ends it, and any
    // result other than Ready goes round again.
    WaitResult w = WaitFd(fd, POLLIN, -1);
    if (w == WaitResult::Stopped) return 0;
    if (w == WaitResult::Error) {
      explorer_.Report("OnCommunicationError", "ERROR",
                       "PulseReceiver, sock.recvfrom err: " + Code(WinsockCode(errno)));
      return 0;
    }
    if (w != WaitResult::Ready) continue;

    // One byte beyond kSize, so an oversized datagram shows up as a wrong length as well as
    // through MSG_TRUNC.
    uint8_t data[pulse::kSize + 1];
    sockaddr_in from{};
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the read from blocking when the readiness seen by WaitFd has gone; EAGAIN
    // then just goes round again.
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      int e = errno;
      if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK || IsLeftoverError(e)) continue;
      explorer_.Report("OnCommunicationError", "ERROR", "PulseReceiver, sock.recvfrom err: " + Code(WinsockCode(e)));
      return 0;
    }
    // Anything but a whole 28-byte datagram is not a pulse.
    if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) != pulse::kSize) continue;
    bool onInterface = false;
    // If more than one IP_PKTINFO entry were present, the last one would decide.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      uint32_t to = info.ipi_addr.s_addr;
      onInterface = to == local || to == broadcast;
    }
    if (!onInterface) continue;
    RunPass([&] { Handle(data, static_cast<size_t>(n), from.sin_addr.s_addr, ntohs(from.sin_port)); },
            [&](const std::string& text) { OnFatalError("PulseReceiver, run(): " + text); });
  }
}

void PulseReceiver::Handle(const uint8_t* data, size_t length, uint32_t address, uint16_t port) {
  ServiceHost& host = explorer_.Host();
  std::string nickname;
  pulse::Kind kind = pulse::Parse(data, length, &nickname);
  if (kind == pulse::Kind::Unknown) return;
  // The sender's offset follows from its source port; only 0 to 9 exist.
  const uint16_t base = host.GetPort(kind == pulse::Kind::HereIam ? kTransponderPort : kTempesterPort);
  // Example: with a base port of 5000, a pulse from source port 5003 gives offset 3; port 4999 or
  // 5000+kPortOffsets is ignored.
  const int offset = static_cast<int>(port) - static_cast<int>(base);
  if (offset < 0 || offset >= kPortOffsets) return;

  switch (kind) {
    case pulse::Kind::Sensing: {
      // The sender is added even when it is this instance itself; only the reply is skipped for
      // its own pulse.
      explorer_.AddPeer(address, offset, nickname);
      if (address == host.GetLocalIP() && port == host.GetLocalPort(kTempesterPort)) return;
      pulse::Datagram d = pulse::Build(pulse::kHereIam, explorer_.GetWatchTime(), nickname_);
      // From the selected address: the socket is bound to the wildcard, and
      // a host with several addresses on the subnet would otherwise answer
      // from another one, under a key of its own that contests the nickname.
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = address;
      // The reply goes to the transponder port at the sender's offset, where that instance's
      // PulseReceiver listens.
      to.sin_port = htons(OffsetPort(host.GetPort(kTransponderPort), offset));
      iovec iov{d.data(), d.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
      msghdr msg{};
      msg.msg_name = &to;
      msg.msg_namelen = sizeof to;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo source{};
      // ipi_spec_dst picks the source address of this one datagram; the wildcard binding of the
      // socket stays as it is.
      source.ipi_spec_dst.s_addr = host.GetLocalIP();
      std::memcpy(CMSG_DATA(c), &source, sizeof source);
      if (sendmsg(socket_.Handle(), &msg, MSG_NOSIGNAL) < 0) explorer_.Report("OnCommunicationError", "ERROR", "");
      return;
    }
    case pulse::Kind::HereIam: explorer_.AddPeer(address, offset, nickname); return;
    case pulse::Kind::Goodbye: explorer_.RemovePeer(address, offset); return;
    case pulse::Kind::Unknown: return;
  }
}

// ---------------------------------------------------------------- explorer

PeerExplorer::PeerExplorer(ServiceHost& host) : host_(host) {}

// The receiver is stopped before the sender. Each reset destroys the thread object, whose
// destructor stops the thread and closes its socket.
PeerExplorer::~PeerExplorer() {
  StopReceiving();
  StopSending();
}

void PeerExplorer::StartReceiving(const std::string& nickname) {
  // Calling this again while a receiver exists does nothing; StopReceiving must run before a new
  // nickname can take effect.
  if (receiver_) return;
  receiver_ = std::make_unique<PulseReceiver>(*this, nickname);
  receiver_->Start();
  // The sender starts right after this; its first pulses' answers must find
  // the receiver's port bound.
  receiver_->WaitSetUp(2000);
}

void PeerExplorer::StartSending(const std::string& nickname) {
  if (sender_) return;
  sender_ = std::make_unique<PulseSender>(*this, nickname);
  sender_->Start();
}

void PeerExplorer::StopReceiving() { receiver_.reset(); }

void PeerExplorer::StopSending() { sender_.reset(); }

// Uses a fresh socket on the same tempester port as PulseSender; the reuse flag in Bind lets it
// share that port with a sender that is still running.
void PeerExplorer::SendDisconnect() {
  const char* prefix = "Explorer SendDisconnect, ";
  UdpSocket socket;
  int code = socket.Open();
  if (code != 0) {
    Report("OnCommunicationError", "ERROR", std::string(prefix) + "sock.open err: " + Code(code));
    return;
  }
  code = socket.Bind(host_.GetLocalIP(), htons(host_.GetLocalPort(kTempesterPort)), true);
  if (code != 0) {
    Report("OnCommunicationError", "ERROR", std::string(prefix) + "sock.bind err: " + Code(code));
    return;
  }
  code = socket.EnableBroadcast();
  if (code != 0) {
    Report("OnCommunicationError", "ERROR", std::string(prefix) + "sock.enablebroadcast err: " + Code(code));
    return;
  }
  pulse::Datagram d = pulse::Build(pulse::kGoodbye, GetWatchTime(), host_.GetNickname());
  const uint32_t broadcast = host_.GetBroadcastAddress();
  const uint16_t base = host_.GetPort(kTransponderPort);
  // Unlike the sender's round, the goodbye goes to every offset, this instance's own included, 10
  // ms apart.
  for (int i = 0; i < kPortOffsets; ++i) {
    int rc = socket.SendTo(broadcast, OffsetPort(base, i), d.data(), static_cast<int>(d.size()));
    if (rc != 0) Report("OnCommunicationError", "ERROR", std::string(prefix) + "sock.sendto err: " + Code(rc));
    Thread::Sleep(10);
  }
  socket.Close();
}

void PeerExplorer::AddPeer(uint32_t address, int offset, const std::string& nickname) {
  host_.AddPeer(PeerKeyOf(address, offset), nickname);
}

void PeerExplorer::RemovePeer(uint32_t address, int offset) { host_.RemovePeer(PeerKeyOf(address, offset)); }

void PeerExplorer::Tick() { host_.CheckPeers(); }

void PeerExplorer::Report(const char* name, const char* level, const std::string& text) {
  // Every report is stamped with the host's synchro time and the "P2P" source before it is raised
  // on the host.
  InfoEvent event(name, level, text, host_.GetSynchroTime(), "P2P", 0);
  host_.RaiseEvent(event);
}

}  // namespace cscw
