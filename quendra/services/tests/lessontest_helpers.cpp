/*
 * Builds the files the lesson tests scan: the shipped schema copied into a test folder, files
 * written in binary and returned by path, and lesson XML made by wrapping a body in a
 * CooperativeLesson root. CapturedLog takes over wx logging for its lifetime, records each
 * message's text and level, and hands logging back to the previous target when destroyed.
 */
#include "quendra/services/tests/lessontest_helpers.h"

#include <fstream>
#include <stdexcept>

#include "quendra/services/texthelpers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace lessontest {

std::filesystem::path ShippedLessonFolder() { return testsupport::SourceDir() / "quendra" / "lessons"; }

void CopySchema(const std::filesystem::path& folder) {
  std::filesystem::copy_file(ShippedLessonFolder() / "CooperativeLessonSchema.xsd",
                             folder / "CooperativeLessonSchema.xsd", std::filesystem::copy_options::overwrite_existing);
}

std::string WriteFile(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
  const auto path = folder / name;
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A failed write throws, so a test never scans a folder without a file it assumed was written.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

std::string LessonXml(const std::string& body, const std::string& rootAttributes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CooperativeLesson" + rootAttributes + ">\n" + body +
         "\n</CooperativeLesson>\n";
}

std::string SimpleLesson(const std::string& id, const std::string& description, const std::string& roles) {
  return LessonXml("<ID>" + id + "</ID><Description>" + description + "</Description>" + roles);
}

CapturedLog::CapturedLog() {
  previous_ = wxLog::SetActiveTarget(this);
  // The highest level lets every record through to the capture.
  wxLog::SetLogLevel(wxLOG_Max);
}

CapturedLog::~CapturedLog() { wxLog::SetActiveTarget(previous_); }

bool CapturedLog::Contains(const std::string& text) const {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void CapturedLog::DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) {
  lines.push_back(ToStdString(text));
  levels.push_back(level);
}

}  // namespace lessontest

}  // namespace quendra
