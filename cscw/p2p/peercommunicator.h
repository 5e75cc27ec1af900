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
// message longer than the frame limit and gives each frame's bytes a time
// limit; Stop wakes a Send that waits.
//
// Each peer has its own queue of frames, sent one after another in the
// order given: a frame counts as sent once the peer's system has taken its
// last byte and its end, and only then does the next frame's connection
// start, so a frame whose bytes are slow (a lost segment) is never
// overtaken by a later one. A frame that fails three connection attempts
// about a second apart is kept, with every later frame to that peer behind
// it, and tried again every second while the peer is in the peer table:
// a link down for a few seconds loses nothing. The pulses decide whether
// the peer is gone; when they do (ForgetPeer), what is kept is dropped and
// reported. A peer that stays in the table yet takes no frame for
// kKeepLimitMs is reported and removed; so is a key that is not in the
// table at all, at its first failure. Queues of several peers are sent side
// by side (SendToEach).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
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
  // Peers whose frames are sent at the same time: every peer of a message
  // to a classroom's group gets its own lane, so none waits for another's
  // frame to be taken. The first kStartedLanes start with the layer.
  static constexpr size_t kSendLanes = 64;
  static constexpr size_t kStartedLanes = 8;
  // How long a peer that is still in the table may refuse its frames before
  // it is reported and removed; well above the pulses' time-out, which
  // decides first for a peer that cannot be reached.
  static constexpr int kKeepLimitMs = 30000;
  // Frames kept for one peer at most; a peer that would need more is
  // reported and removed.
  static constexpr size_t kMaxKeptFrames = 4096;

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
  // synchronised clock. True when the frame has reached the peer; false
  // when it was refused, when the key cannot be read, or when it is kept
  // for a later try (it failed its attempts, or waits behind one that did).
  // A message longer than the frame limit is refused with an error event.
  bool Send(const std::string& message, const std::string& key, int32_t time);
  // Queues the frame for every key, sends the queues up to kSendLanes at a
  // time, and returns when each frame has been sent or kept: for each key
  // what Send would give. Failures of keys that are not in the peer table
  // are reported (and the keys removed) in key order once all have ended.
  // Frames reach each peer in the order they were queued.
  std::vector<bool> SendToEach(const std::string& message, const std::vector<std::string>& keys, int32_t time);
  // The pulses found the peer gone: its kept frames are dropped and
  // reported once with the attempts text. Nothing when none are kept.
  void ForgetPeer(const std::string& key);
  // Frames kept for the key (for tests and diagnostics).
  size_t KeptFrames(const std::string& key);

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
  struct Outgoing;
  struct Outbox;
  // Sends the queue's frames in order until it is empty, or until its head
  // fails `attempts` connection attempts (the queue is then kept).
  void Drain(const std::shared_ptr<Outbox>& box, int attempts);
  // Retries kept queues every attempt spacing and gives up on those the
  // table no longer holds; runs from StartListening to Stop.
  void RetryLoop();
  void RetryPass();
  // Marks the queue's frames kept and wakes their callers (under the lock).
  void KeepAll(Outbox& box);
  // Drops the queue for good: its frames are kept for nobody (under the
  // lock). Returns whether any frame was waiting.
  bool DropBox(const std::string& key) REQUIRES(boxesMutex_);
  // Sends one frame (connect attempts, bytes, its end taken by the peer).
  // False with `failure` set when it failed, with it empty when the layer
  // is stopping.
  bool SendOn(const std::string& frame, uint32_t address, uint16_t port, const std::string& key, int attempts,
              std::string* failure);
  // Waits until the peer's system has acknowledged the frame's end; false
  // on a stop, a reset or when the deadline passes.
  bool WaitTaken(const TcpSocket& socket, std::chrono::steady_clock::time_point deadline);
  bool WaitSendable(const TcpSocket& socket, short events, std::chrono::steady_clock::time_point deadline);
  void Raise(const std::string& name, const std::string& level, const std::string& text);
  // Raises "OnFatalError"; never throws.
  void ReportFatal(const std::string& text);

  ServiceHost& host_;
  TcpSocket listenSocket_;
  StopSignal sendStop_;  // raised by Stop: a waiting Send gives up
  // Runs the queues of one SendToEach side by side; its helpers wake on
  // sendStop_, start with StartListening and end with Stop (and before the
  // signal goes).
  SendPool pool_{kStartedLanes - 1, kSendLanes - 1, sendStop_};
  PlainMutex boxesMutex_;
  std::condition_variable boxesChanged_;
  std::map<std::string, std::shared_ptr<Outbox>> boxes_ GUARDED_BY(boxesMutex_);
  std::thread retry_;  // RetryLoop
  std::atomic<int> readTimeoutMs_{kDefaultReadTimeoutMs};
  std::atomic<int> sendTimeoutMs_{kDefaultSendTimeoutMs};
};

}  // namespace cscw
