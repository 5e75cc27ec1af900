#include "logpanel.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

#include "loggridrows.h"
#include "loggridtable.h"

namespace {

struct FilterPlace {
  wxPoint labelAt;
  wxSize labelSize;
  wxPoint comboAt;
  wxSize comboSize;
};

// Where each filter's label and list sit inside the panel, in filter order.
const FilterPlace kPlaces[kLogFilterCount] = {
    {{27, 28}, {30, 20}, {80, 25}, {95, 20}},    // Layer
    {{182, 28}, {30, 20}, {218, 25}, {100, 20}},  // IP
    {{325, 28}, {40, 20}, {366, 25}, {100, 20}},  // UserID
    {{27, 52}, {50, 20}, {80, 49}, {95, 20}},     // Username
    {{182, 52}, {30, 20}, {218, 49}, {100, 20}},  // Group
    {{325, 52}, {30, 20}, {366, 49}, {100, 20}},  // Tool
};

constexpr int kTextMargin = 10;

}  // namespace

LogPanel::LogPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size) {
  mainSizer_ = new wxBoxSizer(wxVERTICAL);
  topSizer_ = new wxBoxSizer(wxHORIZONTAL);
  bottomSizer_ = new wxBoxSizer(wxVERTICAL);
  filtersBox_ = new wxStaticBox(this, ID_FILTERS_BOX, "Filters", wxDefaultPosition, wxDefaultSize,
                                wxSUNKEN_BORDER);
  for (const auto& entry : LogFilters()) {
    const int i = static_cast<int>(entry.kind);
    labels_[i] = new wxStaticText(this, wxID_ANY, entry.label, kPlaces[i].labelAt, kPlaces[i].labelSize);
    // Read-only: a filter's value is always one of its list entries.
    const wxString initial = entry.kind == LogFilterKind::Layer ? "- Select Layer -" : kLogAllValue;
    filters_[i] = new wxComboBox(this, entry.id, initial, kPlaces[i].comboAt, kPlaces[i].comboSize,
                                 0, nullptr, wxCB_READONLY);
  }
  messageListLabel_ = new wxStaticText(this, wxID_ANY, "Message List", wxPoint(22, 85), wxSize(100, 20));
  grid_ = new wxGrid(this, wxID_ANY, wxPoint(20, 100), wxSize(550, 412), wxSUNKEN_BORDER);
  refreshButton_ = new wxButton(this, ID_REFRESH_LOG, "Refresh Log", wxPoint(480, 10), wxSize(90, 30));
  openButton_ = new wxButton(this, ID_OPEN_FILE, "Open File", wxPoint(19, 516), wxSize(112, 30));

  // In a horizontal row the expanding box is centred by its expansion, and
  // the last item sits at the right: the toolkit refuses alignment flags for
  // either.
  topSizer_->Add(filtersBox_, 1, wxEXPAND, 0);
  topSizer_->Add(refreshButton_, 0, wxTOP | wxLEFT, 5);
  bottomSizer_->Add(messageListLabel_, 0, 0, 0);
  bottomSizer_->Add(grid_, 1, wxEXPAND, 0);
  mainSizer_->Add(topSizer_, 1, wxEXPAND | wxALL, 10);
  mainSizer_->Add(bottomSizer_, 5, wxEXPAND | wxALL, 10);
  mainSizer_->Add(openButton_, 0, wxBOTTOM | wxLEFT, 10);
  SetSizer(mainSizer_);
  InitGrid();
}

void LogPanel::InitGrid() {
  table_ = new LogGridTable();
  grid_->SetTable(table_, true, wxGrid::wxGridSelectCells);
  grid_->SetGridLineColour(wxColour(192, 192, 192));
  SetColumns(kLogAllValue);
  ResetFilters();
  grid_->SetRowLabelSize(0);
  grid_->ForceRefresh();
}

void LogPanel::SetColumns(const wxString& layerName) {
  const LogLayer* layer = FindLogLayer(layerName);
  table_->SetColumns(layer ? layer->columns : std::vector<int>{});
}

void LogPanel::FillRows(std::vector<LogRecord> records, const wxString& layerName,
                        const std::vector<std::vector<wxString>>& widestTexts) {
  const LogLayer* layer = FindLogLayer(layerName);
  const bool given = !records.empty();
  std::erase_if(records, [layer](const LogRecord& r) { return layer == nullptr || !layer->Admits(r); });
  table_->SetRows(std::move(records));
  if (given) SizeColumns(widestTexts);
  EnableFilters(layerName);
}

void LogPanel::SizeColumns(const std::vector<std::vector<wxString>>& widestTexts) {
  const int columns = grid_->GetNumberCols();
  if (columns > 0) grid_->SetColSize(0, 55);
  if (columns > 1) grid_->SetColSize(1, 110);
  wxClientDC dc(grid_->GetGridWindow());
  for (int col = 2; col < columns; ++col) {
    int width = 0, height = 0;
    dc.SetFont(grid_->GetLabelFont());
    dc.GetTextExtent(grid_->GetColLabelValue(col), &width, &height);
    dc.SetFont(grid_->GetDefaultCellFont());
    if (col < static_cast<int>(widestTexts.size()))
      for (const auto& text : widestTexts[col]) {
        int w = 0, h = 0;
        dc.GetTextExtent(text, &w, &h);
        width = std::max(width, w);
      }
    width += kTextMargin;
    grid_->SetColMinimalWidth(col, width);
    grid_->SetColSize(col, width);
  }
  grid_->ForceRefresh();
}

void LogPanel::ResetFilters() {
  for (const auto& layer : LogLayers()) GetLayerCombo()->Append(layer.name);
  for (const auto& entry : LogFilters())
    if (entry.kind != LogFilterKind::Layer) GetFilter(entry.kind)->Append(kLogAllValue);
  for (auto* combo : filters_) combo->SetValue(kLogAllValue);
}

void LogPanel::FillFilterChoices(const LogFilterChoices& choices) {
  for (auto* combo : filters_) combo->Clear();
  listed_ = LogFilterChoices();
  ResetFilters();
  for (const auto& entry : LogFilters()) {
    if (entry.kind == LogFilterKind::Layer) continue;
    // The lists come deduplicated: append all at once, past the reset's entry.
    const auto& values = choices.List(entry.kind).Values();
    wxArrayString more;
    for (std::size_t i = 1; i < values.size(); ++i)
      if (listed_.List(entry.kind).Add(values[i])) more.Add(values[i]);
    if (!more.empty()) GetFilter(entry.kind)->Append(more);
  }
}

void LogPanel::FillFilterChoices(const std::vector<LogRecord>& records, const wxString& layerName) {
  FillFilterChoices(LogFilterChoices::Build(records, layerName));
}

void LogPanel::EnableFilters(const wxString& layerName) {
  const LogLayer* layer = FindLogLayer(layerName);
  for (const auto& entry : LogFilters())
    if (entry.kind != LogFilterKind::Layer)
      GetFilter(entry.kind)->Enable(layer != nullptr && layer->Enables(entry.kind));
}

void LogPanel::AddChoice(LogFilterKind kind, const wxString& value) {
  if (kind == LogFilterKind::Layer) return;
  if (listed_.List(kind).Add(value)) GetFilter(kind)->Append(value);
}

std::vector<LogRecord> LogPanel::GridToRecords() const {
  std::vector<LogRecord> records;
  const int rows = table_->GetNumberRows(), cols = table_->GetNumberCols();
  records.reserve(rows);
  std::vector<wxString> cells(cols);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) cells[col] = table_->GetValue(row, col);
    records.push_back(LogRecordFromCells(cells));
  }
  return records;
}

std::array<wxString, kLogFilterCount> LogPanel::FilterTexts() const {
  std::array<wxString, kLogFilterCount> texts;
  for (int i = 0; i < kLogFilterCount; ++i) texts[i] = filters_[i]->GetValue();
  return texts;
}
