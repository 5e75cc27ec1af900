/*
 * Keeps class keys in a sorted map under lower-cased names, so a key given in any case finds the
 * same entry, and fills that map line by line from a text file when a FileClassesRoot is made.
 * KeyExists also accepts a key that only has keys listed below it, and DefaultPath chooses the
 * file's folder from the environment.
 */
#include "platform/shell/classesroot.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace shell {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

void MemoryClassesRoot::Set(const std::string& key, const std::string& value) { values_[Lower(key)] = value; }

bool MemoryClassesRoot::KeyExists(const std::string& key) const {
  const std::string k = Lower(key);
  if (values_.count(k)) return true;
  // Keys below it sort together right after "<key>\", but keys that go on
  // with a character before '\' (".pat\shell.bak") may come between.
  const std::string below = k + "\\";
  // Every key that starts with "<key>\" sorts at or after it and ahead of any key that does not,
  // so only the first key from lower_bound needs checking.
  auto it = values_.lower_bound(below);
  return it != values_.end() && it->first.compare(0, below.size(), below) == 0;
}

std::optional<std::string> MemoryClassesRoot::DefaultValue(const std::string& key) const {
  auto it = values_.find(Lower(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

FileClassesRoot::FileClassesRoot(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
      // A line without '=' lists its key with an empty value.
      Set(text, "");
    } else {
      const std::string key = Trim(text.substr(0, eq));
      // Only the first '=' splits, so the value keeps any later ones; a line with nothing before
      // '=' is skipped, and a repeated key keeps its last value.
      if (!key.empty()) Set(key, Trim(text.substr(eq + 1)));
    }
  }
}

std::string FileClassesRoot::DefaultPath() {
  std::string base;
  // XDG_CONFIG_HOME counts only as an absolute path; with an empty HOME as well, the path is
  // relative.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0]) {
    base = std::string(home) + "/.config";
  } else {
    base = ".config";
  }
  return base + "/quendra/classes";
}

}  // namespace shell
