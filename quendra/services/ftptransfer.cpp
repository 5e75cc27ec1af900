#include "quendra/services/ftptransfer.h"

namespace quendra {

bool FtpTransfer::Download(const std::string& url, const std::string& targetPath) {
  return DownloadToTarget(AddFtpPrefix(url), targetPath, "ftp");
}

std::string FtpTransfer::AddFtpPrefix(const std::string& url) {
  return url.compare(0, 6, "ftp://") == 0 ? url : "ftp://" + url;
}

}  // namespace quendra
