/*
 * Drives the cooperative stacks of a test as processes on the hosts of a network-namespace kit.
 * The KitNodes fixture brings the kit up with hostkit.sh and starts each node under ip netns exec.
 * It talks to each node by sending command lines and matching its printed lines with the Match
 * predicates built here. Run is the common path of every query: it sends a line, waits for one
 * more "OK" of that command and picks out the answer lines printed since the previous one.
 * TearDown asks every live process to quit and checks how it exits, then removes the kit.
 */
#include "cscw/testsupport/kitnodes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "tools/testsupport/sanitizer.h"

namespace kitnodes {

// Every wait bound is multiplied by the sanitizer allowance; with an allowance of 3, for example,
// kCommandMs becomes 45000 ms.
int Scaled(int ms) { return ms * testsupport::kSanitizerAllowance; }

const int kCommandMs = Scaled(15000);
const int kEventMs = Scaled(20000);
// A peer is dropped after about a dozen pulse periods without a pulse.
const int kLostMs = Scaled(60000);
static const auto kConverge = std::chrono::milliseconds(Scaled(60000));

// A path fixed at build time wins; otherwise the tool is looked up under the build tree.
std::string CscwNodePath() {
#ifdef CSCWNODE_PATH
  return CSCWNODE_PATH;
#else
  return (testsupport::BinaryDir() / "tools/cscwnode/cscwnode").string();
#endif
}

std::string LossRelayPath() {
#ifdef LOSSRELAY_PATH
  return LOSSRELAY_PATH;
#else
  return (testsupport::BinaryDir() / "tools/lossrelay/lossrelay").string();
#endif
}

// The counter lives for this one call and grows with each matching line the predicate is shown, so
// the wait ends at the n-th match; with n of 1 it is a plain WaitLine on match.
bool WaitNth(Child& child, const Match& match, size_t n, int ms) {
  size_t seen = 0;
  return child.WaitLine([&](const std::string& line) { return match(line) && ++seen >= n; }, ms);
}

// Fields 0 to 3 are the "EVENT" tag, the name, the layer and the source, and an empty source or
// text matches any. For the info and the three error events field 4 is the level, so their text is
// field 5 (EVENT, OnInfoMessage, layer, source, level, text); for other events it is field 4. A
// line too short to hold the text does not match.
Match Event(const std::string& name, const std::string& source, const std::string& text) {
  return [=](const std::string& line) {
    const auto f = Fields(line);
    if (f.size() < 4 || f[0] != "EVENT" || f[1] != name) return false;
    if (!source.empty() && f[3] != source) return false;
    if (text.empty()) return true;
    const size_t at = name == "OnInfoMessage" || name == "OnFatalError" || name == "OnCommunicationError" ||
                              name == "OnConnectionError"
                          ? 5
                          : 4;
    return f.size() > at && f[at] == text;
  };
}

Match Info(const std::string& text) { return Event("OnInfoMessage", "", text); }

// The same seed and size always give the same bytes, and a longer size only extends a shorter
// one's output, since the sequence does not depend on size. Each linear congruential step yields
// one byte, its top eight bits, and the seed is spread by a multiplication first.
std::string Blob(int seed, size_t size) {
  std::string bytes;
  bytes.reserve(size);
  uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

// Counts the entries of the process's task and fd folders under /proc; a count stays -1 when its
// folder cannot be listed to the end, for instance after the process has gone.
ProcessCounts CountsOf(pid_t pid) {
  namespace fs = std::filesystem;
  ProcessCounts counts;
  std::error_code ec;
  const fs::path proc = "/proc/" + std::to_string(pid);
  int n = 0;
  for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  if (!ec) counts.threads = n;
  n = 0;
  ec.clear();
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  if (!ec) counts.descriptors = n;
  return counts;
}

std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts) {
  return out << counts.threads << " threads, " << counts.descriptors << " descriptors";
}

// A descriptor whose link cannot be read shows an empty target, and a thread whose wchan cannot be
// read shows an empty wait point.
std::string DescribeProcess(pid_t pid) {
  namespace fs = std::filesystem;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::string text = "descriptors:";
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link;
    text += " " + it->path().filename().string() + "->" + fs::read_symlink(it->path(), link).string();
  }
  text += "\nthreads (waiting in):";
  ec.clear();
  for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "wchan");
    std::string wchan;
    std::getline(in, wchan);
    text += " " + it->path().filename().string() + ":" + wchan;
  }
  return text;
}

// All quits are sent before any wait, so the processes shut down side by side and each Finish
// waits at most its own bound. Nodes are destroyed before the kit goes down, and relays only
// after.
void KitNodes::TearDown() {
  // Every process quits on its own (a leak or a crash on the way out shows
  // in its exit status); what does not is killed by ~Child.
  for (auto& n : nodes_)
    if (!n->killed) n->child->Send("quit");
  for (auto& r : raw_) r->Send("quit");
  for (auto& n : nodes_)
    if (!n->killed) Finish(*n->child, n->user);
  for (auto& r : raw_) Finish(*r, "p2pnode");
  // On failure each node's output is printed, leaving out lines that start with EVENT and
  // OnDebugMessage.
  if (HasFailure()) {
    for (auto& n : nodes_) {
      std::cerr << "---- " << n->user << " (" << n->nick << ")\n";
      for (const auto& line : n->child->Lines())
        if (line.rfind("EVENT\tOnDebugMessage", 0) != 0) std::cerr << line << "\n";
    }
  }
  nodes_.clear();
  raw_.clear();
  if (up_) hubtest::Shell(hubtest::HostkitPath() + " down " + kit_);
  relays_.clear();  // killed with the kit's namespaces; reaped here
}

// A process passes only if it prints "BYE" within kCommandMs and then exits with status 0; one
// that never says BYE is recorded as a failure.
void KitNodes::Finish(Child& child, const std::string& who) {
  if (!child.WaitLine(Exactly("BYE"), kCommandMs)) {
    ADD_FAILURE() << who << " did not quit";
    return;  // ~Child kills it
  }
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << who << " ended with status " << status;
}

void KitNodes::Up(int hosts) {
  static std::atomic<int> counter{0};
  // The name joins the test's process id and a counter, so parallel test processes and successive
  // tests in one process each get their own kit, e.g. gm4242k0 and then gm4242k1.
  kit_ = "gm" + std::to_string(getpid()) + "k" + std::to_string(counter++);
  up_ = true;  // a kit that came up halfway is removed too
  hosts_ = hosts;
  ASSERT_EQ(0, hubtest::Shell(hubtest::HostkitPath() + " up " + kit_ + " " + std::to_string(hosts)));
}

void KitNodes::UseNode(const std::string& path, const std::vector<std::string>& folderOptions) {
  nodePath_ = path;
  folderOptions_ = folderOptions;
}

// Runs ip netns exec with the host's namespace, then the program, the folder options and the
// folder. It then waits in turn for READY, a first OnPeerConnected after login, the nickname, and
// an OnPeerConnected from that nickname. A failed wait is recorded, but the following steps still
// run.
Node& KitNodes::Start(int host, const std::string& user) {
  auto node = std::make_unique<Node>();
  node->user = user;
  node->host = host;
  std::vector<std::string> argv = {"ip", "netns", "exec", Host(host), nodePath_};
  argv.insert(argv.end(), folderOptions_.begin(), folderOptions_.end());
  argv.push_back(node->folder.str());
  node->child = std::make_unique<Child>(argv);
  nodes_.push_back(std::move(node));
  Node& n = *nodes_.back();
  EXPECT_TRUE(n.child->WaitLine(Exactly("READY"), kCommandMs)) << user;
  Run(n, "login " + user);
  // A stack offered several addresses takes its nickname only once connected.
  EXPECT_TRUE(n.child->WaitLine(Event("OnPeerConnected"), kEventMs)) << user;
  const Lines nick = Run(n, "nick", "NICK");
  EXPECT_EQ(1u, nick.size());
  // Keeps the first field of the first NICK line; an empty answer leaves the nick empty, which the
  // next check reports.
  if (!nick.empty() && !nick[0].empty()) n.nick = nick[0][0];
  EXPECT_FALSE(n.nick.empty()) << user;
  EXPECT_TRUE(n.child->WaitLine(Event("OnPeerConnected", n.nick), kEventMs)) << user;
  return n;
}

// Waits for every ordered pair, so three nodes mean six OnAddPeer waits; one missing peer stops
// the test at once.
void KitNodes::Meet(const std::vector<Node*>& nodes) {
  for (Node* n : nodes) {
    for (Node* other : nodes) {
      if (other == n) continue;
      ASSERT_TRUE(n->child->WaitLine(Event("OnAddPeer", other->nick), kEventMs)) << n->user << " " << other->user;
    }
  }
}

// A p2pnode counts as ready once it prints READY and then answers connect with CONNECT and 1.
Child& KitNodes::StartRaw(int host, const std::string& nickname) {
  raw_.push_back(std::make_unique<Child>(
      std::vector<std::string>{"ip", "netns", "exec", Host(host), hubtest::NodePath(), nickname}));
  Child& raw = *raw_.back();
  EXPECT_TRUE(raw.WaitLine(Exactly("READY"), kCommandMs));
  raw.Send("connect");
  EXPECT_TRUE(raw.WaitLine(Exactly("CONNECT\t1"), kCommandMs));
  return raw;
}

// The OK line repeats the command's first word, e.g. "OK\tadmin" for "admin QD_Group". Counting
// the earlier OKs first lets the wait target the next one even when the same command ran before.
Lines KitNodes::Run(Node& n, const std::string& line, const std::string& head) {
  const std::string word = line.substr(0, line.find(' '));
  const std::string ok = "OK\t" + word;
  const size_t before = n.child->CountLines(Exactly(ok));
  n.child->Send(line);
  if (!WaitNth(*n.child, Exactly(ok), before + 1, kCommandMs)) {
    ADD_FAILURE() << n.user << ": no answer to " << line;
    return {};
  }
  Lines out;
  if (head.empty()) return out;
  // Rescans all output: each earlier OK of this command clears what was collected, so only lines
  // between the previous OK and the new one remain. With before of 2, for example, these are the
  // lines after the second OK up to the third.
  size_t oks = 0;
  for (const std::string& l : n.child->Lines()) {
    if (l == ok) {
      if (++oks == before + 1) break;
      out.clear();
      continue;
    }
    auto f = Fields(l);
    if (f[0] == head) out.emplace_back(f.begin() + 1, f.end());
  }
  return out;
}

std::vector<std::string> KitNodes::Members(Node& n) {
  const Lines l = Run(n, "members", "MEMBERS");
  return l.empty() ? std::vector<std::string>{} : l[0];
}

std::vector<std::string> KitNodes::MemberSet(Node& n) {
  std::vector<std::string> members = Members(n);
  std::sort(members.begin(), members.end());
  return members;
}

std::vector<std::string> KitNodes::Groups(Node& n) {
  const Lines l = Run(n, "groups", "GROUPS");
  return l.empty() ? std::vector<std::string>{} : l[0];
}

std::string KitNodes::Admin(Node& n, const std::string& group) {
  const Lines l = Run(n, group.empty() ? "admin" : "admin " + group, "ADMIN");
  return l.empty() || l[0].empty() ? "" : l[0][0];
}

std::map<std::string, size_t> KitNodes::Tables(Node& n) {
  std::map<std::string, size_t> sizes;
  const Lines l = Run(n, "tables", "TABLES");
  if (l.empty()) return sizes;
  // The answer alternates names and sizes; a trailing name without a size is dropped.
  for (size_t i = 0; i + 1 < l[0].size(); i += 2) sizes[l[0][i]] = std::stoul(l[0][i + 1]);
  return sizes;
}

void KitNodes::Share(Node& n, const std::string& name, const std::string& bytes) {
  // The file is written and closed before addctx names it, because the temporary stream ends with
  // this statement.
  std::ofstream(n.folder.path() / name, std::ios::binary) << bytes;
  Run(n, "addctx " + (n.folder.path() / name).string());
}

// count lets a node that joins again wait for a later OnGroupJoined than the ones already printed.
void KitNodes::Join(Node& n, size_t count) {
  Run(n, "join " + kGroup);
  ASSERT_TRUE(WaitNth(*n.child, Event("OnGroupJoined", n.nick, kGroup), count, kEventMs)) << n.user;
}

// A killed node is skipped by TearDown and ExpectNoErrors; it is only reaped here.
void KitNodes::Kill(Node& n) {
  n.child->Kill(SIGKILL);
  n.child->Wait();
  n.killed = true;
}

std::vector<std::string> KitNodes::TempFiles(Node& n) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(n.folder.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] == '.') names.push_back(name);
  }
  return names;
}

int KitNodes::OnHost(int host, const std::string& command) {
  return hubtest::Shell("ip netns exec " + Host(host) + " " + command);
}

void KitNodes::SetLink(int host, bool up) {
  ASSERT_EQ(0, OnHost(host, std::string("ip link set eth0 ") + (up ? "up" : "down")));
}

// The same bucket goes on the host's eth0 and on the bridge's v<host>, so traffic in both
// directions is limited.
void KitNodes::Throttle(int host, const std::string& rate) {
  const std::string bucket = " root tbf rate " + rate + " burst 16kbit latency 2s";
  ASSERT_EQ(0, OnHost(host, "tc qdisc add dev eth0" + bucket));
  ASSERT_EQ(0, hubtest::Shell("ip netns exec " + kit_ + "-br tc qdisc add dev v" + std::to_string(host) + bucket));
}

// Order matters here: v<host> leaves br0, the new pair r<host>/s<host> is made, s<host> joins br0
// and both ends come up. Only then does the relay in the bridge namespace forward between v<host>
// and r<host>. It must print RELAYING before every host from 1 to hosts_ is switched to reno.
void KitNodes::Lossy(int host, int percent, int delayMs) {
  const std::string br = "ip -n " + kit_ + "-br link ";
  const std::string h = std::to_string(host);
  const std::string v = "v" + h, r = "r" + h, s = "s" + h;
  ASSERT_EQ(0, hubtest::Shell(br + "set " + v + " nomaster"));
  ASSERT_EQ(0, hubtest::Shell(br + "add " + r + " type veth peer name " + s));
  ASSERT_EQ(0, hubtest::Shell(br + "set " + s + " master br0"));
  ASSERT_EQ(0, hubtest::Shell(br + "set " + s + " up"));
  ASSERT_EQ(0, hubtest::Shell(br + "set " + r + " up"));
  relays_.push_back(
      std::make_unique<Child>(std::vector<std::string>{"ip", "netns", "exec", kit_ + "-br", LossRelayPath(), v, r,
                                                       std::to_string(percent), std::to_string(delayMs), h}));
  ASSERT_TRUE(relays_.back()->WaitLine(Exactly("RELAYING"), kCommandMs));
  // TCP on the hosts backs off on loss, as a classroom machine's does; the
  // default here (bbr) keeps its pace through 5 % loss and would hide what
  // a slow, lossy link does to a transfer.
  for (int i = 1; i <= hosts_; ++i) ASSERT_EQ(0, OnHost(i, "sysctl -q net.ipv4.tcp_congestion_control=reno"));
}

bool KitNodes::Until(const std::function<bool()>& done) { return Until(done, static_cast<int>(kConverge.count())); }

// Checks done and then the clock every 100 ms, so done gets one more call after the deadline
// passes before false is returned, and the wait can run about one sleep over.
bool KitNodes::Until(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Killed nodes are skipped; on every other node, any OnFatalError or OnJoinError line in its whole
// output fails the test.
void KitNodes::ExpectNoErrors() {
  for (auto& n : nodes_) {
    if (n->killed) continue;
    EXPECT_EQ(0u, n->child->CountLines(Event("OnFatalError"))) << n->user;
    EXPECT_EQ(0u, n->child->CountLines(Event("OnJoinError"))) << n->user;
  }
}

}  // namespace kitnodes
