// Scans a folder of generated lessons with the lesson service and prints the
// time beside `xmllint --noout --schema` over the same files.
//
//   lessons_bench [count] [rounds]   (defaults 1000 and 5)
//
// Both sides first run once untimed (caches warm, the service's parser
// library and schema set up, xmllint's program loaded), then take turns for
// the timed rounds, so that a change in the machine's load hits both alike.
// The ratio is the median of the scan rounds over the median of xmllint's.
// Each xmllint round is one process over all files: it includes the
// process start and the schema compile, once per round.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include "quendra/services/distributelessonservice.h"
#include "quendra/services/texthelpers.h"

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

// Runs a program from an argument vector, its output discarded; the exit
// code. posix_spawn, so that copying this process is not timed with it.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return 127;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> lint = {"xmllint", "--noout", "--schema", (folder / "CooperativeLessonSchema.xsd").string()};
  lint.insert(lint.end(), files.begin(), files.end());

  int status = 0;
  int lintCode = 0;
  std::vector<double> ours, theirs;  // us per file, one per timed round
  {
    quendra::DistributeLessonService service(true, "");
    const wxString folderText = quendra::ToWxString(folder.string() + "/");
    for (int round = 0; round <= rounds && lintCode == 0; ++round) {
      // Round 0 warms both sides up and is not counted.
      auto start = Clock::now();
      const quendra::LessonList* list = service.LoadLessonsFromFolder(folderText);
      const double ms = Millis(Clock::now() - start);
      const size_t read = list ? list->size() : 0;
      if (read != static_cast<size_t>(count)) status = 1;

      start = Clock::now();
      lintCode = Run(lint);
      const double lintMs = Millis(Clock::now() - start);

      std::printf(
          "round %d%s: lesson service scan %zu of %d lessons in %.1f ms (%.1f us per file); "
          "xmllint %.1f ms (%.1f us per file)\n",
          round, round == 0 ? " (warm-up, not counted)" : "", read, count, ms, 1000.0 * ms / count, lintMs,
          1000.0 * lintMs / count);
      if (round == 0) continue;
      ours.push_back(1000.0 * ms / count);
      theirs.push_back(1000.0 * lintMs / count);
    }
  }

  if (lintCode == 0) {
    const double scan = Median(ours);
    const double lint1 = Median(theirs);
    const double ratio = scan / lint1;
    std::printf(
        "median of %d rounds: scan %.1f us per file, xmllint --noout --schema (one process) "
        "%.1f us per file\n",
        rounds, scan, lint1);
    std::printf("ratio %.2fx (goal: 1x or less: %s)\n", ratio, ratio <= 1.0 ? "met" : "not met");
    std::printf(
        "RESULT\tlesson scan, %d lessons, against xmllint --schema in one process\t%.1f us/file\t"
        "%.1f us/file\t%.2fx\t1x or less\t%s\n",
        count, scan, lint1, ratio, ratio <= 1.0 ? "met" : "not met");
  } else
    std::printf("xmllint --noout --schema: exit code %d (not installed, or files refused)\n", lintCode);

  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}
