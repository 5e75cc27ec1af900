#pragma once
// The client's application lines of the log file: 11 fields joined by '|'
// ("APP ", date-time, " - ", " - ", user, group, role, "QD_Tool", " - ",
// " - ", "QD" and the caller's text).
//
// A value that holds a '|' or a line break would shift the fields or split
// the line, so each is written with those characters replaced by '/' and a
// blank. Nothing else of a value is changed.
#include <string>

namespace quendra {

inline constexpr const char* kAppGroupName = "QD_Group";

// A value as it can stand in one field of a log line.
std::string CleanLogField(const std::string& value);

// The line for the date-time text given (see GetDateTimeString).
std::string FormatAppLogLine(const std::string& userName, const std::string& group, const std::string& role,
                             const std::string& text, const std::string& dateTime);

}  // namespace quendra
