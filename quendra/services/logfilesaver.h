#pragma once
// Saving the viewer's rows to a file: the file is replaced as a whole (the
// lines go to a temporary name in the same folder, which is then renamed over
// it), so a failed save leaves the old file as it was; and the file that the
// running logger writes is never touched.
#include <string>
#include <vector>

#include "quendra/services/logrecord.h"

namespace quendra {

enum class LogSaveResult { Saved, LoggerFile, Failed };

// Writes each record's line and a line end to `path`. `loggerFile` is the
// logger's current file (empty when there is none): a path naming that file,
// by any spelling or link, gives LoggerFile and writes nothing.
LogSaveResult SaveLogRecords(const std::string& path, const std::vector<LogRecord>& records,
                             const std::string& loggerFile);

// True when both paths name one file, also when it does not exist yet.
bool SameLogFile(const std::string& a, const std::string& b);

}  // namespace quendra
