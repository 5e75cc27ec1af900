#pragma once
// Message frames between peers: each message travels alone over a fresh TCP
// connection to the peer's communicator port, and the connection's end is
// the frame's end.
//
// A frame is the sender's port offset in decimal, the byte 0xB7, the
// sender's clock in signed decimal, the byte 0xA6 and the message. Only the
// first 0xB7 and the first 0xA6 are separators; the message may hold both.
//
// The receive thread serves every accepted connection at once (up to
// kMaxOpenConnections, one poll over them all): it reads each until the
// sender closes it, up to the profile's frame limit and within a read
// time-out, so a slow or silent sender delays nobody else. Send refuses a
// message longer than the frame limit, makes up to three connection attempts
// about a second apart and gives each frame's bytes a time limit; Stop wakes
// a Send that waits. A peer that cannot be reached is reported and removed
// from the peer table. A message to several peers goes out over a few send
// lanes side by side (SendToEach), each lane with its own socket.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cscw/core/threads.h"
#include "cscw/net/socket.h"
#include "cscw/p2p/sendpool.h"

namespace cscw {

class ServiceHost;

// One frame as read from the wire.
struct PeerFrame {
  std::string offset;  // the sender's port offset text, one digit
  int32_t time = 0;
  std::string message;
};

// The bytes of a frame.
std::string BuildPeerFrame(int ownOffset, int32_t time, const std::string& message);
// Reads a frame. False, and nothing is delivered, when a separator is missing
// or the offset text is not one digit 0-9.
bool ParsePeerFrame(const std::string& bytes, PeerFrame* frame);

class PeerCommunicator : public Thread {
 public:
  static constexpr int kAttempts = 3;
  static constexpr int kDefaultReadTimeoutMs = 5000;
  // Time from one connection attempt to the next.
  static constexpr int kAttemptSpacingMs = 1000;
  // Longest time the bytes of one frame may take to leave.
  static constexpr int kDefaultSendTimeoutMs = 10000;
  // Connections read at the same time; beyond it the oldest is dropped.
  static constexpr size_t kMaxOpenConnections = 64;
  // Frames of one SendToEach that are sent at the same time.
  static constexpr size_t kSendLanes = 4;

  explicit PeerCommunicator(ServiceHost& host);
  ~PeerCommunicator() override;

  // Starts the receive thread.
  void StartListening();
  // Ends the receive thread, wakes a Send that waits (it then fails), then
  // closes the sockets. Sends fail at once until listening starts again.
  void Stop();
  // Closes the send, accepted and listening sockets, ignoring the results.
  void CloseSockets();

  // Sends one frame to the peer key ("address:offset"); time -1 stamps the
  // synchronised clock. True when the frame was handed to the network. A
  // message longer than the frame limit is refused with an error event.
  bool Send(const std::string& message, const std::string& key, int32_t time);
  // Sends the frame to every key, up to kSendLanes at a time, and returns
  // when each has been sent or has failed: for each key what Send would
  // give. Failures are reported (and the peers removed) in key order once
  // all have ended. Frames of one caller reach each peer in call order.
  std::vector<bool> SendToEach(const std::string& message, const std::vector<std::string>& keys, int32_t time);

  // How long one accepted connection may take to deliver its frame.
  void SetReadTimeout(int milliseconds) { readTimeoutMs_.store(milliseconds); }
  // How long the bytes of one frame may take to leave.
  void SetSendTimeout(int milliseconds) { sendTimeoutMs_.store(milliseconds); }

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  struct Incoming;
  // One pass over the listener and the open connections; false once the
  // listener must be rebuilt.
  bool ServePass(std::vector<std::unique_ptr<Incoming>>& open, int limit);
  // Accepts every waiting connection; 0 or the listener's failure code.
  int AcceptPending(std::vector<std::unique_ptr<Incoming>>& open, int limit);
  // Reads what the open connections hold, in accept order, and drops those
  // that are finished.
  void ServeFinished(std::vector<std::unique_ptr<Incoming>>& open, int limit);
  // Reads what is there; true when the connection is finished with.
  bool ReadSome(Incoming& in, int limit);
  // ReadSome, with a throwing handler reported and its frame dropped.
  bool ServeOne(Incoming& in, int limit);
  // One connection at a time on each lane; a send that waits for its next
  // connection attempt leaves the lane to others meanwhile.
  struct SendLane {
    Mutex lock;
    TcpSocket socket;
  };
  // Sends one frame on the lane's socket (connect attempts, bytes, close).
  // False with `failure` set when it must be reported, with it empty when
  // the layer is stopping.
  bool SendOn(SendLane& lane, const std::string& frame, uint32_t address, uint16_t port, const std::string& key,
              std::string* failure);
  // Waits for `events` on a send socket, waking on Stop; false on a stop
  // or when the deadline passes.
  bool WaitSendable(const TcpSocket& socket, short events, std::chrono::steady_clock::time_point deadline);
  void Raise(const std::string& name, const std::string& level, const std::string& text);
  // Raises "OnFatalError"; never throws.
  void ReportFatal(const std::string& text);

  ServiceHost& host_;
  TcpSocket listenSocket_;
  std::array<SendLane, kSendLanes> lanes_;
  StopSignal sendStop_;  // raised by Stop: a waiting Send gives up
  // Runs the lanes of one SendToEach; its helpers wake on sendStop_, start
  // with StartListening and end with Stop (and before the lanes and the
  // signal go).
  SendPool pool_{kSendLanes - 1, sendStop_};
  std::atomic<int> readTimeoutMs_{kDefaultReadTimeoutMs};
  std::atomic<int> sendTimeoutMs_{kDefaultSendTimeoutMs};
};

}  // namespace cscw
