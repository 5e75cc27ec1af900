#pragma once
// Shared pieces of the lesson tests: the shipped schema, lesson files written
// into temporary folders, and a log target that keeps what the reader logs.
#include <wx/log.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quendra {

namespace lessontest {

// The shipped lesson folder (schema and sample lessons).
std::filesystem::path ShippedLessonFolder();

// Copies the shipped schema into `folder`.
void CopySchema(const std::filesystem::path& folder);

// Writes `text` as the file `folder`/`name` and returns its path.
std::string WriteFile(const std::filesystem::path& folder, const std::string& name, const std::string& text);

// A lesson document with the given body inside "CooperativeLesson".
std::string LessonXml(const std::string& body, const std::string& rootAttributes = "");

// A minimal valid lesson with the given ID and Description, and roles given
// as already written "<Role>...</Role>" elements.
std::string SimpleLesson(const std::string& id, const std::string& description, const std::string& roles = "");

// Collects every log line while it is the active log target.
class CapturedLog : public wxLog {
 public:
  CapturedLog();
  ~CapturedLog() override;
  std::vector<std::string> lines;
  std::vector<wxLogLevel> levels;
  bool Contains(const std::string& text) const;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) override;

 private:
  wxLog* previous_;
};

}  // namespace lessontest

}  // namespace quendra
