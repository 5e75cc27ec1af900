#pragma once
// RoleMessage: the six-word text that members exchange about roles, its
// building and reading, and the check that a message speaks for the member
// that sent it.
//
// A message is "Type ID Owner Role User File": single blanks between words,
// so no word may hold a blank. File is "Lesson\" and the sender's lesson
// file text after its first '/'.
#include <functional>
#include <optional>
#include <string>

namespace quendra {

struct RoleMessage {
  std::string type;
  std::string lessonId;
  std::string owner;
  std::string roleName;
  std::string userName;
  std::string file;

  // The seven types a member acts on ("RemoveFromContext" among them, which
  // changes nothing).
  static bool IsKnownType(const std::string& type);

  // The message text for a lesson file text (the part after its first '/'
  // goes after "Lesson\").
  static std::string Build(const std::string& type, const std::string& lessonId, const std::string& owner,
                           const std::string& roleName, const std::string& userName, const std::string& fileText);

  // The six words of a received text; nothing when it has fewer than six
  // (words after the sixth are ignored).
  static std::optional<RoleMessage> Parse(const std::string& text);
};

// Whether the member that sent a role message may speak for the user named
// in it: the user's nickname in the group (empty when the user is not a
// member) must be the event's source. An empty source marks the history that
// the group layer hands a joining member; its senders were members when the
// group layer took them, so it is accepted.
using NicknameOfUser = std::function<std::string(const std::string& userName)>;
bool RoleSenderMatches(const std::string& source, const std::string& userName, const NicknameOfUser& nicknameOf);

}  // namespace quendra
