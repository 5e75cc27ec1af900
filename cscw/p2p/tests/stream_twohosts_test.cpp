// Two hosts in network namespaces of their own (tools/hostkit.sh): one
// process per host, forked from the test, each with a real manager on its
// host's address. Files and a text stream cross the kit's bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cscw/p2p/tests/stream_testkit.h"
#include "tools/testsupport/sanitizer.h"

namespace cscw {

using namespace streamtest;
namespace fs = std::filesystem;

namespace {

const char* const kText = "history\xB7one\xA6two";

// tools/hostkit.sh of the source tree this test was built from.
std::string Script() {
  fs::path script = testsupport::SourceDir() / "tools" / "hostkit.sh";
  if (!fs::exists(script)) script = fs::path(__FILE__).parent_path() / "../../../tools/hostkit.sh";
  return script.lexically_normal().string();
}

// Brings a kit of `hosts` namespaces up, and down again in the destructor.
class Kit {
 public:
  Kit(int hosts) : script_(Script()) {
    name_ = "st" + std::to_string(getpid());
    up_ = Run({"up", name_, std::to_string(hosts)});
  }
  ~Kit() { Run({"down", name_}); }
  bool Up() const { return up_; }
  std::string Namespace(int host) const { return name_ + "-h" + std::to_string(host); }

 private:
  bool Run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv{const_cast<char*>(script_.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(script_.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string script_;
  std::string name_;
  bool up_ = false;
};

bool EnterNamespace(const std::string& name) {
  const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

// Host 1: takes every offer into `inbox`, writes a received text stream to
// inbox/COM.txt, and ends once `expected` transfers have arrived. Writes a
// byte to `ready` once its stream port listens.
int ReceiverHost(const std::string& ns, const fs::path& inbox, size_t expected, int ready) {
  if (!EnterNamespace(ns)) return 10;
  StreamPeer host(0, AcceptInto(inbox), "198.18.0.1");
  if (!host.manager.Prepare()) return 11;
  if (write(ready, "r", 1) != 1) return 12;
  if (!host.WaitEvents("OnStreamTransferReceived", expected, 240000)) return 13;
  for (const auto& event : host.Transfers("OnStreamTransferReceived")) {
    if (event.source != "198.18.0.2:0") return 14;
    if (event.type == 1) {
      std::string text;
      bool atStart = false;
      if (!host.ReceivedText(event.uid, text, atStart) || !atStart) return 15;
      std::ofstream(inbox / "COM.txt", std::ios::binary) << text;
    }
  }
  return host.Errors().empty() ? 0 : 16;
}

// Host 2: offers every file of `outbox` and the text to host 1, and ends
// once all of them are reported sent.
int SenderHost(const std::string& ns, const fs::path& outbox) {
  if (!EnterNamespace(ns)) return 20;
  StreamPeer host(0, nullptr, "198.18.0.2");
  if (!host.manager.Prepare()) return 21;
  size_t offers = 0;
  for (const auto& entry : fs::directory_iterator(outbox)) {
    auto file = std::make_unique<std::ifstream>(entry.path(), std::ios::binary);
    if (!host.manager.SendStreamRequest(entry.path().filename().string(), std::move(file), "198.18.0.1", 40000, 0))
      return 22;
    ++offers;
  }
  if (!host.manager.SendStreamRequest("COM", std::make_unique<std::istringstream>(kText), "198.18.0.1", 40000, 0))
    return 23;
  ++offers;
  if (!host.WaitEvents("OnStreamTransferSent", offers, 240000)) return 24;
  for (const auto& event : host.Transfers("OnStreamTransferSent"))
    if (event.source != "198.18.0.1:0") return 25;
  return host.Errors().empty() ? 0 : 26;
}

// Runs `body` in a child process; its result is the exit code.
template <class Body>
pid_t Spawn(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  return pid;
}

// The child's exit code, or -1 when it had to be killed after the time-out.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace

TEST(StreamTwoHosts, FilesAndTextCrossTwoNamespaces) {
  // Not a skip: a run that cannot build the two hosts has not tested them.
  ASSERT_EQ(geteuid(), 0u) << "the two hosts are network namespaces, which need root";
  if (testsupport::kThreadSanitizer && testsupport::ThreadCount() > 1)
    GTEST_SKIP() << "the thread sanitizer cannot fork a threaded process";
  // Children are waited for here; an inherited "ignore" would reap them unseen.
  struct sigaction children {
  }, previous{};
  children.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &children, &previous);
  struct Restore {
    struct sigaction old;
    ~Restore() { sigaction(SIGCHLD, &old, nullptr); }
  } restore{previous};

  Kit kit(2);
  ASSERT_TRUE(kit.Up());
  TempDir dir;
  const fs::path outbox = dir.path() / "out";
  const fs::path inbox = dir.path() / "in";
  fs::create_directories(outbox);
  fs::create_directories(inbox);
  const std::pair<const char*, uint64_t> files[] = {
      {"empty.bin", 0}, {"one.bin", 1}, {"mib.bin", 1 << 20}, {"hundred.bin", uint64_t(100) << 20}};
  for (const auto& [name, size] : files) WritePatternFile(outbox / name, size, static_cast<uint32_t>(size) + 1);

  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(270);
  pid_t receiver = Spawn([&] { return ReceiverHost(kit.Namespace(1), inbox, std::size(files) + 1, ready[1]); });
  ASSERT_GT(receiver, 0);
  close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  const bool listening = poll(&wait, 1, kWaitMs) == 1;
  close(ready[0]);
  pid_t sender = listening ? Spawn([&] { return SenderHost(kit.Namespace(2), outbox); }) : -1;

  const int senderCode = sender > 0 ? Reap(sender, deadline) : -3;
  const int receiverCode = Reap(receiver, deadline);
  ASSERT_TRUE(listening);
  EXPECT_EQ(senderCode, 0);
  EXPECT_EQ(receiverCode, 0);
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(inbox / name));
    EXPECT_EQ(fs::file_size(inbox / name), size);
    EXPECT_EQ(Sha256File(inbox / name), Sha256File(outbox / name));
  }
  std::ifstream text(inbox / "COM.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), kText);
}

}  // namespace cscw
