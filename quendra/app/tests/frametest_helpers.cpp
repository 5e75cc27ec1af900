#include "frametest_helpers.h"

#include <wx/statusbr.h>

#include "texthelpers.h"

namespace fs = std::filesystem;

void FrameBench::SetUp() {
  GuiTest::SetUp();
  oldFolder = fs::current_path();
  fs::current_path(dir.path());
  programFiles = std::make_unique<testsupport::ScopedEnv>("ProgramFiles", (dir.path() / "programs").string());
  fs::create_directories(InstallLessons());
  CopySampleLessons(InstallLessons());
  fs::create_directory(dir.path() / "Lesson");
  CopySampleLessons(dir.path() / "Lesson");
}

void FrameBench::TearDown() {
  GuiTest::TearDown();
  fs::current_path(oldFolder);
}

fs::path FrameBench::InstallLessons() const { return dir.path() / "programs" / "Orvanta" / "Cooperative Lessons"; }

void FrameBench::CopySampleLessons(const fs::path& folder, bool withSchema) {
  for (const auto& entry : fs::directory_iterator(testsupport::SourceDir() / "quendra" / "lessons")) {
    if (!entry.is_regular_file()) continue;  // the material of the sample lessons stays behind
    if (!withSchema && entry.path().extension() == ".xsd") continue;
    fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

size_t FrameBench::SampleLessonCount() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(testsupport::SourceDir() / "quendra" / "lessons"))
    if (entry.is_regular_file() && entry.path().extension() == ".xml") ++count;
  return count;
}

MyFrame* FrameBench::Start(const std::vector<std::string>& args) {
  std::vector<std::string> all{"quendra"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  FrameOptions options;
  options.lowerLayer = RecordingLowerLayer::Factory();
  options.prompter = &prompter;
  MyFrame* frame = MyApplication::CreateMainFrame(static_cast<int>(all.size()), argv.data(), options);
  lower = RecordingLowerLayer::Last();
  return frame;
}

std::string FrameBench::StatusText(MyFrame* frame, int field) {
  return ToStdString(frame->GetStatusBar()->GetStatusText(field));
}
