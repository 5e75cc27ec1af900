#pragma once
// The viewer's filter over a sequence of records: the value of each of the six
// filters (as the combo boxes show them, with the one just chosen in place)
// decides which records the grid shows. A plain value; Apply works on any
// thread.
//
// A layer other than "- All -" keeps only the records of its code and ignores
// the field filters that the layer does not show; then each field filter whose
// value is neither "- All -" nor " - " keeps only the records whose field
// equals the value exactly (case and blanks count).
#include <wx/string.h>

#include <array>
#include <string>
#include <vector>

#include "quendra/services/logrecord.h"
#include "quendra/services/logviewlayers.h"

namespace quendra {

using LogFilterValues = std::array<wxString, kLogFilterCount>;

class LogRecordFilter {
 public:
  explicit LogRecordFilter(const LogFilterValues& values);
  // `current` (the combo texts) with `kind` set to the value just chosen.
  static LogRecordFilter Chosen(LogFilterValues current, LogFilterKind kind, const wxString& value);

  const wxString& LayerName() const { return layerName_; }
  bool Keeps(const LogRecord& record) const;
  // The kept records, in their order.
  std::vector<LogRecord> Apply(std::vector<LogRecord> records) const;

 private:
  struct FieldTest {
    int field;
    std::string value;
  };
  wxString layerName_;
  const LogLayer* layer_ = nullptr;  // nullptr: a name outside the layer list keeps nothing
  std::vector<FieldTest> tests_;
};

}  // namespace quendra
