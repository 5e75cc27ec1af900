#pragma once
// Prompter: the modal questions and messages of the client's windows, behind
// an interface so that tests answer them (RecordingPrompter) and the program
// shows message boxes (the window code's implementation).
//
// Called on the GUI thread only; a call returns when the user answered.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class Prompter {
 public:
  enum class Buttons { Ok, YesNo };
  enum class Icon { Information, Question, Exclamation, Error };
  enum class Answer { Ok, Yes, No };

  virtual ~Prompter() = default;
  virtual Answer Ask(const std::string& text, const std::string& caption, Buttons buttons,
                     Icon icon) = 0;
};

// A prompter for tests: records every question and gives the queued answers
// in order (Ok for an Ok box, Yes for a question when none is queued).
class RecordingPrompter : public Prompter {
 public:
  struct Question {
    std::string text;
    std::string caption;
    Buttons buttons;
    Icon icon;
  };

  Answer Ask(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) override;
  void QueueAnswer(Answer answer);
  std::vector<Question> Questions() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Question> questions_;
  std::deque<Answer> answers_;
};
