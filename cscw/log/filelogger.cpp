/*
 * Builds the log file name once, from a local creation time, and hands each line to a background
 * writer thread that the constructor starts. The folder is the only part of the name that can
 * change, and a mutex guards it, so SetDirectory and Write may run on different threads. The
 * destructor returns only after the writer has written its queue.
 */
#include "cscw/log/filelogger.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace cscw {

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared static one, so loggers built on
  // different threads do not race.
  localtime_r(&now, &local);
  return local;
}

}  // namespace

fileLogger::fileLogger() : fileLogger(LocalNow()) {}

fileLogger::fileLogger(const std::tm& localCreated)
    : writer_(std::make_unique<writerThread>()), stem_(MakeStem(localCreated)) {
  writer_->Start();
}

fileLogger::~fileLogger() {
  writer_->Finish();  // writes what is still queued, then ends
}

std::string fileLogger::MakeStem(const std::tm& t) {
  char text[64];
  // Month is zero-based and year counts from 1900: 5 Oct 2008 09:04:07 has tm_mon 9 and tm_year
  // 108 and gives "05102008_090407".
  std::snprintf(text, sizeof text, "%02d%02d%04d_%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

bool fileLogger::SetDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  std::string folder = path;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // A path made only of separators, such as "///", ends up empty here and is refused before any
  // filesystem call, so nothing is printed.
  if (folder.empty()) return false;

  std::error_code ec;
  if (!fs::exists(fs::path(folder), ec)) {
    std::cout << "The directory '" << folder << "' doesn't exist.\n"
              << "Creating the directory '" << folder << "'...\n"
              << std::flush;
    fs::create_directory(fs::path(folder), ec);
    // Success is judged by is_directory and not by the error code, so a folder that exists by the
    // time of the check is accepted.
    if (!fs::is_directory(fs::path(folder), ec)) return false;  // could not be made
  } else if (!fs::is_directory(fs::path(folder), ec)) {
    std::cout << "The path you chosen already exist but it isn't a directory!\n" << std::flush;
    return false;
  }
  PlainLock hold(folderMutex_);
  folder_ = folder;
  return true;
}

std::string fileLogger::GetDirectory() {
  PlainLock hold(folderMutex_);
  return folder_;
}

std::string fileLogger::GetFileName() { return GetDirectory() + "/" + stem_ + extension_; }

void fileLogger::Write(const std::string& text) {
  LoggerRecord record;
  record.text = text;
  record.extension = extension_;
  // The folder is copied now, so a later SetDirectory changes only the lines queued after it.
  record.folder = GetDirectory();
  record.stem = stem_;
  writer_->Add(std::move(record));
}

void fileLogger::SetLevel(int level) {
  if (level >= 0 && level <= 6) level_.store(level);
}

}  // namespace cscw
