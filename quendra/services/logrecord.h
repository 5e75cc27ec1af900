#pragma once
// Records of the client's log files: one line of 11 fields separated by '|'.
#include <wx/string.h>

#include <array>
#include <vector>

class LogRecord {
 public:
  static constexpr int kFieldCount = 11;
  // Field indexes, named after the log viewer's columns.
  enum Field {
    Layer = 0, DateTime, IPPort, UserID, Username, Group, Role, Tool, CMD, ACMD, Message
  };

  LogRecord() = default;
  LogRecord(const wxString& layer, const wxString& dateTime, const wxString& ipPort,
            const wxString& userId, const wxString& userName, const wxString& group,
            const wxString& role, const wxString& tool, const wxString& cmd,
            const wxString& acmd, const wxString& message);

  // Sets field `index` (0 to 10); any other index changes nothing and gives false.
  bool SetField(int index, const wxString& text);
  // Field `index`, or the empty text for an index outside 0 to 10.
  wxString GetField(int index) const;
  void Clear();

  // Splits one line: each field runs to the next '|'. Missing trailing
  // fields stay empty; the Message field ends at a '|' of its own, and what
  // follows it is dropped. Nothing is trimmed.
  static LogRecord Parse(const wxString& line);
  // The eleven fields joined by single '|' (ten separators).
  wxString ToLine() const;

  bool operator==(const LogRecord& other) const { return fields_ == other.fields_; }

 private:
  std::array<wxString, kFieldCount> fields_;
};

// Every line of the file, in file order, line ends removed ("\r\n" too);
// empty lines give empty records. A file that cannot be read gives nothing.
std::vector<LogRecord> ReadLogFile(const wxString& fileName);

// Appends each record's line and a line end to the file (created when
// missing). Returns false when the file cannot be written.
bool AppendLogRecords(const wxString& fileName, const std::vector<LogRecord>& records);
