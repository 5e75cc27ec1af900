/*
 * Stores each record as one byte string of its eleven '|'-joined fields, plus the start offset of
 * each field. The constructor, SetFieldBytes and ParseBytes keep text_ and starts_ in step, so
 * FieldBytes can cut out any field without searching. The file functions move whole lines between
 * disk and records without splitting them into separate strings.
 */
#include "quendra/services/logrecord.h"

#include <fstream>

#include "quendra/services/texthelpers.h"

namespace quendra {

LogRecord::LogRecord(const wxString& layer, const wxString& dateTime, const wxString& ipPort, const wxString& userId,
                     const wxString& userName, const wxString& group, const wxString& role, const wxString& tool,
                     const wxString& cmd, const wxString& acmd, const wxString& message) {
  const wxString* fields[kFieldCount] = {&layer, &dateTime, &ipPort, &userId, &userName, &group,
                                         &role,  &tool,     &cmd,    &acmd,   &message};
  text_.clear();
  for (int index = 0; index < kFieldCount; ++index) {
    if (index > 0) text_ += '|';
    starts_[index] = static_cast<std::uint32_t>(text_.size());
    text_ += ToStdString(*fields[index]);
  }
}

bool LogRecord::SetField(int index, const wxString& text) { return SetFieldBytes(index, ToStdString(text)); }

bool LogRecord::SetFieldBytes(int index, std::string_view bytes) {
  if (index < 0 || index >= kFieldCount) return false;
  const std::string_view old = FieldBytes(index);
  const std::size_t at = starts_[index];
  const std::string copy(bytes);  // `bytes` may point into this record
  text_.replace(at, old.size(), copy);
  // The difference is signed, so a shorter value moves every later start back: replacing "abc" by
  // "x" moves each later start by -2.
  const auto shift = static_cast<std::int64_t>(copy.size()) - static_cast<std::int64_t>(old.size());
  for (int next = index + 1; next < kFieldCount; ++next)
    starts_[next] = static_cast<std::uint32_t>(starts_[next] + shift);
  return true;
}

wxString LogRecord::GetField(int index) const {
  const std::string_view bytes = FieldBytes(index);
  return wxString::From8BitData(bytes.data(), bytes.size());
}

std::string_view LogRecord::FieldBytes(int index) const {
  if (index < 0 || index >= kFieldCount) return {};
  // A field ends one byte before the next start, which skips the '|'. In the default "||||||||||",
  // field 0 starts at 0 and field 1 at 1, so field 0 is the empty range from 0 to 0.
  const std::size_t end = index + 1 < kFieldCount ? starts_[index + 1] - 1 : text_.size();
  return std::string_view(text_).substr(starts_[index], end - starts_[index]);
}

void LogRecord::Clear() { *this = LogRecord(); }

LogRecord LogRecord::Parse(const wxString& line) { return ParseBytes(ToStdString(line)); }

LogRecord LogRecord::ParseBytes(std::string_view line) {
  // Each field runs to the next '|'; after the eleventh nothing is kept. The
  // kept part of the line is then the fields joined by '|', short of the bars
  // of missing trailing fields.
  LogRecord record;
  std::size_t at = 0;
  int index = 0;
  for (; index < kFieldCount; ++index) {
    record.starts_[index] = static_cast<std::uint32_t>(at);
    const std::size_t bar = line.find('|', at);
    // On the eleventh field, `at` stops at the next bar, so a line such as "a|...|k|l" keeps "k"
    // as Message and leaves out "|l".
    if (bar == std::string_view::npos || index == kFieldCount - 1) {
      at = bar == std::string_view::npos ? line.size() : bar;
      break;
    }
    at = bar + 1;
  }
  // Room for the kept part plus up to ten bars appended below.
  record.text_.reserve(at + kFieldCount);
  record.text_.assign(line.substr(0, at));
  // Trace for "A|B": the first loop ends with index 1 and `at` 3, so the text is "A|B". This loop
  // then appends nine bars and sets the starts of fields 2 to 10 to 4 through 12. A line with all
  // eleven fields leaves index at 10, so nothing is appended.
  for (++index; index < kFieldCount; ++index) {
    record.text_ += '|';
    record.starts_[index] = static_cast<std::uint32_t>(record.text_.size());
  }
  return record;
}

wxString LogRecord::ToLine() const { return wxString::From8BitData(text_.data(), text_.size()); }

std::vector<LogRecord> ReadLogFile(const wxString& fileName) {
  std::vector<LogRecord> records;
  ReadLogFile(fileName, [&records](LogRecord&& record) { records.push_back(std::move(record)); });
  return records;
}

void ReadLogFile(const wxString& fileName, const std::function<void(LogRecord&&)>& each) {
  // Binary mode passes the bytes through unchanged, so a '\r' before the '\n' stays in the line
  // and is removed below.
  std::ifstream in(ToStdString(fileName), std::ios::binary);
  if (!in) return;
  std::string line;
  // getline also yields a last line that has no line end.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    each(LogRecord::ParseBytes(line));
  }
}

bool AppendLogRecords(const wxString& fileName, const std::vector<LogRecord>& records) {
  std::ofstream out(ToStdString(fileName), std::ios::binary | std::ios::app);
  if (!out) return false;
  for (const auto& record : records) out << record.LineBytes() << '\n';
  // Flushing before the test makes a failed write show up in the stream state that is returned.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace quendra
