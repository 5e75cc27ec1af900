// Loads a generated log as the log viewer does (every record, with the filter
// lists) and filters it by layer and user name, reading the file afresh each
// time; prints the times beside `awk -F'|'` doing the same filter on the same
// file, their ratio, and the peak memory of both.
//
//   logview_bench [lines]   (default 1000000)
#include <fcntl.h>
#include <sys/resource.h>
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

#include "quendra/services/logviewloader.h"
#include "quendra/services/texthelpers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Lines of the three layers in turn, with a few dozen users, groups and peers.
void WriteLog(const fs::path& path, int lines) {
  std::ofstream out(path, std::ios::binary);
  char line[256];
  for (int n = 0; n < lines; ++n) {
    const int user = n % 37, sec = n % 60;
    switch (n % 3) {
      case 0:
        std::snprintf(line, sizeof line,
                      "APP |13/12/2026-10:%02d:%02d| - | - |user%d|QD_Group|Role%d|QD_Tool| - | - |QD Local Mode: "
                      "lesson%d.xml RoleChosen\n",
                      (n / 60) % 60, sec, user, n % 4, n % 11);
        break;
      case 1:
        std::snprintf(line, sizeof line,
                      "CSCW|13/12/2026-10:%02d:%02d| - |id%d|user%d|Group%d|Role%d| - | - | - |member joined the "
                      "group, %d members\n",
                      (n / 60) % 60, sec, user, user, n % 5, n % 4, n % 9);
        break;
      default:
        std::snprintf(line, sizeof line,
                      "P2P |13/12/2026-10:%02d:%02d|10.0.%d.%d:%d|id%d| - | - | - | - | - | - |pulse from peer %d\n",
                      (n / 60) % 60, sec, user / 10, user, 5000 + n % 3, user, n);
    }
    out << line;
  }
}

// Runs a program from an argument vector with its output going to `output`;
// its peak memory in kilobytes through `maxRssKb`. The exit code.
int Run(const std::vector<std::string>& args, const fs::path& output, long* maxRssKb) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) dup2(out, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  *maxRssKb = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long CountLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
}

long OwnPeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  wxLog::EnableLogging(false);
  char pattern[] = "/tmp/logview-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  const fs::path log = folder / "bench.log";
  WriteLog(log, lines);
  std::printf("log: %d lines, %.1f MB\n", lines, fs::file_size(log) / 1e6);
  const long peakBefore = OwnPeakKb();
  int status = 0;
  auto start = Clock::now();

  // awk first, while this process is still small: a child's peak memory
  // counts the pages it shared with its parent before the exec.
  long awkPeak = 0, awkRows = -1;
  const fs::path awkOut = folder / "awk.out";
  start = Clock::now();
  const int code = Run({"awk", "-F|", "$1 == \"CSCW\" && $5 == \"user3\"", log.string()}, awkOut, &awkPeak);
  const double awkMs = Millis(Clock::now() - start);
  if (code != 0) {
    std::printf("awk: exit code %d\n", code);
    status = 1;
  } else {
    awkRows = CountLines(awkOut);
    std::printf("awk -F'|' same filter: %ld rows in %.0f ms\n", awkRows, awkMs);
  }

  const quendra::LogViewLoader::Reader reader = quendra::LogViewLoader::FileReader();
  const wxString file = quendra::ToWxString(log.string());

  start = Clock::now();
  const quendra::LogView full = quendra::LogViewLoader::Load(reader, {file, std::nullopt});
  const double fullMs = Millis(Clock::now() - start);
  std::printf("viewer full load (read, filter lists, column texts): %zu rows in %.0f ms\n", full.rows.size(), fullMs);
  if (full.rows.size() != static_cast<std::size_t>(lines)) status = 1;

  quendra::LogFilterValues values;
  values.fill(quendra::kLogAllValue);
  values[static_cast<int>(quendra::LogFilterKind::Layer)] = "CSCW";
  values[static_cast<int>(quendra::LogFilterKind::Username)] = "user3";
  start = Clock::now();
  const quendra::LogView filtered = quendra::LogViewLoader::Load(reader, {file, values});
  const double filterMs = Millis(Clock::now() - start);
  std::printf("viewer filter change (read afresh, layer CSCW, user3): %zu rows in %.0f ms\n", filtered.rows.size(),
              filterMs);
  const long ownPeak = OwnPeakKb();
  if (awkRows != static_cast<long>(filtered.rows.size())) status = 1;
  std::printf("ratio to awk: filter change %.1fx, full load %.1fx\n", filterMs / awkMs, fullMs / awkMs);

  std::printf("peak memory: viewer process %.0f MB (%.0f MB before loading), awk %.0f MB\n", ownPeak / 1024.0,
              peakBefore / 1024.0, awkPeak / 1024.0);

  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}
