/*
 * Creates a file in a folder under a name no existing entry has, and returns its open descriptor,
 * which the caller must close, together with its path.
 */
#include "quendra/services/newfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace quendra {

int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The suffix joins the process id, a shared counter and the clock's low six hex digits, so
    // both processes and threads get different names.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%x%x%06llx", static_cast<unsigned>(getpid()), counter++,
                  static_cast<unsigned long long>(now) & 0xFFFFFFull);
    std::string candidate = folder + "/" + prefix + suffix;
    // O_EXCL: never an existing file or link; 0666 lets the umask decide.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *path = std::move(candidate);
      return fd;
    }
    // Only a name already taken is retried; any other failure returns at once, with errno left as
    // open set it.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace quendra
