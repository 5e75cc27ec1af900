/*
 * Splits a command text into words in one left-to-right pass that tracks the open quote, whether a
 * word has begun and whether the file was placed. It also tests names for characters a shell reads
 * as syntax.
 */
#include "platform/shell/commandline.h"

#include <cstring>

namespace shell {

std::vector<std::string> CommandArguments(const std::string& command, const std::string& file) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool placed = false;
  char quote = 0;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // Inside quotes, blanks and the other quote sign stay in the word, but %-codes still expand,
    // so "%1" gives the file.
    if (quote) {
      if (c == quote) {
        quote = 0;
        continue;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Opening a quote starts a word, so an empty pair "" still yields an empty word.
      inWord = true;
      continue;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // A '%' as the last character stays a literal '%'.
    if (c == '%' && i + 1 < command.size()) {
      // A dropped code alone makes no word.
      const char code = command[++i];
      if (code == '%') {
        word += '%';
        inWord = true;
      } else if (std::strchr("1sfuFU", code)) {
        word += file;
        placed = true;
        inWord = true;
      }
      continue;
    }
    word += c;
    inWord = true;
  }
  if (inWord) words.push_back(word);
  if (!placed && !words.empty()) words.push_back(file);
  return words;
}

namespace {

const char kShellSyntax[] = " \t\n\r\v\f\"'|&;<>()$`\\*?[]#~{}!";

}  // namespace

bool HasShellSyntax(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || std::strchr(kShellSyntax, c)) return true;
  return false;
}

}  // namespace shell
