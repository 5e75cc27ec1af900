#include "quendra/app/logpanel.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "quendra/app/loggridtable.h"
#include "quendra/app/textfit.h"
#include "quendra/services/loggridrows.h"

namespace quendra {

namespace {

struct FilterPlace {
  wxPoint labelAt;
  wxSize labelSize;
  wxPoint comboAt;
  wxSize comboSize;
};

// Where each filter's label and list sit inside the panel, in filter order.
const FilterPlace kPlaces[kLogFilterCount] = {
    {{27, 28}, {30, 20}, {80, 25}, {95, 20}},     // Layer
    {{182, 28}, {30, 20}, {218, 25}, {100, 20}},  // IP
    {{325, 28}, {40, 20}, {366, 25}, {100, 20}},  // UserID
    {{27, 52}, {50, 20}, {80, 49}, {95, 20}},     // Username
    {{182, 52}, {30, 20}, {218, 49}, {100, 20}},  // Group
    {{325, 52}, {30, 20}, {366, 49}, {100, 20}},  // Tool
};

constexpr int kTextMargin = 10;
// Between a label and its list, and between one list and the next label.
constexpr int kFilterGap = 6;
// Room of a list beside its text: the drop-down button and the frame.
constexpr int kComboRoom = 48;
// A list grows with its entries up to this width; longer entries show in
// the drop-down.
constexpr int kWidestCombo = 220;
// Inside the "Filters" box, right and below the last row.
constexpr int kBoxRoom = 10;
// What the Layer column shows.
const std::vector<wxString> kLayerCodes = {"APP ", "CSCW", "P2P "};

}  // namespace

LogPanel::LogPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size) {
  mainSizer_ = new wxBoxSizer(wxVERTICAL);
  topSizer_ = new wxBoxSizer(wxHORIZONTAL);
  bottomSizer_ = new wxBoxSizer(wxVERTICAL);
  filtersBox_ = new wxStaticBox(this, ID_FILTERS_BOX, "Filters", wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER);
  for (const auto& entry : LogFilters()) {
    const int i = static_cast<int>(entry.kind);
    labels_[i] = new wxStaticText(this, wxID_ANY, entry.label, kPlaces[i].labelAt, kPlaces[i].labelSize);
    // Read-only: a filter's value is always one of its list entries.
    const wxString initial = entry.kind == LogFilterKind::Layer ? "- Select Layer -" : kLogAllValue;
    filters_[i] = new wxComboBox(this, entry.id, initial, kPlaces[i].comboAt, kPlaces[i].comboSize, 0, nullptr,
                                 wxCB_READONLY);
  }
  messageListLabel_ = new wxStaticText(this, wxID_ANY, "Message List", wxPoint(22, 85), wxSize(100, 20));
  grid_ = new wxGrid(this, wxID_ANY, wxPoint(20, 100), wxSize(550, 412), wxSUNKEN_BORDER);
  refreshButton_ = new wxButton(this, ID_REFRESH_LOG, "Refresh Log", wxPoint(480, 10), wxSize(90, 30));
  openButton_ = new wxButton(this, ID_OPEN_FILE, "Open File", wxPoint(19, 516), wxSize(112, 30));
  // The sizes above are the least; each control grows to its text.
  for (wxWindow* control : std::initializer_list<wxWindow*>{messageListLabel_, refreshButton_, openButton_}) {
    const wxSize least = control->GetSize(), best = control->GetBestSize();
    control->SetMinSize(wxSize(std::max(least.x, best.x), std::max(least.y, best.y)));
  }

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

void LogPanel::PlaceFilters() {
  // Three columns of label and list in two rows. A column starts where the
  // layout puts it, or further right when the column before needs the room.
  constexpr int kColumns = 3;
  int labelX = 0, bottom = 0, right = 0;
  for (int column = 0; column < kColumns; ++column) {
    int labelWidth = 0, comboWidth = 0;
    const int rows[] = {column, column + kColumns};
    for (int i : rows) {
      labelWidth = std::max({labelWidth, kPlaces[i].labelSize.x, TextWidth(labels_[i], labels_[i]->GetLabel())});
      std::vector<wxString> texts = {filters_[i]->GetValue()};
      for (const wxString& entry : filters_[i]->GetStrings()) texts.push_back(entry);
      comboWidth = std::max(
          {comboWidth, kPlaces[i].comboSize.x, std::min(WidestText(filters_[i], texts) + kComboRoom, kWidestCombo)});
    }
    labelX = std::max(labelX, kPlaces[column].labelAt.x);
    const int comboX = std::max(kPlaces[column].comboAt.x, labelX + labelWidth + kFilterGap);
    for (int i : rows) {
      const int labelHeight = std::max(kPlaces[i].labelSize.y, labels_[i]->GetCharHeight());
      labels_[i]->SetSize(labelX, kPlaces[i].labelAt.y, labelWidth, labelHeight);
      const int comboHeight = filters_[i]->GetSize().y;
      filters_[i]->SetSize(comboX, kPlaces[i].comboAt.y, comboWidth, comboHeight);
      bottom = std::max(bottom, kPlaces[i].comboAt.y + comboHeight);
    }
    right = comboX + comboWidth;
    labelX = right + kFilterGap;
  }
  // The box holds every filter; the top row is as tall as the box.
  const wxPoint boxAt = filtersBox_->GetPosition();
  const int boxX = boxAt.x > 0 ? boxAt.x : 10, boxY = boxAt.y > 0 ? boxAt.y : 10;
  const wxSize boxSize(right + kBoxRoom - boxX, bottom + kBoxRoom - boxY);
  if (boxSize == filtersBox_->GetMinSize()) return;
  filtersBox_->SetMinSize(boxSize);
  InvalidateBestSize();
  Layout();
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(GetParent())) GrowToContent(top);
}

void LogPanel::InitGrid() {
  table_ = new LogGridTable();
  grid_->SetTable(table_, true, wxGrid::wxGridSelectCells);
  grid_->SetGridLineColour(wxColour(192, 192, 192));
  SetColumns(kLogAllValue);
  ResetFilters();
  grid_->SetRowLabelSize(0);
  grid_->ForceRefresh();
  PlaceFilters();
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
  wxClientDC dc(grid_->GetGridWindow());
  // Layer and Date-Time: 55 and 110 pixels, or their texts' widths when
  // those are wider at this font.
  const auto fitted = [&](const wxString& header, const std::vector<wxString>& values, int least) {
    dc.SetFont(grid_->GetLabelFont());
    int width = dc.GetTextExtent(header).x;
    dc.SetFont(grid_->GetDefaultCellFont());
    for (const wxString& value : values) width = std::max(width, dc.GetTextExtent(value).x);
    return std::max(least, width + kTextMargin);
  };
  if (columns > 0) grid_->SetColSize(0, fitted("Layer", kLayerCodes, 55));
  if (columns > 1) grid_->SetColSize(1, fitted("Date-Time", {"00/00/0000-00:00:00"}, 110));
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

int LogPanel::MissingGridWidth() const {
  int needed = grid_->GetRowLabelSize() + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, grid_);
  for (int col = 0; col < grid_->GetNumberCols(); ++col) needed += grid_->GetColSize(col);
  return std::max(0, needed - grid_->GetGridWindow()->GetClientSize().x);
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
  PlaceFilters();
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

}  // namespace quendra
