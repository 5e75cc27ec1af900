#pragma once
// HttpTransfer: an HTTP(S) download into a file and the form POST that logs
// in. One object for one transfer; see CurlTransfer for threads and life.
#include <string>

#include "quendra/services/curltransfer.h"

namespace quendra {

class HttpTransfer : public CurlTransfer {
 public:
  // True when the whole resource arrived with a 2xx answer. Error answers,
  // answers that are not HTTP (a status line that is not well-formed),
  // transfer errors and cut connections are failures and leave no file; an
  // empty resource makes no file. GetMessage() tells the outcome as well.
  bool DownloadToFile(const std::string& url, const std::string& targetPath);

  // Sends `body` (already form-encoded) as a POST, follows redirections
  // (never from https to http) and returns the final response code; 0 when
  // no answer came or an answer did not open with a well-formed HTTP status
  // line.
  long Post(const std::string& url, const std::string& body);

  // The response body: no transfer keeps it, so it stays empty.
  std::string GetResponse() const { return body_; }

 private:
  std::string body_;
};

}  // namespace quendra
