#pragma once
// KitNodes: the fixture of the tests that run whole cooperative stacks as
// processes on the hosts of the several-hosts kit (tools/hostkit.sh).
//
// It owns the kit (brought up by Up, removed at the end of the test), one
// cscwnode process per Start (each with its own context folder) and the bare
// P2P layers of StartRaw (p2pnode). Nodes are driven through their standard
// input and read from their output lines. At the end every process still
// running is told to quit and must exit cleanly; a node the test killed is
// only reaped.
//
// Besides driving, it counts what a process holds (threads, descriptors),
// what a stack's tables hold ("tables" of cscwnode) and the temporary files
// left in a context folder, so a test can compare before and after a fault;
// and it changes a host's link (down, up, a token bucket).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cscw/testsupport/hubtest.h"
#include "tools/testsupport/testsupport.h"

namespace kitnodes {

using hubtest::Child;
using hubtest::Exactly;
using hubtest::Fields;
using Match = std::function<bool(const std::string&)>;
using Lines = std::vector<std::vector<std::string>>;

inline const std::string kGroup = "QD_Group";
inline const std::string F(1, '\xB7');  // field separator of CSCW messages

// Bounds of the waits; they only detect hangs, and grow under sanitizers.
int Scaled(int ms);
extern const int kCommandMs;  // one command line (login connects)
extern const int kEventMs;    // discovery, joins, transfers
extern const int kLostMs;     // a vanished peer is noticed (presence window)

std::string CscwNodePath();
std::string LossRelayPath();

// Waits until the `n`-th line (1-based) that matches has been printed.
bool WaitNth(Child& child, const Match& match, size_t n, int ms);
// An event line: name, and when not empty the source and the first text
// (the status text; for an info the text after the level).
Match Event(const std::string& name, const std::string& source = "", const std::string& text = "");
Match Info(const std::string& text);
// Deterministic bytes.
std::string Blob(int seed, size_t size);

// What a process holds.
struct ProcessCounts {
  int threads = -1;
  int descriptors = -1;
  bool operator==(const ProcessCounts&) const = default;
};
ProcessCounts CountsOf(pid_t pid);
// Nothing was left behind: no more threads and descriptors than `before`
// (a connection that comes and goes may have been open then).
inline bool NoMoreThan(const ProcessCounts& now, const ProcessCounts& before) {
  return now.threads <= before.threads && now.descriptors <= before.descriptors;
}
std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts);
// What each descriptor of the process refers to and where each thread
// waits, for failure messages.
std::string DescribeProcess(pid_t pid);

struct Node {
  std::string user;
  int host = 0;
  testsupport::TempDir folder;  // context folder
  std::unique_ptr<Child> child;
  std::string nick;
  bool killed = false;
};

class KitNodes : public ::testing::Test {
 protected:
  void TearDown() override;

  void Up(int hosts);
  std::string Host(int host) const { return kit_ + "-h" + std::to_string(host); }

  // Starts the node program (cscwnode unless UseNode chose another) as host
  // `host`, logs it in as `user` and waits until it is on the network (it
  // heard its own pulses), as the client does before it touches a group.
  Node& Start(int host, const std::string& user);
  // The node program that Start runs, and the options that come before the
  // node's context folder in its arguments (cscwnode: "--context").
  void UseNode(const std::string& path, const std::vector<std::string>& folderOptions);
  // Waits until each of the nodes has found every other.
  void Meet(const std::vector<Node*>& nodes);
  // Starts a bare P2P layer (p2pnode) with that nickname as host `host`.
  Child& StartRaw(int host, const std::string& nickname);

  // Runs one command line and waits for its "OK". Returns the fields after
  // `head` of the lines with that head that it printed.
  Lines Run(Node& n, const std::string& line, const std::string& head = "");
  std::vector<std::string> Members(Node& n);
  // The member list in name order: members that joined at once may be
  // listed in either order, the same at every member.
  std::vector<std::string> MemberSet(Node& n);
  std::vector<std::string> Groups(Node& n);
  std::string Admin(Node& n, const std::string& group = "");
  // The sizes of the node's tables and its join state ("state").
  std::map<std::string, size_t> Tables(Node& n);

  // Writes a file into the node's context folder and shares it.
  void Share(Node& n, const std::string& name, const std::string& bytes);
  // Joins and waits until the node is a member (its `count`-th
  // "OnGroupJoined").
  void Join(Node& n, size_t count = 1);

  // Kills the node's process with SIGKILL and reaps it.
  void Kill(Node& n);
  // Files of the node's context folder whose names start with a dot: the
  // temporary files of transfers.
  std::vector<std::string> TempFiles(Node& n);
  ProcessCounts Counts(Node& n) { return CountsOf(n.child->pid()); }

  // Runs a command as host `host` (inside its namespace); its exit status.
  int OnHost(int host, const std::string& command);
  // The host's link to the bridge: down or up.
  void SetLink(int host, bool up);
  // A token bucket of `rate` (tc's words, e.g. "16mbit") on both directions
  // of the host's link: its own side (eth0) and the bridge's (v<host>).
  void Throttle(int host, const std::string& rate);
  // The host's link goes through a relay (tools/lossrelay) that loses
  // `percent` of the frames each way and delays each by `delayMs`: its veth
  // end leaves the bridge, and a new pair joins it to the relay's other
  // side. The relay lives until the kit is removed. The kit's hosts take a
  // congestion control that backs off on loss.
  void Lossy(int host, int percent, int delayMs);

  // Polls until `done` holds (bounded: by a few pulse cycles' convergence,
  // or by `ms`).
  static bool Until(const std::function<bool()>& done);
  static bool Until(const std::function<bool()>& done, int ms);

  void ExpectNoErrors();

  testsupport::TempDir profile_;  // the P2P layers' trace log
  testsupport::ScopedEnv env_{"USERPROFILE", profile_.str()};
  std::string kit_;
  bool up_ = false;
  int hosts_ = 0;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<Child>> raw_;
  std::vector<std::unique_ptr<Child>> relays_;

 private:
  std::string nodePath_ = CscwNodePath();
  std::vector<std::string> folderOptions_ = {"--context"};
  void Finish(Child& child, const std::string& who);
};

}  // namespace kitnodes
