/*
 * Saves log records by writing them to a temporary file beside the target and renaming it over the
 * target, so the target is either wholly replaced or left untouched. The target is refused when
 * SameLogFile finds it is the logger's own file.
 */
#include "quendra/services/logfilesaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace quendra {

namespace fs = std::filesystem;

bool SameLogFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  // Existing files are compared by identity, which sees through links; otherwise by normalized
  // absolute paths.
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  const auto canonicalA = fs::weakly_canonical(fs::absolute(a, error), error);
  const auto canonicalB = fs::weakly_canonical(fs::absolute(b, error), error);
  return canonicalA == canonicalB;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LogSaveResult SaveLogRecords(const std::string& path, const std::vector<LogRecord>& records,
                             const std::string& loggerFile) {
  if (path.empty()) return LogSaveResult::Failed;
  if (SameLogFile(path, loggerFile)) return LogSaveResult::LoggerFile;
  const fs::path target(path);
  // The temporary file sits beside the target so that the rename stays on
  // one file system.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return LogSaveResult::Failed;
  struct stat old {};
  // Keeps the old file's permission bits; a new file gets 0644 instead of the 0600 that mkstemp
  // creates.
  fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  std::string chunk;
  bool ok = true;
  for (const auto& record : records) {
    chunk += record.LineBytes();
    chunk += '\n';
    // Records are gathered into chunks of about 1 MiB (1 << 20 bytes) per write call.
    if (chunk.size() >= (1u << 20)) {
      ok = ok && WriteAll(fd, chunk);
      chunk.clear();
    }
  }
  // The data is synced before the rename, so the new name never points at unwritten contents.
  ok = ok && WriteAll(fd, chunk) && fsync(fd) == 0;
  // The file is closed even after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return LogSaveResult::Failed;
  }
  return LogSaveResult::Saved;
}

}  // namespace quendra
