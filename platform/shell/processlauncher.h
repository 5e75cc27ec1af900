#pragma once
// ProcessLauncher: starts a program from an argument vector and does not
// wait for it. No shell ever sees the words, so blanks, quotes and
// semicolons in them stay plain text.
//
// SpawnLauncher starts the process with posix_spawnp (argv[0] is looked up
// in PATH when it holds no '/') and reaps it on a detached thread, so no
// zombie is left behind; that thread tells a watcher, when one is given,
// how the process ended. Nothing else tracks the process.
#include <functional>
#include <string>
#include <vector>

namespace shell {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // False, with the reason in `error`, when the program could not be started.
  virtual bool Start(const std::vector<std::string>& argv, std::string* error) = 0;
  // The program's exit code, or 128 plus the signal that ended it; called
  // once, on a thread of the launcher's, after the program ended.
  using Ended = std::function<void(int exitCode)>;
  // As Start, and calls `ended` when the program ends. A launcher that
  // cannot watch its programs starts it and never calls `ended`.
  virtual bool StartWatched(const std::vector<std::string>& argv, std::string* error, Ended ended) {
    (void)ended;
    return Start(argv, error);
  }
};

class SpawnLauncher : public ProcessLauncher {
 public:
  bool Start(const std::vector<std::string>& argv, std::string* error) override;
  bool StartWatched(const std::vector<std::string>& argv, std::string* error, Ended ended) override;
};

}  // namespace shell
