/*
 * Builds and reads the blank-separated role message text, and decides whether a message may be
 * acted on. Build joins the six words with single blanks and turns the lesson file text into
 * "Lesson\" plus the part after its first '/'. Parse splits the text back into the six fields.
 * IsKnownType and RoleSenderMatches then filter a parsed message before the workflow applies it.
 */
#include "quendra/logic/rolemessage.h"

#include <array>
#include <sstream>
#include <vector>

namespace quendra {

bool RoleMessage::IsKnownType(const std::string& type) {
  static const std::array<const char*, 7> kTypes = {"RoleChoice", "RoleFree",    "RoleDisconnect",   "RoleChosen",
                                                    "RoleBusy",   "RoleRelease", "RemoveFromContext"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

std::string RoleMessage::Build(const std::string& type, const std::string& lessonId, const std::string& owner,
                               const std::string& roleName, const std::string& userName, const std::string& fileText) {
  const size_t slash = fileText.find('/');
  // With no '/' the file word is "Lesson\" alone; "Lesson/quartet.xml" gives "Lesson\quartet.xml".
  const std::string tail = slash == std::string::npos ? std::string() : fileText.substr(slash + 1);
  return type + " " + lessonId + " " + owner + " " + roleName + " " + userName + " Lesson\\" + tail;
}

std::optional<RoleMessage> RoleMessage::Parse(const std::string& text) {
  // Split at every single blank: two blanks in a row make an empty word.
  std::vector<std::string> words;
  size_t start = 0;
  // Stops after six words: in "A B C D E F G" the sixth word is "F" and "G" is never read.
  while (words.size() < 6) {
    const size_t blank = text.find(' ', start);
    if (blank == std::string::npos) {
      words.push_back(text.substr(start));
      break;
    }
    words.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  // Five blanks are needed: "A B C D E" yields five words and no message.
  if (words.size() < 6) return std::nullopt;
  // The sixth word ends at the next blank, if any.
  return RoleMessage{words[0], words[1], words[2], words[3], words[4], words[5]};
}

bool RoleSenderMatches(const std::string& source, const std::string& userName, const NicknameOfUser& nicknameOf) {
  if (source.empty()) return true;
  // With no lookup set, every message that has a source is refused.
  if (!nicknameOf) return false;
  const std::string nickname = nicknameOf(userName);
  // An empty nickname never matches, so a sender that is not a member is refused.
  return !nickname.empty() && nickname == source;
}

}  // namespace quendra
