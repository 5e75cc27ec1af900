#pragma once
// Small helpers shared by the tests.
#include <filesystem>
#include <string>

namespace testsupport {

// True when the test program was asked only to list its tests.
bool IsListingRun(int argc, char** argv);
// What every test main does first: refuses (false, with a message) when the
// process sees a network that no test made, and sets COOP_SOURCE_DIR and
// COOP_BINARY_DIR for the tests. Listing runs are never refused.
bool PrepareTestRun(int argc, char** argv);

// The private subnet of the several-hosts kit (tools/hostkit.sh).
constexpr const char* kTestSubnetPrefix = "198.18.";

// True when every interface with an IPv4 address is loopback or on the
// test subnet, i.e. the process runs in a namespace that a test made.
bool NetworkIsIsolated(std::string* offending = nullptr);

// A fresh folder under the system temp folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, restoring the
// previous value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Folder of the source tree (set by ctest), for test data files.
std::filesystem::path SourceDir();
// Folder of the build tree (set by ctest), for the programs a test starts
// and the pictures it writes; the current folder when unset.
std::filesystem::path BinaryDir();

// True when `text` has the shape `shape`, character by character: '#' a
// digit, '~' a digit or a blank, '^' an upper-case letter, '_' a lower-case
// letter; any other character stands for itself.
bool HasShape(const std::string& text, const std::string& shape);

// Number of open file descriptors and of threads of this process.
int OpenDescriptorCount();
int ThreadCount();

}  // namespace testsupport
