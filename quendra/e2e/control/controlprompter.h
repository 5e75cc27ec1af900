#pragma once
// ControlPrompter: the prompter of a main window that a test drives. It
// answers Yes/No questions from a queue that the test fills (Yes when the
// queue is empty), cancels every file choice, and reports every message and
// question through a callback, so the test sees what a user would have read.
//
// Owned by the program next to the window; GUI thread only (the window and
// the lesson service ask from there).
#include <deque>
#include <functional>
#include <string>

#include "quendra/services/prompter.h"

namespace quendra {

class ControlPrompter : public Prompter {
 public:
  // Receives "ASK <caption>|<text>|yes" and "INFORM <caption>|<text>".
  using Reporter = std::function<void(const std::string& line)>;

  explicit ControlPrompter(Reporter reporter) : reporter_(std::move(reporter)) {}

  bool AskYesNo(const wxString& text, const wxString& caption) override;
  void Inform(const wxString& text, const wxString& caption) override;
  bool ChooseFile(const wxString& title, const wxString& folder, const wxString& defaultFile, const wxString& wildcard,
                  wxString* chosen) override;

  void QueueAnswer(bool yes) { answers_.push_back(yes); }

 private:
  Reporter reporter_;
  std::deque<bool> answers_;
};

}  // namespace quendra
