// HTTP, HTTPS and FTP downloads against servers on loopback: whole files,
// progress, and every failure reported as one with no file left behind.
#include <gtest/gtest.h>

#include <chrono>

#include "quendra/services/ftptransfer.h"
#include "quendra/services/httptransfer.h"
#include "quendra/services/tests/transfertest_helpers.h"

namespace quendra {

namespace fs = std::filesystem;
using transfertest::FaultyServer;
using transfertest::ProgressLog;
using transfertest::Servers;

namespace {

enum class Via { kHttp, kHttps, kFtp };

// Runs one download of `url` into `target` by the protocol's transfer.
bool Fetch(Via via, const std::string& url, const fs::path& target, std::string* message,
           TransferMonitor* monitor = nullptr, const TransferSettings* settings = nullptr) {
  if (via == Via::kFtp) {
    FtpTransfer t;
    if (settings) t.Settings() = *settings;
    t.SetMonitor(monitor);
    const bool ok = t.Download(url, target.string());
    *message = t.GetMessage();
    return ok;
  }
  HttpTransfer t;
  if (settings) t.Settings() = *settings;
  t.SetMonitor(monitor);
  const bool ok = t.DownloadToFile(url, target.string());
  *message = t.GetMessage();
  return ok;
}

class Transfer : public ::testing::Test {
 protected:
  std::string Url(Via via, const std::string& name) const {
    switch (via) {
      case Via::kHttp: return servers.web->HttpUrl("/" + name);
      case Via::kHttps: return servers.web->HttpsUrl("/" + name);
      case Via::kFtp: return servers.ftp->Url("/" + name);
    }
    return {};
  }
  Servers servers;
  testsupport::TempDir out;
};

TEST_F(Transfer, WholeFilesArriveByteIdenticalWithProgress) {
  struct Case {
    Via via;
    std::uint64_t size;
  };
  const Case cases[] = {{Via::kHttp, 100ull << 20}, {Via::kHttps, 3u << 20}, {Via::kFtp, 5u << 20}, {Via::kHttp, 1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "file" + std::to_string(n++) + ".bin";
    const fs::path source = c.via == Via::kFtp ? servers.ftp->Root() / name : servers.web->DocRoot() / name;
    transfertest::WritePseudoRandomFile(source, c.size);
    if (c.via == Via::kFtp) fs::permissions(source, fs::perms::others_read, fs::perm_options::add);

    ProgressLog progress;
    std::string message;
    const fs::path target = out.path() / name;
    EXPECT_TRUE(Fetch(c.via, Url(c.via, name), target, &message, &progress));
    EXPECT_EQ(message, "Exit Success");
    EXPECT_TRUE(transfertest::SameContent(source, target));
    EXPECT_EQ(transfertest::FolderNames(out.path()).size(), static_cast<size_t>(n));

    const auto steps = progress.Steps();
    ASSERT_FALSE(steps.empty());
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].done, steps[i - 1].done);
    EXPECT_EQ(steps.back().done, c.size);
    EXPECT_EQ(steps.back().total, c.size);
  }
}

TEST_F(Transfer, FailuresAreReportedAndLeaveNoFile) {
  FaultyServer cut(FaultyServer::kCut, 9090);
  FaultyServer garbled(FaultyServer::kGarbled, 9095);
  servers.PutWeb("present.pat", "old");
  struct Case {
    const char* what;
    Via via;
    std::string url;
    bool trustServer;
  };
  const Case cases[] = {
      {"404", Via::kHttp, servers.web->HttpUrl("/missing.pat"), true},
      {"500", Via::kHttp, servers.web->HttpUrl("/fail/fail.php"), true},
      {"redirection", Via::kHttp, servers.web->HttpUrl("/moved/schools/login/index.php"), true},
      {"cut connection", Via::kHttp, cut.Url("/cut.pat"), true},
      {"status line not HTTP", Via::kHttp, garbled.Url("/garbled.pat"), true},
      {"refused port", Via::kHttp, "http://127.0.0.1:9/refused.pat", true},
      {"untrusted certificate", Via::kHttps, servers.web->HttpsUrl("/present.pat"), false},
      {"missing FTP file", Via::kFtp, servers.ftp->Url("/missing.pat"), true},
      {"FTP refused", Via::kFtp, "ftp://127.0.0.1:9/x.pat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferSettings settings = TransferSettings::Defaults();
    if (!c.trustServer) settings.caFile.clear();  // the system's anchors only
    std::string message;
    const fs::path target = out.path() / "lesson.pat";
    EXPECT_FALSE(Fetch(c.via, c.url, target, &message, nullptr, &settings));
    EXPECT_NE(message, "Exit Success");
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(transfertest::FolderNames(out.path()).empty());
  }
}

// Only a well-formed status line opens an answer.
TEST(StatusLine, OnlyWellFormedLinesAreHttp) {
  const std::pair<const char*, bool> lines[] = {
      {"HTTP/1.1 200 OK\r\n", true},   {"HTTP/1.0 404 Not Found\r\n", true},
      {"HTTP/2 200 \r\n", true},       {"HTTP/1.1 302\r\n", true},
      {"HTTP/3 100 Continue\n", true}, {"HTTP/x 200 OK\r\n", false},
      {"HTTP/1.1 20 OK\r\n", false},   {"HTTP/1.1 2000 OK\r\n", false},
      {"HTTP/1.1 600 OK\r\n", false},  {"HTTP 200 OK\r\n", false},
      {"http/1.1 200 OK\r\n", false},  {"HTTP/1.1  200 OK\r\n", false},
      {"HTTP/1.1 200OK\r\n", false},   {"HTTP/1.1 200 O\x01K\r\n", false},
      {"ICY 200 OK\r\n", false},       {"", false},
  };
  for (const auto& [line, ok] : lines) EXPECT_EQ(CurlTransfer::IsStatusLine(line), ok) << line;
}

// Addresses go out as percent-encoded UTF-8; escapes already there stay.
TEST(UrlEncoding, BytesBeyondAsciiBlanksAndControlsAreEscaped) {
  const std::pair<std::string, std::string> urls[] = {
      {"http://h/canci\xC3\xB3n.zip", "http://h/canci%C3%B3n.zip"},
      {"http://h/a b.pat", "http://h/a%20b.pat"},
      {"http://h/%CE%A9.pat", "http://h/%CE%A9.pat"},
      {"http://h/a\nb", "http://h/a%0Ab"},
      {"ftp://h/x?y=1#z", "ftp://h/x?y=1#z"},
  };
  for (const auto& [text, url] : urls) EXPECT_EQ(CurlTransfer::EncodeUrl(text), url) << text;
}

TEST_F(Transfer, EmptyResourceMakesNoFileAndUnwritableTargetFails) {
  servers.PutWeb("empty.pat", "");
  servers.PutWeb("some.pat", "data");
  std::string message;
  EXPECT_TRUE(Fetch(Via::kHttp, Url(Via::kHttp, "empty.pat"), out.path() / "empty.pat", &message));
  EXPECT_EQ(message, "Exit Success");
  EXPECT_FALSE(fs::exists(out.path() / "empty.pat"));

  EXPECT_FALSE(Fetch(Via::kHttp, Url(Via::kHttp, "some.pat"), out.path() / "no/such/folder/x.pat", &message));
  EXPECT_NE(message, "Exit Success");
}

TEST_F(Transfer, StalledServerTimesOutOrIsCancelled) {
  FaultyServer stall(FaultyServer::kStall, 9091);
  // The stall limit is what this test checks, so it is short here.
  TransferSettings quick = TransferSettings::Defaults();
  quick.stallSeconds = 1;
  struct Case {
    const char* what;
    const TransferSettings* settings;
    int cancelAfter;
  };
  const Case cases[] = {{"time-out", &quick, 0}, {"cancel", nullptr, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressLog progress(c.cancelAfter);
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Fetch(Via::kHttp, stall.Url("/stall.pat"), out.path() / "stall.pat", &message, &progress, c.settings));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    EXPECT_NE(message, "Exit Success");
    EXPECT_TRUE(transfertest::FolderNames(out.path()).empty());
  }
}

TEST(FtpPrefix, AddedOnlyWhenMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://host/a.pat", "ftp://host/a.pat"},
      {"host/dir/a.pat", "ftp://host/dir/a.pat"},
      {"FTP://host/a.pat", "ftp://FTP://host/a.pat"},
      {"", "ftp://"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(FtpTransfer::AddFtpPrefix(url), expected) << url;
}

}  // namespace

}  // namespace quendra
