#pragma once
// LogGridTable: the log viewer's grid as a virtual table. It holds the shown
// records and the record field of each column, and the grid asks it only for
// the cells on screen, so a million rows cost no more to show than a screen
// full. An edited cell changes the field of its record, so what is saved is
// what the cells hold.
//
// Owned by the grid (SetTable with ownership); used on the GUI thread only.
#include <wx/grid.h>

#include <vector>

#include "quendra/services/logrecord.h"

namespace quendra {

class LogGridTable : public wxGridTableBase {
 public:
  LogGridTable() = default;

  // Sets the columns (record fields, left to right) and drops every row.
  void SetColumns(std::vector<int> fields);
  // Replaces the rows.
  void SetRows(std::vector<LogRecord> rows);
  const std::vector<int>& Columns() const { return columns_; }

  int GetNumberRows() override { return static_cast<int>(rows_.size()); }
  int GetNumberCols() override { return static_cast<int>(columns_.size()); }
  wxString GetValue(int row, int col) override;
  void SetValue(int row, int col, const wxString& value) override;
  bool IsEmptyCell(int row, int col) override;
  wxString GetColLabelValue(int col) override;
  void Clear() override;

 private:
  // Tells the grid how the row and column counts changed.
  void Notify(int oldRows, int oldCols);

  std::vector<int> columns_;
  std::vector<LogRecord> rows_;
};

}  // namespace quendra
