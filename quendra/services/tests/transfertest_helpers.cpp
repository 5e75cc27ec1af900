/*
 * Provides the loopback fixtures and helpers of the transfer tests. Servers starts a web and an
 * FTP server in one temporary folder, installs the login CGI at two paths and points the
 * process-wide TransferSettings defaults at the web server's CA file until it is destroyed.
 * FaultyServer and CannedFtpServer hand each accepted connection to AnswerFaultily or AnswerFtp
 * through LoopbackServer's callback. Content to download comes from a seeded xorshift generator,
 * and reading, comparing and listing files back the tests' checks. ProgressLog records monitor
 * calls under a mutex, and Steps returns a copy taken under the same lock.
 */
#include "quendra/services/tests/transfertest_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quendra {

namespace fs = std::filesystem;

namespace transfertest {

namespace {

// Creates the parent folders first, so nested names such as "schools/login/expected.txt" can be
// written; truncates any old content and throws if the write failed.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Copies the program at LOGIN_CGI_PATH and makes it executable by everyone (owner rwx, group and
// others r-x), since the web server runs it as a CGI.
void InstallCgi(const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(LOGIN_CGI_PATH, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// lighttpd configuration: an empty cgi.assign handler runs .php files as executables, and two
// paths are redirected with code 302, one to a relative page and one to an absolute plain-http
// address.
const char kExtraConfig[] =
    "cgi.assign = (\".php\" => \"\")\n"
    "url.redirect = (\n"
    "  \"^/moved/schools/login/index.php$\" => \"/welcome.html\",\n"
    "  \"^/tohttp/schools/login/index.php$\" => \"http://127.0.0.1:8080/welcome.html\"\n"
    ")\n"
    "url.redirect-code = 302\n";

}  // namespace

// saved_ takes the defaults before anything changes them; the web server must exist before its
// CaFile can be read, and the destructor restores saved_.
Servers::Servers() : saved_(TransferSettings::Defaults()) {
  web = std::make_unique<testsupport::LocalWebServer>(dir.path(), 8080, kExtraConfig);
  ftp = std::make_unique<testsupport::LocalFtpServer>(dir.path(), 2121);
  InstallCgi(web->DocRoot() / "schools/login/index.php");
  InstallCgi(web->DocRoot() / "fail/fail.php");
  Write(web->DocRoot() / "welcome.html", "<p>Welcome</p>\n");
  TransferSettings settings = saved_;
  settings.caFile = web->CaFile();
  TransferSettings::SetDefaults(settings);
}

Servers::~Servers() { TransferSettings::SetDefaults(saved_); }

// Written next to the login CGI, one line for the user and one for the password.
void Servers::SetExpectedLogin(const std::string& user, const std::string& password) {
  Write(web->DocRoot() / "schools/login/expected.txt", user + "\n" + password + "\n");
}

// ReadFile yields an empty string when seen.txt does not exist.
std::string Servers::SeenLogin() const { return ReadFile(web->DocRoot() / "schools/login/seen.txt"); }

fs::path Servers::PutWeb(const std::string& name, const std::string& bytes) {
  Write(web->DocRoot() / name, bytes);
  return web->DocRoot() / name;
}

fs::path Servers::PutFtp(const std::string& name, const std::string& bytes) {
  Write(ftp->Root() / name, bytes);
  // Adds read permission for others to FTP files, as the first transfer test does for its own FTP
  // sources.
  fs::permissions(ftp->Root() / name, fs::perms::others_read, fs::perm_options::add);
  return ftp->Root() / name;
}

// One 64-bit xorshift step per byte, keeping the top 8 bits of the state; a size of 0 returns an
// empty string.
std::string PseudoRandomBytes(size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 56);
  }
  return out;
}

// Writes 1 MiB blocks, each from the next seed (1, 2, ...), so only one block is in memory at a
// time; a 100 MiB file takes 100 blocks. The parent folder must already exist.
void WritePseudoRandomFile(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::uint32_t seed = 1;
  for (std::uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
    const std::string block = PseudoRandomBytes(n, seed++);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing or unreadable file yields an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads both files in 1 MiB chunks; unequal chunk lengths mean unequal sizes. Two 1-byte files
// compare one byte, then both reads return 0 and the result is true. A file that cannot be opened
// gives false.
bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (true) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads make a missing folder yield an empty list instead of throwing; names
  // are sorted afterwards.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// How a FaultyServer in `mode` treats one accepted connection.
void AnswerFaultily(FaultyServer::Mode mode, std::uint64_t size, testsupport::LoopbackServer& server, int fd) {
  // Stalling connections are held without even reading the request.
  if (mode == FaultyServer::kStall) {
    server.Hold(fd);  // never answered; closed at the end
    return;
  }
  server.ReadRequestHeader(fd);
  if (mode == FaultyServer::kHuge) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                               "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; the body loop
    // stops at the first failed send.
    bool ok = send(fd, header.data(), header.size(), MSG_NOSIGNAL) >= 0;
    static const std::vector<char> zeros(1 << 20, '\0');
    for (std::uint64_t left = size; ok && left > 0;) {
      const ssize_t n = send(fd, zeros.data(), std::min<std::uint64_t>(left, zeros.size()), MSG_NOSIGNAL);
      ok = n > 0;
      if (ok) left -= static_cast<std::uint64_t>(n);
    }
    close(fd);
    return;
  }
  // kGarbled sends the 8-byte body "not http"; kCut promises 1000000 bytes but sends 1000.
  const std::string answer = mode == FaultyServer::kGarbled
                                 ? "HTTP/x 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nnot http"
                                 : "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + PseudoRandomBytes(1000, 7);
  if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
  }
  close(fd);
}

}  // namespace

// The lambda captures mode and size by value, so each connection is answered the same way.
FaultyServer::FaultyServer(Mode mode, int port, std::uint64_t size)
    : LoopbackServer(port, [mode, size](LoopbackServer& server, int fd) { AnswerFaultily(mode, size, server, fd); }) {}

namespace {

// send may take fewer bytes than offered, so it loops; on an error it stops without reporting.
void SendText(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One command line of the control connection, without its CR LF; empty at
// its end (or after a minute of silence, far beyond any client's pause).
std::string ReadCommand(int fd, std::string& pending) {
  // pending keeps any bytes after a line for the next call, so commands sent together are each
  // returned in turn.
  while (pending.find("\r\n") == std::string::npos) {
    pollfd one{fd, POLLIN, 0};
    if (poll(&one, 1, 60000) <= 0) return {};
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = pending.find("\r\n");
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 2);
  return line;
}

// Answers a fixed reply per command; SIZE always reports `announced`, whatever the file. The loop
// ends on QUIT or on an empty line, which ReadCommand returns at end of stream or after a minute
// of silence.
void AnswerFtp(int fd, const std::string& content, long announced) {
  SendText(fd, "220 canned\r\n");
  std::string pending;
  int passive = -1;
  for (std::string line = ReadCommand(fd, pending); !line.empty(); line = ReadCommand(fd, pending)) {
    const std::string verb = line.substr(0, line.find(' '));
    if (verb == "USER") {
      SendText(fd, "331 password\r\n");
    } else if (verb == "PASS") {
      SendText(fd, "230 in\r\n");
    } else if (verb == "PWD") {
      SendText(fd, "257 \"/\"\r\n");
    } else if (verb == "CWD") {
      SendText(fd, "250 ok\r\n");
    } else if (verb == "TYPE") {
      SendText(fd, "200 ok\r\n");
    } else if (verb == "SIZE") {
      SendText(fd, "213 " + std::to_string(announced) + "\r\n");
    } else if (verb == "EPSV") {
      // A new EPSV replaces the passive socket of an earlier one.
      if (passive >= 0) close(passive);
      passive = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      // The port stays 0, so the system picks a free one, which getsockname then reads back for
      // the 229 reply.
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof addr;
      bind(passive, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      listen(passive, 1);
      getsockname(passive, reinterpret_cast<sockaddr*>(&addr), &size);
      SendText(fd, "229 passive (|||" + std::to_string(ntohs(addr.sin_port)) + "|)\r\n");
    } else if (verb == "RETR" && passive >= 0) {
      SendText(fd, "150 sending\r\n");
      pollfd one{passive, POLLIN, 0};
      const int data = poll(&one, 1, 60000) > 0 ? accept4(passive, nullptr, nullptr, SOCK_CLOEXEC) : -1;
      if (data >= 0) {
        SendText(data, content);
        // Shutting down the write side before closing marks the end of the data.
        shutdown(data, SHUT_WR);
        close(data);
      }
      // 226 is sent even when no data connection was accepted within the minute.
      SendText(fd, "226 sent\r\n");
    } else if (verb == "QUIT") {
      SendText(fd, "221 bye\r\n");
      break;
    } else {
      SendText(fd, "502 not here\r\n");
    }
  }
  if (passive >= 0) close(passive);
  close(fd);
}

}  // namespace

// content is moved into the lambda; port_ is kept for FtpUrl.
CannedFtpServer::CannedFtpServer(int port, std::string content, long announced)
    : LoopbackServer(port, [content = std::move(content), announced](LoopbackServer&,
                                                                     int fd) { AnswerFtp(fd, content, announced); }),
      port_(port) {}

std::string CannedFtpServer::FtpUrl(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns true to go on. With cancelAfter 3, calls 1 and 2 return true, and the third records its
// step and returns false because 3 is not below 3.
bool ProgressLog::OnProgress(std::uint64_t done, std::uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back({done, total});
  return cancelAfter_ == 0 || static_cast<int>(steps_.size()) < cancelAfter_;
}

std::vector<ProgressLog::Step> ProgressLog::Steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

}  // namespace transfertest

}  // namespace quendra
