#include "velto/wiretext.h"

namespace velto {

WireCheck ToWire(const std::string& utf8, std::string* latin1) {
  std::string out;
  out.reserve(utf8.size());
  bool separator = false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    if (c >= 0x80) {
      // Latin-1 reaches U+00FF: two-byte sequences with a lead of 0xC2 or
      // 0xC3. Anything else is a character beyond it or not UTF-8.
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return WireCheck::NotLatin1;
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if ((next & 0xC0) != 0x80) return WireCheck::NotLatin1;
      code = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
      ++i;
    }
    if (code == 0xB7 || code == 0xA6 || code == 0xB1) separator = true;
    out.push_back(static_cast<char>(code));
  }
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
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace velto
