// Plug-in stacks between processes: one veltonode per host of the
// several-hosts kit (tools/hostkit.sh), client nodes (cscwnode) on the same
// hosts, driven through standard input and read from their output lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cscw/testsupport/hubtest.h"
#include "tools/testsupport/testsupport.h"

namespace {

using hubtest::Child;
using hubtest::Exactly;
using hubtest::Fields;

// Separates the fields inside the message texts sent below, as in "USR " + nick + F + "dora".
const std::string F(1, '\xB7');
// Bounds of the waits; they only detect hangs.
constexpr int kCommandMs = 20000;
constexpr int kEventMs = 30000;

using Lines = std::vector<std::vector<std::string>>;
using Match = std::function<bool(const std::string&)>;

// Splits the line with Fields and needs at least four fields, "EVENT" first and the name second;
// an empty source or text matches anything, otherwise field 3 must equal the source and field 4
// the text. Example: Event("OnExtMessage", "", "hello") matches any sender's "hello" but never a
// four-field line. The lambda captures by value, so it outlives the arguments.
Match Event(const std::string& name, const std::string& source = "", const std::string& text = "") {
  return [=](const std::string& line) {
    const auto f = Fields(line);
    if (f.size() < 4 || f[0] != "EVENT" || f[1] != name) return false;
    if (!source.empty() && f[3] != source) return false;
    return text.empty() || (f.size() > 4 && f[4] == text);
  };
}

// The folder serves as the "{inbox}" option; nick stays empty until the node answers "nick".
struct Node {
  std::string user;
  testsupport::TempDir folder;
  std::unique_ptr<Child> child;
  std::string nick;
};

class VeltoHosts : public ::testing::Test {
 protected:
  // All nodes get "quit" before any is waited on, so they shut down side by side; a node without
  // "BYE" is not reaped. On failure every node's output, minus debug events, goes to stderr.
  void TearDown() override {
    for (auto& n : nodes_) n->child->Send("quit");
    for (auto& n : nodes_) {
      if (!n->child->WaitLine(Exactly("BYE"), kCommandMs)) {
        ADD_FAILURE() << n->user << " did not quit";
        continue;
      }
      const int status = n->child->Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << n->user << " ended with status " << status;
    }
    if (HasFailure()) {
      for (auto& n : nodes_) {
        std::cerr << "---- " << n->user << " (" << n->nick << ")\n";
        for (const auto& line : n->child->Lines())
          if (line.rfind("EVENT\tOnDebugMessage", 0) != 0) std::cerr << line << "\n";
      }
    }
    // The nodes go before the kit whose namespaces they run in; the kit is taken down only once Up
    // has run.
    nodes_.clear();
    if (up_) hubtest::Shell(hubtest::HostkitPath() + " down " + kit_);
  }

  // The pid and a process-wide counter make each kit name distinct across calls and concurrent
  // test processes; up_ is set before the shell call so TearDown also removes a kit that came up
  // only partly.
  void Up(int hosts) {
    static std::atomic<int> counter{0};
    kit_ = "vh" + std::to_string(getpid()) + "k" + std::to_string(counter++);
    up_ = true;
    ASSERT_EQ(0, hubtest::Shell(hubtest::HostkitPath() + " up " + kit_ + " " + std::to_string(hosts)));
  }

  // A node on host `host` (veltonode, or cscwnode for a client stack),
  // logged in and on its network.
  Node& Start(int host, const std::string& user, std::vector<std::string> options = {}, bool client = false) {
    auto node = std::make_unique<Node>();
    node->user = user;
    // Runs the binary inside the network namespace "<kit>-h<host>".
    std::vector<std::string> argv = {"ip", "netns", "exec", kit_ + "-h" + std::to_string(host),
                                     client ? CSCWNODE_PATH : VELTONODE_PATH};
    // "{inbox}" is replaced by this node's own temporary folder.
    for (auto& o : options) argv.push_back(o == "{inbox}" ? node->folder.str() : o);
    node->child = std::make_unique<Child>(argv);
    // The node is stored before any wait, so TearDown quits it even when its start fails.
    nodes_.push_back(std::move(node));
    Node& n = *nodes_.back();
    EXPECT_TRUE(n.child->WaitLine(Exactly("READY"), kCommandMs)) << user;
    Run(n, "login " + user);
    // The nickname is the first field of the first NICK line; none leaves it empty and fails the
    // next check.
    const Lines nick = Run(n, "nick", "NICK");
    if (!nick.empty() && !nick[0].empty()) n.nick = nick[0][0];
    EXPECT_FALSE(n.nick.empty()) << user;
    EXPECT_TRUE(n.child->WaitLine(Event("OnPeerConnected", n.nick), kEventMs)) << user;
    return n;
  }

  void Meet(const std::vector<Node*>& nodes) {
    for (Node* n : nodes) {
      for (Node* other : nodes) {
        if (other != n) {
          ASSERT_TRUE(n->child->WaitLine(Event("OnAddPeer", other->nick), kEventMs)) << n->user;
        }
      }
    }
  }

  // Counts the OK lines of this command word before sending and accepts only a later one, so an
  // earlier answer to the same word is not taken. Example: on the second "members", before is 1
  // and only the second "OK\tmembers" ends the wait. The lines with `head` are then gathered from
  // the previous OK of that word up to the new one, without the head field.
  Lines Run(Node& n, const std::string& line, const std::string& head = "") {
    const std::string word = line.substr(0, line.find(' '));
    const std::string ok = "OK\t" + word;
    const size_t before = n.child->CountLines(Exactly(ok));
    n.child->Send(line);
    size_t seen = 0;
    if (!n.child->WaitLine([&](const std::string& l) { return l == ok && ++seen > before; }, kCommandMs)) {
      ADD_FAILURE() << n.user << ": no answer to " << line;
      return {};
    }
    Lines out;
    if (head.empty()) return out;
    size_t oks = 0;
    for (const std::string& l : n.child->Lines()) {
      if (l == ok) {
        if (++oks == before + 1) break;
        out.clear();
        continue;
      }
      auto f = Fields(l);
      if (!f.empty() && f[0] == head) out.emplace_back(f.begin() + 1, f.end());
    }
    return out;
  }

  // The last MEMBERS line of the answer, or an empty list when the command got no answer.
  std::vector<std::string> Members(Node& n) {
    const Lines l = Run(n, "members", "MEMBERS");
    return l.empty() ? std::vector<std::string>{} : l.back();
  }
  // The first field of the last ADMIN line, or "" when there is none.
  std::string Admin(Node& n) {
    const Lines l = Run(n, "admin", "ADMIN");
    return l.empty() || l.back().empty() ? "" : l.back()[0];
  }
  // Waits until the node's member list is `users`.
  void WaitMembers(Node& n, const std::vector<std::string>& users) {
    // Each pass asks for the member list, then waits for the next event line for at most a second,
    // so a change is rechecked soon after it happens; at the deadline the final EXPECT_EQ reports
    // the last list seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventMs);
    auto isEvent = [](const std::string& l) { return l.rfind("EVENT", 0) == 0; };
    while (Members(n) != users && std::chrono::steady_clock::now() < deadline) {
      // The next event, or a second without one.
      size_t seen = 0;
      const size_t before = n.child->CountLines(isEvent);
      n.child->WaitLine([&](const std::string& l) { return isEvent(l) && ++seen > before; }, 1000);
    }
    EXPECT_EQ(users, Members(n)) << n.user;
  }

  std::string kit_;
  bool up_ = false;
  std::vector<std::unique_ptr<Node>> nodes_;
};

TEST_F(VeltoHosts, GroupLifeAmongPluginStacksBesideClientStacks) {
  // Four hosts; the client stacks share hosts 2 and 3 with ben and carl.
  Up(4);
  Node& anna = Start(1, "anna");
  Node& ben = Start(2, "ben", {"--files", "accept", "{inbox}"});
  Node& carl = Start(3, "carl", {"--files", "refuse"});
  Node& dora = Start(4, "dora");
  Node& quinn = Start(2, "quinn", {}, true);  // client stacks on the same hosts
  Node& quentin = Start(3, "quentin", {}, true);
  // Each network is met on its own; the end of the test checks that the two never saw each other.
  Meet({&anna, &ben, &carl, &dora});
  Meet({&quinn, &quentin});

  // Create, share a file, leave a message in the history.
  const std::string file = (anna.folder.path() / "part.txt").string();
  std::ofstream(file) << "the part";
  Run(anna, "create G");
  WaitMembers(anna, {"anna"});
  Run(anna, "addctx " + file);
  Run(anna, "ext hello");

  // ben takes the file, carl refuses it: both joins complete, each after
  // the context exchange, and each gets the history.
  for (Node* j : {&ben, &carl}) {
    // Each joiner asks only after it has heard anna's group announced.
    ASSERT_TRUE(j->child->WaitLine(Event("OnGroupCreated", anna.nick, "G"), kEventMs)) << j->user;
    Run(*j, "join G");
  }
  WaitMembers(carl, {"anna", "ben", "carl"});
  WaitMembers(anna, {"anna", "ben", "carl"});
  for (Node* j : {&ben, &carl}) {
    ASSERT_TRUE(j->child->WaitLine(Event("OnExtMessage", "", "hello"), kEventMs)) << j->user;
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), Run(*j, "state", "STATE").back()) << j->user;
  }
  ASSERT_TRUE(ben.child->WaitLine(Event("OnStreamTransferReceived"), kEventMs));
  EXPECT_EQ("the part", hubtest::ReadFile(ben.folder.path() / "part.txt"));
  EXPECT_TRUE(carl.child->WaitLine(Event("OnStreamTransferRefused"), kEventMs));

  // Forged: the administrator's messages and group traffic from the
  // outsider dora; the administrator's messages from carl, a member that an
  // election would not pick. Then a marker from carl, after which both
  // receivers have read everything before it.
  const std::vector<std::string> outsiderOnly = {"EXT forged", "LEA", "RCE " + file, "ACS x"};
  // The texts in `both` come from dora, an outsider, and from carl, a member; those in
  // outsiderOnly come from dora only. Each sender ends with an ADC naming itself.
  const std::vector<std::string> both = {"USR " + dora.nick + F + "dora",
                                         "ADD " + dora.nick + F + "dora",
                                         "NJO 1",
                                         "NJO 3",
                                         "RWG G",
                                         "COM 5" + F + "forged" + F,
                                         "CSS dora",
                                         "CSE"};
  for (Node* to : {&anna, &ben}) {
    for (const auto& text : both) Run(dora, "send " + to->nick + " " + text);
    for (const auto& text : outsiderOnly) Run(dora, "send " + to->nick + " " + text);
    Run(dora, "send " + to->nick + " ADC G " + dora.nick);
    for (const auto& text : both) Run(carl, "send " + to->nick + " " + text);
    Run(carl, "send " + to->nick + " ADC G " + carl.nick);
  }
  Run(carl, "ext marker");
  for (Node* n : {&anna, &ben}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnExtMessage", carl.nick, "marker"), kEventMs)) << n->user;
    EXPECT_EQ((std::vector<std::string>{"anna", "ben", "carl"}), Members(*n)) << n->user;
    EXPECT_EQ(anna.nick, Admin(*n)) << n->user;
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), Run(*n, "state", "STATE").back()) << n->user;
    for (const char* name : {"OnJoinError", "OnGroupRemoved", "OnUserRemoved", "OnRemoveFromContext"})
      EXPECT_EQ(0u, n->child->CountLines(Event(name))) << n->user << " " << name;
    EXPECT_EQ(0u, n->child->CountLines(Event("OnExtMessage", "", "forged"))) << n->user;
    EXPECT_EQ(0u, n->child->CountLines(Event("OnExtMessage", dora.nick))) << n->user;
  }
  // The forged "RCE" and "ACS" left the context unchanged.
  EXPECT_EQ((std::vector<std::string>{file}), Run(anna, "context", "CONTEXT").back());

  // A withdrawn file reaches every member as "RCE ".
  Run(anna, "rmctx " + file);
  // The withdrawal event, with anna as its source, reaches anna herself as well as ben and carl.
  for (Node* n : {&anna, &ben, &carl})
    EXPECT_TRUE(n->child->WaitLine(Event("OnRemoveFromContext", anna.nick, file), kEventMs)) << n->user;

  // The administrator leaves: ben, first in admission order, is elected.
  Run(anna, "leave");
  ASSERT_TRUE(anna.child->WaitLine(Event("OnGroupLeft"), kEventMs));
  // Both remaining members must reach the new list before the administrator is checked.
  WaitMembers(ben, {"ben", "carl"});
  WaitMembers(carl, {"ben", "carl"});
  for (Node* n : {&ben, &carl}) EXPECT_EQ(ben.nick, Admin(*n)) << n->user;
  EXPECT_TRUE(ben.child->WaitLine(
      [](const std::string& l) {
        const auto f = Fields(l);
        return f.size() > 5 && f[1] == "OnInfoMessage" && f[5] == "You are the new administrator!";
      },
      kEventMs));

  // The two networks never met.
  for (Node* v : {&anna, &ben, &carl, &dora})
    for (Node* c : {&quinn, &quentin}) {
      // Neither side logged an OnAddPeer for anyone on the other.
      EXPECT_EQ(0u, v->child->CountLines(Event("OnAddPeer", c->nick))) << v->user;
      EXPECT_EQ(0u, c->child->CountLines(Event("OnAddPeer", v->nick))) << c->user;
    }
}

}  // namespace
