// Downloading a role's material and unpacking zip archives.
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// The part after the last '/' or '\'.
std::string BaseName(const std::string& name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? name : name.substr(at + 1);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The entry's name with the bytes the archive gives: UTF-8 when the entry
// says so, else the bytes themselves (read as Latin-1, one to one).
std::string EntryName(const wxZipEntry& entry) {
  const wxString name = entry.GetInternalName();
  if (entry.GetFlags() & wxZIP_LANG_ENC_UTF8) {
    const wxScopedCharBuffer bytes = name.utf8_str();
    return std::string(bytes.data(), bytes.length());
  }
  return ToStdString(name);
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
    wxLogError("The lesson archive's file \"%s\" could not be written.", ToWxString(target.filename().string()));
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
          wxLogError("The lesson archive's file \"%s\" could not be written.", ToWxString(target.filename().string()));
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

// A folder of its own below `root` for one download, removed with all it
// holds when the object goes.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& root) {
    std::string name = (root / ".download.XXXXXX").string();
    if (mkdtemp(name.data())) path_ = name;
  }
  ~StagingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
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

bool DistributeLessonService::DownloadLesson(const wxString& url, const wxString&, const wxString&, const wxString&,
                                             const wxString&, const wxString&) {
  const wxString scheme = GetUrlScheme(url);
  if (scheme == "Local") return false;

  // Every name below the download root is checked before anything is
  // fetched or made.
  const std::string fileName = ToStdString(url.AfterLast('/'));
  if (fileName.empty() || fileName == "." || fileName == "..") {
    wxLogError("Download lesson error: the address names no file.");
    return false;
  }
  if (const std::string problem = MaterialNameProblem(fileName); !problem.empty()) {
    wxLogError("Download lesson error: %s", ToWxString(problem));
    return false;
  }
  const fs::path root(ToStdString(downloadRoot_));
  const fs::path folder = root / MaterialBaseName(fileName);
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::file_status folderStatus = fs::symlink_status(folder, ec);
  if (fs::exists(folderStatus) && !fs::is_directory(folderStatus)) {
    wxLogError("Download lesson error: \"%s\" in the download folder is not a folder.",
               ToWxString(folder.filename().string()));
    return false;
  }
  const StagingFolder staging(root);
  if (staging.path().empty()) {
    wxLogError("Download lesson error: nothing can be written in the download folder %s.", downloadRoot_);
    return false;
  }
  const fs::path target = staging.path() / fileName;

  bool ok = false;
  int result = 0;
  std::string message;
  const auto fetch = [&](CurlTransfer& transfer, auto&& run) {
    transfer.SetMonitor(monitor_);
    transfer.Settings().maxFileBytes = unzipLimits_.maxBytes;
    ok = run();
    result = transfer.GetResultCode();
    message = transfer.GetMessage();
  };
  if (scheme == "HTTP") {
    HttpTransfer transfer;
    fetch(transfer, [&] { return transfer.DownloadToFile(ToStdString(url), target.string()); });
  } else {
    FtpTransfer transfer;
    fetch(transfer, [&] { return transfer.Download(ToStdString(url), target.string()); });
  }
  if (!ok) {
    if (result == CURLE_ABORTED_BY_CALLBACK) return false;  // the user's Cancel
    if (result == CURLE_FILESIZE_EXCEEDED)
      wxLogError("Download lesson error: the material is larger than %llu bytes.",
                 static_cast<unsigned long long>(unzipLimits_.maxBytes));
    else
      wxLogError(kServerError);
    return false;
  }

  if (fileName.size() > 4 && fileName.compare(fileName.size() - 4, 4, ".zip") == 0 && fs::exists(target, ec)) {
    if (!Unzip(ToWxString(target.string()))) {
      if (!unzipCancelled_) wxLogError("Download lesson error: the lesson archive could not be unpacked.");
      return false;
    }
    fs::remove(target, ec);
  }
  if (!MoveInto(staging.path(), folder)) {
    wxLogError("Download lesson error: the material could not be put into %s.", ToWxString(folder.string()));
    return false;
  }
  return true;
}

bool DistributeLessonService::Unzip(const wxString& archivePath) {
  unzipCancelled_ = false;
  const fs::path archive(ToStdString(archivePath));
  std::error_code ec;
  const std::uint64_t archiveSize = fs::file_size(archive, ec);
  wxFFileInputStream file(archivePath, "rb");
  if (ec || !file.IsOk()) return false;
  // Names without the UTF-8 mark are read byte by byte.
  wxZipInputStream zip(file, wxConvISO8859_1);
  const int listed = zip.GetTotalEntries();
  if (!zip.IsOk() || listed <= 0) return false;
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
    const std::string name = BaseName(EntryName(*entry));
    const fs::path target = destination / name;
    if (!IsPlainName(name) || SameFile(target, archive)) continue;
    // Flat unpacking gives entries of different folders one name: the
    // material would lose one of them without a word.
    if (!names.insert(name).second) {
      wxLogError("The lesson archive holds two files named \"%s\".", ToWxString(name));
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
