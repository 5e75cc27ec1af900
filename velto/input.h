#pragma once
// How the velto object reads its input. An "anything" message: the
// selector names the destination, the inlet says whether it is a message
// (1) or a timed command (0); the answer is what the application layer is
// asked to send, a line for the window, or nothing. Creation arguments:
// the interface to use and a join to make as soon as the patch is loaded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/maxrt/include/maxrt.h"

namespace velto {

struct Request {
  enum class Kind { Drop, Post, Message, Command };
  Kind kind = Kind::Drop;
  std::string text1;        // message text, command text, or the post
  std::string text2;        // second message text
  std::string destination;  // empty: every member
  int32_t delayUs = 0;
};

// Posts of texts that cannot travel unchanged (see wiretext.h).
constexpr const char* kRefusedNotLatin1 = "velto: text not sent: it holds characters beyond Latin-1";
constexpr const char* kRefusedSeparator = "velto: text not sent: it holds one of the characters \u00B1 \u00B7 \u00A6";
constexpr const char* kRefusedNotUtf8 = "velto: text not sent: it is not valid UTF-8";
constexpr const char* kRefusedEmpty = "velto: empty text not sent";
// A text longer than one message frame of the plug-in carries (with the
// message's code, separators and role tags) is refused with this post and
// the number of characters its texts may hold, never cut.
constexpr const char* kRefusedTooLong = "velto: text not sent: longer than the network carries, at most ";

// The longest group message (code and payload) one frame of the plug-in
// carries: the frame's size less its header (offset, time, separators).
std::size_t MaxGroupMessage();

// The longest delay of a timed command in ms (the microseconds must fit a
// signed 32-bit count).
constexpr long kMaxDelayMs = 2147483;

// Texts of the request are in Latin-1 (the wire form); `role` is the
// stored role, already in that form. Posts are UTF-8.
Request ReadAnything(const std::string& selector, long argc, const t_atom* argv, long inlet, const std::string& role);
// The text of one atom: "%ld", "%lf" or the symbol's name, whole, however
// long; other kinds give the empty text.
std::string AtomText(const t_atom& atom);

// What a box's creation arguments ask for, as keyword and value pairs in
// any order: "@interface ADDRESS" (the network interface to take when
// several are offered), "@user NAME", "@group NAME", "@role NAME" (with a
// user and a group the object joins as soon as it is made, as "join USER
// GROUP ROLE" would). Values are the words a lesson client hands a patch:
// "User Name: " and "Role: " in front of the user and the role are left
// out. A value 0 (a word the command line did not give) counts as not
// given. Other arguments are ignored, as they always were.
struct Creation {
  std::string interfaceName;
  std::string user;
  std::string group;
  std::string role;
  bool Joins() const { return !user.empty() && !group.empty(); }
};

Creation ReadCreation(long argc, const t_atom* argv);

}  // namespace velto
