// Lesson description files as the lesson reader takes them from peers: any
// file gives a lesson or nothing, within the reader's caps, and a lesson it
// gives has the fields the schema requires.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/log.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "quendra/services/lessonxml.h"

namespace {
struct Setup {
  std::filesystem::path folder;
  std::filesystem::path file;
  quendra::LessonGrammarCache* grammars = nullptr;
  Setup() {
    xercesc::XMLPlatformUtils::Initialize();
    char tmpl[] = "/tmp/fuzz_lesson_XXXXXX";
    folder = mkdtemp(tmpl);
    std::filesystem::copy_file(LESSON_SCHEMA, folder / "CooperativeLessonSchema.xsd");
    file = folder / "lesson.xml";
    grammars = new quendra::LessonGrammarCache();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static wxLogNull quiet;  // the reader reports every refused file
  {
    std::ofstream out(setup.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto lesson = ReadLessonFile(setup.file.string(), "READY", *setup.grammars);
  if (lesson && lesson->GetID().empty()) abort();
  return 0;
}
