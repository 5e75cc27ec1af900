#pragma once
// FileTypeLookup: finds the file type of an extension and its open command,
// a command text in which "%1" (or "%s", "%f", "%u" and their capital forms)
// stands for the file. The client's implementation reads the classes root
// first and the desktop's MIME association after it; tests use a table.
#include <optional>
#include <string>

namespace shell {

struct FileType {
  std::string openCommand;  // empty when the type has none
};

class FileTypeLookup {
 public:
  virtual ~FileTypeLookup() = default;
  // Nothing when no file type is known for the extension (given without '.').
  virtual std::optional<FileType> Find(const std::string& extension) const = 0;
};

}  // namespace shell
