/*
 * Records each prompt under one lock and answers questions from the queue, in the order
 * QueueAnswer added the answers.
 */
#include "quendra/logic/scriptedprompter.h"

#include "quendra/services/texthelpers.h"

namespace quendra {

bool ScriptedPrompter::AskYesNo(const wxString& text, const wxString& caption) {
  cscw::PlainLock hold(mutex_);
  shown_.push_back({true, ToStdString(text), ToStdString(caption)});
  // An empty queue answers Yes.
  if (answers_.empty()) return true;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

void ScriptedPrompter::Inform(const wxString& text, const wxString& caption) {
  cscw::PlainLock hold(mutex_);
  shown_.push_back({false, ToStdString(text), ToStdString(caption)});
}

// Records nothing and leaves chosen untouched.
bool ScriptedPrompter::ChooseFile(const wxString&, const wxString&, const wxString&, const wxString&, wxString*) {
  return false;
}

void ScriptedPrompter::QueueAnswer(bool yes) {
  cscw::PlainLock hold(mutex_);
  answers_.push_back(yes);
}

std::vector<ScriptedPrompter::Shown> ScriptedPrompter::Questions() const {
  cscw::PlainLock hold(mutex_);
  // Returns a copy, so a test can read it while prompts keep arriving.
  return shown_;
}

}  // namespace quendra
