// Script lines of the host program: messages to objects, time, and the
// user's mouse, keys and window.
#pragma once

#include <functional>
#include <string>

#include "platform/maxrt/include/maxrt_runtime.h"

namespace maxhost {

// "<time> <event line>"; the time in ms, with three decimals unless whole.
std::string FormatEvent(const maxrt::Event& e);

class Script {
 public:
  // Lines act on the patcher p; answers (assist texts, saved patches sent
  // to "-") go to print.
  Script(t_patcher* p, std::function<void(const std::string&)> print);

  // Gives the line after the last one taken (it may wait for it); false at
  // the end of the script.
  using LineSource = std::function<bool(std::string* line)>;
  // Where a drag reads its mouse lines: a click that starts a drag takes
  // the lines that follow it ("drag H V" while the button is held, comments
  // and blank lines between them) up to "release H V" before it ends.
  // Without a source a drag ends at once where it began.
  void SetLineSource(LineSource next) { next_line_ = std::move(next); }
  // Asked during a long "wait": true ends the wait early.
  void SetStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }

  // Runs one line; false with the reason on a bad line. Messages that an
  // object does not take are reported by the runtime as error events.
  bool Run(const std::string& line, std::string* err);
  bool QuitRequested() const { return quit_; }

 private:
  t_object* Object(const t_atom& a, std::string* err) const;
  // The next mouse state of a drag from the line source; false with *err
  // set on a line that is not a mouse line, false alone at its end.
  bool NextMouse(maxrt::MouseState* m, std::string* err);

  t_patcher* patcher_;
  std::function<void(const std::string&)> print_;
  LineSource next_line_;
  std::function<bool()> stop_;
  bool quit_ = false;
};

}  // namespace maxhost
