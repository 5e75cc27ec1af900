#pragma once
// Message frames between peers: each message travels alone over a fresh TCP
// connection to the peer's communicator port, and the connection's end is
// the frame's end.
//
// A frame is the sender's port offset in decimal, the byte 0xB7, the
// sender's clock in signed decimal, the byte 0xA6 and the message. Only the
// first 0xB7 and the first 0xA6 are separators; the message may hold both.
//
// The receive thread reads each connection until the sender closes it, up to
// the profile's frame limit and within a read time-out, so one silent sender
// cannot hold the receiver. Send makes up to three connection attempts; a
// peer that cannot be reached is reported and removed from the peer table.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "socket.h"
#include "threads.h"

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

  explicit PeerCommunicator(ServiceHost& host);
  ~PeerCommunicator() override;

  // Starts the receive thread.
  void StartListening();
  // Ends the receive thread, then closes the sockets.
  void Stop();
  // Closes the send, accepted and listening sockets, ignoring the results.
  void CloseSockets();

  // Sends one frame to the peer key ("address:offset"); time -1 stamps the
  // synchronised clock. True when the frame was handed to the network.
  bool Send(const std::string& message, const std::string& key, int32_t time);

  // How long one accepted connection may take to deliver its frame.
  void SetReadTimeout(int milliseconds) { readTimeoutMs_.store(milliseconds); }

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  enum class ReadOutcome { Complete, TooLong, Failed, Stopped };
  ReadOutcome ReadFrame(std::vector<char>& buffer, int limit, int* length, int* code);
  void Raise(const std::string& name, const std::string& level, const std::string& text);

  ServiceHost& host_;
  TcpSocket sendSocket_;
  TcpSocket listenSocket_;
  TcpSocket acceptedSocket_;
  Mutex sendLock_;  // one Send at a time on the send socket
  std::atomic<int> readTimeoutMs_{kDefaultReadTimeoutMs};
};
