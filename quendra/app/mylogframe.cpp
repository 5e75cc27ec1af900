/*
 * Builds and runs the log viewer window. A full load happens on open, reload or refresh; a filter
 * change sends a filtered request. Every request goes to the loader's worker, and its result comes
 * back to the GUI thread through CallAfter. OnViewLoaded drops any result whose generation is no
 * longer the loader's latest. listsOwed_ carries a pending need for filter lists from a full load
 * into later filter requests, until some shown view delivers those lists. Saving, opening and
 * messages go through the prompter, so tests can replace the dialogs.
 */
#include "quendra/app/mylogframe.h"

#include <wx/dcmemory.h>
#include <wx/grid.h>
#include <wx/icon.h>
#include <wx/sizer.h>

#include "quendra/app/logpanel.h"
#include "quendra/app/textfit.h"
#include "quendra/services/logfilesaver.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

const wxString kTitlePrefix = "Orvanta - Log File: ";

// The 32 by 32 icon of a patch document: a white page with a folded corner,
// lines of text and a small blue patch cord.
wxIcon MakeDocumentIcon() {
  wxBitmap bitmap(32, 32, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxColour(0, 79, 223)));
  dc.Clear();
  dc.SetPen(wxPen(wxColour(64, 64, 64)));
  dc.SetBrush(*wxWHITE_BRUSH);
  const wxPoint page[] = {{6, 2}, {20, 2}, {26, 8}, {26, 29}, {6, 29}};
  dc.DrawPolygon(5, page);
  dc.DrawLine(20, 2, 20, 8);
  dc.DrawLine(20, 8, 26, 8);
  // Draws three text lines, at y 12, 16 and 20.
  for (int y = 12; y <= 20; y += 4) dc.DrawLine(9, y, 23, y);
  dc.SetPen(wxPen(wxColour(0, 79, 223), 2));
  dc.DrawLine(10, 25, 22, 25);
  // Deselects the bitmap from the memory DC before it is copied into the icon.
  dc.SelectObject(wxNullBitmap);
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(MyLogFrame, wxFrame)
  EVT_MENU(MyLogFrame::ID_OPEN, MyLogFrame::OnOpen)
  EVT_MENU(MyLogFrame::ID_SAVE, MyLogFrame::OnSave)
  EVT_MENU(MyLogFrame::ID_CLOSE, MyLogFrame::OnCloseItem)
  EVT_BUTTON(MyLogFrame::ID_OPEN, MyLogFrame::OnOpen)
  EVT_BUTTON(MyLogFrame::ID_REFRESH_LOG, MyLogFrame::OnRefreshLog)
  EVT_COMBOBOX(1000, MyLogFrame::OnLayerChosen)
  EVT_COMBOBOX(1001, MyLogFrame::OnFilterChosen)
  EVT_COMBOBOX(1002, MyLogFrame::OnFilterChosen)
  EVT_COMBOBOX(1003, MyLogFrame::OnFilterChosen)
  EVT_COMBOBOX(1004, MyLogFrame::OnFilterChosen)
  EVT_COMBOBOX(1005, MyLogFrame::OnFilterChosen)
  EVT_CLOSE(MyLogFrame::OnCloseWindow)
wxEND_EVENT_TABLE()
    // clang-format on

    MyLogFrame::MyLogFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, wxID_ANY, title, pos, size, style), prompter_(std::make_unique<WxLogViewPrompter>()) {
  SetIcon(MakeDocumentIcon());
  // The panel is created before the sizer and status bar, because both later steps lay out around
  // it.
  panel_ = new LogPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(550, 40));
  logFileName_.clear();
  currentFileName_.clear();
  BuildMenus();
  CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  // The panel fills the window; the size given is the least, and the window
  // grows to what the panel's texts need at this font.
  panel_->SetMinSize(wxDefaultSize);  // the panel needs what its sizer says
  auto* fill = new wxBoxSizer(wxVERTICAL);
  fill->Add(panel_, 1, wxEXPAND);
  SetSizer(fill);
  GrowToContent(this);
  // Results come back on the worker thread and are shown on this one.
  loader_ = std::make_unique<LogViewLoader>(LogViewLoader::FileReader(), [this](LogView view) {
    CallAfter([this, view = std::move(view)]() mutable { OnViewLoaded(std::move(view)); });
  });
}

// The loader goes first, ahead of the frame's other parts, because its result callback captures
// this.
MyLogFrame::~MyLogFrame() { loader_.reset(); }

void MyLogFrame::BuildMenus() {
  fileMenu_ = new wxMenu;
  fileMenu_->Append(ID_OPEN, "O&pen\tAlt-O", "Open log file");
  fileMenu_->Append(ID_SAVE, "S&ave\tAlt-S", "Save in file");
  fileMenu_->AppendSeparator();
  fileMenu_->Append(ID_CLOSE, "C&lose\tAlt-C", "Close this window");
  helpMenu_ = new wxMenu;
  helpMenu_->Append(ID_HELP, "&Help", "Show help dialog");
  menuBar_ = new wxMenuBar;
  menuBar_->Append(fileMenu_, "&File");
  menuBar_->Append(helpMenu_, "&Help");
  SetMenuBar(menuBar_);
}

void MyLogFrame::SetTitleFileName(const wxString& name) { SetTitle(kTitlePrefix + name); }

wxString MyLogFrame::GetTitleFileName() const {
  const wxString title = GetTitle();
  // A title of "<prefix>a.log" gives "a.log". A title no longer than the prefix, including the
  // bare prefix, gives an empty name.
  return title.length() > kTitlePrefix.length() ? title.Mid(kTitlePrefix.length()) : wxString();
}

std::vector<LogRecord> MyLogFrame::ReadLogFile(const wxString& fileName) { return quendra::ReadLogFile(fileName); }

// With no log file name set, this falls back to asking for a file, as Open does.
void MyLogFrame::ReloadLogFile() {
  if (logFileName_.empty()) {
    OpenLogFile();
    return;
  }
  SetCurrentFileName(logFileName_);
  RequestFullLoad(logFileName_);
  SetTitleFileName(logFileName_);
}

void MyLogFrame::OpenLogFile() {
  const wxString path = prompter_->ChooseOpenPath(this);
  if (path.empty()) return;
  SetCurrentFileName(path);
  RequestFullLoad(path);
  SetTitleFileName(path);
}

void MyLogFrame::SaveLogFile() {
  const wxString path = prompter_->ChooseSavePath(this);
  if (path.empty()) return;
  // Commits a cell edit still in progress, so GridToRecords includes it.
  if (panel_->GetGrid()->IsCellEditControlEnabled()) panel_->GetGrid()->SaveEditControlValue();
  // The logger's file name is passed along so that the saver can refuse to overwrite it, which
  // gives LoggerFile.
  switch (SaveLogRecords(ToStdString(path), panel_->GridToRecords(), ToStdString(logFileName_))) {
    case LogSaveResult::Saved: break;
    case LogSaveResult::LoggerFile:
      prompter_->ShowMessage(this,
                             "The log file in use by the program cannot be overwritten: "
                             "choose another file name.");
      break;
    case LogSaveResult::Failed: prompter_->ShowMessage(this, "The log could not be saved in " + path + "."); break;
  }
}

void MyLogFrame::RefreshLog() {
  SetCurrentFileName(logFileName_);
  RequestFullLoad(logFileName_);
}

void MyLogFrame::RequestFullLoad(const wxString& fileName) {
  // Set before the request, so any filter request sent before this load's lists arrive still asks
  // for them.
  listsOwed_ = true;
  loader_->Request({fileName, std::nullopt, true});
}

void MyLogFrame::ApplyFilters(const wxString& fileName, const wxString& value, LogFilterKind kind) {
  LogFilterValues values = panel_->FilterTexts();
  values[static_cast<int>(kind)] = value;
  // Passing listsOwed_ means a filter change that overtakes a full load still brings the filter
  // lists that load owed.
  loader_->Request({fileName, values, listsOwed_});
}

// Both start at zero; after a request, Latest moves ahead until its view is shown.
bool MyLogFrame::IsLoading() const { return shownGeneration_ != loader_->Latest(); }

void MyLogFrame::OnViewLoaded(LogView view) {
  // Stale results are discarded, so an older request that finishes late never overwrites a newer
  // view.
  if (view.generation != loader_->Latest()) return;  // a newer request is under way
  shownGeneration_ = view.generation;
  if (view.choices) {
    listsOwed_ = false;
    // Copied before the view is moved into ShowRecords, which would leave view.filters unusable.
    const auto filters = view.filters;
    ShowRecords(std::move(view));
    // Lists that came with a filter change keep the values chosen meanwhile.
    if (filters)
      for (int i = 0; i < kLogFilterCount; ++i)
        if (panel_->GetFilter(static_cast<LogFilterKind>(i))->FindString((*filters)[i], true) != wxNOT_FOUND)
          panel_->GetFilter(static_cast<LogFilterKind>(i))->SetValue((*filters)[i]);
  } else {
    FillGrid(view);
  }
}

void MyLogFrame::ShowRecords(LogView view) {
  FillGrid(view);
  if (view.choices) panel_->FillFilterChoices(*view.choices);
}

void MyLogFrame::FillGrid(LogView& view) {
  // An unknown layer name leaves the current columns as they are and only replaces the rows.
  if (FindLogLayer(view.layerName) != nullptr) panel_->SetColumns(view.layerName);
  panel_->FillRows(std::move(view.rows), view.layerName, view.widestTexts);
  // The window widens (within its display) until every column is in view.
  if (const int missing = panel_->MissingGridWidth(); missing > 0) {
    // Only ever widens. If the panel reports 120 pixels missing, the frame grows by 120 and is
    // then pulled back onto its display.
    SetSize(GetSize() + wxSize(missing, 0));
    KeepOnDisplay(this);
  }
}

void MyLogFrame::OnOpen(wxCommandEvent&) {
  OpenLogFile();
  Raise();
}

void MyLogFrame::OnSave(wxCommandEvent&) {
  SaveLogFile();
  Raise();
}

// The frame only hides; the main window keeps it for later use.
void MyLogFrame::OnCloseItem(wxCommandEvent&) { Hide(); }

void MyLogFrame::OnRefreshLog(wxCommandEvent&) { RefreshLog(); }

void MyLogFrame::OnLayerChosen(wxCommandEvent& event) {
  const wxString value = event.GetString();
  // Before any load has set the current file, the layer list reads the application's log file.
  if (currentFileName_.empty()) SetCurrentFileName(logFileName_);
  const wxString file = currentFileName_;
  ApplyFilters(file, value, LogFilterKind::Layer);
  // The combo is set after the request, so FilterTexts inside ApplyFilters sees the old text and
  // the new value arrives only through `value`.
  panel_->GetLayerCombo()->SetValue(value);
  SetTitleFileName(file);
}

void MyLogFrame::OnFilterChosen(wxCommandEvent& event) {
  // The kind is the event's id minus the Layer filter's id. If that id is 1000, as the event table
  // suggests, ids 1001 to 1005 give kinds 1 to 5.
  const auto kind = static_cast<LogFilterKind>(event.GetId() - LogFilter(LogFilterKind::Layer).id);
  const wxString value = event.GetString();
  // Filters read the file named in the title, not currentFileName_.
  ApplyFilters(GetTitleFileName(), value, kind);
  panel_->GetFilter(kind)->SetValue(value);
}

void MyLogFrame::OnCloseWindow(wxCloseEvent& event) {
  // A close that can be vetoed, such as one from the title bar, only hides the window. A forced
  // close destroys it.
  if (event.CanVeto()) {
    event.Veto();
    Hide();
    return;
  }
  Destroy();
}

}  // namespace quendra
