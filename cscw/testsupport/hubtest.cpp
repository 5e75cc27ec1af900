/*
 * Builds the fixtures the hub tests share: an event log that each Stack's PeerManager raises into,
 * scripted nickname answers and interface lists fed to that manager, raw sockets that occupy ports
 * or exchange datagrams with a node, and child processes whose output lines a reader thread
 * collects. Each recorder keeps its records under its own mutex and notifies a condition variable
 * on every new record. EventLog runs its wait conditions with the lock released, while Child runs
 * its line matchers under the lock. The helpers that report through GoogleTest assertions return
 * early from themselves on failure, so callers see it as a fatal failure.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cscw/testsupport/hubtest.h"
#include "tools/testsupport/testsupport.h"

extern char** environ;

namespace hubtest {

// ------------------------------------------------------------ EventLog

void EventLog::Dispatch(cscw::BaseEvent* event) {
  // Flattens the event into one record that also notes the raising thread. The first cast that
  // matches wins, tried in the order info, status, message, stream transfer.
  Ev e;
  e.name = event->name;
  e.layer = event->layer;
  e.source = event->source;
  e.value = event->value;
  e.clock = event->clock;
  e.thread = std::this_thread::get_id();
  if (auto* info = dynamic_cast<cscw::InfoEvent*>(event)) {
    e.level = info->level;
    e.text = info->text;
  } else if (auto* status = dynamic_cast<cscw::StatusEvent*>(event)) {
    e.text = status->text;
    e.text2 = status->text2;
  } else if (auto* message = dynamic_cast<cscw::MessageEvent*>(event)) {
    e.message = message->message;
  } else if (auto* stream = dynamic_cast<cscw::StreamTransferEvent*>(event)) {
    e.streamName = stream->streamName;
    e.uid = stream->uid;
    e.size = stream->size;
    e.type = stream->type;
    // For a received stream, the log reads it into text and deletes it, acting as its taker.
    // Clearing the pointer leaves the event with no freed stream. Other stream events keep their
    // stream.
    if (stream->stream && event->name == "OnStreamTransferReceived") {
      std::stringstream content;
      content << stream->stream->rdbuf();
      e.text = content.str();
      e.hadStream = true;
      delete stream->stream;
      stream->stream = nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::move(e));
  }
  // Notifies after the lock is released.
  changed_.notify_all();
}

std::vector<Ev> EventLog::All() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

std::vector<Ev> EventLog::Named(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<Ev> out;
  for (const Ev& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

size_t EventLog::Count(const std::string& name) const { return Named(name).size(); }

// Goes through Named, so it counts a copy of the records taken at one moment.
size_t EventLog::Count(const std::string& name, const std::string& source) const {
  size_t n = 0;
  for (const Ev& e : Named(name))
    if (e.source == source) ++n;
  return n;
}

std::vector<std::string> EventLog::Texts(const std::string& name) const {
  std::vector<std::string> out;
  for (const Ev& e : Named(name)) out.push_back(e.text);
  return out;
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.clear();
}

bool EventLog::WaitUntil(const std::function<bool()>& condition, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition runs with the lock released so it may call Count or Named. The wait is cut into
  // slices of at most 100 ms, and once a timed-out slice reaches the deadline, the condition is
  // checked one last time.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    bool ok = condition();
    lock.lock();
    if (ok) return true;
    // Re-check now and then too: a condition may depend on state other than
    // the events.
    if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(100))) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return condition();
    }
  }
}

bool EventLog::WaitCount(const std::string& name, size_t count, int timeoutMs) const {
  return WaitUntil([&] { return Count(name) >= count; }, timeoutMs);
}

bool EventLog::WaitCount(const std::string& name, const std::string& source, size_t count, int timeoutMs) const {
  return WaitUntil([&] { return Count(name, source) >= count; }, timeoutMs);
}

// ------------------------------------------------------------ nicknames, lister

std::string ScriptedNicknames::ChooseNickname(const std::string& previous) {
  std::lock_guard<std::mutex> hold(mutex_);
  asked_.push_back(previous);
  if (answers_.empty()) return "";
  // Every prompt is recorded. Answers are given in order, and the last one repeats once the list
  // runs out: with answers a and b, three calls give a, b, b. With no answers, each call gives an
  // empty string.
  std::string answer = answers_[std::min(next_, answers_.size() - 1)];
  ++next_;
  return answer;
}

std::vector<std::string> ScriptedNicknames::Asked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return asked_;
}

uint32_t Ip(const std::string& dotted) {
  in_addr a{};
  // Gives the address in network order.
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

std::vector<cscw::InterfaceLister::Entry> FakeLister::List() {
  std::vector<Entry> out;
  for (const Iface& i : list_) out.push_back(Entry{Ip(i.address), Ip(i.netmask)});
  return out;
}

std::string FakeLister::HostName(uint32_t address) {
  for (const Iface& i : list_)
    if (Ip(i.address) == address) return i.host;
  return cscw::DottedAddress(address);
}

// ------------------------------------------------------------ Stack

namespace {
// Takes both start flags when they are armed, so that the next layer built
// gets no workers (as a layer below an application layer).
struct FlagEater : cscw::Layer<FlagEater> {};
}  // namespace

Stack::Stack(const std::string& nickname, std::unique_ptr<cscw::InterfaceLister> lister,
             const cscw::P2PProfile& profile) {
  // Only when USERPROFILE is unset, a temporary directory is set as USERPROFILE for as long as the
  // stack lives.
  if (!std::getenv("USERPROFILE")) {
    profileDir = std::make_unique<testsupport::TempDir>();
    profileEnv = std::make_unique<testsupport::ScopedEnv>("USERPROFILE", profileDir->str());
  }
  { FlagEater eater; }
  pm = std::make_unique<cscw::PeerManager>(&log, profile, std::move(lister));
  // An empty nickname leaves the manager without a decision handler.
  if (!nickname.empty()) {
    names = std::make_unique<ScriptedNicknames>(std::vector<std::string>{nickname});
    pm->SetDecisionHandler(names.get());
  }
}

Stack::~Stack() {
  // Disconnects explicitly before the manager is destroyed.
  if (pm) pm->Disconnect();
  pm.reset();
}

void Stack::ConnectAndWaitOnline() {
  ASSERT_TRUE(pm->Connect(true));
  ASSERT_TRUE(pm->IsConnected());
  // Waits for "OnPeerConnected" in the stack's own log.
  ASSERT_TRUE(log.WaitCount("OnPeerConnected", 1)) << "own pulses never heard";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ChooseInterface(cscw::PeerManager& pm, const std::string& address, int32_t handle) {
  // Hands a "SetNetworkInterface" command carrying the address and handle to the manager's command
  // side.
  cscw::Command command(0, "SetNetworkInterface", "", address, "test", handle);
  pm.CommandSide()->HandleCommand(command);
}

// ------------------------------------------------------------ sockets

PortBlocker::PortBlocker(Kind kind, const std::string& address, uint16_t port, bool reuse) {
  // While the object lives, the bound socket keeps the port occupied, and listens on it for
  // TcpListen. Any failed step leaves ok_ false; the descriptor is still closed by the destructor.
  fd_ = socket(AF_INET, (kind == Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int on = 1;
  // SO_REUSEADDR has to be set before bind to take effect.
  if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = Ip(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  if (kind == TcpListen && listen(fd_, 4) != 0) return;
  ok_ = true;
}

PortBlocker::~PortBlocker() {
  if (fd_ >= 0) close(fd_);
}

RawPeer::RawPeer(const std::string& address, uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // SO_BROADCAST allows sending to broadcast addresses. A failed bind leaves fd_ at -1.
  setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = Ip(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawPeer::~RawPeer() {
  if (fd_ >= 0) close(fd_);
}

void RawPeer::SendBytes(const std::string& address, uint16_t port, const std::string& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = Ip(address);
  // Asserts that the whole datagram went out in one sendto.
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
            sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

bool RawPeer::Receive(std::string* bytes, uint16_t* sourcePort, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // Waits up to timeoutMs for one datagram. A UDP datagram longer than 2048 bytes is cut to the
  // buffer size, and only the source port is reported.
  if (poll(&p, 1, timeoutMs) != 1) return false;
  char buffer[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  bytes->assign(buffer, static_cast<size_t>(n));
  *sourcePort = ntohs(from.sin_port);
  return true;
}

// ------------------------------------------------------------ processes

bool ThreadsBackTo(int count) {
  // Polls every 10 ms, up to 500 times (about 5 s), then checks once more.
  for (int i = 0; i < 500; ++i) {
    if (testsupport::ThreadCount() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testsupport::ThreadCount() == count;
}

int SettledThreadCount() {
  std::thread([] {}).join();
  // Samples every 200 ms and returns as soon as two readings in a row agree. After 25 rounds it
  // returns the last reading.
  int count = testsupport::ThreadCount();
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int now = testsupport::ThreadCount();
    if (now == count) return count;
    count = now;
  }
  return count;
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  // Gives -1 when the command did not end with a normal exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Child::Child(const std::vector<std::string>& argv) {
  signal(SIGPIPE, SIG_IGN);  // a child that died must not take the test with it
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicated descriptors become the child's stdin and stdout. They do not inherit O_CLOEXEC,
  // while the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so the reader sees end of file when the child's stdout
  // closes and the child sees end of file after CloseInput.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  // Stores each complete line without its newline. A last line with no newline is not recorded.
  reader_ = std::thread([this] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          lines_.push_back(pending.substr(0, eol));
        }
        pending.erase(0, eol + 1);
        changed_.notify_all();
      }
    }
  });
}

Child::~Child() {
  // A child that is still unreaped is killed and reaped. Closing its input and joining the reader
  // follow, and the reader ends at end of file.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  CloseInput();
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

void Child::Send(const std::string& line) {
  // Appends a newline. Does nothing after CloseInput.
  std::string data = line + "\n";
  if (in_ >= 0) [[maybe_unused]]
    ssize_t n = write(in_, data.data(), data.size());
}

void Child::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::vector<std::string> Child::Lines() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

bool Child::WaitLine(const std::function<bool(const std::string&)>& match, int timeoutMs, std::string* line) {
  // Scans from the first line on every call, so a line already seen before the call still matches.
  // False only once the deadline has passed with every line scanned.
  std::unique_lock<std::mutex> lock(mutex_);
  size_t seen = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) {
        if (line) *line = lines_[seen];
        return true;
      }
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && seen == lines_.size()) return false;
  }
}

size_t Child::CountLines(const std::function<bool(const std::string&)>& match) const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t n = 0;
  for (const std::string& l : lines_)
    if (match(l)) ++n;
  return n;
}

void Child::Kill(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

int Child::Wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    // Reaps only once, retrying waitpid when a signal interrupts it, and keeps the raw wait
    // status. With no child, it returns -1.
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // Splits on tabs and keeps empty fields: "a\t\tb" gives a, an empty field and b, and an empty
    // line gives one empty field.
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

std::string NodePath() {
#ifdef P2PNODE_PATH
  return P2PNODE_PATH;
#else
  return (testsupport::BinaryDir() / "tools/p2pnode/p2pnode").string();
#endif
}

std::string HostkitPath() {
#ifdef HOSTKIT_PATH
  return HOSTKIT_PATH;
#else
  return (testsupport::SourceDir() / "tools" / "hostkit.sh").string();
#endif
}

}  // namespace hubtest
