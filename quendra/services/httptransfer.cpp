#include "quendra/services/httptransfer.h"

#include <strings.h>

namespace quendra {

bool HttpTransfer::DownloadToFile(const std::string& url, const std::string& targetPath) {
  const bool ok = DownloadToTarget(url, targetPath, "http,https");
  response_ = "The content is in the file: " + targetPath + " ";
  return ok;
}

long HttpTransfer::Post(const std::string& url, const std::string& body) {
  SetCommonOptions();
  if (!handle_) {
    Fail(CURLE_FAILED_INIT, "No transfer could be set up.");
    return 0;
  }
  MemoryBuffer received;
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlTransfer::WriteToMemory);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
  // A login sent over https is never redirected to plain http.
  const bool secure = strncasecmp(url.c_str(), "https:", 6) == 0;
  curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Cookies live in memory for this handle only; no file is read or written.
  curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
  CheckStatusLines(true, url);
  errorBuffer_[0] = '\0';
  const CURLcode code = JudgeStatusLine(curl_easy_perform(handle_));
  result_ = code;
  resultText_ = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
  GlobalCleanup();
  if (!statusLine_.elsewhere.empty()) {
    // The user name and password go to the address the user typed, and to
    // no other place: the redirection's answer is the final one.
    resultText_ = "The server sent the login on to another place (" + statusLine_.elsewhere +
                  "); it is not sent there.";
    httpStatus_ = statusLine_.status;
    return httpStatus_;
  }
  if (code != CURLE_OK) return 0;
  httpStatus_ = FinalStatus();
  return httpStatus_;
}

}  // namespace quendra
