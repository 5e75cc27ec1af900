/*
 * Provides text and IPv4 helpers: splitting on a delimiter, trimming spaces, integer and address
 * formatting, peer keys, a strict numeric address parser and a host lookup. Addresses passed in
 * and returned are in network byte order. ParseIP accepts one to four dot-separated parts in
 * decimal, octal (leading 0) or hex (leading 0x), where the last part fills all remaining low
 * bytes. LookupHost tries ParseIP first and falls back to getaddrinfo, and MakePeerKey builds on
 * IPToString.
 */
#include "cscw/core/textutil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace cscw {

int SplitString(const std::string& text, std::vector<std::string>& list, const std::string& delimiter) {
  // An empty delimiter would match at every position, so the whole text is appended as one piece.
  if (delimiter.empty()) {
    list.push_back(text);
    return static_cast<int>(list.size());
  }
  std::string::size_type start = 0;
  for (;;) {
    const auto at = text.find(delimiter, start);
    if (at == std::string::npos) break;
    list.push_back(text.substr(start, at - start));
    // The search resumes after the whole delimiter, so "a::b" split on "::" gives "a" and "b", and
    // adjacent delimiters give an empty piece.
    start = at + delimiter.size();
  }
  // The remainder is always appended, so an empty text gives one empty piece and a trailing
  // delimiter gives a final empty one.
  list.push_back(text.substr(start));
  return static_cast<int>(list.size());
}

std::string TrimBlanks(const std::string& text) {
  // Only ' ' counts as a blank; text made only of spaces gives an empty string, and otherwise
  // first is sure to exist.
  const auto last = text.find_last_not_of(' ');
  if (last == std::string::npos) return std::string();
  const auto first = text.find_first_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string IntToString(int32_t value) { return std::to_string(value); }

std::string IPToString(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char buffer[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, buffer, sizeof buffer)) return std::string();
  std::string text(buffer);
  if (text.size() > 15) text.resize(15);
  return text;
}

std::string MakePeerKey(uint32_t address, uint16_t port) {
  return IPToString(address) + ":" + std::to_string(port % 100);
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int ParseIP(const char* text, uint32_t* address) {
  if (!text) return 0;
  uint64_t parts[4] = {};
  int count = 0;
  const char* p = text;
  for (;;) {
    // One part.
    if (!IsDigit(*p)) return 0;  // empty part, leading dot, sign, blank ...
    uint64_t value = 0;
    int base = 10;
    bool digits = false;
    // A leading 0 makes the part octal unless x or X follows; a lone "0" already counts as a
    // complete part.
    if (*p == '0') {
      ++p;
      if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
      } else {
        base = 8;
        digits = true;  // a lone 0 is a complete part
      }
    }
    for (;; ++p) {
      int d;
      if (base == 16) {
        d = HexValue(*p);
      } else if (IsDigit(*p)) {
        d = *p - '0';
        // A digit of 8 or 9 fails the parse instead of ending the part, so "09" is refused.
        if (d >= base) return 0;  // 8 or 9 in an octal part
      } else {
        d = -1;
      }
      if (d < 0) break;
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      // The check after each digit keeps the 64-bit value from overflowing, since at most
      // 0xFFFFFFFF times 16 plus 15 is ever computed.
      if (value > 0xFFFFFFFFull) return 0;
      digits = true;
    }
    if (!digits) return 0;  // "0x" without hex digits
    parts[count++] = value;
    if (*p == '.') {
      if (count == 4) return 0;  // a fifth part
      ++p;
      continue;  // a trailing dot fails at the next part
    }
    // Only a dot or the end of text may follow a part.
    if (*p != '\0') return 0;
    break;
  }
  // Every part except the last must fit in one byte.
  for (int i = 0; i + 1 < count; ++i)
    if (parts[i] > 0xFF) return 0;
  static const uint64_t kLastMax[4] = {0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull, 0xFFull};
  // The last part fills the remaining bytes: with two parts it may reach 0xFFFFFF, so "1.16777215"
  // gives 1.255.255.255.
  if (parts[count - 1] > kLastMax[count - 1]) return 0;
  uint32_t host = 0;
  // Part i goes to bits 24-8i, so the leading parts fill from the top byte downward.
  for (int i = 0; i + 1 < count; ++i) host |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
  host |= static_cast<uint32_t>(parts[count - 1]);
  // A null address pointer only validates the text.
  if (address) *address = htonl(host);
  return 1;
}

int ParseIP(const std::string& text, uint32_t* address) {
  // The C-string parse would stop at an embedded NUL and accept a valid-looking prefix.
  if (text.find('\0') != std::string::npos) return 0;
  return ParseIP(text.c_str(), address);
}

std::optional<uint32_t> LookupHost(const std::string& host) {
  if (host.find('\0') != std::string::npos) return std::nullopt;
  uint32_t address = 0;
  // 255.255.255.255 is the "no address" value of the dotted conversion, so
  // it is left to the host-name lookup.
  if (ParseIP(host, &address) && address != 0xFFFFFFFFu) return address;
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
  std::optional<uint32_t> found;
  for (addrinfo* r = result; r; r = r->ai_next) {
    if (r->ai_family == AF_INET && r->ai_addr) {
      sockaddr_in sin;
      std::memcpy(&sin, r->ai_addr, sizeof sin);
      // The first IPv4 result is taken; getaddrinfo already gives it in network order.
      found = sin.sin_addr.s_addr;
      break;
    }
  }
  // The result list is freed whether or not an IPv4 entry was found.
  freeaddrinfo(result);
  return found;
}

}  // namespace cscw
