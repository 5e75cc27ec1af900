#pragma once
// E2eClient: one whole client (quendra_e2e) on a host of a kit, under an X
// server of its own (tools/xvfb-run-test), driven through its test control.
//
// Owns the client's folder: the working folder with "Lesson" (the schema
// and sample lessons plus what the test adds), HOME, the XDG folders, the
// classes file whose runtime is a fake that records its argument vector,
// the command and report files, and a copy of the program (downloaded
// material goes to "Patch" beside the program, so each client has its
// own). Owns the process (with its X server): Quit ends it in order, the
// destructor kills what is left.
//
// Commands are written to the command file and answered in the report file
// (see quendra/e2e/control/testcontrol.h); Do waits for the answer, Until
// repeats a report until a condition holds. Every wait has a limit and also
// ends when the process ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quendra/e2e/kit/kithosts.h"
#include "tools/testsupport/localservers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace e2e {

class E2eClient {
 public:
  struct Answer {
    bool done = false;               // "DONE" came back
    std::string failure;             // the reason of "FAILED", or why no answer came
    std::vector<std::string> lines;  // the answer's lines, tag removed
  };

  // Prepares the folder; `lessons` are extra lesson files (name, text) put
  // into "Lesson" beside the samples.
  E2eClient(const KitHosts& kit, int host, const std::string& name,
            const std::vector<std::pair<std::string, std::string>>& lessons = {});
  // A client that `command` starts with its own folders and runtime (the
  // run script's session, for one): the command gets the control files,
  // HOME and the XDG folders of this client's folder in its environment,
  // and the arguments of Start after its own. The program's copy, the
  // working folder and the runtime helpers below are then the command's.
  E2eClient(const std::string& name, std::vector<std::string> command);
  ~E2eClient();

  // Starts the program with these arguments (none: connected mode) and
  // waits until its control is ready.
  bool Start(const std::vector<std::string>& arguments = {},
             std::chrono::milliseconds limit = std::chrono::seconds(120));
  // The two halves of Start, for starting several clients at once.
  void Launch(const std::vector<std::string>& arguments = {});
  bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Runs one control command and waits for its answer.
  Answer Do(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Repeats `command` until `holds` is true for its lines; the last lines
  // go to `last`.
  bool Until(const std::string& command, const std::function<bool(const std::vector<std::string>&)>& holds,
             std::chrono::milliseconds limit, std::vector<std::string>* last = nullptr);
  // Lines the client raised by itself (questions and messages), "- " removed.
  std::vector<std::string> OwnLines();
  // Asks the window to close and waits for the process; its exit status
  // (-1 when it had to be killed or did not exit normally).
  int Quit(std::chrono::milliseconds limit = std::chrono::seconds(60));

  const std::string& Name() const { return name_; }
  const std::filesystem::path& Folder() const { return folder_.path(); }
  // Where the program's copy lives: downloads go to Program()/Patch.
  std::filesystem::path ProgramFolder() const { return folder_.path() / "program"; }
  std::filesystem::path ProgramPath() const { return ProgramFolder() / "quendra_e2e"; }
  // The fake runtime and the file where it records its argument vector
  // (one word each, NUL-ended).
  std::filesystem::path RuntimePath() const { return folder_.path() / "runtime"; }
  std::filesystem::path RuntimeRecord() const { return folder_.path() / "runtime-argv"; }
  // The program's standard output and error (X server messages included).
  std::string Output() const;

  // Makes the role files' runtime the build's maxhost instead of the fake:
  // the patch the client starts runs in real time, reads script lines from
  // a pipe (PatchScript) and writes what its objects do to a file
  // (PatchLines). The process is ended by the destructor (or EndPatch).
  void UseMaxhost();
  // Sends one maxhost script line to the started patch.
  void PatchScript(const std::string& line);
  // The patch's event lines without their time ("out 0 2 int 2").
  std::vector<std::string> PatchLines() const;
  // Waits until some event line of the patch equals `line`.
  bool WaitPatchLine(const std::string& line, std::chrono::milliseconds limit);
  // Asks the patch to quit and waits for it; kills it when it stays.
  // True when it ended by itself.
  bool EndPatch(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string PatchOutput() const;
  // Every report line so far.
  std::vector<std::string> Report();

 private:
  void ReadReport();
  bool Running();

  const KitHosts* kit_ = nullptr;
  int host_ = 0;
  std::vector<std::string> command_;  // without a kit: what starts the client
  std::string name_;
  testsupport::TempDir folder_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  int nextTag_ = 1;
  std::streamoff reportPosition_ = 0;
  std::string partial_;
  std::vector<std::string> report_;
  bool exited_ = false;
};

// The words of a file written by the fake runtime (NUL-ended words).
std::vector<std::string> ReadWords(const std::filesystem::path& path);
// The whole file (empty when it cannot be read).
std::string ReadText(const std::filesystem::path& path);

}  // namespace e2e

}  // namespace quendra
