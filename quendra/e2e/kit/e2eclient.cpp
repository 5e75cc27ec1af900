/*
 * Prepares a throwaway folder for one client, launches it under env with HOME, the XDG folders and
 * the control files pointed into that folder, then talks to it by appending tagged lines to the
 * command file and polling the report file. ReadReport keeps a byte offset and an unfinished tail,
 * so each report line lands in report_ exactly once; WaitReady, Do, Until and OwnLines all scan
 * that growing list. Running remembers an exit once seen. UseMaxhost swaps the runtime script for
 * one that publishes its pid and reads a pipe, which PatchScript feeds and EndPatch stops; every
 * wait multiplies its limit by Slowdown() and polls every kPoll.
 */
#include "quendra/e2e/kit/e2eclient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quendra {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace e2e {

namespace {

// Parent folders are made first; truncation makes a rewrite replace old content; the stream state
// is checked once, after writing, and any failure throws.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// How often a wait looks again at the report file.
constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

// A file that cannot be opened gives an empty stream, so the result is empty rather than an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadWords(const fs::path& path) {
  const std::string text = ReadText(path);
  std::vector<std::string> words;
  size_t start = 0;
  // Each word must end in a NUL; bytes after the last NUL are dropped, so "a\0b\0" gives {"a","b"}
  // and "a\0b" gives {"a"}.
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(text.substr(start, end - start));
  return words;
}

E2eClient::E2eClient(const KitHosts& kit, int host, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& lessons)
    : kit_(&kit), host_(host), name_(name) {
  const fs::path& f = folder_.path();
  fs::create_directories(f / "work" / "Lesson");
  // The schema and the lesson files; the samples' material stays behind.
  for (const auto& entry : fs::directory_iterator(testsupport::SourceDir() / "quendra" / "lessons"))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), f / "work" / "Lesson" / entry.path().filename());
  for (const auto& [file, text] : lessons) WriteFile(f / "work" / "Lesson" / file, text);
  for (const char* sub : {"home", "config/quendra", "data", "cache", "programs"}) fs::create_directories(f / sub);
  fs::create_directories(ProgramFolder());
  fs::copy_file(QUENDRA_E2E_PATH, ProgramPath());
  // The runtime of the role files: records its argument vector, written
  // whole under another name first so a reader never sees half of it.
  WriteFile(RuntimePath(), "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + RuntimeRecord().string() + ".part' && mv '" +
                               RuntimeRecord().string() + ".part' '" + RuntimeRecord().string() + "'\n");
  fs::permissions(RuntimePath(), fs::perms::owner_all);
  // The classes file maps opening a "Max Collectives" file to the runtime, with the file as its
  // one argument after the script's own path.
  WriteFile(f / "config" / "quendra" / "classes",
            "Max Collectives\\shell\\open\\command = \"" + RuntimePath().string() + "\" \"%1\"\n");
  // The command file exists, empty, before the client starts, so the control's first read finds
  // nothing to run.
  WriteFile(f / "commands", "");
}

E2eClient::E2eClient(const std::string& name, std::vector<std::string> command)
    : command_(std::move(command)), name_(name) {
  // This layout has no work or Lesson folder and no config/quendra: the command brings its own.
  for (const char* sub : {"home", "config", "data", "cache", "programs"}) fs::create_directories(folder_.path() / sub);
  WriteFile(folder_.path() / "commands", "");
}

E2eClient::~E2eClient() {
  // An orderly Quit is tried first; a patch whose pid file exists is ended only after the client's
  // process is released.
  if (process_ && Running()) Quit(std::chrono::seconds(10));
  process_.reset();
  if (fs::exists(folder_.path() / "patch-pid")) EndPatch(std::chrono::seconds(10));
}

void E2eClient::UseMaxhost() {
  const fs::path& f = folder_.path();
  // mkfifo fails when the pipe already exists, so this can run once per client folder.
  if (::mkfifo((f / "patch-script").c_str(), 0600) != 0) throw std::runtime_error("cannot make the script pipe");
  // The pipe is opened for reading and writing so that opening never
  // waits for a writer and the script never ends.
  WriteFile(RuntimePath(), "#!/bin/sh\necho $$ > '" + (f / "patch-pid.part").string() + "' && mv '" +
                               (f / "patch-pid.part").string() + "' '" + (f / "patch-pid").string() +
                               "'\nexec '" MAXHOST_PATH "' -e '" MAXRT_EXTERNALS_PATH
                               "' --origin -s - --stay \"$@\" 0<> '" +
                               (f / "patch-script").string() + "' > '" + (f / "patch-output").string() + "' 2>&1\n");
  fs::permissions(RuntimePath(), fs::perms::owner_all);
}

void E2eClient::PatchScript(const std::string& line) {
  // Non-blocking: the runtime holds the pipe open once it runs.
  const int fd = ::open((folder_.path() / "patch-script").c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("the patch of " + name_ + " is not running");
  const std::string bytes = line + "\n";
  // A short write counts as failure; the descriptor is closed before throwing.
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!whole) throw std::runtime_error("cannot write to the patch of " + name_);
}

std::string E2eClient::PatchOutput() const { return ReadText(folder_.path() / "patch-output"); }

std::vector<std::string> E2eClient::PatchLines() const {
  std::vector<std::string> lines;
  const std::string text = PatchOutput();
  size_t start = 0;
  // Only whole lines; the time in front is dropped.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    const size_t blank = line.find(' ');
    // The prefix counts as a time only when the first blank is not at the start and everything
    // before it is digits or dots: "12.5 out 0 2 int 2" gives "out 0 2 int 2", while "out 0 2"
    // stays whole.
    const bool timed = blank != std::string::npos && blank > 0 && line.find_first_not_of("0123456789.") == blank;
    lines.push_back(timed ? line.substr(blank + 1) : line);
  }
  return lines;
}

bool E2eClient::WaitPatchLine(const std::string& line, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit * Slowdown();
  for (;;) {
    const std::vector<std::string> lines = PatchLines();
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool E2eClient::EndPatch(std::chrono::milliseconds limit) {
  const fs::path pidFile = folder_.path() / "patch-pid";
  const std::string text = ReadText(pidFile);
  // A missing pid file reads as empty, so no quit is sent and the result is false.
  if (text.empty()) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(text));
  // Removing the pid file first keeps the destructor from ending the same patch again.
  fs::remove(pidFile);
  // The runtime is not our child: it has ended once the pid is gone or a
  // zombie of the client.
  const auto gone = [pid] {
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // The state letter follows ") " after the last parenthesis, which rfind finds even if the name
    // holds one: in "123 (sh) Z", ')' is at 7 and stat[9] is 'Z'. An unreadable stat file also
    // counts as gone.
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
  };
  try {
    // A patch that no longer reads the pipe makes PatchScript throw; the wait and kill below still
    // run.
    PatchScript("quit");
  } catch (const std::exception&) {
  }
  const auto end = Clock::now() + limit * Slowdown();
  while (!gone() && Clock::now() < end) std::this_thread::sleep_for(kPoll);
  if (gone()) return true;
  ::kill(pid, SIGKILL);
  return false;
}

bool E2eClient::Start(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  Launch(arguments);
  return WaitReady(limit);
}

void E2eClient::Launch(const std::vector<std::string>& arguments) {
  const fs::path& f = folder_.path();
  std::vector<std::string> argv = kit_ ? kit_->Exec(host_) : std::vector<std::string>{};
  argv.insert(argv.end(), {"env"});
  // Only with a kit does env -C make the working folder the client's current directory.
  if (kit_) argv.insert(argv.end(), {"-C", (f / "work").string()});
  argv.insert(argv.end(),
              {"HOME=" + (f / "home").string(), "USERPROFILE=" + (f / "home").string(),
               "XDG_CONFIG_HOME=" + (f / "config").string(), "XDG_DATA_HOME=" + (f / "data").string(),
               "XDG_CACHE_HOME=" + (f / "cache").string(), "ProgramFiles=" + (f / "programs").string(),
               "QUENDRA_TEST_CONTROL=" + (f / "commands").string(), "QUENDRA_TEST_REPORT=" + (f / "report").string()});
  if (kit_) {
    // With a kit, xvfb-run-test wraps the program's copy; arguments always come last.
    argv.insert(argv.end(), {XVFB_RUN_TEST_PATH, ProgramPath().string()});
  } else {
    argv.insert(argv.end(), command_.begin(), command_.end());
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = std::make_unique<testsupport::ChildProcess>(argv, (f / "output").string());
}

bool E2eClient::WaitReady(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit * Slowdown();
  // Gives up as soon as the process ends; the whole report is rescanned each round.
  while (Clock::now() < end && Running()) {
    ReadReport();
    for (const std::string& line : report_)
      if (line == "- READY") return true;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

bool E2eClient::Running() {
  // Once an exit is seen it stays recorded, so later calls never ask the process again.
  if (exited_ || !process_) return false;
  exited_ = !process_->Running();
  return !exited_;
}

void E2eClient::ReadReport() {
  std::ifstream in(folder_.path() / "report", std::ios::binary);
  if (!in) return;
  // A fresh stream each call sees bytes appended since; a chunk "3 DONE\n4 LI" stores "3 DONE" and
  // keeps "4 LI" in partial_ for the next read.
  in.seekg(reportPosition_);
  const std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  reportPosition_ += static_cast<std::streamoff>(chunk.size());
  partial_ += chunk;
  for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    report_.push_back(partial_.substr(0, end));
    partial_.erase(0, end + 1);
  }
}

std::vector<std::string> E2eClient::Report() {
  ReadReport();
  return report_;
}

E2eClient::Answer E2eClient::Do(const std::string& command, std::chrono::milliseconds limit) {
  Answer answer;
  // Tags start at 1 and grow per command; head carries the blank so tag "1" never matches "12
  // DONE".
  const std::string tag = std::to_string(nextTag_++);
  {
    std::ofstream out(folder_.path() / "commands", std::ios::binary | std::ios::app);
    out << tag << ' ' << command << '\n';
  }
  const std::string head = tag + " ";
  const auto end = Clock::now() + limit * Slowdown();
  // Lines already read are rescanned too, which is harmless because the tag is new.
  size_t seen = 0;
  for (;;) {
    ReadReport();
    for (; seen < report_.size(); ++seen) {
      const std::string& line = report_[seen];
      if (line.rfind(head, 0) != 0) continue;
      const std::string rest = line.substr(head.size());
      if (rest == "DONE") {
        answer.done = true;
        return answer;
      }
      if (rest.rfind("FAILED", 0) == 0) {
        // substr(7) skips "FAILED "; a bare "FAILED" gives "failed".
        answer.failure = rest.size() > 7 ? rest.substr(7) : "failed";
        return answer;
      }
      answer.lines.push_back(rest);
    }
    // Checked after the scan, so an answer written just before exit is still taken.
    if (!Running()) {
      answer.failure = name_ + " has ended";
      return answer;
    }
    if (Clock::now() >= end) {
      answer.failure = "no answer to \"" + command + "\"";
      return answer;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool E2eClient::Until(const std::string& command, const std::function<bool(const std::vector<std::string>&)>& holds,
                      std::chrono::milliseconds limit, std::vector<std::string>* last) {
  const auto end = Clock::now() + limit * Slowdown();
  for (;;) {
    // Each round is a new command with the full limit, so end is tested only between rounds; holds
    // is consulted only when the answer came back DONE.
    const Answer answer = Do(command, limit);
    if (last) *last = answer.lines;
    if (answer.done && holds(answer.lines)) return true;
    if (!Running() || Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPoll * 5);
  }
}

std::vector<std::string> E2eClient::OwnLines() {
  ReadReport();
  std::vector<std::string> own;
  for (const std::string& line : report_)
    if (line.rfind("- ", 0) == 0) own.push_back(line.substr(2));
  return own;
}

int E2eClient::Quit(std::chrono::milliseconds limit) {
  if (!process_) return -1;
  // The answer to quit is ignored; what counts is whether the process then ends.
  if (Running()) Do("quit", limit);
  const auto end = Clock::now() + limit * Slowdown();
  while (Running() && Clock::now() < end) std::this_thread::sleep_for(kPoll);
  // A process still running after the limit yields -1 here without being killed.
  if (Running()) return -1;
  return process_->Wait();
}

std::string E2eClient::Output() const { return ReadText(folder_.path() / "output"); }

}  // namespace e2e

}  // namespace quendra
