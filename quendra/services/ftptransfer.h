#pragma once
// FtpTransfer: an FTP download into a file. One object for one transfer;
// see CurlTransfer for threads and life.
#include <string>

#include "quendra/services/curltransfer.h"

namespace quendra {

class FtpTransfer : public CurlTransfer {
 public:
  // True when the whole file arrived; a failure leaves no file.
  bool Download(const std::string& url, const std::string& targetPath);

  // The URL unchanged when it starts with "ftp://", else "ftp://" before it.
  static std::string AddFtpPrefix(const std::string& url);
};

}  // namespace quendra
