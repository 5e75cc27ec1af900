#pragma once
// Records of the client's log files: one line of 11 fields separated by '|'.
//
// A record is a value. It keeps its eleven fields as 8-bit bytes in one text
// (the fields joined by '|') with the start of each field, so that a log of a
// million lines fits in memory; the toolkit strings of the interface are
// converted byte for byte at the edge.
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

class LogRecord {
 public:
  static constexpr int kFieldCount = 11;
  // Field indexes, named after the log viewer's columns.
  enum Field { Layer = 0, DateTime, IPPort, UserID, Username, Group, Role, Tool, CMD, ACMD, Message };

  LogRecord() = default;
  LogRecord(const wxString& layer, const wxString& dateTime, const wxString& ipPort, const wxString& userId,
            const wxString& userName, const wxString& group, const wxString& role, const wxString& tool,
            const wxString& cmd, const wxString& acmd, const wxString& message);

  // Sets field `index` (0 to 10); any other index changes nothing and gives false.
  bool SetField(int index, const wxString& text);
  bool SetFieldBytes(int index, std::string_view bytes);
  // Field `index`, or the empty text for an index outside 0 to 10.
  wxString GetField(int index) const;
  // The same as bytes; valid while the record is neither changed nor destroyed.
  std::string_view FieldBytes(int index) const;
  void Clear();

  // Splits one line: each field runs to the next '|'. Missing trailing
  // fields stay empty; the Message field ends at a '|' of its own, and what
  // follows it is dropped. Nothing is trimmed.
  static LogRecord Parse(const wxString& line);
  static LogRecord ParseBytes(std::string_view line);
  // The eleven fields joined by single '|' (ten separators).
  wxString ToLine() const;
  const std::string& LineBytes() const { return text_; }

  bool operator==(const LogRecord& other) const { return text_ == other.text_; }

 private:
  // The fields joined by '|'; field i starts at starts_[i] and ends before the
  // next field's '|' (the last one at the end of the text).
  std::string text_ = std::string(kFieldCount - 1, '|');
  std::array<std::uint32_t, kFieldCount> starts_{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
};

// Every line of the file, in file order, line ends removed ("\r\n" too);
// empty lines give empty records. A file that cannot be read gives nothing.
std::vector<LogRecord> ReadLogFile(const wxString& fileName);

// The same records handed one by one to `each`, in file order, so that a
// caller that keeps only some of them never holds the whole file.
void ReadLogFile(const wxString& fileName, const std::function<void(LogRecord&&)>& each);

// Appends each record's line and a line end to the file (created when
// missing). Returns false when the file cannot be written.
bool AppendLogRecords(const wxString& fileName, const std::vector<LogRecord>& records);

}  // namespace quendra
