#pragma once
// Message frames between peers: one TCP connection per message.
// (Placeholder interface; the service is filled in separately.)
#include <cstdint>
#include <string>

class ServiceHost;

class PeerCommunicator {
 public:
  explicit PeerCommunicator(ServiceHost& host);
  virtual ~PeerCommunicator();

  void StartListening();  // starts the receive thread
  void Stop();            // ends it and closes the sockets
  // Sends one frame to the peer key; time -1 stamps the synchronised clock.
  bool Send(const std::string& message, const std::string& key, int32_t time);

 private:
  ServiceHost& host_;
};
