#pragma once
// The sending worker of one accepted transfer: connects to the data port
// that the receiving peer announced and sends the stream's bytes, then tells
// its own manager with a "transfer_snt " notice. A regular file is sent
// with sendfile, straight from the page cache.
#include <cstdint>
#include <istream>

#include "cscw/net/socket.h"
#include "cscw/p2p/streamtransfer.h"

namespace cscw {

class StreamSender : public StreamTransfer {
 public:
  // Starts at once. `address` and `dataPort` are in network order, the port
  // exactly as "transfer_ack " carried it. The stream stays owned by the
  // manager's entry, which outlives the sender; a file stream is closed
  // once its last byte went out. Throws std::runtime_error when there is no
  // stream.
  StreamSender(StreamTransferManager& manager, uint32_t address, uint16_t dataPort, std::istream* stream, int32_t size,
               int32_t uid);
  // Ends the thread, then shuts the data socket down and closes it.
  ~StreamSender() override;

  // Sends "transfer_snt " to the own stream port; true when it went out.
  bool SendSentNotice();

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  void Fail(const std::string& text);
  // Send the announced size; true when all of it went out (else failed).
  bool SendFile(int fd);  // with sendfile, from a regular file's descriptor
  bool SendStream();      // read and sent chunk by chunk
  void ShortStream();     // the stream ended before the announced size

  uint16_t dataPort_;  // network order
  uint32_t address_;   // network order
  StreamTransferManager& manager_;
  std::istream* stream_;
  int32_t sent_ = 0;
  int32_t size_;
  int32_t uid_;
  TcpSocket data_;
};

}  // namespace cscw
