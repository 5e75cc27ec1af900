#pragma once
// The receiving worker of one accepted transfer: opens a data port, accepts
// the one data connection from the sending peer and writes what arrives
// into a file (under a temporary name, renamed when complete) or into an
// in-memory text stream, then tells its own manager with a "transfer_rcv "
// notice. A file is written with splice, without a copy in user space.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "cscw/net/socket.h"
#include "cscw/p2p/streamtransfer.h"

namespace cscw {

class StreamReceiver : public StreamTransfer {
 public:
  // Created suspended; SetupListeningPort starts it. `address` is the
  // sending peer's address (network order): a data connection from any
  // other address is turned away. `path` is the file to write (type 0).
  StreamReceiver(StreamTransferManager& manager, uint32_t address, int32_t uid, int32_t size, int32_t type,
                 std::string path);
  // Ends the thread, shuts both sockets down and closes them; a file that
  // was not completed is removed.
  ~StreamReceiver() override;

  // Binds a data port of the system's choice, listens and starts the
  // thread. Returns the port in network order, 0 on failure.
  uint16_t SetupListeningPort();
  // Sends "transfer_rcv " to the own stream port; true when it went out.
  bool NotifyReceived();
  // The received text stream (type 1), at its start, once the thread has
  // ended after a complete transfer; null otherwise.
  std::unique_ptr<std::istream> TakeTextStream();

 protected:
  int run() override;
  void OnFatalError(const std::string& text) override;

 private:
  void Fail(const std::string& text);
  // The report of a failed receipt: the fixed text, then the file and the
  // cause when one is known.
  std::string FailedText(const std::string& text) const;
  // The cause of a failure to write (an errno) or to receive (the receive's
  // result and the socket's code).
  void WriteFailed(int error);
  void ReceiveFailed(int result, int code);
  // Receive the announced size into the output; false on any failure.
  bool ReceiveCopied();   // through a buffer (the text stream)
  bool ReceiveSpliced();  // socket to file through a pipe (a file)
  bool DrainPipe(int pipeFd, int length);
  bool OpenOutput();
  bool WriteOutput(const char* bytes, int length);
  bool FinishOutput();
  void DiscardOutput();

  static constexpr int kPipeBytes = 1024 * 1024;

  StreamTransferManager& manager_;
  int32_t uid_;
  uint32_t address_;  // network order
  int32_t received_ = 0;
  int32_t size_;
  std::string path_;
  int32_t type_;
  TcpSocket listen_;
  TcpSocket data_;

  int fileFd_ = -1;       // the temporary file while it is written
  std::string tempPath_;  // its name, empty once renamed or removed
  std::unique_ptr<std::stringstream> text_;
  std::string cause_;  // why the receipt failed, when known
};

}  // namespace cscw
