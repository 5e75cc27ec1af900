#include "tools/testsupport/localservers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Truncates any earlier file; the stream state is checked after the write, so a file that could
// not be opened fails there too.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs a helper command to its end; true when it exits with 0.
bool RunToEnd(const std::vector<std::string>& argv, const std::string& logFile) {
  // Wait blocks until the helper ends; a helper that could not be executed exits with 127 and so
  // counts as false.
  ChildProcess child(argv, logFile);
  return child.Wait() == 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
  std::vector<char*> args;
  // execvp wants non-const char pointers; the strings of argv live through the fork, and the
  // child's copy of memory holds them at the same addresses.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before fork so the child can tell whether its parent has already died.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Both sides call setpgid, so the group exists whichever runs first, before exec and before
    // the parent can kill the group.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl would never deliver the death signal; the child then has
    // another parent and gives up.
    if (getppid() != parent) _exit(127);
    // O_APPEND lets several children, such as openssl and then the server, write one log without
    // overwriting each other.
    const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // Standard input reads /dev/null so a server never waits on the terminal.
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execvp(args[0], args.data());
    // Reached only when exec fails; _exit skips the atexit handlers and the stdio buffers copied
    // from the parent, and Wait then reports 127.
    _exit(127);
  }
  setpgid(pid_, pid_);
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs; once it returns the pid the status is kept here, since
  // a second waitpid for it would fail.
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return !reaped_;
}

int ChildProcess::Wait() {
  if (reaped_) return exitCode_;
  int status = 0;
  // Retries when a signal interrupts the wait; any other failure returns -1 and leaves the process
  // unmarked.
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  reaped_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitCode_;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  // The negative pid kills the whole group, grandchildren included; the direct kill also reaches a
  // child that is not its group's leader.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  // Reaping leaves no zombie; a child already seen ended by Running or Wait is not waited for
  // again.
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

LoopbackServer::LoopbackServer(int port, Answer answer) : port_(port), answer_(std::move(answer)) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // SO_REUSEADDR lets a test bind a port that an earlier test's connections still hold in
  // TIME_WAIT.
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is closed here because a constructor that throws runs no destructor.
  if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 16) != 0) {
    close(listen_);
    throw std::runtime_error("LoopbackServer: cannot listen on port " + std::to_string(port));
  }
  // Created before the thread starts, since Serve polls it from its first loop.
  stop_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  const std::uint64_t one = 1;
  // Writing 1 leaves the eventfd readable, which ends Serve and any ReadRequestHeader blocked
  // inside an answer.
  if (write(stop_, &one, sizeof one) < 0) {
  }
  // Joined before the held descriptors are closed, because Serve may add to held_ until it has
  // ended.
  thread_.join();
  for (int fd : held_) close(fd);
  close(listen_);
  close(stop_);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackServer::ReadRequestHeader(int fd) {
  std::string request;
  char buffer[4096];
  // The whole buffer is searched on each pass, so a blank line split across two reads is still
  // found.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd both[2] = {{stop_, POLLIN, 0}, {fd, POLLIN, 0}};
    // No time-out: the read waits until data, the end of the connection or the stop eventfd, and
    // any event on the eventfd returns what came so far.
    if (poll(both, 2, -1) < 0 || both[0].revents) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // 0 means the peer closed and a negative value a failed read; both return the partial header.
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  return request;
}

void LoopbackServer::Serve() {
  while (true) {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {listen_, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply tried again.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) return;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The answer runs on this thread, so connections are served one at a time and a slow answer
    // delays the next accept.
    answer_(*this, fd);
  }
}

CannedHttpServer::CannedHttpServer(int port, std::string answer)
    : LoopbackServer(port, [answer = std::move(answer)](LoopbackServer& server, int fd) {
        // Reading the request first means the close finds no unread data, which on Linux would
        // make the kernel reset the connection instead of ending it.
        server.ReadRequestHeader(fd);
        // MSG_NOSIGNAL turns a send to a client that has gone into an ignored error instead of a
        // SIGPIPE to the test process.
        if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
        }
        // Shutting the write side sends the end of stream, so a client reading to the end stops.
        shutdown(fd, SHUT_WR);
        close(fd);
      }) {}

bool WaitForTcpPort(int port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With kServerStartLimit (60000 ms) and the 10 ms pause this makes at most about 6000 tries.
  while (std::chrono::steady_clock::now() < end) {
    // A fresh socket for each try, since a socket whose connect failed cannot be used again.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

LocalWebServer::LocalWebServer(const fs::path& folder, int httpPort, const std::string& extraConfig)
    : folder_(folder), docRoot_(folder / "www"), port_(httpPort) {
  fs::create_directories(docRoot_);
  const std::string log = (folder_ / "lighttpd.log").string();
  // Certificate and key are made once per folder and reused after; -nodes leaves the key
  // unencrypted so lighttpd reads it without a passphrase, and the self-signed certificate serves
  // as the CA file.
  if (!fs::exists(CaFile()) &&
      !RunToEnd({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (folder_ / "key.pem").string(),
                 "-out", CaFile(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                log))
    throw std::runtime_error("openssl could not make a certificate");
  const std::string port = std::to_string(httpPort);
  // HTTPS listens on the next port: 8080 gives 8081.
  const std::string tlsPort = std::to_string(httpPort + 1);
  // max-keep-alive-requests 0 closes each connection after one request, the empty mimetype key
  // maps every file to application/octet-stream, and extraConfig comes last.
  WriteText(folder_ / "lighttpd.conf", "server.document-root = \"" + docRoot_.string() +
                                           "\"\n"
                                           "server.bind = \"127.0.0.1\"\n"
                                           "server.port = " +
                                           port +
                                           "\n"
                                           "server.errorlog = \"" +
                                           (folder_ / "lighttpd.err").string() +
                                           "\"\n"
                                           "server.modules = (\"mod_redirect\", \"mod_cgi\", \"mod_openssl\")\n"
                                           "server.max-keep-alive-requests = 0\n"
                                           "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
                                           "$SERVER[\"socket\"] == \"127.0.0.1:" +
                                           tlsPort +
                                           "\" {\n"
                                           "  ssl.engine = \"enable\"\n"
                                           "  ssl.pemfile = \"" +
                                           CaFile() +
                                           "\"\n"
                                           "  ssl.privkey = \"" +
                                           (folder_ / "key.pem").string() +
                                           "\"\n"
                                           "}\n" +
                                           extraConfig + "\n");
  // -D keeps lighttpd in the foreground, so the child's pid is the server itself and the
  // destructor reaches it.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"lighttpd", "-D", "-f", (folder_ / "lighttpd.conf").string()}, log);
  // Both ports must answer; when one does not, the throw destroys server_, which kills lighttpd.
  if (!WaitForTcpPort(httpPort, kServerStartLimit) || !WaitForTcpPort(httpPort + 1, kServerStartLimit))
    throw std::runtime_error("lighttpd did not come up; see " + log);
}

std::string LocalWebServer::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LocalWebServer::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_ + 1) + path;
}

LocalFtpServer::LocalFtpServer(const fs::path& folder, int port) : root_(folder / "ftp"), port_(port) {
  fs::create_directories(root_);
  // An empty folder for vsftpd's secure_chroot_dir setting.
  fs::create_directories(folder / "ftp-empty");
  // The anonymous user reads the files: the folders on the way must be open.
  for (fs::path p = root_; p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec | fs::perms::owner_all, fs::perm_options::add);
  const std::string log = (folder / "vsftpd.log").string();
  // background=NO keeps vsftpd in the foreground as the child process, and passive data
  // connections are also bound to 127.0.0.1.
  WriteText(folder / "vsftpd.conf", "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                                        "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
                                        "anon_root=" +
                                        root_.string() +
                                        "\nno_anon_password=YES\n"
                                        "secure_chroot_dir=" +
                                        (folder / "ftp-empty").string() +
                                        "\n"
                                        "seccomp_sandbox=NO\nisolate_network=NO\npasv_enable=YES\n"
                                        "pasv_address=127.0.0.1\npasv_min_port=30000\npasv_max_port=30999\n"
                                        "xferlog_enable=NO\nvsftpd_log_file=" +
                                        log + "\n");
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"vsftpd", (folder / "vsftpd.conf").string()}, log);
  // The throw destroys server_, which kills vsftpd.
  if (!WaitForTcpPort(port, kServerStartLimit)) throw std::runtime_error("vsftpd did not come up; see " + log);
}

std::string LocalFtpServer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
