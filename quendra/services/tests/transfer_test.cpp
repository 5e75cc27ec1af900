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

// kHttp and kHttps both run through HttpTransfer and differ only in the scheme Url builds; kFtp
// uses FtpTransfer and the FTP server's root.
enum class Via { kHttp, kHttps, kFtp };

// Runs one download of `url` into `target` by the protocol's transfer.
bool Fetch(Via via, const std::string& url, const fs::path& target, std::string* message,
           TransferMonitor* monitor = nullptr, const TransferSettings* settings = nullptr) {
  // FTP downloads go through Download and HTTP ones through DownloadToFile; both report their
  // outcome through GetMessage, which the tests compare with "Exit Success".
  if (via == Via::kFtp) {
    FtpTransfer t;
    // Settings are copied in only when given; otherwise the transfer keeps the settings it was
    // built with.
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

// Each test gets its own web and FTP servers and an empty output folder, so
// FolderNames(out.path()) counts only what that test's downloads left behind.
class Transfer : public ::testing::Test {
 protected:
  // Names are passed without a leading slash; one is added here for every protocol.
  std::string Url(Via via, const std::string& name) const {
    switch (via) {
      case Via::kHttp: return servers.web->HttpUrl("/" + name);
      case Via::kHttps: return servers.web->HttpsUrl("/" + name);
      case Via::kFtp: return servers.ftp->Url("/" + name);
    }
    // The switch covers every enumerator, so this empty address is only for a value outside them.
    return {};
  }
  Servers servers;
  testsupport::TempDir out;
};

// Four cases cover each protocol and a one-byte edge: 100 MiB (100 << 20 = 104857600 bytes) over
// HTTP, 3 MiB over HTTPS, 5 MiB over FTP and a single byte over HTTP, each saved under its own
// name and checked for identical content and a complete, ordered progress record.
TEST_F(Transfer, WholeFilesArriveByteIdenticalWithProgress) {
  struct Case {
    Via via;
    std::uint64_t size;
  };
  const Case cases[] = {{Via::kHttp, 100ull << 20}, {Via::kHttps, 3u << 20}, {Via::kFtp, 5u << 20}, {Via::kHttp, 1}};
  int n = 0;
  for (const Case& c : cases) {
    // n is still the 0-based case index here; it is incremented on the next line.
    SCOPED_TRACE(n);
    // After this increment n equals the number of files the loop has asked for so far, which the
    // folder count below relies on.
    const std::string name = "file" + std::to_string(n++) + ".bin";
    const fs::path source = c.via == Via::kFtp ? servers.ftp->Root() / name : servers.web->DocRoot() / name;
    transfertest::WritePseudoRandomFile(source, c.size);
    // FTP sources get read permission for others added, as PutFtp does for FTP files.
    if (c.via == Via::kFtp) fs::permissions(source, fs::perms::others_read, fs::perm_options::add);

    ProgressLog progress;
    std::string message;
    const fs::path target = out.path() / name;
    EXPECT_TRUE(Fetch(c.via, Url(c.via, name), target, &message, &progress));
    EXPECT_EQ(message, "Exit Success");
    EXPECT_TRUE(transfertest::SameContent(source, target));
    // Targets are not removed between cases, so after case n the folder holds exactly n names; a
    // temporary file left beside a target would make the count too high.
    EXPECT_EQ(transfertest::FolderNames(out.path()).size(), static_cast<size_t>(n));

    const auto steps = progress.Steps();
    ASSERT_FALSE(steps.empty());
    // The done count never goes backwards from one progress call to the next.
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].done, steps[i - 1].done);
    // The last call reports the whole size as both done and total, e.g. 1 and 1 for the one-byte
    // case.
    EXPECT_EQ(steps.back().done, c.size);
    EXPECT_EQ(steps.back().total, c.size);
  }
}

// Every case must return false with a non-empty message other than "Exit Success" and leave the
// output folder empty; all cases reuse the target lesson.pat, so a leftover from one case also
// fails every later check.
TEST_F(Transfer, FailuresAreReportedAndLeaveNoFile) {
  // Both faulty servers live for the whole test, each on its own port.
  FaultyServer cut(FaultyServer::kCut, 9090);
  FaultyServer garbled(FaultyServer::kGarbled, 9095);
  // The file exists so that the certificate case can fail only on trust, not on a missing
  // resource.
  servers.PutWeb("present.pat", "old");
  struct Case {
    const char* what;
    Via via;
    std::string url;
    // When false, caFile is cleared below so the local server's certificate is not trusted.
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
  // The "redirection" case expects failure even though its 302 target /welcome.html exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferSettings settings = TransferSettings::Defaults();
    if (!c.trustServer) settings.caFile.clear();  // the system's anchors only
    std::string message;
    const fs::path target = out.path() / "lesson.pat";
    // Settings are passed explicitly in every case, a copy of the current defaults with only
    // caFile possibly cleared.
    EXPECT_FALSE(Fetch(c.via, c.url, target, &message, nullptr, &settings));
    EXPECT_NE(message, "Exit Success");
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(transfertest::FolderNames(out.path()).empty());
  }
}

// Only a well-formed status line opens an answer.
TEST(StatusLine, OnlyWellFormedLinesAreHttp) {
  // Accepted lines have "HTTP/", a version, one space, a three-digit code below 600 and an
  // optional reason, ending in CR LF or LF alone; lower case, a double space, a missing space
  // after the code, a control byte in the reason and the empty line are rejected.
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

// Only the final answer's status line counts, read as the protocol writes it:
// interim 1xx answers are passed over, a status line in other case or a line
// that opens with CR ends the transfer, and every final status outside 2xx
// fails a download. The login gets the final answer's status (0 when the
// answer is no HTTP).
TEST(StatusLine, OnlyTheFinalAnswersStatusCounts) {
  // A 5-byte body "hello" with a length and a close, so a successful download must produce exactly
  // that file.
  const std::string body = "Content-Length: 5\r\nConnection: close\r\n\r\nhello";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* what;
    std::string answer;
    long status;  // the login's code; a download succeeds on 200 only here
  };
  const Case cases[] = {
      {"plain 200", "HTTP/1.1 200 OK\r\n" + body, 200},
      {"200 after 100", interim + "HTTP/1.1 200 OK\r\n" + body, 200},
      {"403 after 100", interim + "HTTP/1.1 403 Forbidden\r\n" + body, 403},
      {"403 after 102 and 103",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 403 Forbidden\r\n" +
           body,
       403},
      {"lower case after 100", interim + "http/1.1 403 Forbidden\r\n" + body, 0},
      {"mixed case after 100", interim + "Http/1.1 403 Forbidden\r\n" + body, 0},
      {"lower case", "http/1.1 403 Forbidden\r\n" + body, 0},
      {"mixed case 200", "hTTP/1.1 200 OK\r\n" + body, 0},
      {"line opening with CR after 100", "HTTP/1.1 100 Continue\r\n\rX: y\r\nhttp/1.1 403 Forbidden\r\n" + body, 0},
      {"line opening with CR in a header", "HTTP/1.1 200 OK\r\n\rhttp/1.1 403 Forbidden\r\n" + body, 0},
      {"garbled after 100", interim + "HTTP/1.1 4O3 Forbidden\r\n" + body, 0},
      {"500", "HTTP/1.1 500 Oops\r\n" + body, 500},
      {"301 without a place", "HTTP/1.1 301 Moved\r\n" + body, 301},
  };
  testsupport::TempDir out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new canned server is built per case on the same port and destroyed at the end of each
    // iteration, before the next one binds.
    testsupport::CannedHttpServer server(9098, c.answer);
    const fs::path target = out.path() / "lesson.pat";
    HttpTransfer download;
    // The download succeeds exactly when the final status is 200.
    EXPECT_EQ(download.DownloadToFile(server.Url("/lesson.pat"), target.string()), c.status == 200);
    EXPECT_EQ(download.GetMessage() == "Exit Success", c.status == 200) << download.GetMessage();
    if (c.status == 200) {
      EXPECT_EQ(transfertest::ReadFile(target), "hello");
    } else {
      EXPECT_TRUE(transfertest::FolderNames(out.path()).empty());
    }
    // Removing the target makes every case start with an empty folder.
    fs::remove(target);
    HttpTransfer login;
    // The login posts to the same server, and Post must return the case's status, 0 where the
    // answer is no HTTP.
    EXPECT_EQ(login.Post(server.Url("/schools/login/index.php"), "user-id=a&password=b"), c.status);
  }
}

// Addresses go out as percent-encoded UTF-8, '#' and '?' of the path too;
// escapes already there stay.
TEST(UrlEncoding, BytesBeyondAsciiBlanksControlsAndPathMarksAreEscaped) {
  const std::pair<std::string, std::string> urls[] = {
      {"http://h/canci\xC3\xB3n.zip", "http://h/canci%C3%B3n.zip"},
      {"http://h/a b.pat", "http://h/a%20b.pat"},
      {"http://h/%CE%A9.pat", "http://h/%CE%A9.pat"},
      {"http://h/a\nb", "http://h/a%0Ab"},
      {"ftp://h/x?y=1#z", "ftp://h/x%3Fy=1%23z"},
      {"http://h:9000/m/Lesson #2.pat", "http://h:9000/m/Lesson%20%232.pat"},
      {"http://h/a?/b#.zip", "http://h/a%3F/b%23.zip"},
      {"h/dir/why?.pat", "h/dir/why%3F.pat"},
  };
  // Existing escapes such as %CE%A9 pass unchanged, and only '?' and '#' in the path are escaped
  // among the path marks; '/' and '=' stay.
  for (const auto& [text, url] : urls) EXPECT_EQ(CurlTransfer::EncodeUrl(text), url) << text;
}

// An empty resource counts as a success yet creates no file; a target in a folder that does not
// exist fails.
TEST_F(Transfer, EmptyResourceMakesNoFileAndUnwritableTargetFails) {
  servers.PutWeb("empty.pat", "");
  servers.PutWeb("some.pat", "data");
  std::string message;
  EXPECT_TRUE(Fetch(Via::kHttp, Url(Via::kHttp, "empty.pat"), out.path() / "empty.pat", &message));
  EXPECT_EQ(message, "Exit Success");
  EXPECT_FALSE(fs::exists(out.path() / "empty.pat"));

  // message is reused from the first download and overwritten by this one.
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
  // The time-out case relies on stallSeconds = 1 with no cancel; the cancel case keeps default
  // settings and its ProgressLog refuses the third call, so the transfer must call the monitor at
  // least three times while no byte arrives.
  const Case cases[] = {{"time-out", &quick, 0}, {"cancel", nullptr, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressLog progress(c.cancelAfter);
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Fetch(Via::kHttp, stall.Url("/stall.pat"), out.path() / "stall.pat", &message, &progress, c.settings));
    // Both ways of giving up must end well within 25 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    EXPECT_NE(message, "Exit Success");
    EXPECT_TRUE(transfertest::FolderNames(out.path()).empty());
  }
}

// An FTP file must arrive whole and as large as the server announced it:
// a SIZE answer smaller or larger than what comes is a failure, and no
// file is left.
TEST(FtpSize, FilesOfAnotherSizeThanAnnouncedFail) {
  // 100000 bytes from seed 5, the same content for every case.
  const std::string content = transfertest::PseudoRandomBytes(100000, 5);
  // Only 100000 matches the content; 99999 and 100001 miss by one byte either way, 0, 1000 and
  // 200000 by far.
  const long sizes[] = {100000, 1000, 99999, 0, 100001, 200000};
  testsupport::TempDir out;
  for (long announced : sizes) {
    SCOPED_TRACE(announced);
    transfertest::CannedFtpServer server(9099, content, announced);
    FtpTransfer t;
    const fs::path target = out.path() / "lesson.pat";
    // whole is true only for the announced size 100000.
    const bool whole = announced == static_cast<long>(content.size());
    EXPECT_EQ(t.Download(server.FtpUrl("/lesson.pat"), target.string()), whole);
    EXPECT_EQ(t.GetMessage() == "Exit Success", whole) << t.GetMessage();
    if (whole) {
      EXPECT_EQ(transfertest::ReadFile(target), content);
    } else {
      EXPECT_TRUE(transfertest::FolderNames(out.path()).empty());
      // A size mismatch must be named in the message through the word "announced".
      EXPECT_NE(t.GetMessage().find("announced"), std::string::npos) << t.GetMessage();
    }
    fs::remove(target);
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
