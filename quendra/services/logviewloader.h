#pragma once
// Reads and filters a log file for the viewer on a worker thread of its own,
// so that a large file never blocks the window.
//
// Each request names the file, read afresh every time, and either asks for a
// full load (every record, with the filter lists built from it) or carries
// the six filter values to apply. Requests do not queue up: a request made
// while another waits replaces it, and each gets a generation number, larger
// than every earlier one. The result goes to the delivery function on the
// worker thread; the window hands it to its own thread and shows it only when
// its generation is still the latest (Latest()).
//
// Life cycle: the worker starts in the constructor and is stopped and joined
// by the destructor; a request under way finishes first, its result is not
// delivered.
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quendra/services/logfilterchoices.h"
#include "quendra/services/logrecord.h"
#include "quendra/services/logrecordfilter.h"

namespace quendra {

struct LogViewRequest {
  wxString fileName;
  std::optional<LogFilterValues> filters;  // none: a full load under "- All -"
  // Build the filter lists from every record too (always for a full load):
  // a filter request made before the lists of a full load arrived asks it.
  bool withChoices = false;
};

struct LogView {
  std::uint64_t generation = 0;
  wxString fileName;
  wxString layerName;                       // the layer that the rows are shown with
  std::optional<LogFilterValues> filters;   // the filter values applied, if any
  std::vector<LogRecord> rows;              // the records to show, in file order
  std::optional<LogFilterChoices> choices;  // set by a full load only
  // For each column of the layer, the few longest texts of the rows, so that
  // the window sizes columns without measuring every row.
  std::vector<std::vector<wxString>> widestTexts;
};

class LogViewLoader {
 public:
  // Hands every record of the named file to the sink, in file order.
  using Reader = std::function<void(const wxString&, const std::function<void(LogRecord&&)>&)>;
  using Delivery = std::function<void(LogView)>;

  LogViewLoader(Reader reader, Delivery delivery);
  ~LogViewLoader();
  LogViewLoader(const LogViewLoader&) = delete;
  LogViewLoader& operator=(const LogViewLoader&) = delete;

  // Queues a request in place of any that waits; its generation.
  std::uint64_t Request(LogViewRequest request);
  // The generation of the last request made.
  std::uint64_t Latest() const;

  // What a request gives, computed on the calling thread. A filter request
  // keeps only the records that pass, as they are read.
  static LogView Load(const Reader& reader, const LogViewRequest& request);
  // The reader of the log files.
  static Reader FileReader();

 private:
  void Run();

  Reader reader_;
  Delivery delivery_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<LogViewRequest> pending_;
  std::uint64_t latest_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// The `count` longest texts (by length) of each column of `layer` over `rows`.
std::vector<std::vector<wxString>> LogWidestTexts(const std::vector<LogRecord>& rows, const LogLayer& layer,
                                                  std::size_t count);

}  // namespace quendra
