/*
 * Finds texts a window cannot show whole by walking its shown windows depth first. Each control
 * kind has its own check: the pixel extent of its text, plus a fixed margin for that kind, is
 * compared with the control's client width. Status bar fields, tree nodes and grid cells are
 * compared with their own field, node or column width instead. Every text that does not fit adds
 * one descriptive line to the list that CutTexts returns.
 */
#include "tools/testsupport/gui/textfitcheck.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

namespace guitest {
namespace {

// What a control keeps beside its text at the least: frames, paddings, the
// drop-down button of a combo box, the box of a check box.
constexpr int kButtonRoom = 12;
// Each margin is added to the text's extent before the comparison, so a larger value reports texts
// as cut sooner.
constexpr int kFieldRoom = 6;
constexpr int kComboRoom = 30;
constexpr int kCheckRoom = 20;
constexpr int kBoxLabelRoom = 12;
constexpr int kCellRoom = 4;

std::string Describe(wxWindow* control) {
  return wxString(control->GetClassInfo()->GetClassName()).ToStdString() + " \"" + control->GetName().ToStdString() +
         "\"";
}

// Only a strict excess counts: an extent of 80 plus a margin of 6 needs 86 px and is reported
// against a width of 85, but not against 86.
void Check(std::vector<std::string>& cut, const std::string& what, const wxString& text, int needed, int has) {
  if (needed > has)
    cut.push_back(what + ": \"" + text.ToStdString() + "\" needs " + std::to_string(needed) + " px, has " +
                  std::to_string(has));
}

void CheckText(std::vector<std::string>& cut, wxWindow* control, const wxString& text, int room) {
  // Empty texts are never reported, even in a control of zero width.
  if (text.empty()) return;
  Check(cut, Describe(control), text, control->GetTextExtent(text).x + room, control->GetClientSize().x);
}

void CheckStatusBar(std::vector<std::string>& cut, wxStatusBar* bar) {
  for (int field = 0; field < bar->GetFieldsCount(); ++field) {
    const wxString text = bar->GetStatusText(field);
    wxRect rect;
    if (text.empty() || !bar->GetFieldRect(field, rect)) continue;
    // The text needs its extent plus the bar's border on both sides, compared with the field's own
    // rectangle; fields whose rectangle cannot be had are skipped.
    Check(cut, "status field " + std::to_string(field), text, bar->GetTextExtent(text).x + 2 * bar->GetBorderX(),
          rect.width);
  }
}

void CheckTree(std::vector<std::string>& cut, wxTreeCtrl* tree) {
  const int width = tree->GetClientSize().x;
  for (wxTreeItemId item = tree->GetFirstVisibleItem(); item.IsOk(); item = tree->GetNextVisible(item)) {
    wxRect rect;
    // The rectangle is that of the node's text, so its right edge plus one is the width needed
    // from the tree's left side.
    if (!tree->GetBoundingRect(item, rect, true)) continue;
    Check(cut, "tree node", tree->GetItemText(item), rect.GetRight() + 1, width);
  }
}

void CheckGrid(std::vector<std::string>& cut, wxGrid* grid) {
  // Texts are measured on a DC of the grid window, switched to the label font for headers and to
  // the default cell font for cells.
  wxClientDC dc(grid->GetGridWindow());
  for (int col = 0; col < grid->GetNumberCols(); ++col) {
    const std::string what = "grid column " + std::to_string(col);
    const int width = grid->GetColSize(col);
    dc.SetFont(grid->GetLabelFont());
    const wxString header = grid->GetColLabelValue(col);
    Check(cut, what + " header", header, dc.GetTextExtent(header).x + kCellRoom, width);
    dc.SetFont(grid->GetDefaultCellFont());
    for (int row = 0; row < grid->GetNumberRows(); ++row) {
      const wxString value = grid->GetCellValue(row, col);
      Check(cut, what, value, dc.GetTextExtent(value).x + kCellRoom, width);
    }
  }
}

void Walk(std::vector<std::string>& cut, wxWindow* window) {
  // A hidden window ends the walk, so none of its children are checked either.
  if (!window->IsShown()) return;
  if (auto* grid = dynamic_cast<wxGrid*>(window)) {
    CheckGrid(cut, grid);
    return;  // its parts are the grid's own windows
  }
  // Only the first kind that matches is checked, so the order of these casts decides which margin
  // a control gets.
  if (auto* bar = dynamic_cast<wxStatusBar*>(window)) {
    CheckStatusBar(cut, bar);
  } else if (auto* tree = dynamic_cast<wxTreeCtrl*>(window)) {
    CheckTree(cut, tree);
  } else if (auto* combo = dynamic_cast<wxComboBox*>(window)) {
    CheckText(cut, combo, combo->GetValue(), kComboRoom);
  } else if (auto* list = dynamic_cast<wxListBox*>(window)) {
    for (unsigned i = 0; i < list->GetCount(); ++i) CheckText(cut, list, list->GetString(i), kFieldRoom);
  } else if (auto* text = dynamic_cast<wxTextCtrl*>(window)) {
    // Multi-line fields are not checked.
    if (!text->IsMultiLine()) CheckText(cut, text, text->GetValue(), kFieldRoom);
  } else if (auto* box = dynamic_cast<wxStaticBox*>(window)) {
    CheckText(cut, box, box->GetLabelText(), kBoxLabelRoom);
  } else if (auto* label = dynamic_cast<wxStaticText*>(window)) {
    CheckText(cut, label, label->GetLabelText(), 0);
  } else if (auto* check = dynamic_cast<wxCheckBox*>(window)) {
    CheckText(cut, check, check->GetLabelText(), kCheckRoom);
  } else if (auto* button = dynamic_cast<wxButton*>(window)) {
    CheckText(cut, button, button->GetLabelText(), kButtonRoom);
  }
  // Every shown window that is not a grid passes the walk on to its children, whether or not it
  // was checked itself.
  for (wxWindow* child : window->GetChildren()) Walk(cut, child);
}

}  // namespace

// A null window gives an empty list.
std::vector<std::string> CutTexts(wxWindow* window) {
  std::vector<std::string> cut;
  if (window) Walk(cut, window);
  return cut;
}

}  // namespace guitest
