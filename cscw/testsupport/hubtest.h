#pragma once
// Helpers of the peer manager and discovery tests: a recording top layer, a
// manager stack built the way an application builds it, fake interface
// lists, raw UDP peers and child processes of the p2pnode tool.
#include <arpa/inet.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cscw/core/chain.h"
#include "cscw/core/layer.h"
#include "cscw/p2p/peermanager.h"
#include "tools/testsupport/testsupport.h"

namespace hubtest {

// A flat copy of an event that reached the top.
struct Ev {
  std::string name, layer, source;
  std::string level, text, text2;  // InfoEvent / StatusEvent
  std::string message;             // MessageEvent
  std::string streamName;          // StreamTransferEvent
  int32_t uid = 0, size = 0, type = 0;
  bool hadStream = false;  // its content is in `text`
  int32_t value = 0;
  int32_t clock = 0;
  std::thread::id thread;
};

// The top of a test stack: records every event that reaches it. Not a
// notifier, so it takes no start flag and events arrive on the raising
// thread. It takes the text stream of "OnStreamTransferReceived": reads it
// into the record's `text` and deletes it.
class EventLog : public cscw::Handler {
 public:
  void Dispatch(cscw::BaseEvent* event) override;

  std::vector<Ev> All() const;
  std::vector<Ev> Named(const std::string& name) const;
  size_t Count(const std::string& name) const;
  size_t Count(const std::string& name, const std::string& source) const;
  // The text of every InfoEvent with this name.
  std::vector<std::string> Texts(const std::string& name) const;
  void Clear();
  // Waits until the condition holds, re-checked at every event.
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) const;
  bool WaitCount(const std::string& name, size_t count, int timeoutMs = 20000) const;
  bool WaitCount(const std::string& name, const std::string& source, size_t count, int timeoutMs = 20000) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Ev> events_;
};

// Answers nickname questions from a script; the last answer repeats.
class ScriptedNicknames : public cscw::DecisionHandler {
 public:
  explicit ScriptedNicknames(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  std::string ChooseNickname(const std::string& previous) override;
  std::vector<std::string> Asked() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> answers_;
  std::vector<std::string> asked_;
  size_t next_ = 0;
};

// A fixed interface list with host names.
class FakeLister : public cscw::InterfaceLister {
 public:
  struct Iface {
    std::string address, netmask, host;
  };
  explicit FakeLister(std::vector<Iface> list) : list_(std::move(list)) {}
  std::vector<Entry> List() override;
  std::string HostName(uint32_t address) override;

 private:
  std::vector<Iface> list_;
};

uint32_t Ip(const std::string& dotted);

// A manager under an EventLog, built as an application builds it: the
// manager's notifiers take no worker (the start flags are used up first),
// so its events reach the log on the raising thread.
struct Stack {
  explicit Stack(const std::string& nickname = "", std::unique_ptr<cscw::InterfaceLister> lister = nullptr,
                 const cscw::P2PProfile& profile = cscw::P2PProfile::Client());
  ~Stack();
  // A private trace-log folder when the test set none.
  std::unique_ptr<testsupport::TempDir> profileDir;
  std::unique_ptr<testsupport::ScopedEnv> profileEnv;
  EventLog log;
  std::unique_ptr<ScriptedNicknames> names;
  std::unique_ptr<cscw::PeerManager> pm;

  // Connect on the only interface and wait for "OnPeerConnected".
  void ConnectAndWaitOnline();
};

// Posts "SetNetworkInterface" down the manager's command side.
void ChooseInterface(cscw::PeerManager& pm, const std::string& address, int32_t handle);

// Blocks a port: a socket bound (and listening, for TCP when asked).
class PortBlocker {
 public:
  enum Kind { Udp, Tcp, TcpListen };
  PortBlocker(Kind kind, const std::string& address, uint16_t port, bool reuse = false);
  ~PortBlocker();
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// A raw UDP socket on 127.0.0.1 (or another address) for handcrafted pulses.
class RawPeer {
 public:
  RawPeer(const std::string& address, uint16_t port);
  ~RawPeer();
  bool ok() const { return fd_ >= 0; }
  void SendBytes(const std::string& address, uint16_t port, const std::string& bytes);
  // Next datagram within the timeout: its bytes and source port; false on
  // time-out.
  bool Receive(std::string* bytes, uint16_t* sourcePort, int timeoutMs);

 private:
  int fd_ = -1;
};

// Waits (bounded) until the process is back to `count` threads: the helper
// thread of a name lookup may need a moment to end.
bool ThreadsBackTo(int count);
// The number of threads once it stopped changing. Starts and joins one
// thread first, so that threads a runtime makes at the first thread start
// (a sanitizer's) are counted too.
int SettledThreadCount();

// Runs a command in the test's namespace and returns its exit status.
int Shell(const std::string& command);

// A child process with pipes on its standard input and output. Output lines
// are collected by a reader thread.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();  // kills (SIGKILL) and reaps when still running
  pid_t pid() const { return pid_; }
  void Send(const std::string& line);
  void CloseInput();
  std::vector<std::string> Lines() const;
  // Waits until a line satisfies the predicate; returns it (empty on
  // time-out).
  bool WaitLine(const std::function<bool(const std::string&)>& match, int timeoutMs, std::string* line = nullptr);
  size_t CountLines(const std::function<bool(const std::string&)>& match) const;
  void Kill(int signal);
  int Wait();  // exit status

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The fields of one p2pnode event line ("EVENT", name, layer, source, ...).
std::vector<std::string> Fields(const std::string& line);
// The whole content of a file (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// Matches a p2pnode output line that is exactly `text`.
inline std::function<bool(const std::string&)> Exactly(const std::string& text) {
  return [text](const std::string& line) { return line == text; };
}

// Path of the p2pnode tool in the build tree.
std::string NodePath();
// Path of tools/hostkit.sh.
std::string HostkitPath();

}  // namespace hubtest
