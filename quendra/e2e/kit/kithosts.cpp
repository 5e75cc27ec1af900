/*
 * Brings a set of network namespaces up and down by running the hostkit script through the shell,
 * and lets tests act inside them. The constructor picks a name unique per process and per
 * instance. The destructor takes the kit down only if construction succeeded. Each host's
 * namespace name is that name plus the host number. InHost moves a fresh thread into a namespace,
 * and WaitForPort uses InHost to poll a TCP port from inside the host.
 */
#include "quendra/e2e/kit/kithosts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tools/testsupport/sanitizer.h"

namespace quendra {

namespace e2e {

namespace {

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int Slowdown() { return testsupport::kSanitizerAllowance; }

KitHosts::KitHosts(int hosts) {
  static std::atomic<int> counter{0};
  // For example, the third kit made by process 4242 is named qe4242k2. The atomic counter keeps
  // the kits of one process apart even when they are built on several threads.
  name_ = "qe" + std::to_string(getpid()) + "k" + std::to_string(counter++);
  up_ = true;
  if (RunCommand(std::string(HOSTKIT_PATH) + " up " + name_ + " " + std::to_string(hosts)) != 0) {
    // A partial bring-up is taken down here, because the destructor never runs for an object whose
    // constructor throws.
    RunCommand(std::string(HOSTKIT_PATH) + " down " + name_);
    up_ = false;
    throw std::runtime_error("the several-hosts kit did not come up");
  }
}

KitHosts::~KitHosts() {
  if (up_) RunCommand(std::string(HOSTKIT_PATH) + " down " + name_);
}

std::string KitHosts::Namespace(int host) const { return name_ + "-h" + std::to_string(host); }

std::string KitHosts::Address(int host) { return "198.18.0." + std::to_string(host); }

std::vector<std::string> KitHosts::Exec(int host) const { return {"ip", "netns", "exec", Namespace(host)}; }

bool KitHosts::AddAddress(int host, const std::string& cidr) const {
  return RunCommand("ip -n " + Namespace(host) + " addr add " + cidr + " dev eth0") == 0;
}

bool KitHosts::InHost(int host, const std::function<void()>& work) const {
  bool entered = false;
  // A network namespace belongs to a thread: only this thread moves.
  std::thread inside([&] {
    // When the namespace file cannot be opened or setns fails, entered stays false and work never
    // runs.
    const int fd = open(("/run/netns/" + Namespace(host)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) work();
  });
  inside.join();
  return entered;
}

bool KitHosts::WaitForPort(int host, int port, std::chrono::milliseconds limit) const {
  bool up = false;
  const bool entered = InHost(host, [&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, Address(host).c_str(), &to.sin_addr);
    const auto end = std::chrono::steady_clock::now() + limit;
    // Uses a fresh socket for each try, 10 ms apart, until a connect succeeds or the limit passes.
    while (!up && std::chrono::steady_clock::now() < end) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      up = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      close(fd);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  return entered && up;
}

}  // namespace e2e

}  // namespace quendra
