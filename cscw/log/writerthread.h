#pragma once
// Background writer of a file logger: appends queued lines to their files,
// in queue order, so that callers never wait for the disk.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "cscw/core/threads.h"

namespace cscw {

// One queued line with the file it goes to, copied when it was written.
struct LoggerRecord {
  std::string text;
  std::string extension;
  std::string folder;
  std::string stem;

  // folder + "/" + stem + extension
  std::string Path() const;
};

class writerThread : public Thread {
 public:
  writerThread() = default;
  // Same as Finish.
  ~writerThread() override;

  // Stops the thread and writes every line still queued before returning,
  // also when the body never got to run.
  void Finish();

  // Queues a record; never waits for a file write.
  void Add(LoggerRecord record);

 protected:
  int run() override;
  void OnStop() override;

 private:
  PlainMutex mutex_;
  std::condition_variable wake_;
  std::deque<LoggerRecord> queue_ GUARDED_BY(mutex_);
  bool closing_ GUARDED_BY(mutex_) = false;  // set by Stop; the body drains the queue and ends
};

}  // namespace cscw
