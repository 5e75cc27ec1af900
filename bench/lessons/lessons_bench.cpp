// Scans a folder of generated lessons with the lesson service and prints the
// time beside `xmllint --noout --schema` over the same files.
//
//   lessons_bench [count]   (default 1000)
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/log.h>

#include "distributelessonservice.h"
#include "texthelpers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string LessonText(int n) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CooperativeLesson>\n";
  text += "  <ID>Bench-" + std::to_string(n) + "</ID>\n";
  text += "  <Description>Ensemble rehearsal " + std::to_string(n) + " &amp; warm-up</Description>\n";
  text += "  <Note>Generated lesson for timing the folder scan.</Note>\n";
  text += "  <Status>READY</Status>\n";
  text += "  <WebPage>http://lessons.school.example/bench/" + std::to_string(n) + ".html</WebPage>\n";
  for (const char* role : {"FirstViolin", "SecondViolin", "Viola", "Cello"}) {
    text += "  <Role>\n    <RoleName>" + std::string(role) + "</RoleName>\n";
    text += "    <MemberName></MemberName>\n    <OptionalRole>false</OptionalRole>\n";
    text += "    <RoleStatus>READY</RoleStatus>\n";
    text += "    <Location>http://lessons.school.example/bench/" + std::string(role) + ".zip</Location>\n";
    text += "    <Parameters>tempo 60 voice 1</Parameters>\n";
    text += "    <FileName>" + std::string(role) + ".pat</FileName>\n  </Role>\n";
  }
  return text + "</CooperativeLesson>\n";
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs a program from an argument vector, its output discarded; the exit code.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  wxLog::EnableLogging(false);

  char pattern[] = "/tmp/lessons-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  fs::copy_file(LESSON_SCHEMA_PATH, folder / "CooperativeLessonSchema.xsd");
  std::vector<std::string> files;
  for (int n = 0; n < count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "lesson%05d.xml", n);
    std::ofstream(folder / name) << LessonText(n);
    files.push_back((folder / name).string());
  }

  int status = 0;
  std::vector<double> perFile;
  {
    DistributeLessonService service(true, "");
    const wxString folderText = ToWxString(folder.string() + "/");
    for (int round = 1; round <= 3; ++round) {
      const auto start = Clock::now();
      const LessonList* list = service.LoadLessonsFromFolder(folderText);
      const double ms = Millis(Clock::now() - start);
      const size_t read = list ? list->size() : 0;
      std::printf("lesson service scan, round %d: %zu of %d lessons in %.1f ms (%.1f us per file)\n",
                  round, read, count, ms, 1000.0 * ms / count);
      if (read != static_cast<size_t>(count)) status = 1;
      perFile.push_back(1000.0 * ms / count);
    }
  }

  std::vector<std::string> lint = {"xmllint", "--noout", "--schema",
                                   (folder / "CooperativeLessonSchema.xsd").string()};
  lint.insert(lint.end(), files.begin(), files.end());
  const auto start = Clock::now();
  const int code = Run(lint);
  const double ms = Millis(Clock::now() - start);
  std::sort(perFile.begin(), perFile.end());
  const double ours = perFile[perFile.size() / 2];
  if (code == 0) {
    const double lint1 = 1000.0 * ms / count;
    const double ratio = ours / lint1;
    std::printf("xmllint --noout --schema (one process): %d files in %.1f ms (%.1f us per file)\n",
                count, ms, lint1);
    std::printf("median scan %.1f us per file, ratio %.2fx (goal: 1x or less: %s)\n", ours, ratio,
                ratio <= 1.0 ? "met" : "not met");
    std::printf("RESULT\tlesson scan, %d lessons, against xmllint --schema in one process\t%.1f us/file\t"
                "%.1f us/file\t%.2fx\t1x or less\t%s\n",
                count, ours, lint1, ratio, ratio <= 1.0 ? "met" : "not met");
  } else
    std::printf("xmllint --noout --schema: exit code %d (not installed, or files refused)\n", code);

  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}
