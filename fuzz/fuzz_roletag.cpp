// Role tags of the plug-in's messages and commands: tagging any argument
// and filtering any received text for any own role.
//
// The input's first line is the own role, the rest the argument (fields
// split at 0xB7). Checks, besides no crash, leak or overrun:
// - the filter's answer is a part of the text before its first 0xB7;
// - a message or command tagged for a role that holds no blank reaches that
//   role as its first text and no other role; untagged, it reaches every
//   role as is (when the text holds no 0xB1);
// - a tagged command keeps its delay field unchanged after the only 0xB7.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cscw/core/textutil.h"
#include "velto/coop/roletag.h"

namespace {

const std::string kField(1, '\xB7');
constexpr char kTag = '\xB1';

std::vector<std::string> Fields(const std::string& argument) {
  std::vector<std::string> fields;
  cscw::SplitString(argument, fields, kField);
  fields.resize(std::max<size_t>(fields.size(), 3));
  return fields;
}

void CheckFilter(const std::string& message, const std::string& own) {
  const std::optional<std::string> seen = velto::FilterForRole(message, own);
  if (!seen) return;
  const std::string first = message.substr(0, message.find(kField));
  if (first.find(*seen) == std::string::npos) abort();
}

// `tagged` is what a sender made of `text` addressed to `role` ("" for
// every member).
void CheckDelivery(const std::string& tagged, const std::string& text, const std::string& role) {
  if (role.empty()) {
    if (text.find(kTag) != std::string::npos) return;  // reads as tagged: a text that breaks the form
    for (const char* own : {"", "piano", "violin"}) {
      const auto seen = velto::FilterForRole(tagged, own);
      if (!seen || *seen != text) abort();
    }
    return;
  }
  if (role.find(' ') != std::string::npos) return;  // a role name with a blank cannot be told apart
  const auto seen = velto::FilterForRole(tagged, role);
  if (!seen || *seen != text) abort();
  if (velto::FilterForRole(tagged, role + "x")) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string own = newline == std::string::npos ? std::string() : input.substr(0, newline);
  const std::string argument = newline == std::string::npos ? input : input.substr(newline + 1);

  CheckFilter(argument, own);

  const std::vector<std::string> f = Fields(argument);
  const std::string message = velto::TagMessageArgument(argument);
  CheckFilter(message, own);
  CheckDelivery(message, f[0], f[2]);

  const std::string command = velto::TagCommandArgument(argument);
  CheckFilter(command, own);
  CheckDelivery(command, f[0], f[1]);
  const size_t field = command.find(kField);
  if (field == std::string::npos || command.substr(field + 1) != f[2]) abort();
  return 0;
}
