#include "cscw/p2p/streamreceiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "cscw/p2p/servicehost.h"

namespace cscw {

namespace {

// A name for the temporary file that no other writer picks.
std::string TempName() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  char text[64];
  std::snprintf(text, sizeof text, ".stream-%016llx-%llu.part", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return text;
}

}  // namespace

StreamReceiver::StreamReceiver(StreamTransferManager& manager, uint32_t address, int32_t uid, int32_t size,
                               int32_t type, std::string path)
    : manager_(manager), uid_(uid), address_(address), size_(size), path_(std::move(path)), type_(type) {
  Create();
}

StreamReceiver::~StreamReceiver() {
  Thread::Stop();
  data_.Shutdown();
  listen_.Shutdown();
  data_.Close();
  listen_.Close();
  DiscardOutput();
}

void StreamReceiver::OnFatalError(const std::string& text) {
  RaiseStreamError(manager_.Host(), "OnFatalError", "StreamReceiver: " + text);
}

uint16_t StreamReceiver::SetupListeningPort() {
  const std::string prefix = "P2PLib, StreamReceiver::SetupListeningPort(), error on method: ";
  ServiceHost& host = manager_.Host();
  int code = listen_.Open();
  if (code != 0) {
    RaiseStreamError(host, "OnCommunicationError", prefix + "Socket.Open() " + std::to_string(code));
    return 0;
  }
  code = listen_.Bind(INADDR_ANY, 0, true);
  if (code != 0) {
    listen_.Close();
    RaiseStreamError(host, "OnCommunicationError", prefix + "bind() " + std::to_string(code));
    return 0;
  }
  code = listen_.Listen(0);
  if (code != 0) {
    listen_.Close();
    RaiseStreamError(host, "OnCommunicationError", prefix + "Socket.Listen() " + std::to_string(code));
    return 0;
  }
  uint16_t port = 0;
  try {
    port = listen_.GetListeningPort();
  } catch (const std::exception& e) {
    listen_.Close();
    RaiseStreamError(host, "OnCommunicationError", prefix + e.what());
    return 0;
  }
  Start();
  return port;
}

void StreamReceiver::Fail(const std::string& text) {
  if (!StopRequested()) RaiseStreamError(manager_.Host(), "OnCommunicationError", text);
  DiscardOutput();
  data_.Shutdown();
  listen_.Shutdown();
  data_.Close();
  listen_.Close();
  // Nothing more will happen to this transfer: its entry goes now.
  if (!StopRequested()) manager_.TransferFailed(this);
}

std::string StreamReceiver::FailedText(const std::string& text) const {
  if (cause_.empty()) return text;
  std::string name = type_ == 1 ? std::string("text stream") : std::filesystem::path(path_).filename().string();
  // A context file is received under ".<name>.<uid>.part": named as the
  // user knows it.
  const std::string part = "." + std::to_string(uid_) + ".part";
  if (name.size() > part.size() + 1 && name[0] == '.' &&
      name.compare(name.size() - part.size(), part.size(), part) == 0)
    name = name.substr(1, name.size() - part.size() - 1);
  return text + " ('" + name + "': " + cause_ + ")";
}

void StreamReceiver::WriteFailed(int error) {
  if (!cause_.empty()) return;
  if (error == ENOSPC || error == EDQUOT)
    cause_ = "the disk is full";
  else if (error == EFBIG)
    cause_ = "the file is too large for the disk";
  else
    cause_ = std::string("cannot write: ") + std::strerror(error);
}

void StreamReceiver::ReceiveFailed(int result, int code) {
  if (!cause_.empty()) return;
  const std::string got = std::to_string(received_) + " of " + std::to_string(size_) + " bytes";
  if (code != 0)
    cause_ = "the connection broke after " + got + " (" + std::to_string(code) + ")";
  else if (result == 0)
    cause_ = "the sender closed the connection after " + got;
  else
    cause_ = "the connection gave more than was asked after " + got;
}

bool StreamReceiver::OpenOutput() {
  if (type_ == 1) {
    text_ = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    return true;
  }
  // Written beside the target under a name of its own, renamed when whole:
  // an unfinished transfer never leaves a partial file under the real name.
  const std::filesystem::path target(path_);
  const std::filesystem::path folder = target.parent_path();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp = (folder / TempName()).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fileFd_ = fd;
      tempPath_ = temp;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

bool StreamReceiver::WriteOutput(const char* bytes, int length) {
  if (type_ == 1) {
    text_->write(bytes, length);
    return static_cast<bool>(*text_);
  }
  while (length > 0) {
    const ssize_t n = ::write(fileFd_, bytes, static_cast<size_t>(length));
    if (n < 0) {
      if (errno == EINTR) continue;
      WriteFailed(errno);
      return false;
    }
    bytes += n;
    length -= static_cast<int>(n);
  }
  return true;
}

bool StreamReceiver::FinishOutput() {
  if (type_ == 1) {
    text_->flush();
    if (!*text_) return false;
    text_->clear();
    text_->seekp(0);
    text_->seekg(0);
    return true;
  }
  const int fd = fileFd_;
  fileFd_ = -1;
  if (::close(fd) != 0) {
    WriteFailed(errno);
    return false;
  }
  // The rename replaces a file of the same name.
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    if (cause_.empty()) cause_ = std::string("cannot rename: ") + std::strerror(errno);
    return false;
  }
  tempPath_.clear();
  return true;
}

void StreamReceiver::DiscardOutput() {
  if (fileFd_ >= 0) {
    ::close(fileFd_);
    fileFd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  text_.reset();
}

int StreamReceiver::run() {
  // The one data connection, from the sending peer only.
  for (;;) {
    uint32_t from = 0;
    const int code = listen_.Accept(&from, nullptr, data_);
    if (code != 0) {
      data_.Close();
      if (!StopRequested()) {
        RaiseStreamError(manager_.Host(), "OnCommunicationError",
                         "P2PLib, StreamReceiver::run(), error on method: Socket.Accept() " + std::to_string(code));
        manager_.TransferFailed(this);
      }
      return 0;
    }
    if (from == address_) break;
    data_.Shutdown();
    data_.Close();
  }
  listen_.Close();  // nobody else may connect

  received_ = 0;
  if (!OpenOutput()) {
    Fail("P2PLib, StreamReceiver::run(), error on method: open() " + path_);
    return 0;
  }
  const bool complete = type_ == 1 ? ReceiveCopied() : ReceiveSpliced();
  if (!complete) {
    Fail(FailedText("ReceivingFile: Ricezione file fallita"));
    return 0;
  }
  if (!FinishOutput()) {
    // The plug-in's stack reports every failed receipt alike.
    const bool ownText = type_ == 1 && manager_.Host().Profile().stream.receivedCarriesTextStream;
    Fail(ownText ? "Error in the stream!!!!" : FailedText("ReceivingFile: Ricezione file fallita"));
    return 0;
  }

  data_.Shutdown();
  data_.Close();
  succeeded_.store(true);
  NotifyReceived();
  return 0;
}

bool StreamReceiver::ReceiveCopied() {
  std::vector<char> chunk(StreamTransferManager::kChunkBytes);
  while (received_ < size_) {
    const int want = std::min<int32_t>(size_ - received_, StreamTransferManager::kChunkBytes);
    const int n = data_.Recv(chunk.data(), want);
    // A failed receive, or the sender closing before the announced size.
    if (const int code = Socket::GetLastError(); code != 0 || n <= 0 || n > want) {
      ReceiveFailed(n, code);
      return false;
    }
    if (!WriteOutput(chunk.data(), n)) {
      if (type_ == 1 && cause_.empty()) cause_ = "out of memory";
      return false;
    }
    received_ += n;
    moved_.store(received_);
  }
  return true;
}

bool StreamReceiver::ReceiveSpliced() {
  // Socket -> pipe -> file: the kernel moves the pages, no user-space copy.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return ReceiveCopied();
  struct PipeEnds {
    int* fds;
    ~PipeEnds() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } closer{ends};
  // A larger pipe takes more per call; the default size serves as well.
  int room = ::fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);
  if (room <= 0) room = ::fcntl(ends[1], F_GETPIPE_SZ);
  if (room <= 0) room = StreamTransferManager::kChunkBytes;

  while (received_ < size_) {
    const int want = std::min<int32_t>(size_ - received_, room);
    const int n = data_.RecvToPipe(ends[1], want);
    if (const int code = Socket::GetLastError(); code != 0 || n <= 0 || n > want) {
      ReceiveFailed(n, code);
      return false;
    }
    if (!DrainPipe(ends[0], n)) return false;
    received_ += n;
    moved_.store(received_);
  }
  return true;
}

bool StreamReceiver::DrainPipe(int pipeFd, int length) {
  while (length > 0) {
    const ssize_t n = ::splice(pipeFd, nullptr, fileFd_, nullptr, static_cast<size_t>(length), SPLICE_F_MOVE);
    if (n > 0) {
      length -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL) {
      // A file system that takes no splice: copy what the pipe holds.
      char chunk[16 * 1024];
      const ssize_t got = ::read(pipeFd, chunk, std::min<size_t>(sizeof chunk, static_cast<size_t>(length)));
      if (got <= 0 || !WriteOutput(chunk, static_cast<int>(got))) return false;
      length -= static_cast<int>(got);
      continue;
    }
    WriteFailed(n < 0 ? errno : EIO);
    return false;
  }
  return true;
}

std::unique_ptr<std::istream> StreamReceiver::TakeTextStream() {
  if (IsRunning() || !Succeeded()) return nullptr;
  return std::move(text_);
}

bool StreamReceiver::NotifyReceived() {
  StreamControlRecord record;
  record.command = kTransferReceived;
  record.uid = uid_;
  ServiceHost& host = manager_.Host();
  return SendStreamControlRecord(host, record, host.GetLocalIP(), htons(host.GetLocalPort(kListenStreamPort)),
                                 "OnCommunicationError", "");
}

}  // namespace cscw
