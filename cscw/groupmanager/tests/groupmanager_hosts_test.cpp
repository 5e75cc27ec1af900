// Groups between processes: one cscwnode (a full stack over the real P2P
// layer) per host of the several-hosts kit (tools/hostkit.sh), driven through
// its standard input and read from its output lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../p2p/tests/hubtest.h"
#include "testsupport.h"

namespace {

using hubtest::Child;
using hubtest::Exactly;
using hubtest::Fields;

const std::string kGroup = "QD_Group";
const std::string F(1, '\xB7');  // field separator of CSCW messages
// Bounds of the waits; they only detect hangs.
constexpr int kCommandMs = 15000;  // one command line (login connects)
constexpr int kEventMs = 20000;    // discovery, joins, transfers
constexpr auto kConverge = std::chrono::seconds(60);

using Lines = std::vector<std::vector<std::string>>;

std::string CscwNodePath() {
#ifdef CSCWNODE_PATH
  return CSCWNODE_PATH;
#else
  const char* dir = std::getenv("COOP_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/tools/cscwnode/cscwnode";
#endif
}

// Waits until the `n`-th line (1-based) that matches has been printed.
bool WaitNth(Child& child, const std::function<bool(const std::string&)>& match, size_t n, int ms) {
  size_t seen = 0;
  return child.WaitLine([&](const std::string& line) { return match(line) && ++seen >= n; }, ms);
}

// An event line: name, and when not empty the source and the first text
// (the status text; for an info the text after the level).
std::function<bool(const std::string&)> Event(const std::string& name, const std::string& source = "",
                                              const std::string& text = "") {
  return [=](const std::string& line) {
    const auto f = Fields(line);
    if (f.size() < 4 || f[0] != "EVENT" || f[1] != name) return false;
    if (!source.empty() && f[3] != source) return false;
    if (text.empty()) return true;
    const size_t at = name == "OnInfoMessage" || name == "OnFatalError" ? 5 : 4;
    return f.size() > at && f[at] == text;
  };
}

std::function<bool(const std::string&)> Info(const std::string& text) { return Event("OnInfoMessage", "", text); }

std::string Blob(int seed, size_t size) {
  std::string bytes;
  uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Node {
  std::string user;
  testsupport::TempDir folder;  // context folder
  std::unique_ptr<Child> child;
  std::string nick;
};

class GroupManagerHosts : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every process quits on its own (a leak or a crash on the way out
    // shows in its exit status); what does not is killed by ~Child.
    for (auto& n : nodes_) n->child->Send("quit");
    for (auto& r : raw_) r->Send("quit");
    for (auto& n : nodes_) Finish(*n->child, n->user);
    for (auto& r : raw_) Finish(*r, "p2pnode");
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
  }

  void Finish(Child& child, const std::string& who) {
    if (!child.WaitLine(Exactly("BYE"), kCommandMs)) {
      ADD_FAILURE() << who << " did not quit";
      return;  // ~Child kills it
    }
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << who << " ended with status " << status;
  }

  void Up(int hosts) {
    static std::atomic<int> counter{0};
    kit_ = "gm" + std::to_string(getpid()) + "k" + std::to_string(counter++);
    up_ = true;  // a kit that came up halfway is removed too
    ASSERT_EQ(0, hubtest::Shell(hubtest::HostkitPath() + " up " + kit_ + " " + std::to_string(hosts)));
  }

  std::string Host(int host) const { return kit_ + "-h" + std::to_string(host); }

  // Starts cscwnode as host `host`, logs it in as `user` and waits until it
  // is on the network (it heard its own pulses), as the client does before
  // it touches a group.
  Node& Start(int host, const std::string& user) {
    auto node = std::make_unique<Node>();
    node->user = user;
    node->child = std::make_unique<Child>(std::vector<std::string>{"ip", "netns", "exec", Host(host), CscwNodePath(),
                                                                   "--context", node->folder.str()});
    nodes_.push_back(std::move(node));
    Node& n = *nodes_.back();
    EXPECT_TRUE(n.child->WaitLine(Exactly("READY"), kCommandMs)) << user;
    Run(n, "login " + user);
    const Lines nick = Run(n, "nick", "NICK");
    EXPECT_EQ(1u, nick.size());
    if (!nick.empty() && !nick[0].empty()) n.nick = nick[0][0];
    EXPECT_FALSE(n.nick.empty()) << user;
    EXPECT_TRUE(n.child->WaitLine(Event("OnPeerConnected", n.nick), kEventMs)) << user;
    return n;
  }

  // Waits until each of the nodes has found every other.
  void Meet(const std::vector<Node*>& nodes) {
    for (Node* n : nodes) {
      for (Node* other : nodes) {
        if (other == n) continue;
        ASSERT_TRUE(n->child->WaitLine(Event("OnAddPeer", other->nick), kEventMs)) << n->user << " " << other->user;
      }
    }
  }

  // Starts a bare P2P layer (p2pnode) with that nickname as host `host`.
  Child& StartRaw(int host, const std::string& nickname) {
    raw_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", Host(host), hubtest::NodePath(), nickname}));
    Child& raw = *raw_.back();
    EXPECT_TRUE(raw.WaitLine(Exactly("READY"), kCommandMs));
    raw.Send("connect");
    EXPECT_TRUE(raw.WaitLine(Exactly("CONNECT\t1"), kCommandMs));
    return raw;
  }

  // Runs one command line and waits for its "OK". Returns the fields after
  // `head` of the lines with that head that it printed.
  Lines Run(Node& n, const std::string& line, const std::string& head = "") {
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

  std::vector<std::string> Members(Node& n) {
    const Lines l = Run(n, "members", "MEMBERS");
    return l.empty() ? std::vector<std::string>{} : l[0];
  }
  std::vector<std::string> Groups(Node& n) {
    const Lines l = Run(n, "groups", "GROUPS");
    return l.empty() ? std::vector<std::string>{} : l[0];
  }
  std::string Admin(Node& n, const std::string& group = "") {
    const Lines l = Run(n, group.empty() ? "admin" : "admin " + group, "ADMIN");
    return l.empty() || l[0].empty() ? "" : l[0][0];
  }

  // Writes a file into the node's context folder and shares it.
  void Share(Node& n, const std::string& name, const std::string& bytes) {
    std::ofstream(n.folder.path() / name, std::ios::binary) << bytes;
    Run(n, "addctx " + (n.folder.path() / name).string());
  }

  // Joins and waits until the node is a member (its `count`-th
  // "OnGroupJoined").
  void Join(Node& n, size_t count = 1) {
    Run(n, "join " + kGroup);
    ASSERT_TRUE(WaitNth(*n.child, Event("OnGroupJoined", n.nick, kGroup), count, kEventMs)) << n.user;
  }

  // Polls until `done` holds (bounded).
  static bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kConverge;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  void ExpectNoErrors() {
    for (auto& n : nodes_) {
      EXPECT_EQ(0u, n->child->CountLines(Event("OnFatalError"))) << n->user;
      EXPECT_EQ(0u, n->child->CountLines(Event("OnJoinError"))) << n->user;
    }
  }

  testsupport::TempDir profile_;  // the P2P layers' trace log
  testsupport::ScopedEnv env_{"USERPROFILE", profile_.str()};
  std::string kit_;
  bool up_ = false;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<Child>> raw_;
};

TEST_F(GroupManagerHosts, DirectoryAcrossHostsAndOnlyTheAdministratorWithdraws) {
  Up(3);
  Node& a = Start(1, "ann");
  Node& b = Start(2, "bob");
  Run(a, "create " + kGroup);
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupJoined", a.nick, kGroup), kEventMs));
  ASSERT_TRUE(b.child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));

  // A later starter learns the group through the REF and WKG exchange, and
  // may not create it again.
  Node& c = Start(3, "cid");
  ASSERT_TRUE(c.child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));
  EXPECT_EQ(Groups(c), std::vector<std::string>{kGroup});
  EXPECT_EQ(Admin(c, kGroup), a.nick);
  Run(c, "create " + kGroup);
  EXPECT_TRUE(c.child->WaitLine(Info("Error - Group '" + kGroup + "' aleady present."), kEventMs));

  // A bare P2P layer beside cid (port offset 1) forges the withdrawal.
  Child& forger = StartRaw(3, "forger");
  ASSERT_TRUE(b.child->WaitLine(Event("OnAddPeer", "forger"), kEventMs));
  forger.Send("send " + b.nick + " RWG " + kGroup);
  ASSERT_TRUE(WaitNth(forger, Exactly("SENT\t1"), 1, kCommandMs));
  // Then a group of its own: bob reads one frame after the other, so once
  // this is known there, the forged withdrawal was read before.
  forger.Send("send " + b.nick + " WKG Forged_Group" + F + "0");
  ASSERT_TRUE(WaitNth(forger, Exactly("SENT\t1"), 2, kCommandMs));
  ASSERT_TRUE(b.child->WaitLine(Event("OnGroupCreated", "forger", "Forged_Group"), kEventMs));
  EXPECT_EQ(Groups(b), (std::vector<std::string>{kGroup, "Forged_Group"}));
  EXPECT_EQ(Admin(b, kGroup), a.nick);
  EXPECT_EQ(0u, b.child->CountLines(Event("OnGroupRemoved")));
  // Its own group it may withdraw.
  forger.Send("send " + b.nick + " RWG Forged_Group");
  ASSERT_TRUE(WaitNth(forger, Exactly("SENT\t1"), 3, kCommandMs));
  ASSERT_TRUE(b.child->WaitLine(Event("OnGroupRemoved", "forger", "Forged_Group"), kEventMs));
  EXPECT_EQ(Groups(b), std::vector<std::string>{kGroup});

  // The administrator logs out: its group goes everywhere.
  Run(a, "logout");
  for (Node* n : {&b, &c}) {
    SCOPED_TRACE(n->user);
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupRemoved", a.nick, kGroup), kEventMs));
    EXPECT_TRUE(Groups(*n).empty());
  }
  ExpectNoErrors();
}

TEST_F(GroupManagerHosts, FourHostsShareMembersContextAndHistory) {
  Up(4);
  Node& a = Start(1, "ann");
  Node& b = Start(2, "bob");
  Node& c = Start(3, "cid");
  Node& d = Start(4, "dan");
  Meet({&a, &b, &c, &d});
  const std::string before = Blob(1, 70000);
  const std::string during = Blob(2, 30000);
  const std::string late = Blob(3, 5000);

  Run(a, "create " + kGroup);
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupJoined", a.nick, kGroup), kEventMs));
  Share(a, "before.xml", before);
  ASSERT_TRUE(a.child->WaitLine(Event("OnAddToContext", a.nick, "before.xml"), kEventMs));
  Run(a, "ext m1");

  // The joins one after another; a file and a message are shared while the
  // later joins run.
  struct Step {
    Node* joiner;
    Node* sharer;
    const char* file;
    const std::string* bytes;
  };
  const Step steps[] = {{&b, nullptr, "", nullptr}, {&c, &b, "during.xml", &during}, {&d, &c, "late.xml", &late}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.joiner->user);
    ASSERT_TRUE(s.joiner->child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));
    Run(*s.joiner, "join " + kGroup);
    if (s.sharer) {
      ASSERT_TRUE(s.sharer->child->WaitLine(Event("OnUserAdded", s.joiner->nick, s.joiner->user), kEventMs));
      Share(*s.sharer, s.file, *s.bytes);
      Run(*s.sharer, "ext during " + s.joiner->user);
    }
    ASSERT_TRUE(s.joiner->child->WaitLine(Event("OnGroupJoined", s.joiner->nick, kGroup), kEventMs));
  }
  Run(d, "ext last" + F + "words");

  std::vector<Node*> all = {&a, &b, &c, &d};
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] {
      return Run(*n, "context", "CONTEXT").size() == 3 && Run(*n, "history", "HISTORY").size() == 4;
    }));
  }
  const auto members = Members(a);
  const Lines context = Run(a, "context", "CONTEXT");
  const Lines history = Run(a, "history", "HISTORY");
  EXPECT_EQ(members, (std::vector<std::string>{"ann", "bob", "cid", "dan"}));
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0], (std::vector<std::string>{history[0][0], "last", "words"}));
  EXPECT_EQ(history[3], (std::vector<std::string>{history[3][0], "m1", ""}));
  ASSERT_EQ(context.size(), 3u);
  for (Node* n : all) {
    SCOPED_TRACE(n->user);
    EXPECT_EQ(Members(*n), members);
    EXPECT_EQ(Run(*n, "context", "CONTEXT"), context);
    EXPECT_EQ(Run(*n, "history", "HISTORY"), history);
    EXPECT_EQ(Admin(*n), a.nick);
    EXPECT_TRUE(ReadFile(n->folder.path() / "before.xml") == before);
    EXPECT_TRUE(ReadFile(n->folder.path() / "during.xml") == during);
    EXPECT_TRUE(ReadFile(n->folder.path() / "late.xml") == late);
  }
  ExpectNoErrors();
}

TEST_F(GroupManagerHosts, MembersElectTheSameAdministratorWhoAdmitsNewJoiners) {
  Up(4);
  Node& a = Start(1, "ann");
  Node& b = Start(2, "bob");
  Node& c = Start(3, "cid");
  Meet({&a, &b, &c});
  Run(a, "create " + kGroup);
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupJoined", a.nick, kGroup), kEventMs));
  for (Node* n : {&b, &c}) {
    ASSERT_TRUE(n->child->WaitLine(Event("OnGroupCreated", a.nick, kGroup), kEventMs));
    Join(*n);
  }
  Run(a, "ext kept");

  // The administrator leaves: bob, admitted first, is elected by both.
  Run(a, "leave");
  ASSERT_TRUE(a.child->WaitLine(Event("OnGroupLeft", a.nick, "ann"), kEventMs));
  ASSERT_TRUE(b.child->WaitLine(Info("You are the new administrator!"), kEventMs));
  ASSERT_TRUE(c.child->WaitLine(Info("New administrator: " + b.nick + " - bob"), kEventMs));
  for (Node* n : {&b, &c}) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(n->child->WaitLine(Info("The administrator left..."), kEventMs));
    EXPECT_TRUE(n->child->WaitLine(Event("OnUserRemoved", a.nick, "ann"), kEventMs));
    EXPECT_EQ(Admin(*n), b.nick);
    EXPECT_EQ(Members(*n), (std::vector<std::string>{"bob", "cid"}));
  }

  // A newcomer learns the group from its new administrator and is admitted
  // by it, with the history.
  Node& d = Start(4, "dan");
  Meet({&a, &b, &c, &d});
  ASSERT_TRUE(d.child->WaitLine(Event("OnGroupCreated", b.nick, kGroup), kEventMs));
  Join(d);
  EXPECT_EQ(Run(d, "history", "HISTORY").size(), 1u);

  // The old administrator joins again, now under bob.
  ASSERT_TRUE(Until([&] { return Admin(a, kGroup) == b.nick; }));
  Join(a, 2);
  const std::vector<std::string> members = {"bob", "cid", "dan", "ann"};
  for (Node* n : {&a, &b, &c, &d}) {
    SCOPED_TRACE(n->user);
    EXPECT_TRUE(Until([&] { return Members(*n) == members; }));
    EXPECT_EQ(Admin(*n), b.nick);
    const Lines history = Run(*n, "history", "HISTORY");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0][1], "kept");
  }

  // The four approve a validation request of the new administrator: each
  // answers with the request's id, and the text reaches all of them.
  Run(b, "val all agreed");
  for (Node* n : {&a, &b, &c, &d}) {
    SCOPED_TRACE(n->user);
    std::string request;
    ASSERT_TRUE(n->child->WaitLine(Event("OnValidationRequest", b.nick, "all agreed"), kEventMs, &request));
    Run(*n, "vote " + Fields(request).at(6) + " " + b.nick + " 1");
  }
  for (Node* n : {&a, &b, &c, &d})
    EXPECT_TRUE(n->child->WaitLine(Event("OnExtMessage", b.nick, "all agreed"), kEventMs)) << n->user;
  ExpectNoErrors();
}

}  // namespace
