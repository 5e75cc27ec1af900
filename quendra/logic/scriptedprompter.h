#pragma once
// ScriptedPrompter: a Prompter for tests. It records every message and
// question, answers questions from a queue (Yes when the queue is empty) and
// cancels every file choice. Thread-safe.
#include <deque>
#include <string>
#include <vector>

#include "cscw/core/threads.h"
#include "quendra/services/prompter.h"

namespace quendra {

class ScriptedPrompter : public Prompter {
 public:
  struct Shown {
    bool question;  // AskYesNo; false for Inform
    std::string text;
    std::string caption;
  };

  bool AskYesNo(const wxString& text, const wxString& caption) override;
  void Inform(const wxString& text, const wxString& caption) override;
  bool ChooseFile(const wxString& title, const wxString& folder, const wxString& defaultFile, const wxString& wildcard,
                  wxString* chosen) override;

  void QueueAnswer(bool yes);
  std::vector<Shown> Questions() const;

 private:
  mutable cscw::PlainMutex mutex_;
  std::vector<Shown> shown_ GUARDED_BY(mutex_);
  std::deque<bool> answers_ GUARDED_BY(mutex_);
};

}  // namespace quendra
