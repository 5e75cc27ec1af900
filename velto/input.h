#pragma once
// How the velto object reads an "anything" message: the selector names the
// destination, the inlet says whether it is a message (1) or a timed
// command (0); the answer is what the application layer is asked to send,
// a line for the window, or nothing.
#include <cstdint>
#include <string>

#include "maxrt.h"

namespace velto {

struct Request {
  enum class Kind { Drop, Post, Message, Command };
  Kind kind = Kind::Drop;
  std::string text1;        // message text, command text, or the post
  std::string text2;        // second message text
  std::string destination;  // empty: every member
  int32_t delayUs = 0;
};

// The longest delay of a timed command in ms (the microseconds must fit a
// signed 32-bit count).
constexpr long kMaxDelayMs = 2147483;

Request ReadAnything(const std::string& selector, long argc, const t_atom* argv, long inlet, const std::string& role);
// The text of one atom: "%ld", "%lf" or the symbol's name; other kinds give
// the empty text.
std::string AtomText(const t_atom& atom);

}  // namespace velto
