#pragma once
// Role tags of the plug-in's external messages and commands. A text field
// addressed to one role is 0xB1, the role, a blank and the text; a field
// without a leading 0xB1 is for every member. These functions build the
// tagged arguments and read a received text back for one's own role.
#include <optional>
#include <string>

namespace velto {

// "text1 0xB7 text2 0xB7 destination" -> "text1 0xB7 text2", both texts
// tagged when the destination is not empty.
std::string TagMessageArgument(const std::string& argument);
// "text 0xB7 destination 0xB7 delay" -> "text 0xB7 delay", the text tagged
// when the destination is not empty (the delay never is).
std::string TagCommandArgument(const std::string& argument);
// What the application sees of `message` (cut at its first 0xB7) for a
// member of role `ownRole`; nothing when it is addressed to another role.
std::optional<std::string> FilterForRole(const std::string& message, const std::string& ownRole);

}  // namespace velto
