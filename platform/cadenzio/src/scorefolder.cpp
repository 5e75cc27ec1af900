/*
 * Finds the score folder, turns a user's name into a file name that stays inside that folder, and
 * reads or writes whole score files. A read checks the file's type and size both before and after
 * opening it, and stops once the data grows past the limit. A write goes to a temporary file
 * beside the target and then replaces the target with a rename.
 */
#include "platform/cadenzio/src/scorefolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#ifndef CADENZIO_DEFAULT_SCORES
#define CADENZIO_DEFAULT_SCORES "scores"
#endif

namespace cadenzio {

// An empty CADENZIO_SCORES counts as unset.
std::string ScoreFolder() {
  const char* env = std::getenv("CADENZIO_SCORES");
  return (env && *env) ? env : CADENZIO_DEFAULT_SCORES;
}

bool ScoreFileName(const std::string& name, std::string* file) {
  // A leading '.' covers "." and "..", and '/' and '\\' are refused below, so the name can never
  // carry a directory part.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  const std::string ext = ".smr";
  // ".smr" is added unless the name already ends in it: "x" becomes "x.smr" and "x.smr" is kept as
  // it is.
  bool hasExt = name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
  *file = hasExt ? name : name + ext;
  return true;
}

ReadResult ReadScoreFile(const std::string& path, size_t limit, std::string* text) {
  struct stat st {};
  // The first stat turns away a non-regular or oversized file before anything is opened.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::kUnreadable;
  if (static_cast<uintmax_t>(st.st_size) > limit) return ReadResult::kTooLarge;
  // O_NONBLOCK: should the name have become a pipe since the look above,
  // opening it does not wait for a writer; the second look refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return ReadResult::kUnreadable;
  ReadResult result = ReadResult::kRead;
  std::string data;
  // fstat checks the file that was actually opened, which the earlier stat by path cannot
  // guarantee.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) result = ReadResult::kUnreadable;
  char chunk[4096];
  while (result == ReadResult::kRead) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ReadResult::kUnreadable;
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
    // At most one chunk past the limit is read before the loop stops.
    if (data.size() > limit) result = ReadResult::kTooLarge;  // it grew meanwhile
  }
  ::close(fd);
  // *text changes only when the whole file was read within the limit.
  if (result == ReadResult::kRead) *text = std::move(data);
  return result;
}

bool WriteScoreFile(const std::string& path, const std::string& text) {
  // The temporary file sits in the target's directory, so the rename stays on one file system; the
  // process id keeps two processes from sharing a temporary name.
  std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  // On POSIX the rename replaces the target in one step, so a reader sees either the old file or
  // the new one whole.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace cadenzio
