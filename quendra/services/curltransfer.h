#pragma once
// CurlTransfer: one transfer over libcurl's easy interface, and what the HTTP
// and FTP transfers share: the easy handle, the error text, the file and
// memory write callbacks, time-outs, certificate checks and progress.
//
// Owns its easy handle and its error buffer. Made for one transfer and
// deleted after it. A transfer blocks the thread that runs it; a
// TransferMonitor, called on that thread, sees its progress and can cancel
// it. The window runs transfers on a worker thread (TransferRunner) so that
// it stays responsive and can offer a Cancel button.
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace quendra {

// Settings of every transfer. Tests and the window set the process-wide
// defaults before transfers start; each transfer copies them when made.
struct TransferSettings {
  long connectTimeoutSeconds = 20;
  // A transfer that moves less than one byte a second for this long ends
  // with a time-out.
  long stallSeconds = 30;
  // Extra trust anchors for HTTPS (a PEM file); empty: the system's only.
  std::string caFile;
  // libcurl's protocol trace on stderr; a debug switch, off by default.
  bool verbose = false;
  // A download larger than this fails (0: no bound).
  std::uint64_t maxFileBytes = 0;

  static TransferSettings Defaults();
  static void SetDefaults(const TransferSettings& settings);
};

// Sees the progress of a running transfer.
class TransferMonitor {
 public:
  virtual ~TransferMonitor() = default;
  // Bytes received so far and expected (0 while unknown). Returning false
  // cancels the transfer, which then ends as a failure.
  virtual bool OnProgress(std::uint64_t done, std::uint64_t total) = 0;
};

// State of the file write callback: the file is made under a temporary name
// beside the target when the first data arrives, and renamed to the target
// only when the transfer succeeded. The temporary name is short whatever the
// target's name, so that any name the folder takes can be downloaded.
struct DownloadTarget {
  std::string path;
  std::string tempPath;
  std::FILE* file = nullptr;
  bool failed = false;
  int error = 0;  // errno of a file that could not be made or written
  std::uint64_t written = 0;
  std::uint64_t limit = 0;  // 0: no bound
  bool tooLarge = false;
};

// State of the header callback of HTTP transfers: each answer (a redirection
// or an interim 1xx answer included) must open with a well-formed status
// line, "HTTP/" (in capitals, as the protocol writes it) with a version (1.0,
// 1.1, 2 or 3), a blank, three digits and then a blank or the line's end. A
// new answer follows only an interim answer, or a redirection that is
// followed; lines after the final answer's header are trailers. A line that
// opens with CR or LF and is not the blank line that ends a header, or any
// other answer's first line, stops the transfer.
struct StatusLineCheck {
  bool atStart = true;  // the next header line follows a blank line
  bool first = true;    // no header line came yet
  bool garbled = false;
  bool followsRedirects = false;
  long status = 0;  // the status of the last answer that opened
  // Followed redirections stay at the place (scheme, host and port) of the
  // first request: one elsewhere stops the transfer before it is sent.
  CURL* handle = nullptr;
  std::string place;
  std::string elsewhere;  // where a refused redirection pointed
};

// State of the memory write callback: the first `limit` bytes of the data,
// always followed by a NUL; the rest is counted and dropped.
struct MemoryBuffer {
  std::string data;
  size_t limit = 64 * 1024;
  std::uint64_t received = 0;
};

class CurlTransfer {
 public:
  CurlTransfer();
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Library-wide initialisation, done once for the process.
  static void GlobalInit();
  // Sets the result text to "Exit Success" when the last transfer succeeded.
  // The library itself stays initialised: other transfers may be running on
  // other threads, and the process end releases it.
  void GlobalCleanup();
  // The error buffer, time-outs, certificate checks, progress and the trace.
  void SetCommonOptions();
  // "Exit Success" after a successful transfer, else the library's error text.
  std::string GetMessage() const;
  int GetResultCode() const { return result_; }
  // The final HTTP status of the last transfer (0 when none came).
  long GetHttpStatus() const { return httpStatus_; }
  // The errno of a download's file that could not be made or written (a full
  // disk, a name too long for the file system), else 0.
  int GetFileError() const { return fileError_; }
  // Whether the last transfer stopped at an answer that was not HTTP.
  bool GotGarbledStatus() const { return statusLine_.garbled; }

  // Whether `line` (with or without its CR LF) is a well-formed status line.
  static bool IsStatusLine(const std::string& line) { return StatusCode(line) != 0; }
  // The status code of a well-formed status line, else 0.
  static long StatusCode(const std::string& line);
  // Percent-encodes what a URL may not hold as it is: the bytes from 0x80 on
  // (a UTF-8 text's letters beyond ASCII), blanks and control bytes, and in
  // the path '#' and '?', which name no fragment or query in a material's
  // address: the file name is the whole last part. Escapes already there
  // stay as they are.
  static std::string EncodeUrl(const std::string& utf8);

  TransferSettings& Settings() { return settings_; }
  void SetMonitor(TransferMonitor* monitor) { monitor_ = monitor; }

  // libcurl write callbacks; the last argument is a DownloadTarget or a
  // MemoryBuffer. A file that cannot be made, or that would grow past its
  // bound, returns 0, which stops the transfer with a write error.
  static size_t WriteToFile(char* data, size_t size, size_t count, void* target);
  static size_t WriteToMemory(char* data, size_t size, size_t count, void* buffer);
  // libcurl header callback; the last argument is a StatusLineCheck.
  static size_t CheckHeader(char* data, size_t size, size_t count, void* check);
  // libcurl header callback of FTP transfers, which sees the server's
  // replies; the last argument is the announced size (-1 until a SIZE reply
  // "213 N" came).
  static size_t ReadFtpSize(char* data, size_t size, size_t count, void* announced);

 protected:
  // libcurl progress callback; the first argument is the transfer.
  static int OnProgress(void* transfer, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);

  // Fetches `url` into the file `target` with only the given protocols
  // allowed ("http,https" or "ftp"). True when the whole body arrived and,
  // for HTTP, the final answer was a 2xx; on failure no file is left.
  bool DownloadToTarget(const std::string& url, const std::string& target, const char* protocols);
  // Records a failure that happened before the library ran.
  void Fail(CURLcode code, const std::string& text);
  // Sets the header callback that checks the status lines of HTTP answers
  // (and, when redirections are followed, that they stay at `url`'s place).
  void CheckStatusLines(bool followsRedirects, const std::string& url);
  // "scheme://host:port" of `url`, read relative to `base` when given; empty
  // when it cannot be read.
  static std::string PlaceOf(const std::string& url, const std::string& base = {});
  // A transfer that the status line check stopped becomes a failure with
  // its own text.
  CURLcode JudgeStatusLine(CURLcode code);
  // The status of the final answer of the last HTTP transfer.
  long FinalStatus();

  CURL* handle_ = nullptr;
  int result_ = 0;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string resultText_;
  std::string response_;  // short report of the last download
  TransferSettings settings_;
  TransferMonitor* monitor_ = nullptr;
  // The size that the FTP server announced for the file (-1: none).
  long long ftpSize_ = -1;
  long httpStatus_ = 0;
  int fileError_ = 0;
  StatusLineCheck statusLine_;
};

}  // namespace quendra
