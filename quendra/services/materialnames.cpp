/*
 * Checks names from lesson files before they become path parts. Both the name and its material
 * folder's base name must each be one folder entry.
 */
#include "quendra/services/materialnames.h"

#include <climits>

namespace quendra {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string MaterialBaseName(const std::string& fileName) {
  // The last dot counts: "notes.tar.gz" gives "notes.tar", and ".profile" gives an empty name,
  // which is then rejected.
  const size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

namespace {
// A name as a message shows it: a very long one by its start.
std::string Shown(const std::string& name) {
  // A 300-byte name shows as its first 60 bytes plus "... (300 bytes)".
  return name.size() <= 80 ? name : name.substr(0, 60) + "... (" + std::to_string(name.size()) + " bytes)";
}
}  // namespace

std::string MaterialNameProblem(const std::string& fileName) {
  if (!IsPlainName(fileName)) return "the file name \"" + Shown(fileName) + "\" is no plain file name.";
  if (!IsPlainName(MaterialBaseName(fileName)))
    return "the file name \"" + Shown(fileName) + "\" gives no folder name for its material.";
  return {};
}

}  // namespace quendra
