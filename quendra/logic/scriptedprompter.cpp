#include "scriptedprompter.h"

#include "texthelpers.h"

bool ScriptedPrompter::AskYesNo(const wxString& text, const wxString& caption) {
  PlainLock hold(mutex_);
  shown_.push_back({true, ToStdString(text), ToStdString(caption)});
  if (answers_.empty()) return true;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

void ScriptedPrompter::Inform(const wxString& text, const wxString& caption) {
  PlainLock hold(mutex_);
  shown_.push_back({false, ToStdString(text), ToStdString(caption)});
}

bool ScriptedPrompter::ChooseFile(const wxString&, const wxString&, const wxString&, const wxString&, wxString*) {
  return false;
}

void ScriptedPrompter::QueueAnswer(bool yes) {
  PlainLock hold(mutex_);
  answers_.push_back(yes);
}

std::vector<ScriptedPrompter::Shown> ScriptedPrompter::Questions() const {
  PlainLock hold(mutex_);
  return shown_;
}
