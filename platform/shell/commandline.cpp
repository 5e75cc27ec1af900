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
    if (quote) {
      if (c == quote) {
        quote = 0;
        continue;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
      continue;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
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

bool IsShellProgram(const std::string& program) {
  const size_t slash = program.rfind('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  for (const char* shell :
       {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "csh", "tcsh", "fish", "busybox", "rbash", "yash"})
    if (name == shell) return true;
  return false;
}

}  // namespace

bool HasShellSyntax(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || std::strchr(kShellSyntax, c)) return true;
  return false;
}

bool CommandHandsFileToShell(const std::string& command) {
  // A marker that no command holds stands for the file.
  const std::string marker("\x01quendra-file\x01");
  const std::vector<std::string> words = CommandArguments(command, marker);
  size_t program = 0;
  // "env [-i] [NAME=VALUE]... program": the program is the first other word.
  if (!words.empty() && words[0].size() >= 3 && words[0].compare(words[0].size() - 3, 3, "env") == 0 &&
      (words[0].size() == 3 || words[0][words[0].size() - 4] == '/')) {
    program = 1;
    while (program < words.size() && (words[program].find('=') != std::string::npos || words[program][0] == '-'))
      ++program;
  }
  if (program < words.size() && IsShellProgram(words[program])) return true;
  for (const std::string& word : words) {
    const size_t at = word.find(marker);
    if (at == std::string::npos || word == marker) continue;
    std::string rest = word.substr(0, at) + word.substr(at + marker.size());
    if (HasShellSyntax(rest)) return true;
  }
  return false;
}

}  // namespace shell
