#pragma once
// The synchronised clock and the threads that keep it common to all peers.
//
// Each peer's synchronised clock is the low 32 bits of its raw microsecond
// clock plus an offset, with 32-bit wrap-around. SynchroServer measures every
// other peer and pushes its own clock to it over one short TCP connection
// (four 18-byte records); SynchroClient answers and raises its own offset when
// the measuring peer's clock is ahead. Offsets only grow, so every clock
// converges on the most advanced one. The client takes the server's clock as
// it was when its last record left, at the kernel's receive time of that
// record: a value the server's clock has passed, so no pass pushes a clock
// ahead of the one it follows. Clocks are compared as 32-bit serial
// numbers (the sign of their wrapped difference), so peers on either side of
// the wrap-around still converge forward.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cscw/core/threads.h"
#include "cscw/net/socket.h"

namespace cscw {

class ServiceHost;

// Microseconds of the monotonic clock, in signed 64-bit arithmetic.
int64_t GetMicroseconds();

// The raw microsecond clock a PeerSynchro reads. GetMicroseconds unless a
// test or a benchmark gives an instance a clock of its own.
using ClockSource = std::function<int64_t()>;

// One 18-byte record: a ten-character tag, then two signed 32-bit numbers,
// little-endian, at offsets 10 and 14.
struct SynchroRecord {
  static constexpr int kSize = 18;
  static constexpr int kTagSize = 10;
  std::string tag;
  int32_t first = 0;
  int32_t second = 0;

  std::array<uint8_t, kSize> Encode() const;
  // The record of 18 bytes. The tag is taken as it stands (not checked here).
  static SynchroRecord Decode(const uint8_t* bytes);
};

inline constexpr const char* kStartSyncTag = "startsync ";
inline constexpr const char* kRoundSyncTag = "roundsync ";
inline constexpr const char* kEndSyncTag = "end__sync ";
inline constexpr const char* kCheckSyncTag = "checksync ";

// True when the serial number `a` is ahead of `b`: their difference, taken
// as a signed 32-bit value, is positive.
bool SerialGreater(uint32_t a, uint32_t b);

class PeerSynchro;

// Measures the other peers: each period all of them, and a newly added peer
// as soon as it is handed over. Every measurement runs on this thread.
class SynchroServer : public Thread {
 public:
  static constexpr int32_t kDefaultPeriodMs = 60000;
  // Synchronise makes at least kMinPasses (unless one fails) and at most
  // kMaxPasses passes.
  static constexpr int kMinPasses = 3;
  static constexpr int kMaxPasses = 20;
  // Pause between two passes.
  static constexpr int kPassPauseMs = 50;
  // Limit for each reply of the measured peer.
  static constexpr int kReplyTimeoutMs = 1000;

  explicit SynchroServer(PeerSynchro& owner);
  ~SynchroServer() override;

  void SetPeriod(int32_t milliseconds);  // wakes the thread so its next wait uses it
  int32_t GetPeriod() const { return period_.load(); }
  // Queues a peer key for a measurement on this thread; returns at once.
  void Enqueue(const std::string& key);

  // Synchronise with every peer of the owner's table except the own key.
  void SyncAll();
  // Synchronise with `key` when it is in the owner's table.
  void SyncOne(const std::string& key);
  // Repeated measurements of one peer until the result is within the
  // tolerance of its pass, from the kMinPasses-th on; raises the debug text.
  void Synchronise(const std::string& key);
  // One measurement: half the first echo time minus the second echo time,
  // or -1 when it failed.
  int32_t SendSynchroMsg(const std::string& key);

  void CloseSocket();

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  void ReportError(const std::string& text);
  // SendSynchroMsg, telling a failed pass from a result of -1.
  int32_t MeasureOnce(const std::string& key, bool* measured);

  std::atomic<int32_t> period_{kDefaultPeriodMs};
  PeerSynchro& owner_;
  TcpSocket socket_;
  int wakeFd_ = -1;  // eventfd: a key was queued or the period changed
  PlainMutex queueMutex_;
  std::deque<std::string> queue_ GUARDED_BY(queueMutex_);
};

// Answers the measurements of the other peers, one connection at a time, and
// only those from the address of a peer in the table.
class SynchroClient : public Thread {
 public:
  // Limit for each record of the measuring peer.
  static constexpr int kRecordTimeoutMs = 1000;
  // How long a measurement from an address outside the peer table waits for
  // that address to appear there before it is turned away.
  static constexpr int kUnknownPeerGraceMs = 1500;

  // Prepares the listening socket (before the thread starts).
  explicit SynchroClient(PeerSynchro& owner);
  ~SynchroClient() override;

  // Opens, binds (with reuse) and listens; false after a reported failure.
  bool Prepare();
  // Serves one measurement.
  void WaitForSynchro();
  void CloseSockets();

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  void ReportError(const std::string& text);
  // True when `address` (network order) is the address of a peer key.
  bool FromKnownPeer(uint32_t address);

  uint32_t lastEndSync_ = 0;  // raw clock at the last "end__sync " receipt
  PeerSynchro& owner_;
  TcpSocket listenSocket_;
  TcpSocket connection_;
};

class PeerSynchro {
 public:
  // `clock` is the raw clock source; empty means GetMicroseconds.
  explicit PeerSynchro(ServiceHost& host, ClockSource clock = {});
  virtual ~PeerSynchro();
  PeerSynchro(const PeerSynchro&) = delete;
  PeerSynchro& operator=(const PeerSynchro&) = delete;

  // Starts the server and the client when missing; when the offset is 0,
  // sets it so that the synchronised clock reads about 0 now.
  void Start();
  // Stops and deletes the server and the client; the offset goes back to 0.
  void Stop();

  // Low 32 bits of the raw clock plus the offset.
  int32_t GetSynchroTime() const;
  // Low 32 bits of the raw clock.
  uint32_t RawClock() const;

  // The server's period in milliseconds; GetPeriod is 0 without a server and
  // SetPeriod then does nothing.
  void SetPeriod(int32_t milliseconds);
  int32_t GetPeriod() const;

  // Hands a newly added peer to the server thread for a measurement; never
  // waits for it.
  void SyncWithPeer(const std::string& key);

  int32_t GetOffset() const;
  // Raises the offset to `value` when `value` is ahead of it as a serial
  // number; true when it changed.
  bool SetOffsetIfGreater(int32_t value);

  ServiceHost& Host() { return host_; }
  // Raises an InfoEvent of layer "P2P" stamped with the synchronised clock.
  void Raise(const std::string& name, const std::string& level, const std::string& text);

 private:
  ServiceHost& host_;
  ClockSource clock_;
  mutable PlainMutex lifeMutex_;
  std::unique_ptr<SynchroClient> client_ GUARDED_BY(lifeMutex_);
  std::unique_ptr<SynchroServer> server_ GUARDED_BY(lifeMutex_);
  std::atomic<uint32_t> offset_{0};
  mutable Mutex offsetMutex_;  // the offset's compare-and-raise
};

}  // namespace cscw
