#pragma once
// The entries of the viewer's six filter lists after a load: the layer list
// holds the four layer names; each field list starts with "- All -" and then
// holds the field's values of the records that the layer admits, in the order
// first met, each once without regard to case (the first spelling met stays),
// never " - ". Only the lists of the filters that the layer enables fill.
// A plain value, built on any thread.
#include <wx/string.h>

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quendra/services/logrecord.h"
#include "quendra/services/logviewlayers.h"

namespace quendra {

class LogChoiceList {
 public:
  // Adds a value unless it is " - " or the list holds it already (case
  // ignored); true when it was added.
  bool Add(std::string_view bytes);
  bool Add(const wxString& text);
  const std::vector<wxString>& Values() const { return values_; }

 private:
  std::vector<wxString> values_;
  std::unordered_set<std::string> exact_;   // every spelling met, for a quick skip
  std::unordered_set<std::string> folded_;  // lower-case forms of the entries
};

class LogFilterChoices {
 public:
  // Lists as after a reset: the layer names, and "- All -" alone in the others.
  LogFilterChoices();
  // The lists for the records that `layerName` admits.
  static LogFilterChoices Build(const std::vector<LogRecord>& records, const wxString& layerName);
  // Adds the values of one record when `layer` admits it.
  void Add(const LogRecord& record, const LogLayer& layer);

  const LogChoiceList& List(LogFilterKind kind) const { return lists_[static_cast<int>(kind)]; }
  LogChoiceList& List(LogFilterKind kind) { return lists_[static_cast<int>(kind)]; }

 private:
  std::array<LogChoiceList, kLogFilterCount> lists_;
};

}  // namespace quendra
