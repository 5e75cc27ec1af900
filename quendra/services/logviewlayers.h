#pragma once
// The log viewer's layers and filters: for each layer name of the layer list,
// the code that field 0 of a record must equal, the record fields shown as the
// grid's columns, and the field filters that stay enabled; for each of the six
// filters, its label, combo identifier and the record field it compares.
// Constant tables; nothing here touches a window.
#include <wx/string.h>

#include <array>
#include <vector>

#include "quendra/services/logrecord.h"

namespace quendra {

// The filters in the order of their combo boxes (identifiers 1000 to 1005).
enum class LogFilterKind { Layer = 0, IP, UserID, Username, Group, Tool };
constexpr int kLogFilterCount = 6;

// The list value that means "no filtering", and the marker of an unused field.
inline const char* const kLogAllValue = "- All -";
inline const char* const kLogUnusedField = " - ";

struct LogFilterSpec {
  LogFilterKind kind;
  const char* label;  // also the kind's name ("Layer", "IP", ...)
  int id;
  int field;  // record field compared; the layer filter compares field 0 by code
};

struct LogLayer {
  const char* name;
  const char* code;                           // nullptr for "- All -": every record
  std::vector<int> columns;                   // record fields, left to right
  std::array<bool, kLogFilterCount> enables;  // per filter kind; the layer list always

  // True when a record belongs to this layer: field 0 equals the code exactly.
  bool Admits(const LogRecord& record) const;
  bool Enables(LogFilterKind kind) const { return enables[static_cast<int>(kind)]; }
};

const std::array<LogFilterSpec, kLogFilterCount>& LogFilters();
const LogFilterSpec& LogFilter(LogFilterKind kind);
// "- All -", "Application", "CSCW", "Peer To Peer", in list order.
const std::vector<LogLayer>& LogLayers();
// The layer of that name, or nullptr for any other text.
const LogLayer* FindLogLayer(const wxString& name);
// The column header of a record field ("Layer", "Date-Time", "IP:Port", ...).
wxString LogColumnHeader(int field);

}  // namespace quendra
