#pragma once
// LogPanel: the only child of the log viewer window. It holds the "Filters"
// box with six filter lists (layer, IP, UserID, Username, Group, Tool), the
// "Message List" grid (a virtual table, LogGridTable) and the buttons
// "Refresh Log" and "Open File". It shows what it is given; the frame decides
// what to read and which records to show, and handles the lists' and the
// buttons' events, which reach it as the panel's parent.
//
// Created by MyLogFrame and destroyed with it; GUI thread only.
#include <wx/combobox.h>
#include <wx/grid.h>
#include <wx/panel.h>

#include <array>
#include <vector>

#include "quendra/services/logfilterchoices.h"
#include "quendra/services/logrecord.h"
#include "quendra/services/logviewlayers.h"

class wxButton;
class wxStaticBox;
class wxStaticText;
class wxBoxSizer;

namespace quendra {

class LogGridTable;

class LogPanel : public wxPanel {
 public:
  enum { ID_FILTERS_BOX = 2, ID_OPEN_FILE = 103, ID_REFRESH_LOG = 104 };

  LogPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

  // Columns "Layer", "Date-Time" and the layer's further columns; no rows.
  void SetColumns(const wxString& layerName);
  // The records that the layer admits become the rows. With at least one
  // record the columns are sized: 55 and 110 pixels for the first two, the
  // others to their header and their widest texts (`widestTexts`, per
  // column; the texts the loader found longest), which also become their
  // minimum. Then the layer's filters are enabled.
  void FillRows(std::vector<LogRecord> records, const wxString& layerName,
                const std::vector<std::vector<wxString>>& widestTexts = {});
  // Every list emptied, reset, and filled from `choices`.
  void FillFilterChoices(const LogFilterChoices& choices);
  // The same, building the lists from the records that the layer admits.
  void FillFilterChoices(const std::vector<LogRecord>& records, const wxString& layerName);
  // Appends the list defaults and sets all six texts to "- All -".
  void ResetFilters();
  // Enables the field filters that the layer shows, disables the others.
  void EnableFilters(const wxString& layerName);
  // Adds a value to a field list unless it is " - " or there already
  // (case ignored).
  void AddChoice(LogFilterKind kind, const wxString& value);
  // The grid rows as records, fields the layout hides filled with " - ".
  std::vector<LogRecord> GridToRecords() const;

  wxComboBox* GetFilter(LogFilterKind kind) const { return filters_[static_cast<int>(kind)]; }
  wxComboBox* GetLayerCombo() const { return GetFilter(LogFilterKind::Layer); }
  wxComboBox* GetIPCombo() const { return GetFilter(LogFilterKind::IP); }
  wxComboBox* GetUserIDCombo() const { return GetFilter(LogFilterKind::UserID); }
  wxComboBox* GetUsernameCombo() const { return GetFilter(LogFilterKind::Username); }
  wxComboBox* GetGroupCombo() const { return GetFilter(LogFilterKind::Group); }
  wxComboBox* GetToolCombo() const { return GetFilter(LogFilterKind::Tool); }
  // The six texts, in filter order.
  std::array<wxString, kLogFilterCount> FilterTexts() const;
  wxGrid* GetGrid() const { return grid_; }
  // How many pixels the grid lacks to show every column whole beside a
  // vertical scroll bar; 0 when they all fit.
  int MissingGridWidth() const;

 private:
  void InitGrid();
  // Places the filter labels and lists at their layout positions, each
  // grown to its text (a list to its widest entry, within a bound) and
  // moved right when the one before grew; the "Filters" box holds them.
  void PlaceFilters();
  void SizeColumns(const std::vector<std::vector<wxString>>& widestTexts);

  wxBoxSizer* mainSizer_ = nullptr;
  wxBoxSizer* topSizer_ = nullptr;
  wxBoxSizer* bottomSizer_ = nullptr;
  wxStaticBox* filtersBox_ = nullptr;
  std::array<wxStaticText*, kLogFilterCount> labels_{};
  std::array<wxComboBox*, kLogFilterCount> filters_{};
  wxStaticText* messageListLabel_ = nullptr;
  wxGrid* grid_ = nullptr;
  LogGridTable* table_ = nullptr;  // owned by the grid
  wxButton* refreshButton_ = nullptr;
  wxButton* openButton_ = nullptr;
  // What the field lists hold, for the case-blind duplicate test.
  LogFilterChoices listed_;
};

}  // namespace quendra
