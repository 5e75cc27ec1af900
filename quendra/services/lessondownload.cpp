// Downloading a role's material and unpacking zip archives.
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "distributelessonservice.h"
#include "ftptransfer.h"
#include "httptransfer.h"
#include "texthelpers.h"

namespace fs = std::filesystem;

namespace {

const char kServerError[] = "Download lesson error: problems with the Server connection.";

// A name of a single file: not empty, not "." or "..", no separator.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

// The part after the last '/' or '\'.
std::string BaseName(const std::string& name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? name : name.substr(at + 1);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Copies the current entry of `zip` into `target` through a temporary file
// beside it. Counts the bytes into `unpacked`, failing past `maxBytes`.
bool WriteEntry(wxZipInputStream& zip, const fs::path& target, std::uint64_t& unpacked,
                std::uint64_t maxBytes) {
  std::string temp = (target.parent_path() / ".unzip.XXXXXX").string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  char buffer[64 * 1024];
  while (ok) {
    zip.Read(buffer, sizeof buffer);
    const size_t got = zip.LastRead();
    if (got > 0) {
      unpacked += got;
      if (unpacked > maxBytes) {
        wxLogError("The lesson archive unpacks to more than %llu bytes.",
                   static_cast<unsigned long long>(maxBytes));
        ok = false;
        break;
      }
      for (size_t done = 0; done < got;) {
        const ssize_t n = write(fd, buffer + done, got - done);
        if (n <= 0) {
          ok = false;
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
    if (zip.GetLastError() == wxSTREAM_EOF) break;
    if (zip.GetLastError() != wxSTREAM_NO_ERROR) ok = false;
  }
  if (close(fd) != 0) ok = false;
  std::error_code ec;
  if (ok) fs::rename(temp, target, ec);
  if (!ok || ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

wxString MaterialFolderName(const wxString& fileName) {
  const size_t dot = fileName.rfind('.');
  return dot == wxString::npos ? fileName : fileName.substr(0, dot);
}

wxString DistributeLessonService::GetUrlScheme(const wxString& url) const {
  if (url.StartsWith("http")) return "HTTP";
  if (url.StartsWith("ftp")) return "FTP";
  return "Local";
}

bool DistributeLessonService::DownloadLesson(const wxString& url, const wxString&,
                                             const wxString&, const wxString&, const wxString&,
                                             const wxString&) {
  const wxString scheme = GetUrlScheme(url);
  if (scheme == "Local") return false;

  const std::string fileName = ToStdString(url.AfterLast('/'));
  if (!IsPlainName(fileName)) {
    wxLogError("Download lesson error: the address names no file.");
    return false;
  }
  const fs::path folder =
      fs::path(ToStdString(downloadRoot_)) / ToStdString(MaterialFolderName(ToWxString(fileName)));
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path target = folder / fileName;

  bool ok = false;
  if (scheme == "HTTP") {
    HttpTransfer transfer;
    transfer.SetMonitor(monitor_);
    ok = transfer.DownloadToFile(ToStdString(url), target.string());
  } else {
    FtpTransfer transfer;
    transfer.SetMonitor(monitor_);
    ok = transfer.Download(ToStdString(url), target.string());
  }
  if (!ok) {
    wxLogError(kServerError);
    return false;
  }

  if (fileName.size() > 4 && fileName.compare(fileName.size() - 4, 4, ".zip") == 0) {
    if (!Unzip(ToWxString(target.string()))) return false;
    fs::remove(target, ec);
  }
  return true;
}

bool DistributeLessonService::Unzip(const wxString& archivePath) {
  const fs::path archive(ToStdString(archivePath));
  wxFFileInputStream file(archivePath, "rb");
  if (!file.IsOk()) return false;
  wxZipInputStream zip(file);
  const int listed = zip.GetTotalEntries();
  if (!zip.IsOk() || listed <= 0) return false;
  if (static_cast<size_t>(listed) > unzipLimits_.maxEntries) {
    wxLogError("The lesson archive holds more than %zu entries.", unzipLimits_.maxEntries);
    return false;
  }

  const fs::path destination = archive.parent_path();
  std::error_code ec;
  std::uint64_t unpacked = 0;
  size_t entries = 0;
  bool ok = true;
  for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry;
       entry.reset(zip.GetNextEntry())) {
    if (++entries > unzipLimits_.maxEntries) {
      ok = false;
      break;
    }
    fs::create_directories(destination, ec);
    if (entry->IsDir()) continue;
    const std::string name = BaseName(ToStdString(entry->GetInternalName()));
    const fs::path target = destination / name;
    if (!IsPlainName(name) || SameFile(target, archive)) continue;
    if (!WriteEntry(zip, target, unpacked, unzipLimits_.maxBytes)) {
      ok = false;
      break;
    }
  }
  return ok && zip.GetLastError() == wxSTREAM_EOF;
}
