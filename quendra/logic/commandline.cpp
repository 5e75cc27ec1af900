/*
 * Reads the client's arguments into a CommandLine by position and puts a lesson folder into
 * canonical form; the caller applies the second to Parse's lessonFolder.
 */
#include "quendra/logic/commandline.h"

#include <filesystem>

namespace quendra {

CommandLine CommandLine::Parse(int argc, char** argv) {
  CommandLine line;
  line.count = argc > 1 ? argc - 1 : 0;
  if (line.count == 0) return line;
  line.localMode = true;
  std::string* slots[] = {&line.modeWord, &line.userName, &line.lessonFolder, &line.text4, &line.text5, &line.text6};
  line.modeWord.clear();
  // A null argv entry reads as empty text; argc 3 fills only modeWord and userName.
  for (int i = 0; i < 6 && i < line.count; ++i) *slots[i] = argv[i + 1] ? argv[i + 1] : "";
  return line;
}

std::string NormaliseLessonFolder(const std::string& folder) {
  if (folder.empty()) return "";
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder, ec);
  // If the working folder cannot be read, a relative folder stays relative here.
  if (ec) path = std::filesystem::path(folder);
  std::string out = path.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // The root stays "/", and every other folder gets exactly one trailing '/'.
  if (out != "/") out += '/';
  return out;
}

}  // namespace quendra
