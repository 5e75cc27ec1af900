/*
 * Downloads a URL into a file with libcurl, over HTTP or FTP, and keeps a result code and message
 * for the caller. DownloadToTarget sets the common options and attaches callbacks. WriteToFile
 * streams the body into a temporary file beside the target, CheckHeader vets HTTP status lines and
 * redirections to another place, and ReadFtpSize catches the FTP SIZE reply. After the transfer,
 * size, status and file errors are judged in turn before the temporary file is renamed over the
 * target. Process-wide defaults sit behind a mutex and are copied into each CurlTransfer when it
 * is made.
 */
#include "quendra/services/curltransfer.h"

#include "quendra/services/newfile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace quendra {

namespace {

// GetMessage's text after a successful download, in place of the library's text.
const char kExitSuccess[] = "Exit Success";

// The function-local statics are made on first use; the mutex guards Defaults and SetDefaults
// across threads.
std::mutex& DefaultsMutex() {
  static std::mutex mutex;
  return mutex;
}

TransferSettings& StoredDefaults() {
  static TransferSettings settings;
  return settings;
}

// Makes the temporary file beside the target: ".part.<random>", with the
// mode of any new file, so that the renamed target has it too.
std::FILE* OpenTemporary(DownloadTarget& target) {
  // Keeping the temporary file in the target's folder keeps the later rename on one file system. A
  // bare name such as "lesson.xml" has an empty parent, so "." is used.
  const std::filesystem::path path(target.path);
  std::string folder = path.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string temp;
  const int fd = CreateUniqueFile(folder, ".part.", &temp);
  if (fd < 0) {
    target.error = errno;
    return nullptr;
  }
  // On failure the descriptor is closed and the empty file removed, so nothing is left behind.
  // errno is saved before close and unlink can change it.
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    target.error = errno;
    close(fd);
    unlink(temp.c_str());
    return nullptr;
  }
  // tempPath is set only once a file exists; an empty tempPath later means nothing needs renaming
  // or removing.
  target.tempPath = temp;
  return file;
}

}  // namespace

TransferSettings TransferSettings::Defaults() {
  std::lock_guard<std::mutex> lock(DefaultsMutex());
  return StoredDefaults();
}

void TransferSettings::SetDefaults(const TransferSettings& settings) {
  std::lock_guard<std::mutex> lock(DefaultsMutex());
  StoredDefaults() = settings;
}

// Settings are copied here, so a later SetDefaults does not change this object.
CurlTransfer::CurlTransfer() : settings_(TransferSettings::Defaults()) {
  GlobalInit();
  handle_ = curl_easy_init();
}

CurlTransfer::~CurlTransfer() {
  if (handle_) curl_easy_cleanup(handle_);
}

// call_once runs curl_global_init once per process, even when transfers are made on several
// threads.
void CurlTransfer::GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// On success the message becomes "Exit Success"; a failure keeps the text already set.
void CurlTransfer::GlobalCleanup() {
  if (handle_ && result_ == CURLE_OK) resultText_ = kExitSuccess;
}

// NOSIGNAL keeps the library from using signals for timeouts. The low-speed pair aborts a transfer
// that moves under 1 byte a second for stallSeconds. The progress callback is attached only when
// monitor_ is set.
void CurlTransfer::SetCommonOptions() {
  if (!handle_) return;
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, settings_.connectTimeoutSeconds);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, settings_.stallSeconds);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.caFile.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, settings_.caFile.c_str());
  curl_easy_setopt(handle_, CURLOPT_VERBOSE, settings_.verbose ? 1L : 0L);
  if (monitor_) {
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnProgress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  }
}

std::string CurlTransfer::GetMessage() const { return resultText_; }

// A nonzero return aborts the transfer. FTP lengths are ignored, so total is often 0, and the SIZE
// reply stands in for it.
int CurlTransfer::OnProgress(void* transfer, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<CurlTransfer*>(transfer);
  // An FTP file's size is the server's announcement, which the library is
  // told to ignore.
  if (total <= 0 && t->ftpSize_ > 0) total = t->ftpSize_;
  const bool goOn = t->monitor_->OnProgress(now > 0 ? static_cast<std::uint64_t>(now) : 0,
                                            total > 0 ? static_cast<std::uint64_t>(total) : 0);
  return goOn ? 0 : 1;
}

// Reads the "213 <size>" reply, e.g. "213 40960\r\n" gives 40960. Other lines leave the value at
// -1. Returning every byte lets the transfer go on.
size_t CurlTransfer::ReadFtpSize(char* data, size_t size, size_t count, void* announced) {
  const size_t bytes = size * count;
  const std::string line(data, bytes);
  if (line.compare(0, 4, "213 ") == 0) {
    char* end = nullptr;
    const long long value = std::strtoll(line.c_str() + 4, &end, 10);
    if (end != line.c_str() + 4 && value >= 0) *static_cast<long long*>(announced) = value;
  }
  return bytes;
}

void CurlTransfer::Fail(CURLcode code, const std::string& text) {
  result_ = code;
  resultText_ = text;
}

// Returning fewer bytes than offered makes the library stop with a write error. Example: limit
// 1000, written 900, a 200-byte chunk sets tooLarge and writes nothing. The file opens at the
// first chunk, so a body-less answer makes no file.
size_t CurlTransfer::WriteToFile(char* data, size_t size, size_t count, void* target) {
  auto* t = static_cast<DownloadTarget*>(target);
  if (t->failed) return 0;
  const std::uint64_t bytes = static_cast<std::uint64_t>(size) * count;
  if (t->limit > 0 && t->written + bytes > t->limit) {
    t->tooLarge = t->failed = true;
    return 0;
  }
  t->written += bytes;
  if (!t->file) {
    t->file = OpenTemporary(*t);
    if (!t->file) {
      t->failed = true;
      return 0;
    }
  }
  const size_t written = std::fwrite(data, size, count, t->file);
  if (written != count) {
    t->failed = true;
    t->error = errno;
  }
  // A short fwrite returns fewer bytes, which the library counts as a failed write.
  return written * size;
}

// Called once per header line. atStart becomes true after a blank line, and a new status line is
// read only when a new answer opens. Example: "HTTP/1.1 100 Continue", blank, then "HTTP/1.1 200
// OK" gives 200, because the interim status 100 lets the next block open.
size_t CurlTransfer::CheckHeader(char* data, size_t size, size_t count, void* check) {
  auto* c = static_cast<StatusLineCheck*>(check);
  const size_t bytes = size * count;
  const std::string line(data, bytes);
  const bool blank = line == "\r\n" || line == "\n";
  if (!blank && !line.empty() && (line[0] == '\r' || line[0] == '\n')) {
    // Neither a header line nor the end of a header.
    c->garbled = true;
    return 0;
  }
  if (c->atStart && !blank) {
    // Lines after the final answer's header (trailers) open no answer.
    const long previous = c->status;
    const bool opensAnswer = c->first || (previous >= 100 && previous < 200) ||
                             (c->followsRedirects && previous >= 300 && previous < 400);
    c->first = false;
    if (opensAnswer) {
      c->status = StatusCode(line);
      if (c->status == 0) {
        c->garbled = true;
        return 0;  // stops the transfer with a write error
      }
    }
  }
  // Only a Location whose scheme, host and port differ stops the transfer. A relative target such
  // as "/next" resolves against the current URL and keeps the same place.
  if (c->followsRedirects && c->status >= 300 && c->status < 400 && strncasecmp(line.c_str(), "location:", 9) == 0) {
    std::string target = line.substr(9);
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
    target.erase(0, target.find_first_not_of(" \t"));
    char* current = nullptr;
    curl_easy_getinfo(c->handle, CURLINFO_EFFECTIVE_URL, &current);
    if (PlaceOf(target, current ? current : "") != c->place) {
      c->elsewhere = target;
      return 0;  // the redirection is not followed
    }
  }
  // True only after the blank line that ends a header block.
  c->atStart = blank;
  return bytes;
}

std::string CurlTransfer::PlaceOf(const std::string& url, const std::string& base) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string place;
  bool ok = true;
  if (!base.empty()) ok = curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK;
  ok = ok && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char ch) { return std::tolower(ch); });
    place = std::string(scheme) + "://" + h + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return place;
}

// Example: "HTTP/1.1 404 Not Found\r\n" gives 404. "HTTP/1.1 600", "HTTP/1.1 2000" and unknown
// versions give 0. A control character anywhere also gives 0.
long CurlTransfer::StatusCode(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  size_t at = 0;
  for (const char* version : {"HTTP/1.0 ", "HTTP/1.1 ", "HTTP/2 ", "HTTP/3 "}) {
    if (text.compare(0, std::strlen(version), version) == 0) {
      at = std::strlen(version);
      break;
    }
  }
  if (at == 0 || text.size() < at + 3) return 0;
  for (size_t i = at; i < at + 3; ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  if (text[at] < '1' || text[at] > '5') return 0;
  if (text.size() > at + 3 && text[at + 3] != ' ') return 0;
  for (unsigned char ch : text)
    if ((ch < 0x20 && ch != '\t') || ch == 0x7F) return 0;
  return std::stol(text.substr(at, 3));
}

std::string CurlTransfer::EncodeUrl(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  // After the scheme and the host, '#' and '?' belong to the path's names.
  const size_t scheme = utf8.find("://");
  const size_t path = utf8.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c <= 0x20 || c >= 0x7F || (path != std::string::npos && i > path && (c == '#' || c == '?'))) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Resets the check for each transfer. The handle is stored for CheckHeader's effective-URL
// look-up, and place is that of the requested URL.
void CurlTransfer::CheckStatusLines(bool followsRedirects, const std::string& url) {
  statusLine_ = StatusLineCheck{};
  statusLine_.followsRedirects = followsRedirects;
  statusLine_.handle = handle_;
  statusLine_.place = PlaceOf(url);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &CurlTransfer::CheckHeader);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &statusLine_);
}

long CurlTransfer::FinalStatus() {
  // The status line that the check read is the final answer's; the
  // library's own reading is taken only where no header came.
  if (statusLine_.status != 0) return statusLine_.status;
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A garbled header overrides the code the library returned, usually the write error caused by
// CheckHeader's 0.
CURLcode CurlTransfer::JudgeStatusLine(CURLcode code) {
  if (!statusLine_.garbled) return code;
  std::snprintf(errorBuffer_, sizeof errorBuffer_, "The server's answer is not HTTP.");
  return CURLE_WEIRD_SERVER_REPLY;
}

// Keeps at most limit bytes but counts every byte received, and returns the full count so the
// transfer goes on. Example: limit 10 with two 6-byte chunks keeps 10 bytes and counts 12
// received.
size_t CurlTransfer::WriteToMemory(char* data, size_t size, size_t count, void* buffer) {
  auto* b = static_cast<MemoryBuffer*>(buffer);
  const size_t bytes = size * count;
  b->received += bytes;
  if (b->data.size() < b->limit) b->data.append(data, std::min(bytes, b->limit - b->data.size()));  // the NUL follows
  return bytes;
}

// Options are set before the handle check, which SetCommonOptions tolerates by returning early.
bool CurlTransfer::DownloadToTarget(const std::string& url, const std::string& target, const char* protocols) {
  DownloadTarget file;
  file.path = target;
  file.limit = settings_.maxFileBytes;
  SetCommonOptions();
  if (!handle_) {
    Fail(CURLE_FAILED_INIT, "No transfer could be set up.");
    return false;
  }
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle_, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlTransfer::WriteToFile);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &file);
  // A protocol list starting with "http" takes the HTTP path; any other list takes the FTP path.
  const bool http = std::strncmp(protocols, "http", 4) == 0;
  if (http) CheckStatusLines(false, url);
  // The FTP file is read to the end of its data connection, not cut at the
  // size that the server announced: a size that differs is told below.
  ftpSize_ = -1;
  curl_slist* askSize = nullptr;
  if (!http) {
    // The library would read only the announced size and drop the rest
    // without a word; it reads to the end, and the size is asked for beside
    // (a server without SIZE is no failure: '*').
    curl_easy_setopt(handle_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &CurlTransfer::ReadFtpSize);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &ftpSize_);
    // The last path segment is unescaped for SIZE, e.g. "my%20lesson.xml" gives "my lesson.xml". A
    // name with CR or LF would split the command, so none is sent.
    const std::string last = url.substr(url.find_last_of('/') + 1);
    int length = 0;
    char* name = curl_easy_unescape(handle_, last.c_str(), static_cast<int>(last.size()), &length);
    const std::string plain = name ? std::string(name, static_cast<size_t>(length)) : std::string();
    curl_free(name);
    if (!plain.empty() && plain.find_first_of("\r\n") == std::string::npos) {
      askSize = curl_slist_append(nullptr, ("*SIZE " + plain).c_str());
      curl_easy_setopt(handle_, CURLOPT_PREQUOTE, askSize);
    }
  }
  // The library can refuse early when it knows the size; WriteToFile's limit catches the rest.
  if (file.limit > 0) curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(file.limit));
  errorBuffer_[0] = '\0';
  CURLcode code = JudgeStatusLine(curl_easy_perform(handle_));
  // The list is detached before being freed, so the handle keeps no freed pointer.
  if (askSize) {
    curl_easy_setopt(handle_, CURLOPT_PREQUOTE, nullptr);
    curl_slist_free_all(askSize);
  }
  // With a garbled header no status is read, and httpStatus_ keeps its earlier value.
  if (http && !statusLine_.garbled) httpStatus_ = FinalStatus();
  // Both ways of exceeding the limit give one code and message.
  if (file.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    code = CURLE_FILESIZE_EXCEEDED;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file is larger than %llu bytes.",
                  static_cast<unsigned long long>(file.limit));
  }

  // Example: 5000 bytes announced and 4096 received gives a partial-file error that names both
  // numbers.
  if (!http && (code == CURLE_OK || code == CURLE_PARTIAL_FILE)) {
    const long long announced = ftpSize_;
    if (announced >= 0 && static_cast<std::uint64_t>(announced) != file.written) {
      code = CURLE_PARTIAL_FILE;
      std::snprintf(errorBuffer_, sizeof errorBuffer_, "The server announced %lld bytes and sent %llu.",
                    static_cast<long long>(announced), static_cast<unsigned long long>(file.written));
    }
  }
  // An answer outside 2xx that the library let through (a redirection, say)
  // is no lesson file either.
  if (code == CURLE_OK && http && (httpStatus_ < 200 || httpStatus_ > 299)) {
    code = CURLE_HTTP_RETURNED_ERROR;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The server answered %ld.", httpStatus_);
  }
  // fclose flushes buffered data, so a late write failure shows here. It changes the code only
  // when the transfer had succeeded.
  if (file.file && std::fclose(file.file) != 0 && code == CURLE_OK) {
    code = CURLE_WRITE_ERROR;
    file.error = errno;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file could not be written.");
  }
  // Renaming happens only on success, so on any failure the target keeps its old content and the
  // temporary file is removed below.
  if (code == CURLE_OK && !file.tempPath.empty() && std::rename(file.tempPath.c_str(), target.c_str()) != 0) {
    code = CURLE_WRITE_ERROR;
    file.error = errno;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file could not be renamed.");
  }
  // fileError_ carries errno only for write errors.
  if (code == CURLE_WRITE_ERROR) fileError_ = file.error;
  if (code != CURLE_OK && !file.tempPath.empty()) unlink(file.tempPath.c_str());

  result_ = code;
  // The specific text in errorBuffer_ is preferred over the library's general one.
  resultText_ = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
  GlobalCleanup();
  return code == CURLE_OK;
}

}  // namespace quendra
