/*
 * Holds the filter and layer tables as function-local statics, built on first use. The filters are
 * indexed by LogFilterKind. Each LogLayer ties a code for a record's field 0 to its grid columns
 * and its enabled filters.
 */
#include "quendra/services/logviewlayers.h"

namespace quendra {

bool LogLayer::Admits(const LogRecord& record) const {
  // A null code admits every record. Otherwise the comparison is byte-exact over the whole field,
  // so "APP " needs its trailing blank and a field of "APP" alone is not admitted.
  return code == nullptr || record.FieldBytes(LogRecord::Layer) == code;
}

const std::array<LogFilterSpec, kLogFilterCount>& LogFilters() {
  // LogFilter indexes this array by the kind's value, so the entries must stay in enum order.
  static const std::array<LogFilterSpec, kLogFilterCount> filters = {{
      {LogFilterKind::Layer, "Layer", 1000, LogRecord::Layer},
      {LogFilterKind::IP, "IP", 1001, LogRecord::IPPort},
      {LogFilterKind::UserID, "UserID", 1002, LogRecord::UserID},
      {LogFilterKind::Username, "Username", 1003, LogRecord::Username},
      {LogFilterKind::Group, "Group", 1004, LogRecord::Group},
      {LogFilterKind::Tool, "Tool", 1005, LogRecord::Tool},
  }};
  return filters;
}

const LogFilterSpec& LogFilter(LogFilterKind kind) { return LogFilters()[static_cast<int>(kind)]; }

// The column lists hold 11, 9, 7 and 5 fields, the counts by which grid rows are mapped back to
// records. Each enables array follows the filter kind order.
const std::vector<LogLayer>& LogLayers() {
  using R = LogRecord;
  //                         Layer  IP     UserID Username Group  Tool
  static const std::vector<LogLayer> layers = {
      {kLogAllValue,
       nullptr,
       {R::Layer, R::DateTime, R::IPPort, R::UserID, R::Username, R::Group, R::Role, R::Tool, R::CMD, R::ACMD,
        R::Message},
       {true, true, true, true, true, true}},
      {"Application",
       "APP ",
       {R::Layer, R::DateTime, R::Username, R::Group, R::Role, R::Tool, R::CMD, R::ACMD, R::Message},
       {true, false, false, true, true, true}},
      {"CSCW",
       "CSCW",
       {R::Layer, R::DateTime, R::UserID, R::Username, R::Group, R::Role, R::Message},
       {true, false, true, true, true, false}},
      {"Peer To Peer",
       "P2P ",
       {R::Layer, R::DateTime, R::IPPort, R::UserID, R::Message},
       {true, true, true, false, false, false}},
  };
  return layers;
}

const LogLayer* FindLogLayer(const wxString& name) {
  // The name must match a layer name exactly, case included.
  for (const auto& layer : LogLayers())
    if (name == layer.name) return &layer;
  return nullptr;
}

wxString LogColumnHeader(int field) {
  static const char* const headers[LogRecord::kFieldCount] = {
      "Layer", "Date-Time", "IP:Port", "UserID", "Username", "Group", "Role", "Tool", "CMD", "ACMD", "Message"};
  // Any field outside 0 to 10 gives an empty header.
  return field >= 0 && field < LogRecord::kFieldCount ? wxString(headers[field]) : wxString();
}

}  // namespace quendra
