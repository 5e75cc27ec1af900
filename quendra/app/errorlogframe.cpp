#include "quendra/app/errorlogframe.h"

#include "quendra/services/texthelpers.h"

namespace quendra {

ErrorLogFrame::ErrorLogFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style, size_t maxLines)
    : wxMiniFrame(parent, id, title, pos, size, style), maxLines_(maxLines ? maxLines : 1) {
  text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY);
  sizer_ = new wxBoxSizer(wxVERTICAL);
  Bind(wxEVT_CLOSE_WINDOW, &ErrorLogFrame::OnClose, this);
}

ErrorLogFrame::~ErrorLogFrame() {
  // The text control is a child and goes with the window; the sizer was
  // never attached, so it is ours to delete.
  delete sizer_;
}

void ErrorLogFrame::AppendLine(const std::string& line) {
  const wxString text = ToWxString(line + "\n");
  text_->AppendText(text);
  lengths_.push_back(static_cast<long>(text.length()));
  while (lengths_.size() > maxLines_) {
    text_->Remove(0, lengths_.front());
    lengths_.pop_front();
  }
}

void ErrorLogFrame::OnClose(wxCloseEvent& event) {
  if (event.CanVeto()) {
    event.Veto();
    Hide();
    return;
  }
  event.Skip();
}

}  // namespace quendra
