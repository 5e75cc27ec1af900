#include "quendra/services/texthelpers.h"

#include <cstdio>

namespace quendra {

wxString ToWxString(std::string text) { return wxString::From8BitData(text.data(), text.size()); }

std::string ToStdString(wxString text) {
  const wxScopedCharBuffer bytes = text.To8BitData();
  if (bytes.length() > 0 || text.empty()) return std::string(bytes.data(), bytes.length());
  // The Latin-1 conversion fails as a whole on any character above 0xFF.
  std::string out;
  out.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar c = *it;
    out.push_back(c.GetValue() <= 0xFF ? static_cast<char>(c.GetValue()) : '?');
  }
  return out;
}

std::string ToUtf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

wxString ShownName(const std::string& name) {
  const wxString text = wxString::FromUTF8(name.data(), name.size());
  return text.empty() && !name.empty() ? ToWxString(name) : text;
}

namespace {
bool IsLineBreak(wxUniChar c) {
  const auto v = c.GetValue();
  return v == '\n' || v == '\r' || v == '\v' || v == '\f' || v == 0x85 || v == 0x2028 || v == 0x2029;
}
}  // namespace

wxString SingleLine(const wxString& text) {
  wxString out;
  out.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    if (!IsLineBreak(*it)) {
      out += *it;
      continue;
    }
    out += ' ';
    wxString::const_iterator next = it + 1;
    if (*it == '\r' && next != text.end() && *next == '\n') it = next;
  }
  return out;
}

std::string SingleLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85) {
      out += ' ';
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string GetDateTimeString() {
  return GetDateTimeString([] { return std::time(nullptr); });
}

std::string GetDateTimeString(const CalendarClock& now) {
  const std::time_t t = now();
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%d-%02d:%02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace quendra
