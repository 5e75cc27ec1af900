#include "quendra/services/curltransfer.h"

#include "quendra/services/newfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace quendra {

namespace {

const char kExitSuccess[] = "Exit Success";

std::mutex& DefaultsMutex() {
  static std::mutex mutex;
  return mutex;
}

TransferSettings& StoredDefaults() {
  static TransferSettings settings;
  return settings;
}

int OnCurlProgress(void* monitor, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* m = static_cast<TransferMonitor*>(monitor);
  const bool goOn = m->OnProgress(dlnow > 0 ? static_cast<std::uint64_t>(dlnow) : 0,
                                  dltotal > 0 ? static_cast<std::uint64_t>(dltotal) : 0);
  return goOn ? 0 : 1;
}

// Makes the temporary file beside the target: ".part.<random>", with the
// mode of any new file, so that the renamed target has it too.
std::FILE* OpenTemporary(DownloadTarget& target) {
  const std::filesystem::path path(target.path);
  std::string folder = path.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string temp;
  const int fd = CreateUniqueFile(folder, ".part.", &temp);
  if (fd < 0) {
    target.error = errno;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    target.error = errno;
    close(fd);
    unlink(temp.c_str());
    return nullptr;
  }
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

CurlTransfer::CurlTransfer() : settings_(TransferSettings::Defaults()) {
  GlobalInit();
  handle_ = curl_easy_init();
}

CurlTransfer::~CurlTransfer() {
  if (handle_) curl_easy_cleanup(handle_);
}

void CurlTransfer::GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void CurlTransfer::GlobalCleanup() {
  if (handle_ && result_ == CURLE_OK) resultText_ = kExitSuccess;
}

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
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &OnCurlProgress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, monitor_);
  }
}

std::string CurlTransfer::GetMessage() const { return resultText_; }

void CurlTransfer::Fail(CURLcode code, const std::string& text) {
  result_ = code;
  resultText_ = text;
}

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
  return written * size;
}

size_t CurlTransfer::CheckHeader(char* data, size_t size, size_t count, void* check) {
  auto* c = static_cast<StatusLineCheck*>(check);
  const size_t bytes = size * count;
  const std::string line(data, bytes);
  const bool blank = line == "\r\n" || line == "\n";
  if (c->atStart && !blank) {
    // Lines after the last answer's header (trailers) open no answer.
    const bool opensAnswer = c->first || line.compare(0, 4, "HTTP") == 0;
    c->first = false;
    if (opensAnswer && !IsStatusLine(line)) {
      c->garbled = true;
      return 0;  // stops the transfer with a write error
    }
  }
  c->atStart = blank;
  return bytes;
}

bool CurlTransfer::IsStatusLine(const std::string& line) {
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
  if (at == 0 || text.size() < at + 3) return false;
  for (size_t i = at; i < at + 3; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  if (text[at] < '1' || text[at] > '5') return false;
  if (text.size() > at + 3 && text[at + 3] != ' ') return false;
  for (unsigned char ch : text)
    if ((ch < 0x20 && ch != '\t') || ch == 0x7F) return false;
  return true;
}

std::string CurlTransfer::EncodeUrl(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void CurlTransfer::CheckStatusLines() {
  statusLine_ = StatusLineCheck{};
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &CurlTransfer::CheckHeader);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &statusLine_);
}

CURLcode CurlTransfer::JudgeStatusLine(CURLcode code) {
  if (!statusLine_.garbled) return code;
  std::snprintf(errorBuffer_, sizeof errorBuffer_, "The server's answer is not HTTP.");
  return CURLE_WEIRD_SERVER_REPLY;
}

size_t CurlTransfer::WriteToMemory(char* data, size_t size, size_t count, void* buffer) {
  auto* b = static_cast<MemoryBuffer*>(buffer);
  const size_t bytes = size * count;
  b->received += bytes;
  if (b->data.size() < b->limit) b->data.append(data, std::min(bytes, b->limit - b->data.size()));  // the NUL follows
  return bytes;
}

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
  const bool http = std::strncmp(protocols, "http", 4) == 0;
  if (http) CheckStatusLines();
  if (file.limit > 0) curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(file.limit));
  errorBuffer_[0] = '\0';
  CURLcode code = JudgeStatusLine(curl_easy_perform(handle_));
  if (http && !statusLine_.garbled) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &httpStatus_);
  if (file.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    code = CURLE_FILESIZE_EXCEEDED;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file is larger than %llu bytes.",
                  static_cast<unsigned long long>(file.limit));
  }

  // An answer outside 2xx that the library let through (a redirection, say)
  // is no lesson file either.
  if (code == CURLE_OK && http && (httpStatus_ < 200 || httpStatus_ > 299)) {
    code = CURLE_HTTP_RETURNED_ERROR;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The server answered %ld.", httpStatus_);
  }
  if (file.file && std::fclose(file.file) != 0 && code == CURLE_OK) {
    code = CURLE_WRITE_ERROR;
    file.error = errno;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file could not be written.");
  }
  if (code == CURLE_OK && !file.tempPath.empty() && std::rename(file.tempPath.c_str(), target.c_str()) != 0) {
    code = CURLE_WRITE_ERROR;
    file.error = errno;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file could not be renamed.");
  }
  if (code == CURLE_WRITE_ERROR) fileError_ = file.error;
  if (code != CURLE_OK && !file.tempPath.empty()) unlink(file.tempPath.c_str());

  result_ = code;
  resultText_ = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
  GlobalCleanup();
  return code == CURLE_OK;
}

}  // namespace quendra
