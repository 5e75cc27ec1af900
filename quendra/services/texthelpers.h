#pragma once
// Text helpers shared by the client's window code: the date-time text of a
// log line and the byte-exact conversions between the toolkit's strings and
// standard strings.
#include <wx/string.h>

#include <ctime>
#include <functional>
#include <string>

namespace quendra {

// Toolkit string with the same bytes as `text`: each byte becomes the
// character of the same Latin-1 code. Never goes through the locale.
wxString ToWxString(std::string text);

// The reverse: one byte per character. A character beyond Latin-1 (typed into
// a window, say) becomes '?' rather than emptying the whole text.
std::string ToStdString(wxString text);

// Names on disk and in URLs are UTF-8: the text's UTF-8 bytes.
std::string ToUtf8(const wxString& text);

// A name on disk as the window shows it: read as UTF-8, or byte by byte
// (Latin-1) when it is not valid UTF-8.
wxString ShownName(const std::string& name);

// The text on one line: every line break (CR, LF, VT, FF, NEL and the
// Unicode line and paragraph separators) becomes a blank, a CR LF pair one
// blank. The std::string form reads its bytes as Latin-1.
wxString SingleLine(const wxString& text);
std::string SingleLine(const std::string& text);

// The current local date and time as DD/MM/YYYY-HH:MM:SS: every field two
// digits with a leading zero, the year in full.
std::string GetDateTimeString();

// The same for the calendar time that `now` gives; tests inject a fixed one.
using CalendarClock = std::function<std::time_t()>;
std::string GetDateTimeString(const CalendarClock& now);

}  // namespace quendra
