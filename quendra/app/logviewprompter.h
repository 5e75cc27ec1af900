#pragma once
// LogViewPrompter: the modal dialogs of the log viewer (choosing a file to
// open or to save, and a message), behind an interface so that tests answer
// them; WxLogViewPrompter shows the real dialogs.
//
// Called on the GUI thread only; a call returns when the user answered.
#include <wx/string.h>
#include <wx/window.h>

namespace quendra {

class LogViewPrompter {
 public:
  virtual ~LogViewPrompter() = default;
  // The full path of the file chosen to open, or empty when cancelled.
  virtual wxString ChooseOpenPath(wxWindow* parent) = 0;
  // The same for saving; the dialog asks before naming an existing file.
  virtual wxString ChooseSavePath(wxWindow* parent) = 0;
  virtual void ShowMessage(wxWindow* parent, const wxString& text) = 0;
};

class WxLogViewPrompter : public LogViewPrompter {
 public:
  wxString ChooseOpenPath(wxWindow* parent) override;
  wxString ChooseSavePath(wxWindow* parent) override;
  void ShowMessage(wxWindow* parent, const wxString& text) override;
};

}  // namespace quendra
