// Log lines as the log viewer reads them: any line gives eleven fields, and
// a record written out as a line reads back the same when its fields hold
// no '|'.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quendra/services/logrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wxString line = wxString::From8BitData(reinterpret_cast<const char*>(data), size);
  const quendra::LogRecord record = quendra::LogRecord::Parse(line);
  bool plain = true;
  for (int i = 0; i < quendra::LogRecord::kFieldCount; ++i) {
    if (record.GetField(i).Find('|') != wxNOT_FOUND) abort();
    plain = plain && record.GetField(i).Find('\n') == wxNOT_FOUND;
  }
  if (plain && !(quendra::LogRecord::Parse(record.ToLine()) == record)) abort();
  (void)record.GetField(-1);
  (void)record.GetField(quendra::LogRecord::kFieldCount);
  return 0;
}
