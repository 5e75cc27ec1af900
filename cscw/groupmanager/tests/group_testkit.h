#pragma once
// Group tests on the in-memory network: stacks (SimApp -> CSCWPeer ->
// SimLink) with a context folder each, and the views the tests compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/layer/cscwpeer.h"
#include "cscw/simnet/simapp.h"
#include "cscw/simnet/simnet.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace grouptest {

const std::string F(1, FieldSeparator);
const std::string R(1, RecordSeparator);

// The three letters of a frame's code.
inline std::string CodeOf(const std::string& text) { return text.substr(0, std::min<std::size_t>(3, text.size())); }

// What a member's group manager holds, for comparisons between members.
struct View {
  int32_t state = 0;
  std::string group;
  std::string admin;
  std::vector<std::string> members;  // nickname:user, in member order
  std::vector<std::string> context;  // id:file:owner, ascending id
  std::vector<std::string> history;  // id:text:second, newest first
  bool operator==(const View&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const View& v) {
  os << "state " << v.state << " group " << v.group << " admin " << v.admin << " members";
  for (const auto& m : v.members) os << ' ' << m;
  os << " context";
  for (const auto& c : v.context) os << ' ' << c;
  os << " history";
  for (const auto& h : v.history) os << ' ' << h;
  return os;
}

class GroupNet : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kStep{30000};

  struct Peer {
    std::unique_ptr<testsupport::TempDir> folder;
    std::unique_ptr<SimApp> app;
  };

  ~GroupNet() override {
    net_.SetFilter({});
    peers_.clear();
  }

  // A stack logged in as `user` with a context folder of its own, at rest.
  SimApp& Online(const std::string& user, std::chrono::milliseconds step = kStep) {
    Peer p;
    p.folder = std::make_unique<testsupport::TempDir>();
    p.app = std::make_unique<SimApp>(net_);
    p.app->cscw().SetContextFolder(p.folder->str());
    p.app->cscw().Manager().SetJoinStepTimeout(step);
    // A replayed schedule: the same nicknames and group ids in every run.
    if (seedBase_) p.app->cscw().Random().Reseed(seedBase_ + static_cast<uint32_t>(peers_.size()));
    p.app->Login(user);
    peers_.push_back(std::move(p));
    EXPECT_TRUE(Settle());
    return *peers_.back().app;
  }

  bool Settle() {
    std::vector<SimApp*> apps;
    for (auto& p : peers_) apps.push_back(p.app.get());
    return cscw::Settle(net_, apps);
  }

  std::string Folder(SimApp& app) {
    for (auto& p : peers_)
      if (p.app.get() == &app) return p.folder->str();
    return {};
  }

  static std::string Nick(SimApp& app) { return app.cscw().Link().GetNickname(); }
  static GroupManager& GM(SimApp& app) { return app.cscw().Manager(); }

  void Create(SimApp& app, const std::string& name = "G") {
    app.Post("CreateGroup", name);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(GM(app).GetState(), GroupManager::kMember);
  }

  // Joins and waits until the join has ended one way or the other.
  void Join(SimApp& app, const std::string& name = "G") {
    app.Post("JoinGroup", name);
    ASSERT_TRUE(Settle());
  }

  void JoinOk(SimApp& app, const std::string& name = "G") {
    Join(app, name);
    ASSERT_EQ(GM(app).GetState(), GroupManager::kMember) << Nick(app);
  }

  // A file in the stack's context folder, shared with the group.
  std::string Share(SimApp& app, const std::string& name, const std::string& content) {
    const std::string path = (std::filesystem::path(Folder(app)) / name).string();
    std::ofstream(path, std::ios::binary) << content;
    app.Post("AddToContext", path);
    return path;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static View ViewOf(SimApp& app) {
    GroupManager& gm = GM(app);
    View v;
    v.state = gm.GetState();
    v.group = gm.GetGroupName();
    v.admin = gm.GetAdmin();
    for (const auto& m : gm.GetMembers()) v.members.push_back(m.nickname + ":" + m.userName);
    for (const auto& [id, e] : gm.GetContextEntries())
      v.context.push_back(std::to_string(id) + ":" + e.fileName + ":" + e.owner);
    for (const auto& r : gm.GetHistory()) v.history.push_back(std::to_string(r.id) + ":" + r.text + ":" + r.second);
    return v;
  }

  // Frames between two stacks (both directions) whose code is in `codes`.
  std::vector<std::string> Exchange(SimApp& a, SimApp& b, const std::set<std::string>& codes) {
    std::vector<std::string> out;
    for (const auto& f : net_.Sent()) {
      const bool between = (f.from == Nick(a) && f.to == Nick(b)) || (f.from == Nick(b) && f.to == Nick(a));
      if (between && codes.count(CodeOf(f.text))) out.push_back(CodeOf(f.text));
    }
    return out;
  }

  // Holds every frame from `from` whose code is `code`; others pass.
  void HoldFrom(SimApp& from, const std::string& code) {
    const std::string nick = Nick(from);
    net_.SetFilter([nick, code](const SimNetwork::Frame& f) {
      return f.from == nick && CodeOf(f.text) == code ? SimNetwork::Verdict::Hold : SimNetwork::Verdict::Deliver;
    });
  }

  // Waits (polling) until `done` holds; false on a time-out.
  static bool Eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static std::vector<std::string> Names(SimApp& app, const std::set<std::string>& wanted) {
    std::vector<std::string> names;
    for (const auto& e : app.Events())
      if (wanted.count(e.name)) names.push_back(e.name);
    return names;
  }

  SimNetwork net_;  // outlives the stacks
  std::vector<Peer> peers_;
  // When set, each new stack draws from a source seeded from it.
  uint32_t seedBase_ = 0;
};

}  // namespace grouptest

}  // namespace cscw
