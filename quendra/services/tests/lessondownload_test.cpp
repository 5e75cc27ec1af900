// Lesson material: names derived from the URL, downloads into the material
// folder over HTTP and FTP, and zip archives unpacked flat within the caps.
#include <gtest/gtest.h>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "quendra/services/distributelessonservice.h"
#include "quendra/services/materialnames.h"
#include "quendra/services/tests/lessontest_helpers.h"
#include "quendra/services/tests/transfertest_helpers.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace fs = std::filesystem;
using transfertest::FolderNames;
using transfertest::ProgressLog;
using transfertest::ReadFile;

namespace {

// An entry whose name ends in '/' is written by MakeZip as a folder entry and gets no content.
struct Entry {
  std::string name;  // ending in '/' for a folder entry
  std::string content;
};

// Writes a zip archive of the entries, in order. Names are Latin-1 bytes;
// with `utf8`, names are UTF-8 bytes and marked as such where they go
// beyond ASCII.
void MakeZip(const fs::path& path, const std::vector<Entry>& entries, bool utf8 = false) {
  // Opened in binary mode so that the archive bytes are written unchanged.
  wxFFileOutputStream file(ToWxString(path.string()), "wb");
  // The conversion sets how names are stored in the headers: ISO-8859-1 maps each char to one
  // byte, so Latin-1 names go out byte for byte.
  wxZipOutputStream zip(file, -1, utf8 ? static_cast<wxMBConv&>(wxConvUTF8) : wxConvISO8859_1);
  for (const Entry& e : entries) {
    // FromUTF8 decodes the bytes, so the UTF-8 conversion writes the same bytes back into the
    // header.
    const wxString name = utf8 ? wxString::FromUTF8(e.name.c_str()) : ToWxString(e.name);
    if (!e.name.empty() && e.name.back() == '/') {
      zip.PutNextDirEntry(name);
    } else {
      zip.PutNextEntry(name);
      zip.Write(e.content.data(), e.content.size());
    }
  }
  // The ASSERT returns from MakeZip on failure; the calling test goes on and fails later.
  ASSERT_TRUE(zip.Close());
}

// Files and folders below `root`, as paths relative to it.
std::vector<std::string> TreeOf(const fs::path& root) {
  // The error_code form of the iterator gives an empty list for a root that is missing, rather
  // than throwing.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(fs::relative(it->path(), root).string());
  // Sorted, so comparisons do not depend on the order the directory lists them in.
  std::sort(names.begin(), names.end());
  return names;
}

// The archive is built in a throwaway folder and returned as bytes, so the test servers can serve
// it.
std::string ZipBytes(const std::vector<Entry>& entries) {
  testsupport::TempDir dir;
  MakeZip(dir.path() / "a.zip", entries);
  return ReadFile(dir.path() / "a.zip");
}

TEST(LessonMaterialNames, SchemeAndFolderFollowTheirRules) {
  DistributeLessonService service(false, "");
  const std::pair<const char*, const char*> schemes[] = {
      {"http://h/a.pat", "HTTP"}, {"https://h/a.pat", "HTTP"}, {"ftp://h/a.pat", "FTP"}, {"ftph/a.pat", "FTP"},
      {"FTP://h/a.pat", "Local"}, {"HTTP://h/a.pat", "Local"}, {"/home/a.pat", "Local"}, {"", "Local"},
  };
  for (const auto& [url, scheme] : schemes) EXPECT_EQ(service.GetUrlScheme(url), scheme) << url;

  // The folder name drops only the last extension ("song.v2.pat" gives "song.v2"); a lone leading
  // dot counts as the extension, so ".hidden" gives "".
  const std::pair<const char*, const char*> folders[] = {
      {"unit.zip", "unit"}, {"song.pat", "song"}, {"song.v2.pat", "song.v2"},
      {"noext", "noext"},   {".hidden", ""},      {"a.", "a"},
  };
  for (const auto& [name, folder] : folders) EXPECT_EQ(MaterialFolderName(name), folder) << name;

  // A name is refused when it or its folder's name is no plain name.
  const std::string noName = "is no plain file name.";
  const std::string noFolder = "gives no folder name for its material.";
  // clang-format off
  const std::pair<std::string, std::string> problems[] = {
      {"quartet.pat", ""},    {"a.b.pat", ""},        {"\xE9t\xE9.pat", ""},
      {"...zip", noFolder},   {"..zip", noFolder},    {"...", noFolder},
      {"...pat", noFolder},   {".pat", noFolder},     {"..", noName},
      {".", noName},          {"", noName},           {"a/b.pat", noName},
      {"..\\b.pat", noName},  {"/etc/x.pat", noName}, {std::string("a\0b.pat", 7), noName},
      {std::string(255, 'x'), ""}, {std::string(256, 'x'), noName},
  };
  // clang-format on
  for (const auto& [name, problem] : problems) {
    // Compared by substring, because the message also carries the name.
    const std::string said = MaterialNameProblem(name);
    if (problem.empty()) {
      EXPECT_EQ(said, "") << name;
    } else {
      EXPECT_NE(said.find(problem), std::string::npos) << name << ": " << said;
    }
  }
}

// Every test gets its own servers, temporary root and service; log is declared last, so it is
// destroyed first.
class LessonDownload : public ::testing::Test {
 protected:
  LessonDownload() : service(false, "") {
    // The folder must exist before SetDownloadFolder is given it.
    fs::create_directories(Patch());  // the window makes it at start
    service.SetDownloadFolder(ToWxString(Patch().string()));
  }
  bool Download(const std::string& url) { return service.DownloadLesson(ToWxString(url), "", "", "", "", ""); }
  fs::path Patch() const { return root.path() / "Patch"; }

  transfertest::Servers servers;
  testsupport::TempDir root;
  DistributeLessonService service;
  lessontest::CapturedLog log;
};

// Entries under "unit/" and "unit/sub/deeper/" all land directly in Patch/unit; the folder entries
// themselves produce nothing.
TEST_F(LessonDownload, MaterialLandsInItsFolderAndArchivesAreUnpackedFlat) {
  servers.PutWeb("lessons/unit.zip",
                 ZipBytes({{"unit/", ""}, {"unit/part.pat", "patch"}, {"unit/sub/deeper/score.txt", "score"}}));
  servers.PutFtp("song.pat", "song patch");
  servers.PutWeb("tls/quartet.mxb", "quartet");

  ASSERT_TRUE(Download(servers.web->HttpUrl("/lessons/unit.zip")));
  EXPECT_EQ(FolderNames(Patch() / "unit"), (std::vector<std::string>{"part.pat", "score.txt"}));
  EXPECT_EQ(ReadFile(Patch() / "unit/score.txt"), "score");

  // An FTP download of a plain file gets a folder named after the file less its extension.
  ASSERT_TRUE(Download(servers.ftp->Url("/song.pat")));
  EXPECT_EQ(ReadFile(Patch() / "song/song.pat"), "song patch");

  // HTTPS takes the same path as HTTP.
  ASSERT_TRUE(Download(servers.web->HttpsUrl("/tls/quartet.mxb")));
  EXPECT_EQ(ReadFile(Patch() / "quartet/quartet.mxb"), "quartet");
  // A download that succeeds writes nothing to the log.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(LessonDownload, FailuresReturnFalseAndLeaveNoFile) {
  // These bytes begin with a zip signature but are no archive, so the download succeeds and only
  // the unpacking fails.
  servers.PutWeb("broken.zip", "PK\x03\x04 not really an archive");
  // Each of these names yields no folder name, so the download must be refused before any entry is
  // written.
  for (const char* name : {"...zip", "..zip", "...", "...pat", ".pat"})
    servers.PutWeb(name, ZipBytes({{"quendra", "overwritten"}}));
  // Unpacking is flat, so two entries with the same base name in different folders clash.
  servers.PutWeb("twice.zip", ZipBytes({{"a/same.txt", "1"}, {"b/same.txt", "2"}}));
  servers.PutWeb("none.zip", ZipBytes({}));
  {
    testsupport::TempDir zipDir;
    // The same clash with a name beyond ASCII, marked UTF-8, to check that the log shows the name
    // correctly.
    MakeZip(zipDir.path() / "a.zip", {{"a/\xC3\xA9.txt", "1"}, {"b/\xC3\xA9.txt", "2"}}, true);
    servers.PutWeb("twice-e.zip", ReadFile(zipDir.path() / "a.zip"));
  }
  // An entry marked UTF-8 whose name is not: "\xC3\xA9" made "\xC3(" in
  // both of its headers.
  {
    testsupport::TempDir zipDir;
    MakeZip(zipDir.path() / "a.zip", {{"ok.txt", "1"}, {"bad\xC3\xA9.txt", "2"}}, true);
    std::string bytes = ReadFile(zipDir.path() / "a.zip");
    // Position at+4 is the byte 0xA9 after "bad\xC3". Every copy of the name is changed, the local
    // header's and the central directory's. Searching on from `at` cannot find the same place
    // again, because it no longer matches.
    for (size_t at = bytes.find("bad\xC3\xA9"); at != std::string::npos; at = bytes.find("bad\xC3\xA9", at))
      bytes[at + 4] = '(';
    servers.PutWeb("unreadable.zip", bytes);
  }
  servers.PutWeb("empty.zip", "");
  servers.PutWeb("empty.pat", "");
  // A server on port 9097 whose answer has no HTTP status line.
  transfertest::FaultyServer garbled(transfertest::FaultyServer::kGarbled, 9097);
  const std::string serverError = "Download lesson error: problems with the Server connection.";
  const std::string noName = "Download lesson error: the address names no file.";
  const std::string noFolder = "gives no folder name for its material.";
  struct Case {
    const char* what;
    std::string url;
    std::string logged;
    std::vector<std::string> left;  // files left below the download root
  };
  // Each case must return false and leave Patch empty. The first two are not HTTP or FTP
  // addresses, so no download error may be logged for them.
  const Case cases[] = {
      {"capital FTP is local", "FTP://127.0.0.1:2121/song.pat", "", {}},
      {"local path", "/srv/song.pat", "", {}},
      {"404",
       servers.web->HttpUrl("/missing.pat"),
       "Download lesson error: the server has no file \"missing.pat\" (404).",
       {}},
      {"500",
       servers.web->HttpUrl("/fail/fail.php"),
       "Download lesson error: the server answered 500 for \"fail.php\".",
       {}},
      {"FTP missing",
       servers.ftp->Url("/missing.pat"),
       "Download lesson error: the server has no file \"missing.pat\".",
       {}},
      {"refused port", "http://127.0.0.1:9/song.pat", serverError, {}},
      {"status line not HTTP",
       garbled.Url("/song.zip"),
       "Download lesson error: the server's answer for \"song.zip\" is not HTTP.",
       {}},
      {"empty zip",
       servers.web->HttpUrl("/empty.zip"),
       "Download lesson error: the server's answer for \"empty.zip\" is empty.",
       {}},
      {"empty patch",
       servers.web->HttpUrl("/empty.pat"),
       "Download lesson error: the server's answer for \"empty.pat\" is empty.",
       {}},
      {"no file name", servers.web->HttpUrl("/"), noName, {}},
      {"dot dot", servers.web->HttpUrl("/.."), noName, {}},
      {"three dots and zip", servers.web->HttpUrl("/...zip"), noFolder, {}},
      {"two dots and zip", servers.web->HttpUrl("/..zip"), noFolder, {}},
      {"three dots", servers.web->HttpUrl("/..."), noFolder, {}},
      {"three dots and pat", servers.web->HttpUrl("/...pat"), noFolder, {}},
      {"dot and pat", servers.web->HttpUrl("/.pat"), noFolder, {}},
      {"over FTP", servers.ftp->Url("/...zip"), noFolder, {}},
      {"corrupt archive",
       servers.web->HttpUrl("/broken.zip"),
       "Download lesson error: the lesson archive could not be unpacked.",
       {}},
      {"two entries of one name",
       servers.web->HttpUrl("/twice.zip"),
       "The lesson archive holds two files named \"same.txt\".",
       {}},
      {"two entries of one name beyond ASCII",
       servers.web->HttpUrl("/twice-e.zip"),
       "The lesson archive holds two files named \"\xE9.txt\".",  // the log's text in Latin-1
       {}},
      {"archive with no entries",
       servers.web->HttpUrl("/none.zip"),
       "The lesson archive \"none.zip\" holds no files.",
       {}},
      {"entry name not UTF-8 though marked so",
       servers.web->HttpUrl("/unreadable.zip"),
       "The lesson archive's entry \"bad\xC3(.txt\" is not unpacked: its name is marked UTF-8 and is not.",
       {}},
  };
  // The log is cleared for each case, so a message cannot carry over from an earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    EXPECT_FALSE(Download(c.url));
    if (c.logged.empty()) {
      EXPECT_FALSE(log.Contains("Download lesson error"));
    } else {
      // The full log is printed on failure, because the wording is what is being checked.
      EXPECT_TRUE(log.Contains(c.logged)) << testing::PrintToString(log.lines);
    }
    // Names are shown as written (no "Ã©" for "é"), and only our own words
    // are said.
    EXPECT_FALSE(log.Contains("\xC3\xA9")) << testing::PrintToString(log.lines);
    // "Seek error" would be the library's own message rather than one of the service's.
    EXPECT_FALSE(log.Contains("Seek error")) << testing::PrintToString(log.lines);
    std::vector<std::string> files;
    std::error_code ec;
    // Regular files only; the next check catches folders.
    for (fs::recursive_directory_iterator it(Patch(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) files.push_back(fs::relative(it->path(), Patch()).string());
    EXPECT_EQ(files, c.left);
    // No folder either, and nothing beside the download folder.
    EXPECT_EQ(TreeOf(Patch()), std::vector<std::string>{});
    // Nothing may appear beside Patch either, so no staging folder was made outside it.
    EXPECT_EQ(FolderNames(root.path()), std::vector<std::string>{"Patch"});
  }
}

// Names with letters beyond ASCII: the address goes out as percent-encoded
// UTF-8, the server's UTF-8 names are found, and the material lands under
// UTF-8 names, the UTF-8-marked entries of an archive too. A name of 255
// bytes (the most a folder entry takes) downloads as well.
TEST_F(LessonDownload, NamesBeyondAsciiAreUtf8OnTheWireAndOnDisk) {
  const std::string song = "canci\xC3\xB3n";  // canción in UTF-8
  {
    testsupport::TempDir zipDir;
    MakeZip(zipDir.path() / "a.zip", {{song + "/" + song + ".pat", "patch"}, {"\xCE\xA9.txt", "omega"}}, true);
    servers.PutWeb(song + ".zip", ReadFile(zipDir.path() / "a.zip"));
  }
  servers.PutWeb("\xCE\xA9.pat", "omega patch");
  // 251 x's plus ".pat" make 255 bytes, the largest name accepted; its folder name has 251 bytes.
  const std::string longName = std::string(251, 'x') + ".pat";
  servers.PutWeb(longName, "long");
  // '#' and '?' are part of the name, not a fragment or a query.
  servers.PutWeb("Lesson #2.pat", "second");
  // If any of these were fetched, the material file would hold "not the lesson's" and the checks
  // below would fail.
  servers.PutWeb("Lesson #2", "not the lesson's");
  servers.PutWeb("why?.pat", "why");
  servers.PutWeb("why", "not the lesson's");
  // The URL is decoded from UTF-8, so the service receives the letters, not the raw bytes.
  const auto download = [&](const std::string& utf8Url) {
    return service.DownloadLesson(wxString::FromUTF8(utf8Url.c_str()), "", "", "", "", "");
  };
  ASSERT_TRUE(download(servers.web->HttpUrl("/" + song + ".zip")));
  EXPECT_EQ(FolderNames(Patch() / song), (std::vector<std::string>{song + ".pat", "\xCE\xA9.txt"}));
  EXPECT_EQ(ReadFile(Patch() / song / (song + ".pat")), "patch");
  ASSERT_TRUE(download(servers.web->HttpUrl("/\xCE\xA9.pat")));
  EXPECT_EQ(ReadFile(Patch() / "\xCE\xA9" / "\xCE\xA9.pat"), "omega patch");
  ASSERT_TRUE(download(servers.web->HttpUrl("/" + longName)));
  EXPECT_EQ(ReadFile(Patch() / std::string(251, 'x') / longName), "long");
  ASSERT_TRUE(download(servers.web->HttpUrl("/Lesson #2.pat")));
  EXPECT_EQ(ReadFile(Patch() / "Lesson #2" / "Lesson #2.pat"), "second");
  ASSERT_TRUE(download(servers.web->HttpUrl("/why?.pat")));
  EXPECT_EQ(ReadFile(Patch() / "why?" / "why?.pat"), "why");
  // Names beyond ASCII produce no log line.
  EXPECT_EQ(log.lines, std::vector<std::string>{});
}

// Staging folders that an ended client left behind go before the next
// download, but never while another download holds the download folder.
TEST_F(LessonDownload, StaleStagingFoldersAreRemovedWhenNoDownloadRuns) {
  servers.PutWeb("song.pat", "song");
  const auto leave = [&](const std::string& name) {
    // Each leftover holds a nested folder with a file, so removing it needs a recursive delete.
    fs::create_directories(Patch() / name / "deep");
    std::ofstream(Patch() / name / "deep" / "part.bin") << std::string(1000, 'p');
  };
  leave(".download.AbC123");
  {
    // Another client's download is running.
    const int held = open(Patch().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    // A download still goes ahead while the shared lock is held.
    ASSERT_TRUE(Download(servers.web->HttpUrl("/song.pat")));
    service.RemoveStaleDownloads();
    EXPECT_TRUE(fs::exists(Patch() / ".download.AbC123" / "deep" / "part.bin"));
    close(held);
  }
  leave(".download.xyz");
  fs::create_directories(root.path() / "elsewhere");
  std::ofstream(root.path() / "elsewhere" / "kept") << "kept";
  // A symlink with a staging name that points outside Patch; it must not be followed into
  // "elsewhere".
  fs::create_directory_symlink(root.path() / "elsewhere", Patch() / ".download.link");
  ASSERT_TRUE(Download(servers.web->HttpUrl("/song.pat")));
  // Without the other lock, Download itself removed ".download.xyz", but it kept the link.
  EXPECT_EQ(FolderNames(Patch()), (std::vector<std::string>{".download.link", "song"}));
  EXPECT_EQ(ReadFile(root.path() / "elsewhere" / "kept"), "kept");  // a link is no staging folder
  fs::remove(Patch() / ".download.link");
  leave(".download.atstart");
  // The link is gone and no lock is held, so RemoveStaleDownloads alone clears
  // ".download.atstart".
  service.RemoveStaleDownloads();
  EXPECT_EQ(FolderNames(Patch()), std::vector<std::string>{"song"});
}

// A full disk is told as such, and leaves nothing. The disk is a small
// file system of this test's own, in a mount namespace of its own; the test
// is skipped where it cannot make one.
TEST_F(LessonDownload, FullDiskIsToldAndLeavesNothing) {
  // 256 KiB of material cannot fit in the 128 KiB file system mounted below.
  servers.PutWeb("big.pat", std::string(256 * 1024, 'b'));
  // Pseudo-random content keeps the archive close to 256 KiB, so the archive itself already
  // overfills the disk.
  servers.PutWeb("big.zip", ZipBytes({{"big.wav", transfertest::PseudoRandomBytes(256 * 1024, 3)}}));
  const fs::path small = root.path() / "small";
  fs::create_directories(small);
  // unshare gives the test its own mount namespace, and marking "/" private stops the new mount
  // from spreading outside it. Mounting needs privileges; without them the test is skipped.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "no file system of the test's own: " << std::strerror(errno);
  service.SetDownloadFolder(ToWxString(small.string()));
  for (const char* name : {"big.pat", "big.zip"}) {
    SCOPED_TRACE(name);
    log.lines.clear();
    EXPECT_FALSE(Download(servers.web->HttpUrl(std::string("/") + name)));
    EXPECT_TRUE(log.Contains("the disk is full")) << testing::PrintToString(log.lines);
    // A full disk must not be reported as a connection problem.
    EXPECT_FALSE(log.Contains("problems with the Server connection"));
    EXPECT_EQ(TreeOf(small), std::vector<std::string>{});
  }
  // The tmpfs is unmounted so the temporary root can be removed.
  umount(small.c_str());
}

// Material over its size, a Cancel during the download and one during the
// unpacking: each ends with nothing left, and only the first with an error.
TEST_F(LessonDownload, OversizeAndCancelLeaveNothing) {
  servers.PutWeb("big.pat", std::string(300 * 1024, 'b'));
  // 64 MiB of zeros compresses to a small archive, so only the unpacked size or the ratio catches
  // it.
  servers.PutWeb("bomb.zip", ZipBytes({{"zeros.wav", std::string(64u << 20, '\0')}}));
  struct Case {
    const char* what;
    std::string url;
    // From the messages the tests expect, UnzipLimits holds the entry cap, the byte cap and the
    // ratio cap, in that order; the byte cap also bounds the download, 100 * 1024 giving "102400
    // bytes".
    UnzipLimits limits;
    int cancelAfter;
    std::string logged;
  };
  // clang-format off
  const Case cases[] = {
      {"download over the cap", servers.web->HttpUrl("/big.pat"), {10, 100 * 1024, 1000}, 0,
       "Download lesson error: the material is larger than 102400 bytes."},
      {"archive over the cap", servers.web->HttpUrl("/bomb.zip"), {10, 4u << 20, 100000}, 0,
       "The lesson archive unpacks to more than 4194304 bytes."},
      {"archive over the ratio", servers.web->HttpUrl("/bomb.zip"), {10, 1u << 30, 100}, 0,
       "The lesson archive unpacks to more than 100 times its own size."},
      {"cancel while downloading", servers.web->HttpUrl("/big.pat"), {}, 1, ""},
      {"cancel while unpacking", servers.web->HttpUrl("/bomb.zip"), {}, 0, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    service.SetUnzipLimits(c.limits);
    // The unpacking is cancelled at its first progress past 1 MiB.
    struct Canceller : TransferMonitor {
      bool OnProgress(std::uint64_t done, std::uint64_t total) override {
        // With cancelAfter above 0, the call with that number cancels. With 0, the test cancels
        // only during unpacking, taking a progress whose total is 0 and whose count passed 1 MiB
        // as the unpacking's.
        if (++calls == cancelAfter || (cancelAfter == 0 && unpacking && total == 0 && done > (1u << 20)))
          cancelled = true;
        return !cancelled;
      }
      int calls = 0;
      int cancelAfter = 0;
      bool unpacking = false;
      bool cancelled = false;
    } monitor;
    monitor.cancelAfter = c.cancelAfter;
    // Only the last case waits for the unpacking to cancel.
    monitor.unpacking = c.logged.empty() && c.cancelAfter == 0;
    service.SetTransferMonitor(&monitor);
    EXPECT_FALSE(Download(c.url));
    // Cleared before the monitor goes out of scope, so the service keeps no pointer to it.
    service.SetTransferMonitor(nullptr);
    // Only the cases with no expected message end in a cancel.
    EXPECT_EQ(monitor.cancelled, c.logged.empty());
    if (c.logged.empty()) {
      EXPECT_EQ(log.lines, std::vector<std::string>{});
    } else {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    EXPECT_EQ(TreeOf(Patch()), std::vector<std::string>{});
  }
  // The default limits are restored for any later use of the service.
  service.SetUnzipLimits({});
}

// What a download writes gets the mode that the umask gives any new file,
// the folder too.
TEST_F(LessonDownload, FilesGetTheModeOfTheUmask) {
  servers.PutWeb("modes.zip", ZipBytes({{"inner.pat", "p"}}));
  servers.PutWeb("plain.pat", "p");
  // With umask 027, files get 0666 & ~027 = 0640 and folders 0777 & ~027 = 0750.
  const mode_t saved = umask(027);
  EXPECT_TRUE(Download(servers.web->HttpUrl("/modes.zip")));
  EXPECT_TRUE(Download(servers.web->HttpUrl("/plain.pat")));
  // Restored before the checks, so a failed assertion cannot leave the process with the test's
  // umask.
  umask(saved);
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  EXPECT_EQ(mode(Patch() / "modes/inner.pat"), 0640);
  EXPECT_EQ(mode(Patch() / "plain/plain.pat"), 0640);
  EXPECT_EQ(mode(Patch() / "modes"), 0750);
  // Besides the material, nothing is left behind, neither staging folders nor downloaded archives.
  EXPECT_EQ(TreeOf(Patch()), (std::vector<std::string>{"modes", "modes/inner.pat", "plain", "plain/plain.pat"}));
}

// A new download of material that is on the machine replaces its files and
// keeps the others; a failed one leaves the old material as it was.
TEST_F(LessonDownload, OlderMaterialStaysUntilNewMaterialArrivedWhole) {
  servers.PutWeb("unit.zip", ZipBytes({{"part.pat", "new"}}));
  fs::create_directories(Patch() / "unit");
  std::ofstream(Patch() / "unit/part.pat") << "old";
  std::ofstream(Patch() / "unit/notes.txt") << "mine";
  // The first 60 bytes of an archive with the same file name "unit.zip" make a truncated archive,
  // so its unpacking fails.
  servers.PutWeb("broken/unit.zip", ZipBytes({{"part.pat", "newer"}}).substr(0, 60));
  EXPECT_FALSE(Download(servers.web->HttpUrl("/broken/unit.zip")));
  EXPECT_EQ(ReadFile(Patch() / "unit/part.pat"), "old");
  EXPECT_TRUE(Download(servers.web->HttpUrl("/unit.zip")));
  EXPECT_EQ(ReadFile(Patch() / "unit/part.pat"), "new");
  // A file that only the old material had is kept beside the new one.
  EXPECT_EQ(ReadFile(Patch() / "unit/notes.txt"), "mine");
  EXPECT_EQ(TreeOf(Patch()), (std::vector<std::string>{"unit", "unit/notes.txt", "unit/part.pat"}));
}

// Unzip unpacks into the folder that holds the archive; here that folder is a fresh temporary one.
class Unzip : public ::testing::Test {
 protected:
  Unzip() : service(false, "") {}
  testsupport::TempDir dir;
  DistributeLessonService service;
  lessontest::CapturedLog log;
};

TEST_F(Unzip, EntriesLandFlatByTheirBaseNames) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool ok;
    std::vector<std::string> files;  // besides the archive, name=content
  };
  // Leading folders and "../" or "\" parts are cut down to the base name. Names that end in ".."
  // or "." are skipped while the rest still unpack. A clash refuses the whole archive, so even the
  // earlier k.txt is gone. An entry named like the archive is skipped.
  const Case cases[] = {
      {"nested folders", {{"a/", ""}, {"a/b/c.txt", "c"}, {"a/d.txt", "d"}}, true, {"c.txt=c", "d.txt=d"}},
      {"traversal names",
       {{"../../evil.txt", "e"}, {"/abs/root.txt", "r"}, {"..\\..\\win.txt", "w"}},
       true,
       {"evil.txt=e", "root.txt=r", "win.txt=w"}},
      {"names refused", {{"x/..", "1"}, {"y/.", "2"}, {"ok.txt", "ok"}}, true, {"ok.txt=ok"}},
      {"two entries of one name refuse the archive",
       {{"k.txt", "k"}, {"one/same.txt", "first"}, {"two/same.txt", "second"}},
       false,
       {}},
      {"the archive's own name", {{"inner/lesson.zip", "overwrite"}, {"k.txt", "k"}}, true, {"k.txt=k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir folder;
    const fs::path archive = folder.path() / "lesson.zip";
    MakeZip(archive, c.entries);
    const std::string archiveBytes = ReadFile(archive);
    EXPECT_EQ(service.Unzip(ToWxString(archive.string())), c.ok);
    std::vector<std::string> files;
    for (const auto& name : FolderNames(folder.path()))
      if (name != "lesson.zip") files.push_back(name + "=" + ReadFile(folder.path() / name));
    EXPECT_EQ(files, c.files);
    // The archive itself stays unchanged in every case.
    EXPECT_EQ(ReadFile(archive), archiveBytes);
  }
}

// Names are written in UTF-8: as they are where the entry says so or where
// its bytes are UTF-8, read as Latin-1 otherwise; names that differ stay
// apart.
TEST_F(Unzip, NamesAreWrittenInUtf8) {
  struct Case {
    const char* what;
    bool utf8;
    std::vector<Entry> entries;
    std::vector<std::string> files;
  };
  // Unmarked bytes that are not UTF-8 are read as Latin-1: 0xE9 becomes "\xC3\xA9", and 0x8E
  // becomes U+008E, written as "\xC2\x8E". Unmarked bytes that already form UTF-8 are kept as they
  // are.
  const Case cases[] = {
      {"marked UTF-8",
       true,
       {{"a/\xCE\xA9.txt", "omega"}, {"b/\xD0\x96.txt", "zhe"}, {"c/\xC3\xA9.txt", "e"}},
       {"\xC3\xA9.txt=e", "\xCE\xA9.txt=omega", "\xD0\x96.txt=zhe"}},
      {"unmarked Latin-1 bytes",
       false,
       {{"\xE9t\xE9.txt", "ete"}, {"\x8E.txt", "cp437"}, {"canci\xF3n.pat", "song"}},
       {"canci\xC3\xB3n.pat=song", "\xC2\x8E.txt=cp437", "\xC3\xA9t\xC3\xA9.txt=ete"}},
      {"unmarked UTF-8 bytes", false, {{"canci\xC3\xB3n.pat", "song"}}, {"canci\xC3\xB3n.pat=song"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir folder;
    const fs::path archive = folder.path() / "lesson.zip";
    MakeZip(archive, c.entries, c.utf8);
    EXPECT_TRUE(service.Unzip(ToWxString(archive.string())));
    std::vector<std::string> files;
    for (const auto& name : FolderNames(folder.path()))
      if (name != "lesson.zip") files.push_back(name + "=" + ReadFile(folder.path() / name));
    EXPECT_EQ(files, c.files);
  }
}

// Archives that unpack to more than the caps allow: refused once the cap
// is passed, with what was written removed again.
TEST_F(Unzip, BombsAreRefusedWithinTheirBound) {
  std::vector<Entry> many;
  // 300 one-byte entries, enough to exceed an entry cap of 200.
  for (int i = 0; i < 300; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    UnzipLimits limits;
    std::string logged;
    // For the byte caps, the bound is 2 MiB plus 64 KiB of slack. The entry cap case has a bound
    // of 0, so the archive must be refused before any byte is unpacked.
    std::uint64_t bound;  // unpacked bytes seen at most
  };
  // clang-format off
  const Case cases[] = {
      {"bytes over the cap", {{"a.txt", "a"}, {"zeros.bin", std::string(32u << 20, '\0')}},
       {10, 2u << 20, 1u << 20}, "unpacks to more than 2097152 bytes.", (2u << 20) + (64u << 10)},
      {"bytes over the ratio", {{"a.txt", "a"}, {"zeros.bin", std::string(32u << 20, '\0')}},
       {10, 1u << 30, 50}, "unpacks to more than 50 times its own size.", (2u << 20) + (64u << 10)},
      {"entries over the cap", many, {200, 1u << 30, 1000}, "holds more than 200 entries.", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    testsupport::TempDir folder;
    const fs::path archive = folder.path() / "lesson.zip";
    MakeZip(archive, c.entries);
    service.SetUnzipLimits(c.limits);
    ProgressLog progress;
    service.SetTransferMonitor(&progress);
    EXPECT_FALSE(service.Unzip(ToWxString(archive.string())));
    service.SetTransferMonitor(nullptr);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"lesson.zip"});
    // No progress report may go past the bound.
    for (const auto& step : progress.Steps()) EXPECT_LE(step.done, c.bound);
  }
  service.SetUnzipLimits({});
}

// Cancel stops the unpacking at the next block: no progress after it, and
// nothing left.
TEST_F(Unzip, CancelStopsTheUnpackingAtOnce) {
  testsupport::TempDir folder;
  const fs::path archive = folder.path() / "lesson.zip";
  MakeZip(archive, {{"first.txt", "1"}, {"zeros.bin", std::string(64u << 20, '\0')}});
  // The monitor cancels at the first progress report past 1 MiB and records when it did.
  struct Canceller : TransferMonitor {
    bool OnProgress(std::uint64_t done, std::uint64_t) override {
      ++calls;
      if (!cancelledAt && done > (1u << 20)) {
        cancelledAt = calls;
        when = std::chrono::steady_clock::now();
      }
      return !cancelledAt;
    }
    int calls = 0;
    int cancelledAt = 0;
    std::chrono::steady_clock::time_point when;
  } monitor;
  service.SetTransferMonitor(&monitor);
  EXPECT_FALSE(service.Unzip(ToWxString(archive.string())));
  const auto stopped = std::chrono::steady_clock::now();
  service.SetTransferMonitor(nullptr);
  ASSERT_GT(monitor.cancelledAt, 0);
  // Only the call that cancelled may happen, with no progress after it.
  EXPECT_EQ(monitor.calls, monitor.cancelledAt);
  // The stop must come within 10 seconds of the cancel, long before 64 MiB would be unpacked.
  EXPECT_LT(stopped - monitor.when, std::chrono::seconds(10));
  EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"lesson.zip"});
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(Unzip, BrokenArchivesAndArchivesOverTheCapsFail) {
  const std::string good = ZipBytes({{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
  std::string garbled = good;
  // The local header takes 30 bytes and "a.txt" 5, so the data starts at 35 and byte 40 falls
  // inside it.
  garbled[40] ^= 0x55;  // inside the first entry's data: the check sum fails
  struct Case {
    const char* what;
    std::string bytes;
    UnzipLimits limits;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"not an archive", "just some text", {}},
      {"archive with no entries", ZipBytes({}), {}},
      {"truncated", good.substr(0, good.size() / 2), {}},
      {"garbled data", garbled, {}},
      {"too many entries", good, {1, 1 << 20}},
      {"too many bytes", good, {10, 4000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir folder;
    const fs::path archive = folder.path() / "lesson.zip";
    std::ofstream(archive, std::ios::binary) << c.bytes;
    service.SetUnzipLimits(c.limits);
    EXPECT_FALSE(service.Unzip(ToWxString(archive.string())));
    // No name starting with '.' may be left, so no staging folder survives a failure.
    for (const auto& name : FolderNames(folder.path())) EXPECT_EQ(name[0] == '.', false) << name;
  }
  // As a control, the same good archive unpacks with the default limits, so the failures above
  // come from the changes made to it.
  service.SetUnzipLimits({});
  testsupport::TempDir folder;
  std::ofstream(folder.path() / "lesson.zip", std::ios::binary) << good;
  EXPECT_TRUE(service.Unzip(ToWxString((folder.path() / "lesson.zip").string())));
}

}  // namespace

}  // namespace quendra
