#pragma once
// ProcessLauncher: starts a program from an argument vector and does not
// wait for it. No shell ever sees the words, so blanks, quotes and
// semicolons in them stay plain text.
//
// SpawnLauncher starts the process with posix_spawnp (argv[0] is looked up
// in PATH when it holds no '/') and reaps it on a detached thread, so no
// zombie is left behind; nothing else tracks the process.
#include <string>
#include <vector>

namespace shell {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // False, with the reason in `error`, when the program could not be started.
  virtual bool Start(const std::vector<std::string>& argv, std::string* error) = 0;
};

class SpawnLauncher : public ProcessLauncher {
 public:
  bool Start(const std::vector<std::string>& argv, std::string* error) override;
};

}  // namespace shell
