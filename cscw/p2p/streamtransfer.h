#pragma once
// Stream and file transfer control.
// (Placeholder interface; the service is filled in separately.)
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

class ServiceHost;

class StreamTransferManager {
 public:
  explicit StreamTransferManager(ServiceHost& host);
  virtual ~StreamTransferManager();

  bool Prepare();  // binds the stream port and starts the control thread
  void Stop();     // ends the control thread and every transfer
  // Offers a stream (type 0 file, 1 text stream) to the peer at address:port.
  bool SendStreamRequest(const std::string& name, std::unique_ptr<std::istream> stream, int32_t type,
                         const std::string& address, uint16_t port, int32_t uid);
  void AnswerStreamRequest(int32_t uid, bool accept, const std::string& path);
  void AbortPeerTransfers(const std::string& key);

 private:
  ServiceHost& host_;
};
