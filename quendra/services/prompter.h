#pragma once
// Prompter: the questions and file choices that the lesson service puts to
// the user. WxPrompter shows the toolkit's message box and file dialog;
// tests give their own answers.
#include <wx/string.h>

class wxWindow;

namespace quendra {

// A message box with the caption as its title and as its heading, the text
// below; returns the button's id (wxID_OK, wxID_YES, wxID_NO).
int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style);

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const wxString& text, const wxString& caption) = 0;
  // A message with an OK button, centred on the screen.
  virtual void Inform(const wxString& text, const wxString& caption) = 0;
  // An open-file dialog; true with the chosen path, false when cancelled.
  virtual bool ChooseFile(const wxString& title, const wxString& folder, const wxString& defaultFile,
                          const wxString& wildcard, wxString* chosen) = 0;
};

class WxPrompter : public Prompter {
 public:
  bool AskYesNo(const wxString& text, const wxString& caption) override;
  void Inform(const wxString& text, const wxString& caption) override;
  bool ChooseFile(const wxString& title, const wxString& folder, const wxString& defaultFile, const wxString& wildcard,
                  wxString* chosen) override;
};

}  // namespace quendra
