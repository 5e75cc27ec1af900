/*
 * Starts a program with posix_spawnp, passing the words as given and the client's environment,
 * then waits for the child on a detached thread and reports how it ended. Start passes an empty
 * watcher, so every child is still reaped.
 */
#include "platform/shell/processlauncher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace shell {

bool SpawnLauncher::Start(const std::vector<std::string>& argv, std::string* error) {
  return StartWatched(argv, error, {});
}

bool SpawnLauncher::StartWatched(const std::vector<std::string>& argv, std::string* error, Ended ended) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "no program given";
    return false;
  }
  std::vector<char*> args;
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  // The child gets a fresh session, so the terminal's signals to the client
  // (Ctrl-C) do not reach the program it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so the reason comes from
  // strerror(rc).
  const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return false;
  }
  std::thread([pid, ended = std::move(ended)] {
    int status = 0;
    pid_t got;
    // waitpid is retried only when a signal interrupts it; on any other failure got is not pid and
    // the watcher is not called.
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (!ended || got != pid) return;
    // SIGTERM gives 128 + 15 = 143; a status that neither exited nor was signalled gives 0.
    ended(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0);
  }).detach();
  return true;
}

}  // namespace shell
