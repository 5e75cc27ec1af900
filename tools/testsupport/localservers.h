#pragma once
// Servers that a test or a benchmark starts on loopback inside its own
// network namespace: lighttpd for HTTP and HTTPS (with a certificate for
// 127.0.0.1 made by openssl) and vsftpd for anonymous FTP.
//
// Each server runs as a child process in a process group of its own, with
// its own configuration and files under a folder the caller gives. The
// destructor kills the group and reaps the server; a server also dies with
// the process that started it (parent-death signal), so none outlives its
// test. The Debian packages' own services and configurations are not used.
// Stand-ins that answer in ways a real server would not (LoopbackServer and
// what is built on it) run on a thread of the test process instead.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A child process started from an argument vector, its output appended to
// `logFile`. Killed (with its process group) and reaped on destruction.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  // True while the process has not ended.
  bool Running();
  // Waits for the end; the exit code, or -1 when it did not exit normally
  // (also after Running() has seen the end).
  int Wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
};

// Waits until a TCP connection to 127.0.0.1:port succeeds, or `limit` ends.
bool WaitForTcpPort(int port, std::chrono::milliseconds limit);

// How long a server may take to come up: generous for a loaded machine.
constexpr std::chrono::milliseconds kServerStartLimit{60000};

class LocalWebServer {
 public:
  // Serves `folder`/www over HTTP on 127.0.0.1:httpPort and HTTPS on
  // httpPort + 1. `extraConfig` is appended to the configuration (CGI,
  // redirections). Throws std::runtime_error when the server does not come up.
  explicit LocalWebServer(const std::filesystem::path& folder, int httpPort = 8080,
                          const std::string& extraConfig = "");
  std::string HttpUrl(const std::string& path) const;
  std::string HttpsUrl(const std::string& path) const;
  const std::filesystem::path& DocRoot() const { return docRoot_; }
  // The certificate, to be trusted by HTTPS clients.
  std::string CaFile() const { return (folder_ / "cert.pem").string(); }
  int HttpPort() const { return port_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path docRoot_;
  int port_;
  std::unique_ptr<ChildProcess> server_;
};

// A loopback TCP server on a thread of its own, the base of the stand-ins
// that answer in ways a real server would not. It listens on
// 127.0.0.1:port from construction (throwing std::runtime_error when it
// cannot), hands each accepted connection to `answer` on its thread, and
// stops at destruction, closing the connections it holds. `answer` owns the
// connection it gets: it closes it, or gives it to Hold().
class LoopbackServer {
 public:
  using Answer = std::function<void(LoopbackServer& server, int fd)>;
  LoopbackServer(int port, Answer answer);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  std::string Url(const std::string& path) const;
  // Reads from `fd` up to the end of a request's header; stops early at the
  // end of the connection or when the server is ending. What was read.
  std::string ReadRequestHeader(int fd);
  // Keeps `fd` open, unanswered, until the server ends.
  void Hold(int fd) { held_.push_back(fd); }

 private:
  void Serve();
  int port_;
  Answer answer_;
  int listen_ = -1;
  int stop_ = -1;          // eventfd that ends Serve()
  std::vector<int> held_;  // touched by Serve() only, until it has ended
  std::thread thread_;
};

// A loopback HTTP stand-in that answers every request with the same bytes,
// as they are (a malformed answer included), then closes the connection.
class CannedHttpServer : public LoopbackServer {
 public:
  CannedHttpServer(int port, std::string answer);
};

class LocalFtpServer {
 public:
  // Serves `folder`/ftp to anonymous users on 127.0.0.1:port.
  explicit LocalFtpServer(const std::filesystem::path& folder, int port = 2121);
  std::string Url(const std::string& path) const;
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  int port_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace testsupport
