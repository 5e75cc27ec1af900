/*
 * Serves the grid's cells from two vectors. columns_ maps each grid column to a record field, and
 * rows_ holds the records. Every cell access checks bounds, then reads or writes that field.
 * SetColumns and SetRows swap the data, and Notify then reports the changed counts to the attached
 * grid in a single batch.
 */
#include "quendra/app/loggridtable.h"

#include "quendra/services/logviewlayers.h"

namespace quendra {

void LogGridTable::SetColumns(std::vector<int> fields) {
  // The old counts must be taken before the data changes, because Notify works out the difference
  // from them.
  const int oldRows = GetNumberRows(), oldCols = GetNumberCols();
  rows_.clear();
  columns_ = std::move(fields);
  Notify(oldRows, oldCols);
}

void LogGridTable::SetRows(std::vector<LogRecord> rows) {
  const int oldRows = GetNumberRows(), oldCols = GetNumberCols();
  rows_ = std::move(rows);
  Notify(oldRows, oldCols);
}

wxString LogGridTable::GetValue(int row, int col) {
  // A cell outside the table reads as empty instead of indexing past the vectors.
  if (row < 0 || row >= GetNumberRows() || col < 0 || col >= GetNumberCols()) return wxString();
  return rows_[row].GetField(columns_[col]);
}

void LogGridTable::SetValue(int row, int col, const wxString& value) {
  if (row < 0 || row >= GetNumberRows() || col < 0 || col >= GetNumberCols()) return;
  rows_[row].SetField(columns_[col], value);
}

bool LogGridTable::IsEmptyCell(int row, int col) {
  if (row < 0 || row >= GetNumberRows() || col < 0 || col >= GetNumberCols()) return true;
  return rows_[row].FieldBytes(columns_[col]).empty();
}

wxString LogGridTable::GetColLabelValue(int col) {
  if (col < 0 || col >= GetNumberCols()) return wxString();
  return LogColumnHeader(columns_[col]);
}

void LogGridTable::Clear() {
  // Empties each record's fields but keeps the rows. The counts stay the same, so no table message
  // is needed, only a repaint.
  for (auto& row : rows_) row.Clear();
  if (GetView()) GetView()->ForceRefresh();
}

void LogGridTable::Notify(int oldRows, int oldCols) {
  wxGrid* grid = GetView();
  // Before the table is attached there is no grid to tell.
  if (grid == nullptr) return;
  grid->BeginBatch();
  const int newRows = GetNumberRows(), newCols = GetNumberCols();
  if (newRows < oldRows) {
    // Rows go from the end: starting at newRows, as many as were lost. For example, going from 10
    // rows to 4 deletes 6 rows starting at row 4.
    wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_DELETED, newRows, oldRows - newRows);
    grid->ProcessTableMessage(message);
  } else if (newRows > oldRows) {
    wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, newRows - oldRows);
    grid->ProcessTableMessage(message);
  }
  // Columns always go and come back, so that their sizes start afresh.
  if (oldCols > 0) {
    wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_COLS_DELETED, 0, oldCols);
    grid->ProcessTableMessage(message);
  }
  if (newCols > 0) {
    wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_COLS_APPENDED, newCols);
    grid->ProcessTableMessage(message);
  }
  // The batch ends before ForceRefresh, so the grid repaints once after all messages.
  grid->EndBatch();
  grid->ForceRefresh();
}

}  // namespace quendra
