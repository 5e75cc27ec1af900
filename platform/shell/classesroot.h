#pragma once
// ClassesRoot: the class keys that tell which program opens a file type:
// whether a key exists, and the default value of a key. Keys are paths of
// names joined by '\' (".pat\shell\open\command"), compared without regard
// to case.
//
// FileClassesRoot reads them from a text file of ours (DefaultPath()), read
// once when the object is made: one key a line, "key = value", where the
// value may be empty and may hold '='; blank lines and lines starting with
// '#' are skipped. A key exists when it or a key below it is listed.
// MemoryClassesRoot holds the same table in memory (tests fill it).
#include <map>
#include <optional>
#include <string>

namespace shell {

class ClassesRoot {
 public:
  virtual ~ClassesRoot() = default;
  virtual bool KeyExists(const std::string& key) const = 0;
  // The key's default value; nothing when the key is not listed.
  virtual std::optional<std::string> DefaultValue(const std::string& key) const = 0;
};

class MemoryClassesRoot : public ClassesRoot {
 public:
  void Set(const std::string& key, const std::string& value);
  bool KeyExists(const std::string& key) const override;
  std::optional<std::string> DefaultValue(const std::string& key) const override;

 private:
  std::map<std::string, std::string> values_;  // keys in lower case
};

class FileClassesRoot : public MemoryClassesRoot {
 public:
  // A missing or unreadable file gives an empty table.
  explicit FileClassesRoot(const std::string& path = DefaultPath());
  // $XDG_CONFIG_HOME (else $HOME/.config) followed by "/quendra/classes".
  static std::string DefaultPath();
};

}  // namespace shell
