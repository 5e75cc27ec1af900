#pragma once
// Text and IPv4 address helpers. Stateless; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cscw {

// Appends the pieces of `text` between occurrences of `delimiter` to
// `list` (which is not emptied first) and returns the list's size. Adjacent
// delimiters give an empty piece, a trailing one an empty last piece. An
// empty delimiter splits nothing: the whole text is one piece.
int SplitString(const std::string& text, std::vector<std::string>& list, const std::string& delimiter);

// Removes blanks (character 32 only) at both ends.
std::string TrimBlanks(const std::string& text);

// Decimal text, with a leading minus sign for negative values.
std::string IntToString(int32_t value);

// Dotted text of an IPv4 address in network byte order (at most 15 chars).
std::string IPToString(uint32_t address);

// Peer key: IPToString(address), ':', and the port's last two decimal
// digits as a number (port 44003 -> offset 3).
std::string MakePeerKey(uint32_t address, uint16_t port);

// Parses a dotted IPv4 address by the classic rules: one to four parts,
// each decimal, octal (leading 0) or hexadecimal (leading 0x); all parts but
// the last at most 255, the last filling the remaining bytes. Stores the
// address in network order in `*address` (when not null). Returns 1 on
// success, 0 on failure (null text, empty part, bad digit, overflow, fifth
// part, trailing dot or any other character).
int ParseIP(const char* text, uint32_t* address);
// The same; a text holding a NUL byte fails.
int ParseIP(const std::string& text, uint32_t* address);

// The IPv4 address (network order) of a dotted text or, failing that, the
// first IPv4 address of a host name; none when neither works. The text
// 255.255.255.255 goes through the host-name lookup.
std::optional<uint32_t> LookupHost(const std::string& host);

}  // namespace cscw
