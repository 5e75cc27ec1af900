#pragma once
// Shared pieces of the transfer tests: the web and FTP servers of one test
// (with the login page, its redirections and a failing page), a loopback
// server that stalls or cuts a download short, content to download and a
// progress monitor that records and cancels.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quendra/services/curltransfer.h"
#include "tools/testsupport/localservers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace transfertest {

// lighttpd (HTTP 8080, HTTPS 8081) and vsftpd (2121) for one test. The web
// server's certificate is trusted by the transfers while the object lives.
// Pages: /schools/login/index.php (the login CGI), /moved/schools/login/
// index.php (302 to /welcome.html), /tohttp/schools/login/index.php (302 to
// the plain-http welcome page), /fail/fail.php (500).
class Servers {
 public:
  Servers();
  ~Servers();
  void SetExpectedLogin(const std::string& user, const std::string& password);
  // What the login page received: "fields N" and a "name=value" line each.
  std::string SeenLogin() const;
  std::filesystem::path PutWeb(const std::string& name, const std::string& bytes);
  std::filesystem::path PutFtp(const std::string& name, const std::string& bytes);

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::LocalWebServer> web;
  std::unique_ptr<testsupport::LocalFtpServer> ftp;

 private:
  TransferSettings saved_;
};

// `size` bytes that differ from any shifted copy of themselves.
std::string PseudoRandomBytes(size_t size, std::uint32_t seed);
void WritePseudoRandomFile(const std::filesystem::path& path, std::uint64_t size);
std::string ReadFile(const std::filesystem::path& path);
bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b);
// Names in the folder (temporary leftovers included).
std::vector<std::string> FolderNames(const std::filesystem::path& folder);

// A loopback TCP server that misbehaves. kStall accepts connections and
// never answers. kCut answers one request with a header promising 1 MB,
// sends 1000 bytes and closes. kHuge answers one request with 200 and a
// body of `size` zero bytes, made as they are sent. kGarbled answers every
// request with the status line "HTTP/x 200 OK" and a short body.
class FaultyServer : public testsupport::LoopbackServer {
 public:
  enum Mode { kStall, kCut, kHuge, kGarbled };
  FaultyServer(Mode mode, int port, std::uint64_t size = 0);
};

// A loopback FTP stand-in that serves `content` for every file and
// announces `announced` bytes for it in its SIZE answer (a file's size, or a
// lie). It takes the commands of an anonymous passive download, one
// connection at a time.
class CannedFtpServer : public testsupport::LoopbackServer {
 public:
  CannedFtpServer(int port, std::string content, long announced);
  std::string FtpUrl(const std::string& path) const;

 private:
  int port_;
};

// Records every progress call; cancels once `cancelAfter` calls were made
// (never when 0).
class ProgressLog : public TransferMonitor {
 public:
  explicit ProgressLog(int cancelAfter = 0) : cancelAfter_(cancelAfter) {}
  bool OnProgress(std::uint64_t done, std::uint64_t total) override;
  struct Step {
    std::uint64_t done, total;
  };
  std::vector<Step> Steps() const;

 private:
  int cancelAfter_;
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
};

}  // namespace transfertest

}  // namespace quendra
