#include "prompter.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

bool WxPrompter::AskYesNo(const wxString& text, const wxString& caption) {
  return wxMessageBox(text, caption, wxYES_NO | wxICON_QUESTION) == wxYES;
}

void WxPrompter::Inform(const wxString& text, const wxString& caption) {
  wxMessageBox(text, caption, wxOK | wxCENTRE);
}

bool WxPrompter::ChooseFile(const wxString& title, const wxString& folder,
                            const wxString& defaultFile, const wxString& wildcard,
                            wxString* chosen) {
  wxFileDialog dialog(nullptr, title, folder, defaultFile, wildcard, wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return false;
  *chosen = dialog.GetPath();
  return true;
}
