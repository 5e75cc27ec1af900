#pragma once
// MyLogFrame: the log viewer window. It shows the records of one log file in
// its panel's grid, with a layer list that decides the columns and five field
// filters; it opens another log file, saves the rows it shows, and reloads
// the application's current log file (the file logger's, given by the owner).
//
// Every change of view reads the file afresh, so that lines the logger
// appended meanwhile appear. The reading and filtering run on the loader's
// worker thread (LogViewLoader); the result comes back to the GUI thread
// through CallAfter, and only the result of the latest request is shown.
//
// The main window creates it hidden and keeps it for the whole run: the Close
// item and the close request only hide it. Dialogs go through a
// LogViewPrompter (the real dialogs unless a test sets its own).
#include <wx/frame.h>
#include <wx/menu.h>

#include <memory>
#include <vector>

#include "quendra/app/logviewprompter.h"
#include "quendra/services/logrecord.h"
#include "quendra/services/logviewloader.h"

namespace quendra {

class LogPanel;

class MyLogFrame : public wxFrame {
 public:
  enum {
    ID_CLOSE = 100,
    ID_HELP = 101,
    ID_SAVE = 102,
    ID_OPEN = 103,
    ID_REFRESH_LOG = 104,
  };

  MyLogFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size,
             long style = wxDEFAULT_FRAME_STYLE);
  ~MyLogFrame() override;

  // The application's current log file; nothing is read until the next reload.
  void SetLogFileName(const wxString& name) { logFileName_ = name; }
  const wxString& GetLogFileName() const { return logFileName_; }
  // The file that the layer list reads.
  void SetCurrentFileName(const wxString& name) { currentFileName_ = name; }
  const wxString& GetCurrentFileName() const { return currentFileName_; }
  // Title "Orvanta - Log File: " and the name; the name back from the title.
  void SetTitleFileName(const wxString& name);
  wxString GetTitleFileName() const;

  // Shows the application's log file, all filters "- All -" (Open when no
  // log file name was given).
  void ReloadLogFile();
  // Asks for a file and shows it.
  void OpenLogFile();
  // Asks for a file and writes the grid's rows to it, replacing it; the
  // logger's current file is refused with a message.
  void SaveLogFile();
  // Shows the application's log file again; the title stays.
  void RefreshLog();

  // Every record of the file, in file order; nothing for a file that cannot
  // be read. Touches nothing of the window.
  static std::vector<LogRecord> ReadLogFile(const wxString& fileName);
  // Reads `fileName` afresh and shows the records that pass the filters:
  // the filter `kind` takes `value`, the others their lists' texts.
  void ApplyFilters(const wxString& fileName, const wxString& value, LogFilterKind kind);
  // A full load: grid and filter lists, all filters "- All -".
  void ShowRecords(LogView view);
  // Columns for the view's layer, then its rows.
  void FillGrid(LogView& view);

  LogPanel* GetPanel() const { return panel_; }
  void SetPrompter(std::unique_ptr<LogViewPrompter> prompter) { prompter_ = std::move(prompter); }
  // True while a requested view has not been shown yet (tests wait on it).
  bool IsLoading() const;

 private:
  void BuildMenus();
  // Reads `fileName` afresh on the worker and shows every record.
  void RequestFullLoad(const wxString& fileName);
  void OnViewLoaded(LogView view);

  void OnOpen(wxCommandEvent& event);
  void OnSave(wxCommandEvent& event);
  void OnCloseItem(wxCommandEvent& event);
  void OnRefreshLog(wxCommandEvent& event);
  void OnLayerChosen(wxCommandEvent& event);
  void OnFilterChosen(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);

  LogPanel* panel_ = nullptr;
  wxMenu* fileMenu_ = nullptr;
  wxMenu* helpMenu_ = nullptr;
  wxMenuBar* menuBar_ = nullptr;
  wxString logFileName_;
  wxString currentFileName_;
  std::unique_ptr<LogViewPrompter> prompter_;
  // A full load was asked for and its filter lists have not been shown yet.
  bool listsOwed_ = false;
  std::uint64_t shownGeneration_ = 0;
  std::unique_ptr<LogViewLoader> loader_;  // last member: stopped first

  wxDECLARE_EVENT_TABLE();
};

}  // namespace quendra
