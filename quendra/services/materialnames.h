#pragma once
// Names of a role's material on disk. A role's Location and FileName come
// from lesson files that peers share, so every name taken from them is
// checked before a path is built: each must be a plain name of one folder
// entry. The material of a file name lies in the folder named after the
// file name up to its last '.' (the whole name when it has none), below the
// download folder.
#include <string>

namespace quendra {

// Not empty, not "." or "..", no '/', '\' or NUL byte, and short enough for
// one entry of a folder (255 bytes).
bool IsPlainName(const std::string& name);

// The file name up to its last '.' (the whole name when it has none).
std::string MaterialBaseName(const std::string& fileName);

// Empty when `fileName` and the folder of its material are plain names;
// otherwise the reason, as a sentence for the user.
std::string MaterialNameProblem(const std::string& fileName);

}  // namespace quendra
