// Frames per second between two PeerCommunicators on loopback, for frames of
// 100 and of 25 000 bytes, beside a baseline measured in the same run: a plain
// loop that opens a TCP connection, sends the same bytes and closes, to a
// listener that reads each connection to its end.
//
//   tools/netns-run bench_frames [count]     (count defaults to 20000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cscw/core/events.h"
#include "cscw/p2p/peercommunicator.h"
#include "cscw/p2p/servicehost.h"
#include "tools/testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kStamp = 123456;  // a fixed clock, so every frame has the same size

// The least host a communicator needs: ports, offset, a fixed clock, and a
// count of the frames that arrived with the expected length.
class BenchHost : public cscw::ServiceHost {
 public:
  BenchHost(uint16_t offset, size_t expectedLength) : offset_(offset), expected_(expectedLength) {}

  std::atomic<int> received{0};
  std::atomic<int> wrongLength{0};
  std::atomic<int> errors{0};

  uint32_t GetLocalIP() override { return htonl(INADDR_LOOPBACK); }
  uint32_t GetBroadcastAddress() override { return htonl(0x7FFFFFFF); }
  uint16_t GetPortOffset() override { return offset_; }
  uint16_t GetPort(const std::string& key) override {
    return key == cscw::kCommunicatorRecPort ? profile_.communicatorRecPort : 0;
  }
  uint16_t GetLocalPort(const std::string& key) override { return static_cast<uint16_t>(GetPort(key) + offset_); }
  std::string GetLocalId() override { return "127.0.0.1:" + std::to_string(offset_); }
  std::string GetNickname() override { return "bench"; }
  const cscw::P2PProfile& Profile() override { return profile_; }
  int32_t GetSynchroTime() override { return kStamp; }
  std::vector<std::string> GetPeerKeys() override { return {}; }
  std::string GetPeerNickname(const std::string&) override { return "peer"; }
  void AddPeer(const std::string&, const std::string&) override {}
  void RemovePeer(const std::string&) override {}
  void CheckPeers() override {}
  void MessageReceived(const std::string&, const std::string& text, int32_t) override {
    if (text.size() != expected_) wrongLength.fetch_add(1);
    received.fetch_add(1);
  }
  void RaiseEvent(cscw::BaseEvent& event) override {
    if (event.name == "OnDebugMessage") return;
    if (errors.fetch_add(1) == 0) {
      auto* info = dynamic_cast<cscw::InfoEvent*>(&event);
      std::fprintf(stderr, "event %s: %s\n", event.name.c_str(), info ? info->text.c_str() : "");
    }
  }

 private:
  cscw::P2PProfile profile_;
  uint16_t offset_;
  size_t expected_;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

bool WaitFor(const std::atomic<int>& counter, int target, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (counter.load() < target) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Plain loop: connect, send, close; a listener thread reads each connection
// to its end and counts the frames that arrived whole.
class Baseline {
 public:
  Baseline(const std::string& frame, uint16_t port) : frame_(frame), address_(Loopback(port)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
        listen(listener_, SOMAXCONN) != 0) {
      std::perror("baseline listener");
      std::exit(1);
    }
    reader_ = std::thread([this] { Read(); });
  }
  ~Baseline() {
    shutdown(listener_, SHUT_RDWR);  // ends the reader's accept
    reader_.join();
    close(listener_);
  }
  // Sends `count` frames; seconds until the listener has read them all.
  double Run(int count) {
    const int target = complete.load() + count;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(s, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
        std::perror("baseline connect");
        std::exit(1);
      }
      size_t sent = 0;
      while (sent < frame_.size()) {
        ssize_t n = send(s, frame_.data() + sent, frame_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(s);
    }
    if (!WaitFor(complete, target, 120000)) std::fprintf(stderr, "baseline: frames missing\n");
    return Seconds(start, Clock::now());
  }

  std::atomic<int> complete{0};

 private:
  void Read() {
    std::vector<char> buffer(65536);
    for (;;) {
      int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      size_t total = 0;
      for (;;) {
        ssize_t n = recv(conn, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
      }
      close(conn);
      if (total == frame_.size()) complete.fetch_add(1);
    }
  }

  std::string frame_;
  sockaddr_in address_;
  int listener_ = -1;
  std::thread reader_;
};

// Two communicators: the sender at offset 0, the receiver at `offset`.
class Communicators {
 public:
  Communicators(size_t frameSize, uint16_t offset)
      : message_(frameSize - cscw::BuildPeerFrame(0, kStamp, "").size(), 'm'),
        key_("127.0.0.1:" + std::to_string(offset)),
        rxHost_(offset, message_.size()),
        txHost_(0, 0),
        rx_(rxHost_),
        tx_(txHost_) {
    rx_.StartListening();
    // Listening once a plain connection gets through (an empty frame, dropped).
    sockaddr_in sa = Loopback(static_cast<uint16_t>(26000 + offset));
    for (int i = 0; i < 1000; ++i) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool up = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      close(s);
      if (up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Communicators() {
    rx_.Stop();
    if (failed_ || rxHost_.wrongLength.load() || rxHost_.errors.load() || txHost_.errors.load())
      std::fprintf(stderr, "communicators: %d sends failed, %d of wrong length, %d errors\n", failed_,
                   rxHost_.wrongLength.load(), rxHost_.errors.load() + txHost_.errors.load());
  }
  // Sends `count` frames; seconds until the receiver has read them all.
  double Run(int count) {
    const int target = rxHost_.received.load() + count;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
      if (!tx_.Send(message_, key_, -1)) ++failed_;
    if (!WaitFor(rxHost_.received, target, 120000)) std::fprintf(stderr, "communicators: frames missing\n");
    return Seconds(start, Clock::now());
  }

 private:
  std::string message_;
  std::string key_;
  BenchHost rxHost_;
  BenchHost txHost_;
  cscw::PeerCommunicator rx_;
  cscw::PeerCommunicator tx_;
  int failed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::NetworkIsIsolated()) {
    std::fprintf(stderr, "run it in a namespace of its own: tools/netns-run %s [count]\n", argv[0]);
    return 2;
  }
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  std::printf("message frames on loopback, %d frames per size\n", count);
  std::printf("%-12s %16s %16s %8s\n", "frame bytes", "frames/s", "baseline/s", "ratio");
  // The two run in turns, a slice at a time, so that both meet the same
  // number of connections still waiting out their close on this host.
  constexpr int kSlices = 10;
  uint16_t offset = 1;
  for (size_t size : {size_t{100}, size_t{25000}}) {
    const std::string frame = cscw::BuildPeerFrame(0, kStamp,
                                                   std::string(size - cscw::BuildPeerFrame(0, kStamp, "").size(), 'm'));
    Baseline baseline(frame, static_cast<uint16_t>(27000 + offset));
    Communicators communicators(size, offset);
    double baselineSeconds = 0, measuredSeconds = 0;
    for (int slice = 0; slice < kSlices; ++slice) {
      const int n = count / kSlices + (slice < count % kSlices ? 1 : 0);
      if (n == 0) continue;
      baselineSeconds += baseline.Run(n);
      measuredSeconds += communicators.Run(n);
    }
    const double measured = count / measuredSeconds;
    const double plain = count / baselineSeconds;
    std::printf("%-12zu %16.0f %16.0f %8.2f\n", size, measured, plain, measured / plain);
    ++offset;
  }
  std::printf("target: ratio at least 0.80\n");
  return 0;
}
