// The server login: the request built from the typed texts, and its outcome
// against a login page on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include "quendra/services/serverlogin.h"
#include "quendra/services/tests/transfertest_helpers.h"

namespace quendra {

using transfertest::FaultyServer;
using transfertest::ProgressLog;
using transfertest::Servers;

namespace {

// The typed texts as the window holds them, from their UTF-8 bytes.
wxString Typed(const char* utf8) { return wxString::FromUTF8(utf8); }

TEST(LoginRequest, FieldsAreFormEncodedFromUtf8AndTheAddressIsGluedAsTyped) {
  struct Case {
    std::string server;
    const char* user;
    const char* password;
    std::string url, body;
  };
  const Case cases[] = {
      {"http://school:9000/", "anna", "secret", "http://school:9000/schools/login/index.php",
       "user-id=anna&password=secret"},
      {"http://school:9000", "anna", "secret", "http://school:9000schools/login/index.php",
       "user-id=anna&password=secret"},
      {"http://s/", "a b", "x&password=y", "http://s/schools/login/index.php", "user-id=a+b&password=x%26password%3Dy"},
      {"http://s/", "%+", "\xC3\xA9=\x01", "http://s/schools/login/index.php", "user-id=%25%2B&password=%C3%A9%3D%01"},
      // Beyond Latin-1: Greek and a character outside the basic plane.
      {"http://s/", "\xCE\xA9\xCE\xBC", "\xF0\x9F\x8E\xBB", "http://s/schools/login/index.php",
       "user-id=%CE%A9%CE%BC&password=%F0%9F%8E%BB"},
  };
  for (const Case& c : cases) {
    const LoginRequest r = MakeLoginRequest(c.server, Typed(c.user), Typed(c.password));
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(ServerLogin, OnlyAFinal200IsAccepted) {
  Servers servers;
  FaultyServer garbled(FaultyServer::kGarbled, 9096);
  const std::string password = "p&w=d\xC3\xA9";  // '&', '=' and a letter beyond ASCII, in UTF-8
  servers.SetExpectedLogin("anna", password);
  struct Case {
    const char* what;
    std::string server;
    std::string password;
    long code;  // -1: refused, with the redirection's 302 or no answer
  };
  const Case cases[] = {
      {"right password", servers.web->HttpUrl("/"), password, 200},
      {"right password over https", servers.web->HttpsUrl("/"), password, 200},
      {"wrong password", servers.web->HttpUrl("/"), "p", 403},
      {"redirection to a page", servers.web->HttpUrl("/moved/"), "any", 200},
      {"http redirected to http", servers.web->HttpUrl("/tohttp/"), "any", 200},
      // Over HTTP/2 the server may end the stream of a body it did not read
      // before its answer arrives.
      {"https redirected to http", servers.web->HttpsUrl("/tohttp/"), "any", -1},
      {"refused port", "http://127.0.0.1:9/", password, 0},
      {"status line not HTTP", garbled.Url("/"), password, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const long code = PostLogin(MakeLoginRequest(c.server, "anna", Typed(c.password.c_str())), nullptr, &error);
    if (c.code < 0) {
      EXPECT_TRUE(code == 302 || code == 0) << code << " " << error;
    } else {
      EXPECT_EQ(code, c.code) << error;
    }
    EXPECT_EQ(LoginAccepted(code), c.code == 200);
    if (c.code <= 0) {
      EXPECT_NE(error, "Exit Success");
    }
  }
  // Sent as typed, the password's '&' and '=' would make a third field.
  const LoginRequest raw{servers.web->HttpUrl("/schools/login/index.php"), "user-id=anna&password=" + password};
  EXPECT_EQ(PostLogin(raw, nullptr, nullptr), 403);
  EXPECT_EQ(servers.SeenLogin().substr(0, 8), "fields 3");
  // Encoded, the page receives the two fields with their exact bytes.
  ASSERT_EQ(PostLogin(MakeLoginRequest(servers.web->HttpUrl("/"), "anna", Typed(password.c_str())), nullptr, nullptr),
            200);
  EXPECT_EQ(servers.SeenLogin(), "fields 2\npassword=" + password + "\nuser-id=anna\n");
}

// A user whose name and password are not Latin-1 logs in: the page receives
// both fields as their UTF-8 bytes.
TEST(ServerLogin, NamesBeyondLatin1ArriveAsUtf8FormFields) {
  Servers servers;
  const std::string user = "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 \xE5\xB0\x8F";  // Cyrillic, a blank, CJK
  const std::string password = "\xCE\xB1&\xCE\xB2=\xC3\xBF\xF0\x9F\x8E\xBB";
  servers.SetExpectedLogin(user, password);
  EXPECT_EQ(PostLogin(MakeLoginRequest(servers.web->HttpUrl("/"), Typed(user.c_str()), Typed(password.c_str())),
                      nullptr, nullptr),
            200);
  EXPECT_EQ(servers.SeenLogin(), "fields 2\npassword=" + password + "\nuser-id=" + user + "\n");
}

// A login redirected to another place (host, port or scheme) is not
// followed: the user name and password reach no other server, and the
// redirection's status is the answer. Redirections within the place are
// followed.
TEST(ServerLogin, RedirectionsToAnotherPlaceAreNotFollowed) {
  std::mutex mutex;
  std::vector<std::string> seen;  // requests that reached the other place
  testsupport::LoopbackServer elsewhere(9089, [&](testsupport::LoopbackServer& server, int fd) {
    std::string request = server.ReadRequestHeader(fd);
    {
      std::lock_guard<std::mutex> hold(mutex);
      seen.push_back(request);
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
    }
    close(fd);
  });
  const std::string page = "/schools/login/index.php";
  struct Case {
    const char* what;
    std::string status;
    std::string location;
    long code;
  };
  const Case cases[] = {
      {"307 to another port", "307 Temporary Redirect", "http://127.0.0.1:9089" + page, 307},
      {"308 to another port", "308 Permanent Redirect", "http://127.0.0.1:9089" + page, 308},
      {"307 to another host name", "307 Temporary Redirect", "http://localhost:9089" + page, 307},
      {"302 to another port", "302 Found", "http://127.0.0.1:9089" + page, 302},
      {"301 to another port", "301 Moved Permanently", "//127.0.0.1:9089" + page, 301},
      {"307 to https", "307 Temporary Redirect", "https://127.0.0.1:9088" + page, 307},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::CannedHttpServer server(9088, "HTTP/1.1 " + c.status + "\r\nLocation: " + c.location +
                                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::string error;
    EXPECT_EQ(PostLogin(MakeLoginRequest(server.Url("/"), "anna", "secret"), nullptr, &error), c.code);
    EXPECT_NE(error.find("another place"), std::string::npos) << error;
  }
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(seen, std::vector<std::string>{});
}

// The resident memory of this process in bytes.
std::uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Samples the resident memory while the answer arrives.
class MemoryWatch : public TransferMonitor {
 public:
  bool OnProgress(std::uint64_t done, std::uint64_t) override {
    if (done >= next_) {
      peak_ = std::max(peak_, ResidentBytes());
      next_ = done + (16u << 20);
    }
    last_ = done;
    return true;
  }
  std::uint64_t peak_ = 0;
  std::uint64_t last_ = 0;

 private:
  std::uint64_t next_ = 0;
};

// Only the status of the login's answer counts: a huge body is read and
// dropped, and the process's memory stays near its resting size.
TEST(ServerLogin, HugeAnswerIsDroppedAsItArrives) {
  const std::uint64_t size = std::uint64_t{1} << 30;
  FaultyServer huge(FaultyServer::kHuge, 9094, size);
  const std::uint64_t resting = ResidentBytes();
  ASSERT_GT(resting, 0u);
  MemoryWatch watch;
  EXPECT_EQ(PostLogin(MakeLoginRequest(huge.Url("/"), "anna", "pw"), &watch, nullptr), 200);
  EXPECT_EQ(watch.last_, size);
  const std::uint64_t peak = std::max(watch.peak_, ResidentBytes());
  EXPECT_LT(peak, resting + (8u << 20)) << "resting " << resting << ", peak " << peak;
}

TEST(ServerLogin, StalledServerIsCancelledOrTimesOut) {
  FaultyServer stall(FaultyServer::kStall, 9092);
  const TransferSettings saved = TransferSettings::Defaults();
  struct Case {
    const char* what;
    long stallSeconds;
    int cancelAfter;
  };
  // The stall limit is what the time-out case checks, so it is short there.
  const Case cases[] = {{"time-out", 1, 0}, {"cancel", 600, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferSettings settings = saved;
    settings.stallSeconds = c.stallSeconds;
    TransferSettings::SetDefaults(settings);
    ProgressLog progress(c.cancelAfter);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PostLogin(MakeLoginRequest(stall.Url("/"), "anna", "pw"), &progress, &error), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    EXPECT_NE(error, "Exit Success");
  }
  TransferSettings::SetDefaults(saved);
}

}  // namespace

}  // namespace quendra
