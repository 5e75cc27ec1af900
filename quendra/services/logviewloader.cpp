/*
 * Runs Load on one worker thread. Request stores the newest request and raises the generation
 * under the mutex. Run takes that request, loads it without holding the lock, and delivers the
 * view only if no newer request arrived meanwhile. Load is static and streams records from the
 * reader, feeding the filter lists and keeping the records that the filter passes.
 */
#include "quendra/services/logviewloader.h"

#include <algorithm>
#include <cstdio>

namespace quendra {

LogViewLoader::LogViewLoader(Reader reader, Delivery delivery)
    : reader_(std::move(reader)), delivery_(std::move(delivery)), worker_([this] { Run(); }) {}

LogViewLoader::~LogViewLoader() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under the mutex means the worker sees it either before it waits or when it
    // is woken, never in between.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

std::uint64_t LogViewLoader::Request(LogViewRequest request) {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // An unread request is overwritten, so of several quick requests only the newest is loaded.
    pending_ = std::move(request);
    generation = ++latest_;
  }
  wake_.notify_all();
  return generation;
}

std::uint64_t LogViewLoader::Latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

LogView LogViewLoader::Load(const Reader& reader, const LogViewRequest& request) {
  LogView view;
  view.fileName = request.fileName;
  view.filters = request.filters;
  const std::optional<LogRecordFilter> filter = request.filters ? std::optional(LogRecordFilter(*request.filters))
                                                                : std::nullopt;
  view.layerName = filter ? filter->LayerName() : wxString(kLogAllValue);
  // The lists take every record under the "- All -" layer, not just the filtered rows, so they
  // offer every value in the file.
  if (request.withChoices || !filter) view.choices = LogFilterChoices();
  if (!request.fileName.empty())
    reader(request.fileName, [&](LogRecord&& record) {
      if (view.choices) view.choices->Add(record, LogLayers().front());
      if (!filter || filter->Keeps(record)) view.rows.push_back(std::move(record));
    });
  // An unknown layer name gives no widest texts; 8 texts are kept per column.
  if (const LogLayer* layer = FindLogLayer(view.layerName)) view.widestTexts = LogWidestTexts(view.rows, *layer, 8);
  return view;
}

LogViewLoader::Reader LogViewLoader::FileReader() {
  return [](const wxString& name, const std::function<void(LogRecord &&)>& each) { ReadLogFile(name, each); };
}

void LogViewLoader::Run() {
  for (;;) {
    LogViewRequest request;
    std::uint64_t generation;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      request = std::move(*pending_);
      pending_.reset();
      // Request sets pending_ and latest_ under this same lock, so latest_ here is the generation
      // of the request just taken.
      generation = latest_;
    }
    LogView view;
    try {
      view = Load(reader_, request);
    } catch (const std::exception& e) {
      // Out of memory on a huge file, say: the window shows an empty grid.
      std::fprintf(stderr, "Log viewer: reading %s failed: %s\n", static_cast<const char*>(request.fileName.utf8_str()),
                   e.what());
      view = LogView();
      view.fileName = request.fileName;
      // Index 0 holds the Layer filter's value.
      view.layerName = request.filters ? (*request.filters)[0] : wxString(kLogAllValue);
    }
    view.generation = generation;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // The loop goes back to the wait, which returns at once and loads the newer request.
      if (pending_) continue;  // a newer request waits: this view is stale already
    }
    // The delivery runs outside the lock, so it can call Request or Latest without a deadlock.
    delivery_(std::move(view));
  }
}

std::vector<std::vector<wxString>> LogWidestTexts(const std::vector<LogRecord>& rows, const LogLayer& layer,
                                                  std::size_t count) {
  std::vector<std::vector<wxString>> widest;
  for (int field : layer.columns) {
    // Longest first; ties keep the text met first.
    std::vector<std::string_view> top;
    for (const auto& record : rows) {
      const std::string_view text = record.FieldBytes(field);
      // top stays sorted longest first, and when it is full, a text no longer than its last entry
      // is skipped. With count 2 over "ab", "xyz", "cd", "efgh": top becomes [xyz, ab], "cd" is
      // skipped, then "efgh" goes first and "ab" drops, leaving [efgh, xyz].
      if (top.size() == count && text.size() <= top.back().size()) continue;
      if (std::find(top.begin(), top.end(), text) != top.end()) continue;
      // With the longer-first order, upper_bound places a text after others of equal length, so
      // ties keep the one met first.
      auto at = std::upper_bound(top.begin(), top.end(), text,
                                 [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
      top.insert(at, text);
      if (top.size() > count) top.pop_back();
    }
    std::vector<wxString> texts;
    for (auto text : top) texts.push_back(wxString::From8BitData(text.data(), text.size()));
    widest.push_back(std::move(texts));
  }
  return widest;
}

}  // namespace quendra
