/*
 * Shows the log viewer's real file dialogs and message box; both file choices go through one
 * helper that opens in the "Log" folder with a "*.log" filter.
 */
#include "quendra/app/logviewprompter.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "quendra/services/prompter.h"

namespace quendra {

namespace {

// The folder the user browsed to counts: the whole chosen path is returned.
wxString ChoosePath(wxWindow* parent, const wxString& message, long style) {
  wxFileDialog dialog(parent, message, "Log", "", "*.log", style, wxDefaultPosition, wxDefaultSize, "filedlg");
  // Cancel, or OK with no file name, yields an empty string, which callers read as no choice.
  if (dialog.ShowModal() != wxID_OK || dialog.GetFilename().empty()) return wxString();
  return dialog.GetPath();
}

}  // namespace

wxString WxLogViewPrompter::ChooseOpenPath(wxWindow* parent) {
  return ChoosePath(parent, "Select file to open...", wxFD_OPEN);
}

wxString WxLogViewPrompter::ChooseSavePath(wxWindow* parent) {
  return ChoosePath(parent, "Insert the file name...", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
}

void WxLogViewPrompter::ShowMessage(wxWindow* parent, const wxString& text) {
  ShowMessageBox(parent, text, "About Quendra", wxOK | wxICON_INFORMATION);
}

}  // namespace quendra
