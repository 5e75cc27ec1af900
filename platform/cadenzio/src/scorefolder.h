#pragma once
// The score folder and the file names allowed in it. A score file is named
// by a plain name that stays inside the folder; anything that could reach
// elsewhere is refused before any file is touched.
#include <string>

namespace cadenzio {

// CADENZIO_SCORES when set and not empty, else the shipped samples folder.
std::string ScoreFolder();
// The file name for `name` ("x" -> "x.smr"); false for an empty name, ".",
// "..", a leading '.', '/', '\\', a control character or more than 200 bytes.
bool ScoreFileName(const std::string& name, std::string* file);
enum class ReadResult {
  kRead,        // *text holds the whole file
  kUnreadable,  // missing, not a regular file, or a read failed
  kTooLarge,    // more than the limit: not a score we take
};
// Reads a whole score file. Only a regular file is opened: a named pipe or a
// device could block the caller for good or never end.
ReadResult ReadScoreFile(const std::string& path, size_t limit, std::string* text);
// Writes through a temporary file that is renamed over the target.
bool WriteScoreFile(const std::string& path, const std::string& text);

}  // namespace cadenzio
