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
