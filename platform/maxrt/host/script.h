// Script lines of the host program: messages to objects, time, and the
// user's mouse, keys and window.
#pragma once

#include <string>

#include "maxrt_runtime.h"

namespace maxhost {

// "<time> <event line>"; the time in ms, with three decimals unless whole.
std::string FormatEvent(const maxrt::Event& e);

class Script {
 public:
  // Lines act on the patcher p; answers (assist texts, saved patches sent
  // to "-") go to print.
  Script(t_patcher* p, std::function<void(const std::string&)> print);

  // Runs one line; false with the reason on a bad line. Messages that an
  // object does not take are reported by the runtime as error events.
  bool Run(const std::string& line, std::string* err);
  bool QuitRequested() const { return quit_; }

 private:
  t_object* Object(const t_atom& a, std::string* err) const;

  t_patcher* patcher_;
  std::function<void(const std::string&)> print_;
  bool quit_ = false;
};

}  // namespace maxhost
