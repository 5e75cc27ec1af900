// Lesson material: names derived from the URL, downloads into the material
// folder over HTTP and FTP, and zip archives unpacked flat within the caps.
#include <gtest/gtest.h>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fstream>

#include "distributelessonservice.h"
#include "lessontest_helpers.h"
#include "transfertest_helpers.h"
#include "texthelpers.h"

namespace fs = std::filesystem;
using transfertest::FolderNames;
using transfertest::ReadFile;

namespace {

struct Entry {
  std::string name;     // ending in '/' for a folder entry
  std::string content;
};

// Writes a zip archive of the entries, in order.
void MakeZip(const fs::path& path, const std::vector<Entry>& entries) {
  wxFFileOutputStream file(ToWxString(path.string()), "wb");
  wxZipOutputStream zip(file);
  for (const Entry& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      zip.PutNextDirEntry(ToWxString(e.name));
    } else {
      zip.PutNextEntry(ToWxString(e.name));
      zip.Write(e.content.data(), e.content.size());
    }
  }
  ASSERT_TRUE(zip.Close());
}

std::string ZipBytes(const std::vector<Entry>& entries) {
  testsupport::TempDir dir;
  MakeZip(dir.path() / "a.zip", entries);
  return ReadFile(dir.path() / "a.zip");
}

TEST(LessonMaterialNames, SchemeAndFolderFollowTheirRules) {
  DistributeLessonService service(false, "");
  const std::pair<const char*, const char*> schemes[] = {
      {"http://h/a.pat", "HTTP"}, {"https://h/a.pat", "HTTP"}, {"ftp://h/a.pat", "FTP"},
      {"ftph/a.pat", "FTP"},      {"FTP://h/a.pat", "Local"},  {"HTTP://h/a.pat", "Local"},
      {"/home/a.pat", "Local"},   {"", "Local"},
  };
  for (const auto& [url, scheme] : schemes) EXPECT_EQ(service.GetUrlScheme(url), scheme) << url;

  const std::pair<const char*, const char*> folders[] = {
      {"unit.zip", "unit"}, {"song.pat", "song"}, {"song.v2.pat", "song.v2"},
      {"noext", "noext"},   {".hidden", ""},      {"a.", "a"},
  };
  for (const auto& [name, folder] : folders) EXPECT_EQ(MaterialFolderName(name), folder) << name;
}

class LessonDownload : public ::testing::Test {
 protected:
  LessonDownload() : service(false, "") {
    service.SetDownloadFolder(ToWxString((root.path() / "Patch").string()));
  }
  bool Download(const std::string& url) {
    return service.DownloadLesson(ToWxString(url), "", "", "", "", "");
  }
  fs::path Patch() const { return root.path() / "Patch"; }

  transfertest::Servers servers;
  testsupport::TempDir root;
  DistributeLessonService service;
  lessontest::CapturedLog log;
};

TEST_F(LessonDownload, MaterialLandsInItsFolderAndArchivesAreUnpackedFlat) {
  servers.PutWeb("lessons/unit.zip", ZipBytes({{"unit/", ""},
                                               {"unit/part.pat", "patch"},
                                               {"unit/sub/deeper/score.txt", "score"}}));
  servers.PutFtp("song.pat", "song patch");
  servers.PutWeb("tls/quartet.mxb", "quartet");

  ASSERT_TRUE(Download(servers.web->HttpUrl("/lessons/unit.zip")));
  EXPECT_EQ(FolderNames(Patch() / "unit"), (std::vector<std::string>{"part.pat", "score.txt"}));
  EXPECT_EQ(ReadFile(Patch() / "unit/score.txt"), "score");

  ASSERT_TRUE(Download(servers.ftp->Url("/song.pat")));
  EXPECT_EQ(ReadFile(Patch() / "song/song.pat"), "song patch");

  ASSERT_TRUE(Download(servers.web->HttpsUrl("/tls/quartet.mxb")));
  EXPECT_EQ(ReadFile(Patch() / "quartet/quartet.mxb"), "quartet");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(LessonDownload, FailuresReturnFalseAndLeaveNoFile) {
  servers.PutWeb("broken.zip", "PK\x03\x04 not really an archive");
  const std::string serverError = "Download lesson error: problems with the Server connection.";
  const std::string noName = "Download lesson error: the address names no file.";
  struct Case {
    const char* what;
    std::string url;
    std::string logged;
    std::vector<std::string> left;  // files left below the download root
  };
  const Case cases[] = {
      {"capital FTP is local", "FTP://127.0.0.1:2121/song.pat", "", {}},
      {"local path", "/srv/song.pat", "", {}},
      {"404", servers.web->HttpUrl("/missing.pat"), serverError, {}},
      {"500", servers.web->HttpUrl("/fail/fail.php"), serverError, {}},
      {"FTP missing", servers.ftp->Url("/missing.pat"), serverError, {}},
      {"no file name", servers.web->HttpUrl("/"), noName, {}},
      {"dot dot", servers.web->HttpUrl("/.."), noName, {}},
      {"corrupt archive stays", servers.web->HttpUrl("/broken.zip"), "", {"broken/broken.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    EXPECT_FALSE(Download(c.url));
    if (c.logged.empty()) {
      EXPECT_FALSE(log.Contains("Download lesson error"));
    } else {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Patch(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) files.push_back(fs::relative(it->path(), Patch()).string());
    EXPECT_EQ(files, c.left);
  }
}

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
  const Case cases[] = {
      {"nested folders", {{"a/", ""}, {"a/b/c.txt", "c"}, {"a/d.txt", "d"}}, true,
       {"c.txt=c", "d.txt=d"}},
      {"traversal names",
       {{"../../evil.txt", "e"}, {"/abs/root.txt", "r"}, {"..\\..\\win.txt", "w"}}, true,
       {"evil.txt=e", "root.txt=r", "win.txt=w"}},
      {"names refused", {{"x/..", "1"}, {"y/.", "2"}, {"ok.txt", "ok"}}, true, {"ok.txt=ok"}},
      {"duplicates: the last wins", {{"one/same.txt", "first"}, {"two/same.txt", "second"}}, true,
       {"same.txt=second"}},
      {"the archive's own name", {{"inner/lesson.zip", "overwrite"}, {"k.txt", "k"}}, true,
       {"k.txt=k"}},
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
    EXPECT_EQ(ReadFile(archive), archiveBytes);
  }
}

TEST_F(Unzip, BrokenArchivesAndArchivesOverTheCapsFail) {
  const std::string good = ZipBytes({{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
  std::string garbled = good;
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
    for (const auto& name : FolderNames(folder.path())) EXPECT_EQ(name[0] == '.', false) << name;
  }
  service.SetUnzipLimits({});
  testsupport::TempDir folder;
  std::ofstream(folder.path() / "lesson.zip", std::ios::binary) << good;
  EXPECT_TRUE(service.Unzip(ToWxString((folder.path() / "lesson.zip").string())));
}

}  // namespace
