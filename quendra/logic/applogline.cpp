/*
 * Builds the client's APP log lines; every caller value except the date-time first goes through
 * CleanLogField.
 */
#include "quendra/logic/applogline.h"

namespace quendra {

std::string CleanLogField(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    // For example, "a|b\nc" becomes "a/b c", and the text keeps its length.
    if (c == '|') c = '/';
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string FormatAppLogLine(const std::string& userName, const std::string& group, const std::string& role,
                             const std::string& text, const std::string& dateTime) {
  const std::string none = " - ";
  std::string line = "APP |" + dateTime + "|" + none + "|" + none + "|" + CleanLogField(userName) + "|" +
                     CleanLogField(group);
  // The caller's text follows "QD" with no separator, so the text "hi" ends the line in "QDhi".
  line += "|" + CleanLogField(role) + "|QD_Tool|" + none + "|" + none + "|QD" + CleanLogField(text);
  return line;
}

}  // namespace quendra
