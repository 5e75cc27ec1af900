#pragma once
// The main window's test bench: a temporary working folder with the sample
// lessons in "Lesson", an install folder ($ProgramFiles) that holds them too,
// a recording prompter and a recording lower layer in place of the network.
#include <filesystem>
#include <string>
#include <vector>

#include "guitestsupport.h"
#include "myapplication.h"
#include "scriptedprompter.h"
#include "recordinglowerlayer.h"
#include "testsupport.h"

class FrameBench : public guitest::GuiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the main window with these arguments (program name added);
  // null when construction stopped early.
  MyFrame* Start(const std::vector<std::string>& args);
  // The lesson folder inside the install folder.
  std::filesystem::path InstallLessons() const;
  // Copies the shipped schema and sample lessons into `folder`.
  static void CopySampleLessons(const std::filesystem::path& folder, bool withSchema = true);
  // How many sample lessons are shipped.
  static size_t SampleLessonCount();
  // Status field i of the frame's status bar.
  static std::string StatusText(MyFrame* frame, int field);

  testsupport::TempDir dir;
  std::filesystem::path oldFolder;
  std::unique_ptr<testsupport::ScopedEnv> programFiles;
  ScriptedPrompter prompter;
  RecordingLowerLayer* lower = nullptr;
};
