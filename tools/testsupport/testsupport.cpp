/*
 * Helpers for the test mains and the tests. PrepareTestRun gates a run on NetworkIsIsolated, which
 * walks the process's interfaces, and fills in default source and build folders. TempDir and
 * ScopedEnv undo their change in the destructor, and the folder lookups fall back when the
 * environment has no value. HasShape matches text against a pattern, and two counters read
 * /proc/self.
 */
#include "tools/testsupport/testsupport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

bool IsListingRun(int argc, char** argv) {
  // Starts at 1 to skip the program name; only an exact argument counts.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  return false;
}

bool PrepareTestRun(int argc, char** argv) {
  std::string offending;
  // A listing run skips the check, so tests can be listed outside an isolated namespace.
  if (!IsListingRun(argc, argv) && !NetworkIsIsolated(&offending)) {
    std::fprintf(stderr,
                 "refusing to run: interface %s is visible; run tests through tools/netns-run "
                 "or the test command of README.md\n",
                 offending.c_str());
    return false;
  }
  // Tests find data files and built tools through these.
  setenv("COOP_SOURCE_DIR", COOP_DEFAULT_SOURCE_DIR, 0);
  setenv("COOP_BINARY_DIR", COOP_DEFAULT_BINARY_DIR, 0);
  return true;
}

bool NetworkIsIsolated(std::string* offending) {
  ifaddrs* list = nullptr;
  // When the interfaces cannot be read, the network counts as not isolated.
  if (getifaddrs(&list) != 0) return false;
  bool ok = true;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::strncmp(text, kTestSubnetPrefix, std::strlen(kTestSubnetPrefix)) != 0) {
      ok = false;
      if (offending) *offending = std::string(a->ifa_name) + " " + text;
      break;
    }
  }
  freeifaddrs(list);
  return ok;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    // The pid and a random number form the name; create_directory returns false when the folder
    // exists already, so another name is tried, up to 100.
    auto p = base / ("coop-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("TempDir: cannot create a folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* v = getenv(name_.c_str())) {
    // had_ tells an unset variable from one set to empty, so the destructor restores either.
    had_ = true;
    old_ = v;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::filesystem::path SourceDir() {
  if (const char* d = getenv("COOP_SOURCE_DIR")) return d;
  return std::filesystem::current_path();
}

std::filesystem::path BinaryDir() {
  const char* d = getenv("COOP_BINARY_DIR");
  return d ? d : ".";
}

bool HasShape(const std::string& text, const std::string& shape) {
  // Lengths must agree: "12:05" fits "##:##" and " 9" fits "~#", but "9" fits neither.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Cast to unsigned char because the ctype functions accept only that range or EOF.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (shape[i]) {
      case '#':
        if (!std::isdigit(c)) return false;
        break;
      case '~':
        if (!std::isdigit(c) && c != ' ') return false;
        break;
      case '^':
        if (!std::isupper(c)) return false;
        break;
      case '_':
        if (!std::islower(c)) return false;
        break;
      default:
        if (text[i] != shape[i]) return false;
    }
  }
  return true;
}

int OpenDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own descriptor
}

int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace testsupport
