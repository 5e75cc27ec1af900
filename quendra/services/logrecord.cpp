#include "logrecord.h"

#include <fstream>

#include "texthelpers.h"

LogRecord::LogRecord(const wxString& layer, const wxString& dateTime, const wxString& ipPort,
                     const wxString& userId, const wxString& userName, const wxString& group,
                     const wxString& role, const wxString& tool, const wxString& cmd,
                     const wxString& acmd, const wxString& message)
    : fields_{layer, dateTime, ipPort, userId, userName, group, role, tool, cmd, acmd, message} {}

bool LogRecord::SetField(int index, const wxString& text) {
  if (index < 0 || index >= kFieldCount) return false;
  fields_[index] = text;
  return true;
}

wxString LogRecord::GetField(int index) const {
  if (index < 0 || index >= kFieldCount) return wxString();
  return fields_[index];
}

void LogRecord::Clear() {
  for (auto& f : fields_) f.clear();
}

LogRecord LogRecord::Parse(const wxString& line) {
  LogRecord record;
  wxString rest = line;
  for (int index = 0; index < kFieldCount; ++index) {
    const size_t bar = rest.find('|');
    const wxString field = bar == wxString::npos ? rest : rest.substr(0, bar);
    record.fields_[index] = field;
    if (index < kFieldCount - 1) {
      const size_t cut = field.length() + 1;
      rest = cut >= rest.length() ? wxString() : rest.substr(cut);
    }
  }
  return record;
}

wxString LogRecord::ToLine() const {
  wxString line;
  for (int index = 0; index < kFieldCount; ++index) {
    if (index > 0) line += '|';
    line += fields_[index];
  }
  return line;
}

std::vector<LogRecord> ReadLogFile(const wxString& fileName) {
  std::vector<LogRecord> records;
  std::ifstream in(ToStdString(fileName), std::ios::binary);
  if (!in) return records;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    records.push_back(LogRecord::Parse(ToWxString(line)));
  }
  return records;
}

bool AppendLogRecords(const wxString& fileName, const std::vector<LogRecord>& records) {
  std::ofstream out(ToStdString(fileName), std::ios::binary | std::ios::app);
  if (!out) return false;
  for (const auto& record : records) out << ToStdString(record.ToLine()) << '\n';
  out.flush();
  return static_cast<bool>(out);
}
