#pragma once
// KitHosts: the hosts of one several-hosts kit (tools/hostkit.sh) for a test
// or a benchmark: host i has the address 198.18.0.<i> on a bridge that
// nothing else reaches.
//
// Owns the kit's namespaces: the constructor brings them up (it throws when
// that fails), the destructor takes them down, which also ends every
// process still running in them. Programs run on a host through the
// argument prefix of Exec; code of this process reaches a host through
// InHost, which runs it on a thread that lives in the host's namespace
// (sockets made there stay there).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quendra {

namespace e2e {

// How much longer waits may take in this build: more under the sanitizers.
int Slowdown();

class KitHosts {
 public:
  explicit KitHosts(int hosts);
  ~KitHosts();
  KitHosts(const KitHosts&) = delete;
  KitHosts& operator=(const KitHosts&) = delete;

  // The namespace name of host i.
  std::string Namespace(int host) const;
  // The address of host i.
  static std::string Address(int host);
  // The argument vector that runs a program on host i: append the program
  // and its arguments.
  std::vector<std::string> Exec(int host) const;
  // Gives host i's eth0 a further address ("198.18.0.201/24"); false on
  // failure.
  bool AddAddress(int host, const std::string& cidr) const;
  // Runs `work` on host i; false when the host could not be entered.
  bool InHost(int host, const std::function<void()>& work) const;
  // Waits until a TCP connection to host i's port succeeds from inside the
  // host.
  bool WaitForPort(int host, int port, std::chrono::milliseconds limit) const;

 private:
  std::string name_;
  bool up_ = false;
};

}  // namespace e2e

}  // namespace quendra
