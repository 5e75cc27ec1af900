// Downloading a role's material and unpacking zip archives.
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "quendra/services/distributelessonservice.h"
#include "quendra/services/ftptransfer.h"
#include "quendra/services/httptransfer.h"
#include "quendra/services/materialnames.h"
#include "quendra/services/newfile.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

const char kServerError[] = "Download lesson error: problems with the Server connection.";
const char kStagingPrefix[] = ".download.";

// The part after the last '/' or '\'.
std::string BaseName(const std::string& name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? name : name.substr(at + 1);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The entry's name in UTF-8: as it is when the entry is marked UTF-8 or its
// bytes are valid UTF-8, otherwise its bytes read as Latin-1.
std::string EntryName(const wxZipEntry& entry) {
  const wxString name = entry.GetInternalName();
  if (entry.GetFlags() & wxZIP_LANG_ENC_UTF8) return ToUtf8(name);
  const std::string bytes = ToStdString(name);
  if (bytes.empty() || !wxString::FromUTF8(bytes.data(), bytes.size()).empty()) return bytes;
  return ToUtf8(name);
}

// The name bytes of an entry marked UTF-8 whose name is not valid UTF-8 (the
// toolkit then gives it no name), read from its local header; empty for
// every other entry.
std::string UnreadableName(const wxZipEntry& entry, const fs::path& archive) {
  if (!(entry.GetFlags() & wxZIP_LANG_ENC_UTF8) || !entry.GetInternalName().empty()) return {};
  std::string bytes = "?";
  std::ifstream in(archive, std::ios::binary);
  unsigned char length[2] = {};
  in.seekg(static_cast<std::streamoff>(entry.GetOffset()) + 26);
  if (in.read(reinterpret_cast<char*>(length), 2)) {
    std::string name(static_cast<size_t>(length[0] | length[1] << 8), '\0');
    in.seekg(static_cast<std::streamoff>(entry.GetOffset()) + 30);
    if (!name.empty() && in.read(name.data(), static_cast<std::streamsize>(name.size()))) bytes = name;
  }
  return bytes;
}

// Why writing a file failed, for the user: a full disk and a name too long
// for the file system are told apart from other faults.
std::string WriteProblem(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case ENAMETOOLONG: return "the file name is too long for the disk";
    case 0: return "it could not be written";
    default: return std::string("it could not be written: ") + std::strerror(error);
  }
}

// Why unpacking stopped.
enum class Stop { kNone, kFailed, kCancelled };

// Copies the current entry of `zip` into `target` through a temporary file
// beside it, counting the bytes into `unpacked` and failing past `maxBytes`.
// Reports progress to `monitor` (may be null), whose Cancel stops it.
Stop WriteEntry(wxZipInputStream& zip, const fs::path& target, std::uint64_t& unpacked, std::uint64_t maxBytes,
                const char* overLimit, TransferMonitor* monitor) {
  std::string temp;
  const int fd = CreateUniqueFile(target.parent_path().string(), ".unzip.", &temp);
  if (fd < 0) {
    wxLogError("The lesson archive's file \"%s\" is not unpacked: %s.", ShownName(target.filename().string()),
               WriteProblem(errno));
    return Stop::kFailed;
  }
  Stop stop = Stop::kNone;
  std::vector<char> buffer(64 * 1024);
  while (stop == Stop::kNone) {
    zip.Read(buffer.data(), buffer.size());
    const size_t got = zip.LastRead();
    if (got > 0) {
      unpacked += got;
      if (unpacked > maxBytes) {
        wxLogError("%s", overLimit);
        stop = Stop::kFailed;
        break;
      }
      for (size_t done = 0; done < got;) {
        const ssize_t n = write(fd, buffer.data() + done, got - done);
        if (n <= 0) {
          wxLogError("The lesson archive's file \"%s\" is not unpacked: %s.", ShownName(target.filename().string()),
                     WriteProblem(n < 0 ? errno : ENOSPC));
          stop = Stop::kFailed;
          break;
        }
        done += static_cast<size_t>(n);
      }
      if (monitor && !monitor->OnProgress(unpacked, 0)) stop = Stop::kCancelled;
    }
    if (zip.GetLastError() == wxSTREAM_EOF) break;
    if (zip.GetLastError() != wxSTREAM_NO_ERROR && stop == Stop::kNone) stop = Stop::kFailed;
  }
  if (close(fd) != 0 && stop == Stop::kNone) stop = Stop::kFailed;
  std::error_code ec;
  if (stop == Stop::kNone) fs::rename(temp, target, ec);
  if (stop != Stop::kNone || ec) {
    fs::remove(temp, ec);
    return stop == Stop::kNone ? Stop::kFailed : stop;
  }
  return Stop::kNone;
}

// A folder of its own below `root` for one download, ".download.<random>",
// removed with all it holds when the object goes. While it lives, the object
// holds a shared lock on `root`: RemoveStaleDownloads takes the lock
// exclusively, so it removes staging folders only while no download runs,
// and the lock of a client that ended (a crash, a kill) is gone with it.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& root) {
    rootFd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0 || flock(rootFd_, LOCK_SH) != 0) return;
    std::string name = (root / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (mkdtemp(name.data())) path_ = name;
  }
  ~StagingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
    if (rootFd_ >= 0) close(rootFd_);  // and with it the lock
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  int rootFd_ = -1;
  fs::path path_;
};

// Moves every file of `from` into `to` (made when missing, with the mode of
// any new folder). False when one could not be moved; a folder made here is
// removed again when it stayed empty.
bool MoveInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const bool made = mkdir(to.c_str(), 0777) == 0;
  bool ok = made || fs::is_directory(fs::symlink_status(to, ec));
  for (fs::directory_iterator it(from, ec), end; ok && !ec && it != end; it.increment(ec)) {
    fs::rename(it->path(), to / it->path().filename(), ec);
    if (ec) ok = false;
  }
  if (ec) ok = false;
  if (!ok && made) fs::remove(to, ec);  // only when empty
  return ok;
}

}  // namespace

wxString MaterialFolderName(const wxString& fileName) { return ToWxString(MaterialBaseName(ToStdString(fileName))); }

wxString DistributeLessonService::GetUrlScheme(const wxString& url) const {
  if (url.StartsWith("http")) return "HTTP";
  if (url.StartsWith("ftp")) return "FTP";
  return "Local";
}

void DistributeLessonService::RemoveStaleDownloads() {
  const fs::path root(ToStdString(downloadRoot_));
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  // Only while no download of any client holds its shared lock.
  if (flock(rootFd, LOCK_EX | LOCK_NB) == 0) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(kStagingPrefix, 0) != 0) continue;
      std::error_code ignored;
      if (fs::is_directory(fs::symlink_status(it->path(), ignored))) fs::remove_all(it->path(), ignored);
    }
  }
  close(rootFd);
}

bool DistributeLessonService::DownloadLesson(const wxString& url, const wxString&, const wxString&, const wxString&,
                                             const wxString&, const wxString&) {
  const wxString scheme = GetUrlScheme(url);
  if (scheme == "Local") return false;

  // Every name below the download root is checked before anything is
  // fetched or made. Names on disk are UTF-8.
  const std::string fileName = ToUtf8(url.AfterLast('/'));
  if (fileName.empty() || fileName == "." || fileName == "..") {
    wxLogError("Download lesson error: the address names no file.");
    return false;
  }
  if (const std::string problem = MaterialNameProblem(fileName); !problem.empty()) {
    wxLogError("Download lesson error: %s", ShownName(problem));
    return false;
  }
  const fs::path root(ToStdString(downloadRoot_));
  const fs::path folder = root / MaterialBaseName(fileName);
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::file_status folderStatus = fs::symlink_status(folder, ec);
  if (fs::exists(folderStatus) && !fs::is_directory(folderStatus)) {
    wxLogError("Download lesson error: \"%s\" in the download folder is not a folder.",
               ShownName(folder.filename().string()));
    return false;
  }
  // What an ended client left behind goes first.
  RemoveStaleDownloads();
  const StagingFolder staging(root);
  if (staging.path().empty()) {
    wxLogError("Download lesson error: nothing can be written in the download folder %s.", downloadRoot_);
    return false;
  }
  const fs::path target = staging.path() / fileName;
  // The address as the server stores its names: percent-encoded UTF-8.
  const std::string address = CurlTransfer::EncodeUrl(ToUtf8(url));

  bool ok = false;
  int result = 0;
  long status = 0;
  int fileError = 0;
  const auto fetch = [&](CurlTransfer& transfer, auto&& run) {
    transfer.SetMonitor(monitor_);
    transfer.Settings().maxFileBytes = unzipLimits_.maxBytes;
    ok = run();
    result = transfer.GetResultCode();
    status = transfer.GetHttpStatus();
    fileError = transfer.GetFileError();
  };
  if (scheme == "HTTP") {
    HttpTransfer transfer;
    fetch(transfer, [&] { return transfer.DownloadToFile(address, target.string()); });
  } else {
    FtpTransfer transfer;
    fetch(transfer, [&] { return transfer.Download(address, target.string()); });
  }
  if (!ok) {
    const wxString shown = ShownName(fileName);
    switch (result) {
      case CURLE_ABORTED_BY_CALLBACK: return false;  // the user's Cancel
      case CURLE_FILESIZE_EXCEEDED:
        wxLogError("Download lesson error: the material is larger than %llu bytes.",
                   static_cast<unsigned long long>(unzipLimits_.maxBytes));
        break;
      case CURLE_WRITE_ERROR:
        wxLogError("Download lesson error: \"%s\" is not saved in the download folder: %s.", shown,
                   WriteProblem(fileError));
        break;
      case CURLE_WEIRD_SERVER_REPLY:
        wxLogError("Download lesson error: the server's answer for \"%s\" is not HTTP.", shown);
        break;
      case CURLE_REMOTE_FILE_NOT_FOUND:
        wxLogError("Download lesson error: the server has no file \"%s\".", shown);
        break;
      case CURLE_HTTP_RETURNED_ERROR:
        if (status == 404)
          wxLogError("Download lesson error: the server has no file \"%s\" (404).", shown);
        else
          wxLogError("Download lesson error: the server answered %ld for \"%s\".", status, shown);
        break;
      default: wxLogError(kServerError);
    }
    return false;
  }
  // An empty answer is no material: an empty resource makes no file.
  if (!fs::is_regular_file(target, ec) || fs::file_size(target, ec) == 0) {
    wxLogError("Download lesson error: the server's answer for \"%s\" is empty.", ShownName(fileName));
    return false;
  }

  if (fileName.size() > 4 && fileName.compare(fileName.size() - 4, 4, ".zip") == 0) {
    if (!Unzip(ToWxString(target.string()))) {
      if (!unzipCancelled_) wxLogError("Download lesson error: the lesson archive could not be unpacked.");
      return false;
    }
    fs::remove(target, ec);
  }
  if (!MoveInto(staging.path(), folder)) {
    wxLogError("Download lesson error: the material could not be put into %s.", ShownName(folder.string()));
    return false;
  }
  return true;
}

bool DistributeLessonService::Unzip(const wxString& archivePath) {
  unzipCancelled_ = false;
  const fs::path archive(ToStdString(archivePath));
  std::error_code ec;
  const std::uint64_t archiveSize = fs::file_size(archive, ec);
  // Opened by its bytes: the path is not read through the locale.
  std::FILE* opened = ec ? nullptr : std::fopen(archive.c_str(), "rb");
  if (!opened) return false;
  wxFFileInputStream file(opened);  // owns and closes it
  if (!file.IsOk()) return false;
  // Names without the UTF-8 mark are read byte by byte. The toolkit's own
  // complaints about a file that is no archive ("Seek error on file ''")
  // say nothing to the user: ours below do.
  std::unique_ptr<wxLogNull> quiet = std::make_unique<wxLogNull>();
  wxZipInputStream zip(file, wxConvISO8859_1);
  const int listed = zip.GetTotalEntries();
  const bool readable = zip.IsOk();
  quiet.reset();
  if (!readable) {
    wxLogError("The lesson archive \"%s\" is no zip archive or is damaged.", ShownName(archive.filename().string()));
    return false;
  }
  if (listed <= 0) {
    wxLogError("The lesson archive \"%s\" holds no files.", ShownName(archive.filename().string()));
    return false;
  }
  if (static_cast<size_t>(listed) > unzipLimits_.maxEntries) {
    wxLogError("The lesson archive holds more than %zu entries.", unzipLimits_.maxEntries);
    return false;
  }
  // What all entries together may unpack to: the byte cap, and the ratio to
  // the archive's size beyond the first MiB.
  const std::uint64_t byRatio = std::max<std::uint64_t>(std::uint64_t{1} << 20, archiveSize * unzipLimits_.maxRatio);
  const bool ratioBinds = byRatio < unzipLimits_.maxBytes;
  const std::uint64_t maxBytes = ratioBinds ? byRatio : unzipLimits_.maxBytes;
  const std::string overLimit = ratioBinds
                                    ? "The lesson archive unpacks to more than " +
                                          std::to_string(unzipLimits_.maxRatio) + " times its own size."
                                    : "The lesson archive unpacks to more than " + std::to_string(maxBytes) + " bytes.";

  const fs::path destination = archive.parent_path();
  std::uint64_t unpacked = 0;
  size_t entries = 0;
  std::set<std::string> names;
  std::vector<fs::path> written;
  Stop stop = Stop::kNone;
  for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
    if (++entries > unzipLimits_.maxEntries) {
      wxLogError("The lesson archive holds more than %zu entries.", unzipLimits_.maxEntries);
      stop = Stop::kFailed;
      break;
    }
    if (monitor_ && !monitor_->OnProgress(unpacked, 0)) {
      stop = Stop::kCancelled;
      break;
    }
    fs::create_directories(destination, ec);
    if (entry->IsDir()) continue;
    if (const std::string bytes = UnreadableName(*entry, archive); !bytes.empty()) {
      wxLogError("The lesson archive's entry \"%s\" is not unpacked: its name is marked UTF-8 and is not.",
                 ShownName(bytes));
      stop = Stop::kFailed;
      break;
    }
    const std::string name = BaseName(EntryName(*entry));
    const fs::path target = destination / name;
    if (!IsPlainName(name) || SameFile(target, archive)) continue;
    // Flat unpacking gives entries of different folders one name: the
    // material would lose one of them without a word.
    if (!names.insert(name).second) {
      wxLogError("The lesson archive holds two files named \"%s\".", ShownName(name));
      stop = Stop::kFailed;
      break;
    }
    stop = WriteEntry(zip, target, unpacked, maxBytes, overLimit.c_str(), monitor_);
    if (stop != Stop::kNone) break;
    written.push_back(target);
  }
  if (stop == Stop::kNone && zip.GetLastError() == wxSTREAM_EOF) return true;
  for (const fs::path& path : written) fs::remove(path, ec);
  unzipCancelled_ = stop == Stop::kCancelled;
  return false;
}

}  // namespace quendra
