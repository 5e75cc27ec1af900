/*
 * RecordingPrompter guards its queue and record with one mutex, so a test can queue answers and
 * read questions from a thread other than the asking one.
 */
#include "prompter.h"

Prompter::Answer RecordingPrompter::Ask(const std::string& text, const std::string& caption,
                                        Buttons buttons, Icon icon) {
  std::lock_guard<std::mutex> hold(mutex_);
  questions_.push_back({text, caption, buttons, icon});
  // Ok boxes take no queued answer, so queued answers match only the Yes/No questions.
  if (buttons == Buttons::Ok) return Answer::Ok;
  if (answers_.empty()) return Answer::Yes;
  Answer a = answers_.front();
  answers_.pop_front();
  return a;
}

void RecordingPrompter::QueueAnswer(Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_.push_back(answer);
}

std::vector<RecordingPrompter::Question> RecordingPrompter::Questions() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return questions_;
}
