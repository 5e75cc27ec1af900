#include "quendra/services/prompter.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

namespace quendra {

int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style) {
  // A GTK message box shows its window title only where a window manager
  // draws one, and some themes never do: the caption also heads the box,
  // above the text.
  wxMessageDialog box(parent, caption, caption, style);
  box.SetExtendedMessage(text);
  return box.ShowModal();
}

bool WxPrompter::AskYesNo(const wxString& text, const wxString& caption) {
  return ShowMessageBox(nullptr, text, caption, wxYES_NO | wxICON_QUESTION) == wxID_YES;
}

void WxPrompter::Inform(const wxString& text, const wxString& caption) {
  ShowMessageBox(nullptr, text, caption, wxOK | wxCENTRE | wxICON_INFORMATION);
}

bool WxPrompter::ChooseFile(const wxString& title, const wxString& folder, const wxString& defaultFile,
                            const wxString& wildcard, wxString* chosen) {
  wxFileDialog dialog(nullptr, title, folder, defaultFile, wildcard, wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return false;
  *chosen = dialog.GetPath();
  return true;
}

}  // namespace quendra
