#pragma once
// Texts at the velto object's edge. The patching runtime's texts are UTF-8;
// the cooperative library's texts are Latin-1 bytes, in which 0xB7 and 0xA6
// separate fields and records and 0xB1 starts a role tag. A text goes on the
// wire only when it reads as UTF-8, every character fits Latin-1 and none
// is one of those separators; what arrives is turned back into UTF-8.
// Since every Latin-1 character is one byte on the wire, lengths on the
// wire are counts of characters.
#include <optional>
#include <string>

namespace velto {

enum class WireCheck { Ok, NotLatin1, Separator, NotUtf8 };

// The Latin-1 form of a UTF-8 text, or why it cannot travel: NotUtf8 when
// it does not read as UTF-8 at all (a broken, overlong or surrogate
// sequence), else NotLatin1 for a character beyond U+00FF, else Separator.
WireCheck ToWire(const std::string& utf8, std::string* latin1);
// The UTF-8 form of a Latin-1 text.
std::string FromWire(const std::string& latin1);

}  // namespace velto
