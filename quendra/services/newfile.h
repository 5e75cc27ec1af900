#pragma once
// New files and folders under names of their own, for writing what arrives
// from outside before it is renamed into place.
#include <string>

namespace quendra {

// Creates a new file "<folder>/<prefix><random>" for writing, with the mode
// that the umask gives any new file (0666 less the umask), close-on-exec.
// Returns its descriptor and sets `path`; -1 on failure.
int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* path);

}  // namespace quendra
