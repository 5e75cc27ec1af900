#include "cscw/log/writerthread.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace cscw {

std::string LoggerRecord::Path() const { return folder + "/" + stem + extension; }

writerThread::~writerThread() { Finish(); }

void writerThread::Add(LoggerRecord record) {
  PlainLock hold(mutex_);
  queue_.push_back(std::move(record));
  if (queue_.size() == 1) wake_.notify_one();
}

void writerThread::OnStop() {
  PlainLock hold(mutex_);
  closing_ = true;
  wake_.notify_one();
}

namespace {

// Appends the lines of consecutive records that share a file with one open.
// A file that cannot be opened loses its lines.
void WriteBatch(const std::deque<LoggerRecord>& batch) {
  std::size_t i = 0;
  while (i < batch.size()) {
    const std::string path = batch[i].Path();
    std::FILE* file = nullptr;
    for (; i < batch.size() && batch[i].Path() == path; ++i) {
      const std::string& text = batch[i].text;
      if (text.empty()) continue;
      if (!file) {
        file = std::fopen(path.c_str(), "ae");
        if (!file) continue;
      }
      std::fwrite(text.data(), 1, text.size(), file);
      std::fputc('\n', file);
    }
    if (file) std::fclose(file);
  }
}

}  // namespace

int writerThread::run() {
  PlainLock hold(mutex_);
  for (;;) {
    wake_.wait(hold.native(), [this]() REQUIRES(mutex_) { return closing_ || !queue_.empty(); });
    if (queue_.empty()) break;  // closing, and every line is written
    std::deque<LoggerRecord> batch;
    batch.swap(queue_);
    hold.unlock();
    try {
      WriteBatch(batch);
    } catch (...) {
      // Out of memory while writing: the batch is lost, the writer goes on.
    }
    hold.lock();
  }
  closing_ = false;  // ready for a later Start
  return 0;
}

void writerThread::Finish() {
  Stop();
  // The body has ended, or was stopped before it began: what is left is
  // written here.
  std::deque<LoggerRecord> rest;
  {
    PlainLock hold(mutex_);
    rest.swap(queue_);
    closing_ = false;
  }
  try {
    WriteBatch(rest);
  } catch (...) {
  }
}

}  // namespace cscw
