/*
 * Keeps one process-wide append-mode descriptor for the trace log, counted by Acquire and Release
 * under a single mutex. The record builders turn each record into one string with every LF written
 * as CR LF, and the public writers hand that string to Write, which sends it out while holding the
 * same mutex. Writes are dropped while the descriptor is closed, so a record is only written
 * between an Acquire and its matching Release.
 */
#include "cscw/p2p/tracelog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cscw/core/threads.h"

namespace cscw {

namespace tracelog {
namespace {

// Guards both the descriptor and the holder count, and is held for a whole record so records from
// threads of this process never interleave.
PlainMutex g_mutex;
int g_fd GUARDED_BY(g_mutex) = -1;
int g_holders GUARDED_BY(g_mutex) = 0;

// Text-mode output: every line feed becomes CR LF.
std::string WithCrLf(const std::string& text) {
  // A CR already in the text stays and still gets another CR before the LF, so "a\r\nb" becomes
  // "a\r\r\nb".
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void Write(const std::string& record) {
  PlainLock hold(g_mutex);
  if (g_fd < 0) return;
  const char* p = record.data();
  size_t left = record.size();
  // write(2) may take only part of the buffer, so the loop moves on by what it took; EINTR
  // retries, and any other error drops the rest of the record without reporting it.
  while (left > 0) {
    ssize_t n = ::write(g_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so an empty USERPROFILE falls through to HOME.
  return v && *v ? v : nullptr;
}

}  // namespace

std::filesystem::path Folder() {
  // The Desktop under USERPROFILE is taken without checking that it exists; Acquire creates it.
  if (const char* profile = Env("USERPROFILE")) return std::filesystem::path(profile) / "Desktop";
  if (const char* home = Env("HOME")) {
    std::error_code ec;
    std::filesystem::path desktop = std::filesystem::path(home) / "Desktop";
    if (std::filesystem::is_directory(desktop, ec)) return desktop;
    return home;
  }
  return ".";
}

std::filesystem::path FilePath() { return Folder() / "p2p_trace_log.txt"; }

void Acquire() {
  PlainLock hold(g_mutex);
  // The count always rises, but the file is only skipped when already open, so after a failed open
  // a later Acquire tries again.
  if (g_holders++ > 0 && g_fd >= 0) return;
  std::filesystem::path folder = Folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path file = folder / "p2p_trace_log.txt";
  g_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void Release() {
  PlainLock hold(g_mutex);
  // A Release with no holders is ignored rather than letting the count go below zero.
  if (g_holders == 0) return;
  if (--g_holders > 0) return;
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
}

bool IsOpen() {
  PlainLock hold(g_mutex);
  return g_fd >= 0;
}

std::string TimeText(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  localtime_r(&when, &t);
  char text[64];
  // The modulo keeps the name tables in range; "%2d" pads a one-digit day with a space, which
  // keeps the text at 24 characters.
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return text;
}

std::string ConnectionRecord(int offset, const char* tag, std::time_t when) {
  // For offset 3 and " STA " this is CR LF, "3 STA ", the time, then two CR LF.
  return WithCrLf("\n" + std::to_string(offset) + tag + TimeText(when) + "\n\n");
}

std::string SentRecord(int offset, const std::string& key, const std::string& text) {
  return WithCrLf(std::to_string(offset) + "   >> " + key + "   >> " + text + "\n");
}

std::string ReceivedRecord(int offset, const std::string& key, const std::string& text) {
  return WithCrLf(std::string(30, ' ') + std::to_string(offset) + " <<   " + key + " <<   " + text + "\n");
}

void Connection(int offset) { Write(ConnectionRecord(offset, " STA ", std::time(nullptr))); }
void Disconnection(int offset) { Write(ConnectionRecord(offset, " END ", std::time(nullptr))); }
void Sent(int offset, const std::string& key, const std::string& text) { Write(SentRecord(offset, key, text)); }
void SentToEach(int offset, const std::vector<std::string>& keys, const std::string& text) {
  // Checking first skips building the records when nothing would be written; Write checks again
  // under the lock, since the log may close in between.
  if (keys.empty() || !IsOpen()) return;
  std::string records;
  for (const std::string& key : keys) records += SentRecord(offset, key, text);
  Write(records);
}
void Received(int offset, const std::string& key, const std::string& text) { Write(ReceivedRecord(offset, key, text)); }

}  // namespace tracelog

}  // namespace cscw
