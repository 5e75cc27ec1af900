// The server login: the request built from the typed texts, and its outcome
// against a login page on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "serverlogin.h"
#include "transfertest_helpers.h"

using transfertest::FaultyServer;
using transfertest::ProgressLog;
using transfertest::Servers;

namespace {

TEST(LoginRequest, FieldsAreFormEncodedAndTheAddressIsGluedAsTyped) {
  struct Case {
    std::string server, user, password, url, body;
  };
  const Case cases[] = {
      {"http://school:9000/", "anna", "secret", "http://school:9000/schools/login/index.php",
       "user-id=anna&password=secret"},
      {"http://school:9000", "anna", "secret", "http://school:9000schools/login/index.php",
       "user-id=anna&password=secret"},
      {"http://s/", "a b", "x&password=y", "http://s/schools/login/index.php",
       "user-id=a+b&password=x%26password%3Dy"},
      {"http://s/", "%+", "\xE9=\x01", "http://s/schools/login/index.php",
       "user-id=%25%2B&password=%E9%3D%01"},
  };
  for (const Case& c : cases) {
    const LoginRequest r = MakeLoginRequest(c.server, c.user, c.password);
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(ServerLogin, OnlyAFinal200IsAccepted) {
  Servers servers;
  const std::string password = "p&w=d\xE9";  // '&', '=' and a Latin-1 letter
  servers.SetExpectedLogin("anna", password);
  struct Case {
    const char* what;
    std::string server;
    std::string password;
    long code;
  };
  const Case cases[] = {
      {"right password", servers.web->HttpUrl("/"), password, 200},
      {"right password over https", servers.web->HttpsUrl("/"), password, 200},
      {"wrong password", servers.web->HttpUrl("/"), "p", 403},
      {"redirection to a page", servers.web->HttpUrl("/moved/"), "any", 200},
      {"http redirected to http", servers.web->HttpUrl("/tohttp/"), "any", 200},
      {"https redirected to http", servers.web->HttpsUrl("/tohttp/"), "any", 0},
      {"refused port", "http://127.0.0.1:9/", password, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const long code = PostLogin(MakeLoginRequest(c.server, "anna", c.password), nullptr, &error);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(LoginAccepted(code), c.code == 200);
    if (c.code == 0) {
      EXPECT_NE(error, "Exit Success");
    }
  }
  // Sent as typed, the password's '&' and '=' would make a third field.
  const LoginRequest raw{servers.web->HttpUrl("/schools/login/index.php"),
                         "user-id=anna&password=" + password};
  EXPECT_EQ(PostLogin(raw, nullptr, nullptr), 403);
  EXPECT_EQ(servers.SeenLogin().substr(0, 8), "fields 3");
  // Encoded, the page receives the two fields with their exact bytes.
  ASSERT_EQ(PostLogin(MakeLoginRequest(servers.web->HttpUrl("/"), "anna", password), nullptr,
                      nullptr),
            200);
  EXPECT_EQ(servers.SeenLogin(), "fields 2\npassword=" + password + "\nuser-id=anna\n");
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
