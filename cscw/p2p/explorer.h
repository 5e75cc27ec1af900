#pragma once
// Peer discovery by UDP pulses.
//
// Every connected instance broadcasts a "sensing " pulse once per cycle to
// the pulse port of every port offset on its subnet, answers every "sensing "
// it hears with a "hereIam " to the sender, and broadcasts "goodbye " when it
// disconnects. What the receiver hears goes to the owner's peer table through
// ServiceHost::AddPeer and RemovePeer; the sender's tick ages the table.
//
// The receiver binds the wildcard address (a socket bound to one address
// gets no broadcasts) and keeps only whole 28-byte pulses whose destination
// is the selected interface's address or broadcast address, and whose
// sender offset (source port minus the base port) is 0 to 9.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cscw/core/threads.h"
#include "cscw/net/socket.h"

namespace cscw {

class ServiceHost;
class PeerExplorer;

// The 28-byte pulse: tag (8 bytes, no terminator), the sender's stopwatch
// (32-bit little-endian, unused by receivers), the nickname (16 bytes,
// zero-filled after its end, no terminator when it is 16 long).
namespace pulse {
inline constexpr size_t kSize = 28;
inline constexpr size_t kTagSize = 8;
inline constexpr size_t kNicknameSize = 16;
inline constexpr const char* kSensing = "sensing ";
inline constexpr const char* kHereIam = "hereIam ";
inline constexpr const char* kGoodbye = "goodbye ";

enum class Kind { Sensing, HereIam, Goodbye, Unknown };

using Datagram = std::array<uint8_t, kSize>;

Datagram Build(const char* tag, uint32_t watch, const std::string& nickname);
// A well-formed pulse is exactly kSize bytes with one of the three tags; the
// nickname ends at the first zero byte or after 16 bytes. Anything else is
// Unknown.
Kind Parse(const uint8_t* data, size_t length, std::string* nickname);
}  // namespace pulse

// Microseconds since the explorer was made, 32-bit wrap-around.
class Watch {
 public:
  Watch();
  uint32_t Value() const;

 private:
  const uint32_t start_;
};

class PulseSender : public Thread {
 public:
  PulseSender(PeerExplorer& explorer, std::string nickname);
  ~PulseSender() override;

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  PeerExplorer& explorer_;
  const std::string nickname_;
  UdpSocket socket_;
};

class PulseReceiver : public Thread {
 public:
  PulseReceiver(PeerExplorer& explorer, std::string nickname);
  ~PulseReceiver() override;

  // Waits until the receiver has bound its port (or given up), so that the
  // first answers to the own pulses are not lost. False on time-out.
  bool WaitSetUp(int timeoutMs);

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  // One pulse that passed the interface filter, from address:port.
  void Handle(const uint8_t* data, size_t length, uint32_t address, uint16_t port);
  void MarkSetUp();

  PeerExplorer& explorer_;
  const std::string nickname_;
  UdpSocket socket_;
  PlainMutex setUpMutex_;
  std::condition_variable setUpDone_;
  bool setUp_ GUARDED_BY(setUpMutex_) = false;
};

class PeerExplorer {
 public:
  explicit PeerExplorer(ServiceHost& host);
  ~PeerExplorer();  // stops both threads
  PeerExplorer(const PeerExplorer&) = delete;
  PeerExplorer& operator=(const PeerExplorer&) = delete;

  // Create and start the thread unless it exists already.
  void StartReceiving(const std::string& nickname);
  void StartSending(const std::string& nickname);
  // Stop the thread and close its socket; nothing when there is none.
  void StopReceiving();
  void StopSending();
  bool IsReceiving() const { return receiver_ != nullptr; }
  bool IsSending() const { return sender_ != nullptr; }

  // Broadcasts "goodbye " to the pulse port of every offset (the sender is
  // stopped before, since this binds its port).
  void SendDisconnect();

  // Peer key from the dotted address and the offset, then the owner.
  void AddPeer(uint32_t address, int offset, const std::string& nickname);
  void RemovePeer(uint32_t address, int offset);
  void Tick();

  uint32_t GetWatchTime() const { return watch_.Value(); }
  ServiceHost& Host() { return host_; }

  // Raises an InfoEvent through the owner (clock from the owner).
  void Report(const char* name, const char* level, const std::string& text);

 private:
  ServiceHost& host_;
  Watch watch_;
  std::unique_ptr<PulseSender> sender_;
  std::unique_ptr<PulseReceiver> receiver_;
};

}  // namespace cscw
