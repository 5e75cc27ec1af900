/*
 * Builds and reads role tags. Arguments are split at 0xB7 into fields, and a text meant for one
 * role is prefixed with 0xB1, the role and a blank. A received text is cut at its first 0xB7 and
 * checked against the reader's role.
 */
#include "velto/coop/roletag.h"

#include <vector>

#include "cscw/core/textutil.h"

namespace velto {

namespace {
const std::string kField(1, '\xB7');
constexpr char kTag = '\xB1';

std::vector<std::string> Fields(const std::string& argument, std::size_t count) {
  std::vector<std::string> fields;
  cscw::SplitString(argument, fields, kField);
  // Padding to `count` lets callers index f[0] to f[2] even when fewer fields were given.
  fields.resize(std::max(fields.size(), count));
  return fields;
}

std::string Tagged(const std::string& role, const std::string& text) { return kTag + role + ' ' + text; }
}  // namespace

std::string TagMessageArgument(const std::string& argument) {
  const auto f = Fields(argument, 3);
  if (f[2].empty()) return f[0] + kField + f[1];
  // For example, texts "a" and "b" with destination "teacher" become 0xB1 "teacher a", 0xB7, 0xB1
  // "teacher b"; the destination field is dropped.
  return Tagged(f[2], f[0]) + kField + Tagged(f[2], f[1]);
}

std::string TagCommandArgument(const std::string& argument) {
  const auto f = Fields(argument, 3);
  if (f[1].empty()) return f[0] + kField + f[2];
  return Tagged(f[1], f[0]) + kField + f[2];
}

std::optional<std::string> FilterForRole(const std::string& message, const std::string& ownRole) {
  const std::string m = message.substr(0, message.find(kField));
  const auto tag = m.find(kTag);
  if (tag == std::string::npos) return m;
  // The role runs from after the 0xB1 to the first blank; the text follows
  // that blank (a text that breaks the form is read the same way).
  const auto blank = m.find(' ');
  const std::string role = blank == std::string::npos ? m.substr(tag + 1)
                           : blank > tag              ? m.substr(tag + 1, blank - tag - 1)
                                                      : std::string();
  const std::string text = blank == std::string::npos ? m : m.substr(blank + 1);
  if (role.empty() || role == ownRole) return text;
  // A member with no role still sees a tagged text, with the role and blank left in front of it.
  if (ownRole.empty()) return m.substr(tag + 1);
  return std::nullopt;
}

}  // namespace velto
