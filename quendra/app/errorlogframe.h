#pragma once
// ErrorLogFrame: the small window "Errors" that collects one line per error
// or information event of the layers ("LEVEL: text").
//
// Owns its read-only text control. Created hidden by the main window, with
// the main window as parent, and destroyed by it; closing it through its
// title bar only hides it, since the main window keeps appending. It keeps
// at most `maxLines` lines: the oldest go first. GUI thread only.
#include <wx/minifram.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <deque>
#include <string>

namespace quendra {

class ErrorLogFrame : public wxMiniFrame {
 public:
  static constexpr size_t kDefaultMaxLines = 1000;

  ErrorLogFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX,
                size_t maxLines = kDefaultMaxLines);
  ~ErrorLogFrame() override;

  // Appends one line (a line feed is added) at the end of the text.
  void AppendLine(const std::string& line);
  wxTextCtrl* GetTextCtrl() const { return text_; }
  size_t LineCount() const { return lengths_.size(); }

 private:
  void OnClose(wxCloseEvent& event);

  wxTextCtrl* text_;
  wxBoxSizer* sizer_;  // created and kept, never attached
  size_t maxLines_;
  std::deque<long> lengths_;  // characters of each line, line feed included
};

}  // namespace quendra
