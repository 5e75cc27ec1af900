#pragma once
// Logger that appends lines to one file per logger object.
//
// The file is <folder>/<stem>.log, the stem being the local date and time at
// which the logger was created as DDMMYYYY_HHMMSS ("05102008_090407"). Lines
// are written by a background writerThread; destroying the logger writes every
// line still queued before the thread ends.
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "cscw/log/logger.h"
#include "cscw/log/writerthread.h"

namespace cscw {

class fileLogger : public Logger {
 public:
  // Stem from the current local time.
  fileLogger();
  // Stem from the given local time (tests, and callers that own the clock).
  explicit fileLogger(const std::tm& localCreated);
  ~fileLogger() override;
  fileLogger(const fileLogger&) = delete;
  fileLogger& operator=(const fileLogger&) = delete;

  // Drops trailing '/' and '\'. A missing folder is created (one level) after
  // a note on standard output. False, with the folder unchanged, when the
  // path is empty, names something that is not a folder, or cannot be made.
  bool SetDirectory(const std::string& path) override;
  std::string GetDirectory() override;
  // folder + "/" + stem + ".log"
  std::string GetFileName() override;
  // Queues one line for the file; an empty text writes nothing.
  void Write(const std::string& text) override;
  int GetLevel() override { return level_.load(); }
  void SetLevel(int level) override;

  // DDMMYYYY_HHMMSS of a local time.
  static std::string MakeStem(const std::tm& localTime);

 private:
  const std::string extension_ = ".log";
  PlainMutex folderMutex_;
  std::string folder_ GUARDED_BY(folderMutex_) = ".";
  std::unique_ptr<writerThread> writer_;
  const std::string stem_;
  std::atomic<int> level_{6};
};

}  // namespace cscw
