// The plug-in's role layer and application layer: role-tag tables, the
// application's event table against a recording object side, and three
// applications with different roles on one in-memory network.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cscw/simnet/simnet.h"
#include "cscw/testsupport/hubtest.h"
#include "velto/coop/coopapp.h"
#include "velto/coop/interfacechoice.h"
#include "velto/coop/roletag.h"
#include "velto/coop/velto_peermanager.h"

namespace {

using velto::CoopApp;
using velto::ObjectSide;

const std::string F(1, '\xB7');
const std::string T(1, '\xB1');
constexpr auto kWait = std::chrono::seconds(30);

// ---- Role tags

struct TagCase {
  const char* what;
  std::string argument;
  std::string tagged;
};

TEST(VeltoRoleTag, MessageArguments) {
  const TagCase cases[] = {
      {"to everybody: no tag at all", "hello" + F + "world" + F, "hello" + F + "world"},
      {"to a role: both texts tagged", "hello" + F + "world" + F + "piano", T + "piano hello" + F + T + "piano world"},
      {"empty texts to a role", F + F + "piano", T + "piano " + F + T + "piano "},
      {"missing fields read as empty", "hello", "hello" + F},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::TagMessageArgument(c.argument), c.tagged) << c.what;
}

TEST(VeltoRoleTag, CommandArguments) {
  const TagCase cases[] = {
      {"to everybody", "start" + F + F + "500000", "start" + F + "500000"},
      {"to a role: the delay is never tagged", "start" + F + "piano" + F + "-42", T + "piano start" + F + "-42"},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::TagCommandArgument(c.argument), c.tagged) << c.what;
}

struct FilterCase {
  const char* what;
  std::string message;
  std::string own;
  std::optional<std::string> seen;
};

TEST(VeltoRoleTag, FilterForOwnRole) {
  const FilterCase cases[] = {
      {"tagged for me: tag removed", T + "piano hello", "piano", "hello"},
      {"tagged for another role: dropped", T + "violin hello", "piano", std::nullopt},
      {"untagged: unchanged", "hello world", "piano", "hello world"},
      {"no own role: the role stays in front", T + "violin hello", "", "violin hello"},
      {"empty tag role: for everybody", T + " hello", "piano", "hello"},
      {"replayed message cut at its second field", T + "piano hello" + F + T + "piano world", "piano", "hello"},
      {"untagged replayed message cut too", "a" + F + "b", "", "a"},
      {"role with a blank: whole name drops", T + "first violin hi", "first violin", std::nullopt},
      {"role with a blank: first part gets the rest", T + "first violin hi", "first", "violin hi"},
      {"tag without a blank: whole text taken on a match", T + "piano", "piano", T + "piano"},
      {"tag without a blank for another role", T + "piano", "violin", std::nullopt},
      {"prefix of a role is another role", T + "pian x", "piano", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::FilterForRole(c.message, c.own), c.seen) << c.what;
}

// ---- The application layer against a recording object

struct Output {
  ObjectSide::Output kind;
  long delayMs;
  std::string text;
};

// Records what the application hands to the scheduler; a Join output runs
// JoinOrCreateGroup as the object's callback would.
class RecordingObject : public ObjectSide {
 public:
  void Schedule(Output kind, long delayMs, const std::string& text) override {
    if (kind == Output::Join && app) app->JoinOrCreateGroup();
    std::lock_guard<std::mutex> hold(mutex_);
    outputs_.push_back({kind, delayMs, text});
    changed_.notify_all();
  }
  void PostLog(const std::string& line) override {
    std::lock_guard<std::mutex> hold(mutex_);
    logs_.push_back(line);
    changed_.notify_all();
  }
  bool WaitFor(const std::function<bool(const std::vector<::Output>&, const std::vector<std::string>&)>& done) {
    // The condition may hang on state below the application that no
    // output announces: look again at least every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done(outputs_, logs_)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  bool WaitLog(const std::string& line) {
    return WaitFor([&](auto&, auto& logs) { return std::find(logs.begin(), logs.end(), line) != logs.end(); });
  }
  std::vector<::Output> Outputs(Output kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<::Output> out;
    for (const auto& o : outputs_)
      if (o.kind == kind) out.push_back(o);
    return out;
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return logs_;
  }

  CoopApp* app = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<::Output> outputs_;
  std::vector<std::string> logs_;
};

class VeltoCoopApp : public ::testing::Test {
 protected:
  void SetUp() override { app_ = std::make_unique<CoopApp>(&object_, net_.Factory()); }
  void TearDown() override { app_.reset(); }

  // Raises an event at the top of the stack and waits until the line
  // `marker` that a following error event logs has come out, so everything
  // the event did is recorded.
  void Raise(cscw::BaseEvent& event) {
    app_->HandleEvent(&event);
    const std::string marker = "mark " + std::to_string(++marks_);
    cscw::InfoEvent mark("OnConnectionError", "ERROR", marker, 0, "P2P");
    app_->HandleEvent(&mark);
    ASSERT_TRUE(object_.WaitLog(app_->UserName() + ") ConnectionError: " + marker));
  }
  void Status(const std::string& name, const std::string& text) {
    cscw::StatusEvent event(name, "peer", 0, "CSCW", text, "");
    Raise(event);
  }

  cscw::SimNetwork net_;
  RecordingObject object_;
  std::unique_ptr<CoopApp> app_;
  int marks_ = 0;
};

TEST_F(VeltoCoopApp, LogLinesOfTheEventTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;  // empty: no line
  };
  const Case cases[] = {
      {"OnCommunicationError", "lost", ") CommunicationError: lost"},
      {"OnInfoMessage", "hi", ") INFO: hi"},
      {"OnFatalError", "bad", ") OnFatalError: bad"},
      {"OnDebugMessage", "noise", ""},
      {"OnSelectNetworkIntrface", "x", ""},
      {"OnGroupCreated", "G" + F + "rest", ") Creato gruppo: G"},
      {"OnGroupRemoved", "G", ") Rimosso gruppo: G"},
      {"OnJoinError", "2", ") Errore di Join: 2"},
      {"OnSomethingElse", "x", ""},
  };
  for (const auto& c : cases) {
    const size_t before = object_.Logs().size();
    const size_t errors = object_.Outputs(ObjectSide::Output::JoinError).size();
    Status(c.name, c.text);
    // A join error also reaches the Status outlet.
    EXPECT_EQ(object_.Outputs(ObjectSide::Output::JoinError).size(),
              errors + (std::string(c.name) == "OnJoinError" ? 1 : 0))
        << c.name;
    const auto logs = object_.Logs();
    // The marker's line is always the last one.
    if (c.line.empty())
      EXPECT_EQ(logs.size(), before + 1) << c.name;
    else
      EXPECT_EQ(logs.at(logs.size() - 2), c.line) << c.name;
  }
}

TEST_F(VeltoCoopApp, MemberCountAndStatusOutputs) {
  app_->Login("VELTO", "anna");
  ASSERT_TRUE(object_.WaitFor([](auto& outs, auto&) {
    return std::any_of(outs.begin(), outs.end(), [](auto& o) { return o.kind == ObjectSide::Output::Join; });
  }));
  // The own name as the CSCW layer knows it.
  ASSERT_TRUE(object_.WaitFor([&](auto&, auto&) { return app_->roles().GetUserName() == "anna"; }));
  Status("OnUserAdded", "anna");
  Status("OnUserAdded", "ben");
  EXPECT_EQ(app_->MemberCount(), 2);
  EXPECT_EQ(object_.Outputs(ObjectSide::Output::Status).size(), 2u);
  Status("OnUserRemoved", "anna");  // the own removal: counted, not emitted
  EXPECT_EQ(app_->MemberCount(), 1);
  EXPECT_EQ(object_.Outputs(ObjectSide::Output::Status).size(), 2u);
  Status("OnUserRemoved", "ben");
  EXPECT_EQ(app_->MemberCount(), 0);
  EXPECT_EQ(object_.Outputs(ObjectSide::Output::Status).size(), 3u);
  Status("OnUserAdded", "carl");
  cscw::StatusEvent gone("OnPeerDisconnected", "", 0, "P2P", "", "");
  Raise(gone);
  EXPECT_EQ(app_->MemberCount(), 0);
  const auto statuses = object_.Outputs(ObjectSide::Output::Status);
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses.back().delayMs, 1);
  const auto logs = object_.Logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "anna) Aggiunto utente: ben"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "anna) Rimosso utente: anna"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "anna) Disconnected."), logs.end());
}

// A "leave" of a member of three: the layer below forgets the user name at
// logout, and the removals that logout brings up must still count as the
// own one; a group left resets the count without a stale output.
// The link's own connection and disconnection come up on their own time:
// both are waited for before the group's events are raised, so the outputs
// counted are the group's alone.
TEST_F(VeltoCoopApp, LeaveEmitsNoStaleCount) {
  app_->Login("VELTO", "anna");
  ASSERT_TRUE(object_.WaitLog("anna) Connected."));
  app_->Logout();
  ASSERT_TRUE(object_.WaitFor([&](auto&, auto& logs) {
    return app_->roles().GetUserName().empty() &&
           std::find(logs.begin(), logs.end(), "anna) Disconnected.") != logs.end();
  }));
  for (const char* user : {"anna", "ben", "carl"}) Status("OnUserAdded", user);
  ASSERT_EQ(app_->MemberCount(), 3);
  const size_t emitted = object_.Outputs(ObjectSide::Output::Status).size();
  Status("OnGroupLeft", "anna");
  Status("OnUserRemoved", "anna");
  EXPECT_EQ(app_->MemberCount(), 0);
  EXPECT_EQ(object_.Outputs(ObjectSide::Output::Status).size(), emitted);
  cscw::StatusEvent gone("OnPeerDisconnected", "", 0, "P2P", "", "");
  Raise(gone);
  EXPECT_EQ(app_->MemberCount(), 0);
  const auto statuses = object_.Outputs(ObjectSide::Output::Status);
  ASSERT_EQ(statuses.size(), emitted + 1);
}

TEST_F(VeltoCoopApp, LogPrefixFollowsTheLastLogin) {
  Status("OnInfoMessage", "before");
  app_->Login("VELTO", "anna");
  Status("OnInfoMessage", "during");
  app_->Logout();
  Status("OnInfoMessage", "after");
  const auto logs = object_.Logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), ") INFO: before"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "anna) INFO: during"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "anna) INFO: after"), logs.end());
}

TEST_F(VeltoCoopApp, ReceivedMessagesAndCommands) {
  cscw::MessageEvent empty("OnExtMessage", "peer", "", 0, "CSCW", 0);
  Raise(empty);
  EXPECT_TRUE(object_.Outputs(ObjectSide::Output::Message).empty());
  cscw::MessageEvent words("OnExtMessage", "peer", "note 60 100", 0, "CSCW", 0);
  Raise(words);
  const auto messages = object_.Outputs(ObjectSide::Output::Message);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "note 60 100");
  EXPECT_EQ(messages[0].delayMs, 1);
  // A command already due fires at once.
  cscw::MessageEvent late("OnExtCommand", "peer", "go", 0, "CSCW", app_->roles().GetSynchroTime() - 5000);
  Raise(late);
  const auto commands = object_.Outputs(ObjectSide::Output::Command);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].text, "go");
  EXPECT_EQ(commands[0].delayMs, 0);
}

TEST(VeltoCommandDelay, DueTimeOnTheWrappingClock) {
  struct Case {
    const char* what;
    int32_t due;
    int32_t now;
    long ms;
    int64_t us;
  };
  const Case cases[] = {
      {"ahead", 1500000, 1000000, 500, 500000},
      {"due now", 7, 7, 0, 0},
      {"past", 1000000, 1500000, 0, 0},
      {"across the wrap", INT32_MIN + 250000, INT32_MAX - 249999, 500, 500000},
      {"across the unsigned wrap", 400000, -100000, 500, 500000},
      {"sub-millisecond truncates; the microseconds keep the rest", 1999, 1000, 0, 999},
      {"whole and part", 2501234, 1000000, 1501, 1501234},
      {"longest delay", INT32_MAX, 0, 2147483, INT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoopApp::DelayUntil(c.due, c.now), c.ms) << c.what;
    EXPECT_EQ(CoopApp::MicrosUntil(c.due, c.now), c.us) << c.what;
  }
}

// ---- Three applications with roles on one network

class VeltoRoles3 : public ::testing::Test {
 protected:
  struct Member {
    RecordingObject object;
    std::unique_ptr<CoopApp> app;
  };
  void TearDown() override {
    net_.ReleaseAll();
    members_.clear();
  }
  // A member on the network that joins G (or creates it when first) once
  // the group's announcement has reached it.
  Member& Add(const std::string& user, const std::string& role) {
    const bool first = members_.empty();
    members_.push_back(std::make_unique<Member>());
    Member& m = *members_.back();
    m.app = std::make_unique<CoopApp>(&m.object, net_.Factory());
    m.app->SetGroupAndRole("G", role);
    m.app->Login("VELTO", user);
    EXPECT_TRUE(m.object.WaitFor([](auto& outs, auto&) {
      return std::any_of(outs.begin(), outs.end(), [](auto& o) { return o.kind == ObjectSide::Output::Join; });
    }));
    if (!first) {
      EXPECT_TRUE(m.object.WaitFor([&](auto&, auto&) { return m.app->roles().IsGroupPresent("G"); }));
    }
    m.app->JoinOrCreateGroup();
    return m;
  }
  static bool Count(Member& m, int32_t n) {
    return m.object.WaitFor([&](auto&, auto&) { return m.app->MemberCount() == n; });
  }
  static std::vector<std::string> Texts(Member& m, ObjectSide::Output kind) {
    std::vector<std::string> out;
    for (const auto& o : m.object.Outputs(kind)) out.push_back(o.text);
    return out;
  }

  cscw::SimNetwork net_;
  std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(VeltoRoles3, JoinCountAndRouting) {
  Member& a = Add("anna", "A");
  ASSERT_TRUE(Count(a, 1));  // created the group
  Member& b = Add("ben", "B");
  ASSERT_TRUE(Count(b, 2));
  Member& c = Add("carl", "");
  for (Member* m : {&a, &b, &c}) ASSERT_TRUE(Count(*m, 3)) << m->app->UserName();
  EXPECT_EQ(a.app->roles().Role(), "A");

  c.app->SendExtMessage("all", "x", "");
  c.app->SendExtMessage("toA", "x", "A");
  a.app->SendExtMessage("toB", "x", "B");
  b.app->SendExtMessage("self", "x", "B");  // SELF of a member of role B
  ASSERT_TRUE(net_.WaitIdle(kWait));
  auto has = [](Member& m, const std::vector<std::string>& texts) {
    return m.object.WaitFor([&](auto& outs, auto&) {
      size_t n = 0;
      for (const auto& o : outs)
        if (o.kind == ObjectSide::Output::Message) ++n;
      return n >= texts.size();
    });
  };
  ASSERT_TRUE(has(a, {"all", "toA"}));
  ASSERT_TRUE(has(b, {"all", "toB", "self"}));
  ASSERT_TRUE(has(c, {"all", "A toA", "B toB", "B self"}));
  // Every member ends at rest before the counts are read.
  ASSERT_TRUE(net_.WaitIdle(kWait));
  using V = std::vector<std::string>;
  auto sorted = [](V v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(Texts(a, ObjectSide::Output::Message)), sorted(V{"all", "toA"}));
  EXPECT_EQ(sorted(Texts(b, ObjectSide::Output::Message)), sorted(V{"all", "toB", "self"}));
  EXPECT_EQ(sorted(Texts(c, ObjectSide::Output::Message)), sorted(V{"all", "A toA", "B toB", "B self"}));

  // A timed command to role A: due 500 ms after sending on the shared clock.
  b.app->SendExtCommand("start", 500000, "A");
  b.app->SendExtCommand("go", 500000, "");
  ASSERT_TRUE(a.object.WaitFor([](auto& outs, auto&) {
    return std::count_if(outs.begin(), outs.end(), [](auto& o) { return o.kind == ObjectSide::Output::Command; }) == 2;
  }));
  for (const auto& o : a.object.Outputs(ObjectSide::Output::Command)) {
    EXPECT_TRUE(o.text == "start" || o.text == "go") << o.text;
    EXPECT_GE(o.delayMs, 0);
    EXPECT_LE(o.delayMs, 500);
  }
  ASSERT_TRUE(c.object.WaitFor([](auto& outs, auto&) {
    return std::count_if(outs.begin(), outs.end(), [](auto& o) { return o.kind == ObjectSide::Output::Command; }) == 2;
  }));
  EXPECT_TRUE(b.object.WaitFor([](auto& outs, auto&) {
    return std::count_if(outs.begin(), outs.end(), [](auto& o) { return o.kind == ObjectSide::Output::Command; }) == 1;
  }));
}

// After the last try the object's post says to send join again: a "join"
// of the same user on the network then tries again, where it used to be
// answered "You are already logged in...".
TEST_F(VeltoRoles3, JoinAfterTheTriesRanOutTriesAgain) {
  Member& a = Add("anna", "A");
  ASSERT_TRUE(Count(a, 1));
  // Every join request of ben is lost, and a lost request is given up soon.
  net_.SetFilter([](const cscw::SimNetwork::Frame& f) {
    return f.text.rfind("JOI", 0) == 0 ? cscw::SimNetwork::Verdict::Drop : cscw::SimNetwork::Verdict::Deliver;
  });
  members_.push_back(std::make_unique<Member>());
  Member& b = *members_.back();
  b.app = std::make_unique<CoopApp>(&b.object, net_.Factory());
  b.app->roles().cscw().SetJoinAnswerLimit(std::chrono::milliseconds(20));
  b.app->SetGroupAndRole("G", "B");
  b.app->Login("VELTO", "ben");
  ASSERT_TRUE(b.object.WaitFor([&](auto&, auto&) { return b.app->roles().IsGroupPresent("G"); }));
  b.app->JoinOrCreateGroup();
  ASSERT_TRUE(b.object.WaitFor([](auto&, auto& logs) {
    return std::any_of(logs.begin(), logs.end(),
                       [](const std::string& l) { return l.find("send join again.") != std::string::npos; });
  }));
  net_.SetFilter({});
  b.app->SetGroupAndRole("G", "B");
  b.app->Login("VELTO", "ben");
  ASSERT_TRUE(Count(b, 2));
  ASSERT_TRUE(Count(a, 2));
  const auto logs = b.object.Logs();
  EXPECT_EQ(std::find(logs.begin(), logs.end(), "ben) INFO: You are already logged in..."), logs.end());
}

// ---- The answer to an offer of several network interfaces

TEST(VeltoInterfaceChoice, NamedElseFirstOutsideLoopback) {
  struct Case {
    const char* what;
    std::vector<std::string> offered;
    std::string named;
    std::string chosen;
    std::string note;
  };
  // clang-format off
  const Case cases[] = {
      {"named and offered", {"127.0.0.1", "198.18.0.2", "198.18.0.3"}, "198.18.0.3", "198.18.0.3",
       "velto: using network interface 198.18.0.3"},
      {"nothing named: first outside loopback", {"127.0.0.1", "198.18.0.2", "198.18.0.3"}, "", "198.18.0.2",
       "velto: using network interface 198.18.0.2"},
      {"named but not offered", {"127.0.0.1", "198.18.0.2"}, "10.0.0.9", "198.18.0.2",
       "velto: interface 10.0.0.9 not found, using 198.18.0.2"},
      {"named loopback is taken", {"127.0.0.1", "198.18.0.2"}, "127.0.0.1", "127.0.0.1",
       "velto: using network interface 127.0.0.1"},
      {"only loopback: the first", {"127.0.0.2", "127.0.0.3"}, "", "127.0.0.2",
       "velto: using network interface 127.0.0.2"},
      {"nothing offered", {}, "198.18.0.2", "", "velto: no network interface offered"},
  };
  // clang-format on
  for (const auto& c : cases) {
    cscw::InterfaceMap offered;
    for (const auto& a : c.offered) offered[a] = "host";
    std::string note;
    EXPECT_EQ(velto::ChooseInterface(offered, c.named, &note), c.chosen) << c.what;
    EXPECT_EQ(note, c.note) << c.what;
  }
}

// A whole plug-in stack whose interface lister offers several addresses of
// the loopback network: the application answers the offer, the stack
// connects on the chosen address and the choice reaches the window.
TEST(VeltoCoopAppInterfaces, AnOfferOfSeveralInterfacesIsAnsweredAtOnce) {
  using hubtest::FakeLister;
  const std::vector<FakeLister::Iface> offer = {{"127.0.0.1", "255.0.0.0", "localhost"},
                                                {"127.0.0.2", "255.0.0.0", "hostb"},
                                                {"127.0.0.3", "255.0.0.0", "hostc"}};
  struct Case {
    const char* what;
    std::string named;
    std::string address;
    std::string note;
  };
  const Case cases[] = {
      {"the patch names an offered interface", "127.0.0.3", "127.0.0.3", "velto: using network interface 127.0.0.3"},
      {"nothing named: the first offered", "", "127.0.0.2", "velto: using network interface 127.0.0.2"},
      {"the named one is not offered", "10.0.0.9", "127.0.0.2", "velto: interface 10.0.0.9 not found, using 127.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velto::PeerManager* link = nullptr;
    auto factory = [&](cscw::Handler* upper) -> std::unique_ptr<cscw::P2PLink> {
      auto made = std::make_unique<velto::PeerManager>(upper, cscw::P2PProfile::Plugin(),
                                                       std::make_unique<FakeLister>(offer));
      link = made.get();
      return made;
    };
    RecordingObject object;
    auto app = std::make_unique<CoopApp>(&object, factory, c.named);
    ASSERT_NE(link, nullptr);
    app->Login("VELTO", "anna");
    ASSERT_TRUE(object.WaitLog("anna) Connected."));
    const auto logs = object.Logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(), c.note), logs.end());
    EXPECT_TRUE(link->IsConnected());
    EXPECT_EQ(link->Services().GetLocalId().rfind(c.address + ":", 0), 0u) << link->Services().GetLocalId();
    EXPECT_EQ(link->Services().PendingInterfaceMaps(), 0u);
    app.reset();
  }
}

}  // namespace
