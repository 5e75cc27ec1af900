#include "cscw/p2p/streamsender.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cscw/p2p/servicehost.h"

namespace cscw {

namespace {

#if defined(__GLIBCXX__)
// The standard file buffer keeps its descriptor in a protected member; a
// derived class may name that member and so reach it in any file buffer.
struct FileBufferAccess : std::filebuf {
  static int Descriptor(std::filebuf& buffer) { return (buffer.*(&FileBufferAccess::_M_file)).fd(); }
};
#endif

// The descriptor of a stream that reads a regular file, -1 for any other
// stream. Such a file goes to the socket with sendfile.
int RegularFileDescriptor(std::istream& stream) {
#if defined(__GLIBCXX__)
  auto* buffer = dynamic_cast<std::filebuf*>(stream.rdbuf());
  if (!buffer || !buffer->is_open()) return -1;
  const int fd = FileBufferAccess::Descriptor(*buffer);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return fd;
#else
  (void)stream;
  return -1;
#endif
}

}  // namespace

StreamSender::StreamSender(StreamTransferManager& manager, uint32_t address, uint16_t dataPort, std::istream* stream,
                           int32_t size, int32_t uid)
    : dataPort_(dataPort), address_(address), manager_(manager), stream_(stream), size_(size), uid_(uid) {
  if (!stream_) throw std::runtime_error("ERROR: the stream to send it is nont valid!!");
  Start();
}

StreamSender::~StreamSender() {
  Thread::Stop();
  data_.ShutdownSend();
  data_.Close();
}

void StreamSender::Fail(const std::string& text) {
  // A stop (the transfer was aborted) is no failure to report.
  if (!StopRequested()) RaiseStreamError(manager_.Host(), "OnCommunicationError", text);
  data_.Shutdown();
  data_.Close();
  // Nothing more will happen to this transfer: its entry goes now.
  if (!StopRequested()) manager_.TransferFailed(this);
}

void StreamSender::OnFatalError(const std::string& text) {
  RaiseStreamError(manager_.Host(), "OnFatalError", "StreamSender: " + text);
}

int StreamSender::run() {
  stream_->clear();
  stream_->seekg(0, std::ios::beg);

  int code = data_.Open();
  if (code != 0) {
    Fail("FileSender::TransferringFile: send packet err " + std::to_string(code));
    return 0;
  }
  code = data_.SetReusableAddress();
  if (code != 0 && code != winsock::kNotSocket) {
    data_.Shutdown();
    data_.Close();
    return 0;
  }
  // From the selected address: the receiver takes the data only from the
  // address the offer came from.
  code = data_.Bind(manager_.Host().GetLocalIP(), 0, true);
  if (code == 0) code = data_.Connect(address_, dataPort_);
  if (code != 0) {
    Fail("FileSender::TransferringFile: send packet err " + std::to_string(code));
    return 0;
  }

  // A regular file goes from the page cache to the socket; any other
  // stream is read and sent chunk by chunk. The bytes are the same.
  const int fd = RegularFileDescriptor(*stream_);
  const bool complete = fd >= 0 ? SendFile(fd) : SendStream();
  if (!complete) return 0;

  data_.ShutdownSend();
  data_.Close();
  // The file is closed before anyone hears that it went; the stream object
  // itself stays with the manager's entry, its one owner.
  if (auto* file = dynamic_cast<std::filebuf*>(stream_->rdbuf())) file->close();
  succeeded_.store(true);
  SendSentNotice();
  return 0;
}

bool StreamSender::SendFile(int fd) {
  int64_t offset = 0;
  while (sent_ < size_) {
    const int n = data_.SendFile(fd, &offset, size_ - sent_);
    if (n < 0) {
      Fail("StreamSender::TransferringFile: send packet err " + std::to_string(Socket::GetLastError()));
      return false;
    }
    if (n == 0) {
      ShortStream();
      return false;
    }
    sent_ += n;
  }
  return true;
}

bool StreamSender::SendStream() {
  std::vector<char> chunk(StreamTransferManager::kChunkBytes);
  while (sent_ < size_) {
    const int want = std::min<int32_t>(size_ - sent_, StreamTransferManager::kChunkBytes);
    stream_->read(chunk.data(), want);
    const int got = static_cast<int>(stream_->gcount());
    if (got <= 0) {
      ShortStream();
      return false;
    }
    const int n = data_.Send(chunk.data(), got);
    if (n < 0) {
      Fail("StreamSender::TransferringFile: send packet err " + std::to_string(Socket::GetLastError()));
      return false;
    }
    sent_ += n;
  }
  return true;
}

void StreamSender::ShortStream() {
  // The stream is shorter than the size it announced: the receiver would
  // wait for bytes that never come, so this is a failed transfer.
  Fail("StreamSender::TransferringFile: the stream ended after " + std::to_string(sent_) + " of " +
       std::to_string(size_) + " bytes");
}

bool StreamSender::SendSentNotice() {
  StreamControlRecord record;
  record.command = kTransferSent;
  record.uid = uid_;
  ServiceHost& host = manager_.Host();
  // Without the peer's address the record is zero past the uid.
  record.address = host.Profile().stream.SentNoticeNamesPeer() ? address_ : 0;
  return SendStreamControlRecord(host, record, host.GetLocalIP(), htons(host.GetLocalPort(kListenStreamPort)),
                                 "OnCommunicationError", "");
}

}  // namespace cscw
