#pragma once
// MessageBoxPrompter: the program's Prompter, a modal message box per
// question. GUI thread only.
#include <wx/window.h>

#include "prompter.h"

class MessageBoxPrompter : public Prompter {
 public:
  explicit MessageBoxPrompter(wxWindow* parent = nullptr) : parent_(parent) {}
  Answer Ask(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) override;

 private:
  wxWindow* parent_;
};
