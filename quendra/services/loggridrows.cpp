#include "quendra/services/loggridrows.h"

namespace quendra {

std::vector<wxString> LogRowCells(const LogRecord& record, const LogLayer& layer) {
  std::vector<wxString> cells;
  cells.reserve(layer.columns.size());
  for (int field : layer.columns) cells.push_back(record.GetField(field));
  return cells;
}

LogRecord LogRecordFromCells(const std::vector<wxString>& cells) {
  LogRecord record;
  const int count = static_cast<int>(cells.size());
  if (count > 0) record.SetField(LogRecord::Layer, cells[0]);
  if (count > 1) record.SetField(LogRecord::DateTime, cells[1]);
  // Only the four layouts of the layer list carry the other fields back; the
  // layer of that column count says which field each cell is.
  for (const auto& layer : LogLayers()) {
    if (static_cast<int>(layer.columns.size()) != count) continue;
    for (int field = LogRecord::IPPort; field < LogRecord::kFieldCount; ++field)
      record.SetField(field, wxString(kLogUnusedField));
    for (int column = 2; column < count; ++column) record.SetField(layer.columns[column], cells[column]);
    break;
  }
  return record;
}

}  // namespace quendra
