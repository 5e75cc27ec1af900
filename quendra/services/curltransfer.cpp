#include "quendra/services/curltransfer.h"

#include "quendra/services/newfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Makes the temporary file beside the target: ".<name>.<random>", with the
// mode of any new file, so that the renamed target has it too.
std::FILE* OpenTemporary(DownloadTarget& target) {
  const std::filesystem::path path(target.path);
  std::string folder = path.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string temp;
  const int fd = CreateUniqueFile(folder, "." + path.filename().string() + ".", &temp);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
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
  if (written != count) t->failed = true;
  return written * size;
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
  if (file.limit > 0) curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(file.limit));
  errorBuffer_[0] = '\0';
  CURLcode code = curl_easy_perform(handle_);
  if (file.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    code = CURLE_FILESIZE_EXCEEDED;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file is larger than %llu bytes.",
                  static_cast<unsigned long long>(file.limit));
  }

  // An answer outside 2xx that the library let through (a redirection, say)
  // is no lesson file either.
  long status = 0;
  if (code == CURLE_OK && std::strncmp(protocols, "http", 4) == 0 &&
      curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && (status < 200 || status > 299)) {
    code = CURLE_HTTP_RETURNED_ERROR;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The server answered %ld.", status);
  }
  if (file.file && std::fclose(file.file) != 0 && code == CURLE_OK) {
    code = CURLE_WRITE_ERROR;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file could not be written.");
  }
  if (code == CURLE_OK && !file.tempPath.empty() && std::rename(file.tempPath.c_str(), target.c_str()) != 0) {
    code = CURLE_WRITE_ERROR;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "The file could not be renamed.");
  }
  if (code != CURLE_OK && !file.tempPath.empty()) unlink(file.tempPath.c_str());

  result_ = code;
  resultText_ = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
  GlobalCleanup();
  return code == CURLE_OK;
}

}  // namespace quendra
