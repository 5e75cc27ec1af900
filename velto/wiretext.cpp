/*
 * Converts texts between the patch's UTF-8 and the one-byte Latin-1 used on the wire. ToWire
 * decodes each UTF-8 sequence, refuses malformed ones, characters above 0xFF and three reserved
 * codes, and writes its output only when every check passes. FromWire re-encodes each byte above
 * 0x7F as two UTF-8 bytes.
 */
#include "velto/wiretext.h"

namespace velto {

WireCheck ToWire(const std::string& utf8, std::string* latin1) {
  std::string out;
  out.reserve(utf8.size());
  bool separator = false;
  bool beyond = false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    if (c >= 0x80) {
      std::size_t length = 0;
      unsigned least = 0;
      // Lead bytes C0 and C1 fall to the else branch, so a two-byte overlong form such as C1 A9 is
      // refused there.
      if (c >= 0xC2 && c <= 0xDF) {
        length = 2, code = c & 0x1Fu, least = 0x80;
      } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, code = c & 0x0Fu, least = 0x800;
      } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, code = c & 0x07u, least = 0x10000;
      } else {
        return WireCheck::NotUtf8;
      }
      if (i + length > utf8.size()) return WireCheck::NotUtf8;
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[i + k]);
        if ((next & 0xC0) != 0x80) return WireCheck::NotUtf8;
        code = (code << 6) | (next & 0x3Fu);
      }
      // Refuses longer overlong forms (code below the least value for its length), surrogates and
      // codes past 10FFFF.
      if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return WireCheck::NotUtf8;
      i += length - 1;
    }
    // The scan goes on after a character beyond Latin-1, so a later broken sequence still gives
    // NotUtf8, which is checked first.
    if (code > 0xFF) {
      beyond = true;
      continue;
    }
    if (code == 0xB7 || code == 0xA6 || code == 0xB1) separator = true;
    out.push_back(static_cast<char>(code));
  }
  if (beyond) return WireCheck::NotLatin1;
  if (separator) return WireCheck::Separator;
  *latin1 = std::move(out);
  return WireCheck::Ok;
}

std::string FromWire(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // E.g. 0xE9 gives C3 A9, the inverse of ToWire.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace velto
