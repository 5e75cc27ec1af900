/*
 * Turns the six filter values into one layer check plus a list of exact byte comparisons. The
 * constructor builds these once, so Keeps costs one layer test and a few field comparisons per
 * record.
 */
#include "quendra/services/logrecordfilter.h"

#include "quendra/services/texthelpers.h"

namespace quendra {

LogRecordFilter::LogRecordFilter(const LogFilterValues& values)
    : layerName_(values[static_cast<int>(LogFilterKind::Layer)]), layer_(FindLogLayer(layerName_)) {
  for (const auto& entry : LogFilters()) {
    if (entry.kind == LogFilterKind::Layer) continue;
    const wxString& value = values[static_cast<int>(entry.kind)];
    if (value == kLogAllValue || value == kLogUnusedField) continue;
    // With an unknown layer nothing is skipped here, but Keeps then rejects every record.
    if (layer_ != nullptr && !layer_->Enables(entry.kind)) continue;
    tests_.push_back({entry.field, ToStdString(value)});
  }
}

LogRecordFilter LogRecordFilter::Chosen(LogFilterValues current, LogFilterKind kind, const wxString& value) {
  current[static_cast<int>(kind)] = value;
  return LogRecordFilter(current);
}

bool LogRecordFilter::Keeps(const LogRecord& record) const {
  if (layer_ == nullptr || !layer_->Admits(record)) return false;
  for (const auto& test : tests_)
    if (record.FieldBytes(test.field) != test.value) return false;
  return true;
}

std::vector<LogRecord> LogRecordFilter::Apply(std::vector<LogRecord> records) const {
  std::erase_if(records, [this](const LogRecord& record) { return !Keeps(record); });
  return records;
}

}  // namespace quendra
