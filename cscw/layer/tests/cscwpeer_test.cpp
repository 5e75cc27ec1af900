// The CSCW layer on the in-memory network: several stacks in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/layer/cscwpeer.h"
#include "cscw/simnet/simapp.h"
#include "cscw/simnet/simnet.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

// One character, the field separator, used to build multi-field texts such as "WKG G" + F + "42".
const std::string F(1, FieldSeparator);

// Each test builds its stacks on one SimNetwork. net_ is declared before apps_, so the stacks are
// destroyed before the network they use.
class CSCWPeerNet : public ::testing::Test {
 protected:
  // The announcement of the group `admin` created: its name and the
  // positive id it drew.
  static std::string WkgOf(SimApp& admin, const std::string& group = "G") {
    // Rebuilds the exact WKG text the administrator sends, from the id its group manager drew, so
    // frames can be compared whole; a non-positive id fails the test.
    const int32_t id = admin.cscw().Manager().GetGroupId();
    EXPECT_GT(id, 0);
    return "WKG " + group + std::string(1, FieldSeparator) + std::to_string(id);
  }
  // A stack that is not logged in.
  SimApp& Add() {
    // The fixture owns the stack; the returned reference stays valid until apps_ is cleared.
    apps_.push_back(std::make_unique<SimApp>(net_));
    return *apps_.back();
  }
  // A stack logged in as `user`, at rest.
  SimApp& Online(const std::string& user) {
    SimApp& app = Add();
    app.Login(user);
    // Waits until every stack is at rest, so discovery and greetings of the new peer are over
    // before the test goes on.
    EXPECT_TRUE(Settle());
    return app;
  }
  bool Settle() {
    // Hands all stacks of the fixture, logged in or not, to cscw::Settle together with the
    // network; callers assert on its result.
    std::vector<SimApp*> apps;
    for (auto& a : apps_) apps.push_back(a.get());
    return cscw::Settle(net_, apps);
  }
  // Reads the link's nickname directly: unlike GetNickname, it needs no login and raises no
  // reminder info.
  static std::string Nick(SimApp& app) { return app.cscw().Link().GetNickname(); }
  // Texts of the frames sent from one stack to another.
  std::vector<std::string> Frames(SimApp& from, SimApp& to) {
    // Frames in the order net_ recorded them, filtered by sender and receiver; a ClearSent before
    // a step limits them to that step.
    std::vector<std::string> texts;
    for (const auto& f : net_.Sent())
      if (f.from == Nick(from) && f.to == Nick(to)) texts.push_back(f.text);
    return texts;
  }
  static std::vector<std::string> Names(SimApp& app, const std::vector<std::string>& wanted) {
    // Keeps only the wanted names, in the order the events arrived, so the relative order of a few
    // events can be checked.
    std::vector<std::string> names;
    for (const auto& e : app.Events())
      if (std::find(wanted.begin(), wanted.end(), e.name) != wanted.end()) names.push_back(e.name);
    return names;
  }
  void CreateGroup(SimApp& app, const std::string& name) {
    app.Post("CreateGroup", name);
    ASSERT_TRUE(Settle());
  }

  SimNetwork net_;  // outlives the stacks
  std::vector<std::unique_ptr<SimApp>> apps_;
};

// ---- Login state

TEST_F(CSCWPeerNet, LoggedOutRefusesWhatNeedsLoginAndSendsNothing) {
  // A real file, so commands that take a path get one that exists.
  testsupport::TempDir dir;
  const std::string file = (dir.path() / "f.txt").string();
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    bool needsLogin;
  } cases[] = {
      {"CreateGroup", true},     {"JoinGroup", true},
      {"LeaveGroup", true},      {"AddToContext", true},
      {"SendExtMessage", false}, {"SendExtCommand", false},
      {"SendValMessage", false}, {"SendValidationAnswer", false},
      {"SendFile", false},       {"RemoveFromContext", false},
      {"Logout", false},
  };
  // Each command runs on a fresh stack that never logged in; needsLogin tells the commands that
  // answer with the reminder from those that stay silent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimApp& app = Add();
    // Every case gets the same fields and the same two parameters (the file and a user name).
    Command command(0, c.name, "peer", "G", "QD", 0);
    command.params[0] = file;
    command.params[1] = "user";
    app.Post(command);
    ASSERT_TRUE(Settle());
    const auto expected = c.needsLogin ? std::vector<std::string>{"You need to login before doing that!"}
                                       : std::vector<std::string>{};
    EXPECT_EQ(app.Infos(), expected);
    // A refusal says so, so that a window can show it where the user looks.
    for (const SeenEvent& info : app.Events("OnInfoMessage")) EXPECT_EQ(kInfoCommandRefused, info.value);
    EXPECT_TRUE(app.Events("OnFatalError").empty());
    EXPECT_FALSE(app.cscw().IsLoggedIn());
  }
  // Across all eleven cases not one frame reached the network.
  EXPECT_TRUE(net_.Sent().empty());
}

TEST_F(CSCWPeerNet, SecondLoginOnlyReports) {
  SimApp& a = Online("ann");
  const std::string nick = Nick(a);
  // A second login on a logged-in stack raises one info, reconnects nothing and keeps the
  // nickname.
  a.Login("ann");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(a.Infos(), std::vector<std::string>{"You are already logged in..."});
  EXPECT_EQ(a.Events("OnPeerConnected").size(), 1u);
  EXPECT_EQ(Nick(a), nick);
}

TEST_F(CSCWPeerNet, NicknameOnlyWhenLoggedIn) {
  SimApp& a = Add();
  // Before login the nickname is "" and the reminder info is raised; it is only seen after Settle.
  EXPECT_EQ(a.cscw().GetNickname(), "");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(a.Infos(), std::vector<std::string>{"You need to login before doing that!"});
  a.Login("ann");
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(a.cscw().GetNickname().empty());
  EXPECT_EQ(a.cscw().GetNickname(), Nick(a));
}

TEST_F(CSCWPeerNet, LogoutForgetsTheDirectoryAndTheNextLoginRefillsIt) {
  SimApp& a = Online("ann");
  CreateGroup(a, "G");
  SimApp& b = Online("bob");
  ASSERT_TRUE(b.cscw().IsGroupPresent("G"));

  // After logout the directory is empty but the link keeps its nickname; ann sees bob go once, and
  // bob refuses commands again.
  b.Post("Logout");
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(b.cscw().IsLoggedIn());
  EXPECT_TRUE(b.cscw().GetGroupList().empty());
  EXPECT_FALSE(b.cscw().Link().GetNickname().empty());
  EXPECT_EQ(a.Events("OnRemovePeer").size(), 1u);
  b.Post("CreateGroup", "H");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(b.Infos().back(), "You need to login before doing that!");

  // Logging in again greets ann, whose answer brings G back into bob's directory.
  b.Login("bob");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(b.cscw().GetGroupList(), std::vector<std::string>{"G"});
}

// ---- Creating and joining

TEST_F(CSCWPeerNet, CreatedGroupIsAnnouncedToAllAndTheCreatorJoinsIt) {
  SimApp& a = Online("ann");
  SimApp& b = Online("bob");
  // Clears the frames of the logins, so Frames below holds only those of the creation.
  net_.ClearSent();
  CreateGroup(a, "G");

  // The creator sees the group created, itself added and the group joined, in that order.
  EXPECT_EQ(Names(a, {"OnGroupCreated", "OnUserAdded", "OnGroupJoined"}),
            (std::vector<std::string>{"OnGroupCreated", "OnUserAdded", "OnGroupJoined"}));
  for (const auto& e : a.Events()) {
    if (e.name == "OnGroupCreated" || e.name == "OnGroupJoined") {
      EXPECT_EQ(e.text, "G");
    }
    if (e.name == "OnUserAdded") {
      EXPECT_EQ(e.text, "ann");
    }
    // The group manager's status events carry layer "CSCW-GM" and the creator's nickname; the
    // connection events come from the P2P layer and are left out.
    if (e.kind == "Status" && e.name != "OnPeerConnected" && e.name != "OnAddPeer") {
      EXPECT_EQ(e.layer, "CSCW-GM");
      EXPECT_EQ(e.source, Nick(a));
    }
  }
  // The own WKG came back and was ignored: one entry, one event.
  EXPECT_EQ(Frames(a, a), std::vector<std::string>{WkgOf(a)});
  EXPECT_EQ(Frames(a, b), std::vector<std::string>{WkgOf(a)});
  EXPECT_EQ(a.cscw().GetGroupList(), std::vector<std::string>{"G"});
  EXPECT_TRUE(a.cscw().Manager().IsInGroup());
  EXPECT_EQ(a.cscw().GetUserList(), std::vector<std::string>{"ann"});

  const auto created = b.Events("OnGroupCreated");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].layer, "CSCW");
  EXPECT_EQ(created[0].source, Nick(a));
  EXPECT_EQ(created[0].text, "G");
  EXPECT_EQ(b.cscw().Groups().GetAdmin("G"), Nick(a));
  // bob's directory keeps the id that ann drew, not just the name.
  EXPECT_EQ(b.cscw().Groups().GetGroupId("G"), a.cscw().Manager().GetGroupId());
}

TEST_F(CSCWPeerNet, KnownAndUnknownNamesAreReported) {
  SimApp& a = Online("ann");
  CreateGroup(a, "G");
  SimApp& b = Online("bob");
  net_.ClearSent();
  b.ClearEvents();
  b.Post("CreateGroup", "G");
  b.Post("JoinGroup", "Nobody");
  ASSERT_TRUE(Settle());
  // Both commands are answered locally, in order, and neither sends a frame.
  EXPECT_EQ(b.Infos(),
            (std::vector<std::string>{"Error - Group 'G' aleady present.", "The group 'Nobody' is not available."}));
  EXPECT_TRUE(net_.Sent().empty());
  EXPECT_TRUE(b.cscw().IsGroupPresent("G"));
  EXPECT_FALSE(b.cscw().IsGroupPresent("Nobody"));
}

TEST_F(CSCWPeerNet, GroupNamesThatCannotTravelAreRefused) {
  SimApp& a = Online("ann");
  SimApp& b = Online("bob");
  // A space, the field separator, a high byte and an embedded NUL (the length-3 constructor keeps
  // it); each name is refused with its own info.
  const std::string names[] = {"two words", "a" + F + "b", std::string("a\xA6") + "b", std::string("a\0b", 3)};
  net_.ClearSent();
  a.ClearEvents();
  for (const auto& name : names) a.Post("CreateGroup", name);
  ASSERT_TRUE(Settle());
  std::vector<std::string> expected;
  for (const auto& name : names) expected.push_back("Error - Group name '" + name + "' is not valid.");
  EXPECT_EQ(a.Infos(), expected);
  EXPECT_TRUE(net_.Sent().empty());

  // Nor are they taken from an announcement.
  a.cscw().SendToAll("WKG two words" + F + "0");
  a.cscw().SendToAll("WKG a" + std::string("\xA6") + "b" + F + "0");
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(b.cscw().GetGroupList().empty());
  EXPECT_TRUE(b.Events("OnGroupCreated").empty());
}

TEST_F(CSCWPeerNet, FailedAnnouncementIsReportedAndTheGroupStands) {
  SimApp& a = Online("ann");
  // A prefix test (rfind at 0): every frame starting with "WKG" fails, all others are delivered.
  net_.SetFilter([](const SimNetwork::Frame& f) {
    return f.text.rfind("WKG", 0) == 0 ? SimNetwork::Verdict::Fail : SimNetwork::Verdict::Deliver;
  });
  CreateGroup(a, "G");
  const auto errors = a.Events("OnFatalError");
  ASSERT_EQ(errors.size(), 1u);
  // The failed send is reported as a fatal error of the group manager's layer, but the group is
  // created, joined and listed all the same.
  EXPECT_EQ(errors[0].text, "Error in sending Notify New Group Message");
  EXPECT_EQ(errors[0].layer, "CSCW-GM");
  // A peer that cannot be reached does not undo the group.
  EXPECT_EQ(a.Events("OnGroupCreated").size(), 1u);
  EXPECT_TRUE(a.cscw().Manager().IsInGroup());
  EXPECT_EQ(a.cscw().GetGroupList(), std::vector<std::string>{"G"});
}

// ---- Directory exchange

TEST_F(CSCWPeerNet, NewAcquaintancesExchangeREFAndTheAdministratorItsWKG) {
  SimApp& a = Online("ann");
  CreateGroup(a, "G");
  SimApp& b = Online("bob");
  net_.ClearSent();
  // Frames are cleared before cid logs in, so those counted are the ones caused by meeting cid.
  SimApp& c = Online("cid");  // starts later

  // On meeting cid: REF and the own WKG; and the WKG again as the answer to
  // cid's REF, before, between or after them.
  const auto toC = Frames(a, c);
  // ann sends three frames to cid: its greeting (REF, then WKG) and one more WKG answering cid's
  // REF. The last is always a WKG, whatever the interleaving.
  EXPECT_EQ(std::count(toC.begin(), toC.end(), "REF"), 1);
  EXPECT_EQ(std::count(toC.begin(), toC.end(), WkgOf(a)), 2);
  EXPECT_EQ(toC.size(), 3u);
  ASSERT_FALSE(toC.empty());
  EXPECT_EQ(toC.back(), WkgOf(a));
  // bob has no group, so its greeting is REF alone; cid greets ann with REF only.
  EXPECT_EQ(Frames(b, c), std::vector<std::string>{"REF"});
  EXPECT_EQ(Frames(c, a), std::vector<std::string>{"REF"});
  EXPECT_EQ(c.cscw().GetGroupList(), std::vector<std::string>{"G"});
  EXPECT_EQ(c.cscw().Groups().GetAdmin("G"), Nick(a));
  EXPECT_EQ(c.Events("OnGroupCreated").size(), 1u);
  // Both ann and bob are reported to cid's layer above.
  EXPECT_EQ(c.Events("OnAddPeer").size(), 2u);  // passed up
  const auto infos = c.Infos();
  EXPECT_NE(std::find(infos.begin(), infos.end(), "AddPeer: " + Nick(a)), infos.end());
}

// A lower layer that holds every "REF" it is asked to send until Release,
// over the stack's link on the in-memory network: a new peer whose
// connections hang.
class StallingLink : public P2PLink {
 public:
  // Shared by the test and the link: held counts the REF sends waiting now, and Release opens the
  // gate for all of them at once.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int held = 0;  // sends waiting now
    void Release() {
      std::lock_guard<std::mutex> hold(mutex);
      open = true;
      changed.notify_all();
    }
    // True once at least n sends wait; false after 60 seconds.
    bool WaitHeld(int n) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return held >= n; });
    }
  };
  StallingLink(std::unique_ptr<P2PLink> inner, Gate& gate) : inner_(std::move(inner)), gate_(gate) {}

  bool SendToPeer(const std::string& nickname, const std::string& text) override {
    // Only the exact text "REF" waits. held is raised and announced before the wait, so WaitHeld
    // sees the send blocked; once open, the send goes on to the inner link.
    if (text == "REF") {
      std::unique_lock<std::mutex> lock(gate_.mutex);
      ++gate_.held;
      gate_.changed.notify_all();
      gate_.changed.wait(lock, [&] { return gate_.open; });
      --gate_.held;
    }
    return inner_->SendToPeer(nickname, text);
  }
  // Every other call goes to the inner link unchanged.
  void SetDecisionHandler(DecisionHandler* handler) override { inner_->SetDecisionHandler(handler); }
  bool Connect(bool skipLocalhost) override { return inner_->Connect(skipLocalhost); }
  void Disconnect() override { inner_->Disconnect(); }
  bool SendToAll(const std::string& text) override { return inner_->SendToAll(text); }
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t clock) override {
    inner_->SendToPeers(nicknames, text, clock);
  }
  bool SendStream(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& nickname) override {
    return inner_->SendStream(name, std::move(stream), nickname);
  }
  int SendFile(const std::string& path, const std::string& nickname, int32_t transfer) override {
    return inner_->SendFile(path, nickname, transfer);
  }
  std::string GetNickname() override { return inner_->GetNickname(); }
  std::string GetPeerNickname(const std::string& key) override { return inner_->GetPeerNickname(key); }
  int32_t GetSynchroTime() override { return inner_->GetSynchroTime(); }
  CmdHandler* CommandSide() override { return inner_->CommandSide(); }

 private:
  std::unique_ptr<P2PLink> inner_;
  Gate& gate_;
};

TEST_F(CSCWPeerNet, GreetingThatHangsHoldsUpNoOtherEventAndGoesOutOncePerPeer) {
  StallingLink::Gate gate;
  // Only ann's stack gets the stalling link, wrapped around the link the network would have given
  // it.
  P2PLinkFactory sim = net_.Factory();
  apps_.push_back(std::make_unique<SimApp>(
      [&](Handler* upper) -> std::unique_ptr<P2PLink> { return std::make_unique<StallingLink>(sim(upper), gate); }));
  SimApp& a = *apps_.back();
  // Opens the gate on any way out of the test, an ASSERT failure included, before the fixture
  // tears the stacks down.
  struct Releaser {  // the held sends end before the stacks do
    StallingLink::Gate& gate;
    ~Releaser() { gate.Release(); }
  } releaser{gate};
  a.Login("ann");
  ASSERT_TRUE(a.WaitForEvent("OnPeerConnected"));
  a.Post("CreateGroup", "G");
  ASSERT_TRUE(a.SyncCommands());

  // ann's greeting of bob hangs in its REF; ann's event thread goes on: it
  // answers bob's REF with the group and takes in cid too.
  SimApp& b = Add();
  b.Login("bob");
  // ann's greeting worker is now blocked in the REF to bob.
  ASSERT_TRUE(gate.WaitHeld(1));
  // bob still learns G: ann's event thread answers bob's REF while its greeting hangs.
  ASSERT_TRUE(b.WaitForEvent("OnGroupCreated"));
  SimApp& c = Add();
  c.Login("cid");
  ASSERT_TRUE(c.WaitForEvent("OnGroupCreated"));
  ASSERT_TRUE(a.WaitForEvent("OnInfoMessage", [&](const SeenEvent& e) { return e.text == "AddPeer: " + Nick(c); }));
  // The worker holds bob's greeting, so cid's is the one left queued.
  EXPECT_EQ(a.cscw().PendingGreetings(), 1u);  // cid's, behind bob's
  // Only the answer to bob's REF has reached bob; the greeting's REF and WKG have not.
  EXPECT_EQ(Frames(a, b), std::vector<std::string>{WkgOf(a)});

  // Once the gate opens, both greetings go out, bob's first.
  gate.Release();
  ASSERT_TRUE(Settle());
  // Each greeting once, REF before its group notice; the answers to the
  // peers' REF come in between or before.
  for (SimApp* peer : {&b, &c}) {
    SCOPED_TRACE(Nick(*peer));
    const auto frames = Frames(a, *peer);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "REF"), 1);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), WkgOf(a)), 2);
    EXPECT_EQ(frames.size(), 3u);
    // Three frames per peer as with a plain link: the blocked greeting was neither lost nor sent
    // twice.
    EXPECT_EQ(frames.back(), WkgOf(a));
  }
  EXPECT_EQ(a.cscw().PendingGreetings(), 0u);
}

TEST_F(CSCWPeerNet, TwoAdministratorsAndALateStarterAllKnowBothGroups) {
  SimApp& a = Online("ann");
  CreateGroup(a, "G1");
  SimApp& b = Online("bob");
  CreateGroup(b, "G2");
  SimApp& c = Online("cid");
  // Each stack, the late starter included, lists both groups with their own administrators;
  // sorting hides the directory order.
  for (SimApp* app : {&a, &b, &c}) {
    auto names = app->cscw().GetGroupList();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"G1", "G2"}));
    EXPECT_EQ(app->cscw().Groups().GetAdmin("G1"), Nick(a));
    EXPECT_EQ(app->cscw().Groups().GetAdmin("G2"), Nick(b));
  }
}

TEST_F(CSCWPeerNet, AnnouncementFieldsAndTheBestClaimOfANameWins) {
  SimApp& a = Online("ann");
  SimApp& b = Online("bob");
  SimApp& c = Online("cid");
  // Three forms of the id field: no separator, an empty id and 42.
  b.cscw().SendToAll("WKG G1");
  b.cscw().SendToAll("WKG G2" + F);
  b.cscw().SendToAll("WKG G3" + F + "42");
  ASSERT_TRUE(Settle());
  // A positive id ranks before none; a higher id changes nothing.
  c.cscw().SendToAll("WKG G1" + F + "5");
  c.cscw().SendToAll("WKG G3" + F + "50");
  ASSERT_TRUE(Settle());
  const auto entries = a.cscw().Groups().GetEntries();
  // G2 is listed with id 0, the empty field; entries come in directory order G1, G2, G3.
  EXPECT_EQ(entries, (std::vector<GroupEntry>{{Nick(c), "G1", 5}, {Nick(b), "G2", 0}, {Nick(b), "G3", 42}}));
  // The name was new three times.
  EXPECT_EQ(a.Events("OnGroupCreated").size(), 3u);
}

TEST_F(CSCWPeerNet, ConcurrentCreatesAndLoginsConverge) {
  std::vector<SimApp*> apps;
  for (int i = 0; i < 4; ++i) apps.push_back(&Online("user" + std::to_string(i)));
  SimApp& late = Add();
  // Four creations are posted at once and a fifth stack logs in while they are under way; after
  // Settle every stack must hold all four with the right administrators.
  for (int i = 0; i < 4; ++i) apps[i]->Post("CreateGroup", "G" + std::to_string(i));
  late.Login("late");  // while the announcements travel
  ASSERT_TRUE(Settle());
  apps.push_back(&late);
  for (SimApp* app : apps) {
    auto names = app->cscw().GetGroupList();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"G0", "G1", "G2", "G3"}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(app->cscw().Groups().GetAdmin("G" + std::to_string(i)), Nick(*apps[i]));
  }
}

// ---- Losing peers

TEST_F(CSCWPeerNet, AdministratorsDepartureRemovesItsGroupEverywhere) {
  // Two ways ann can leave: dropped by the network without notice, or logging out. Each round
  // builds fresh stacks and clears apps_ at its end.
  const std::function<void(SimNetwork&, SimApp&)> departures[] = {
      [](SimNetwork& net, SimApp& app) { EXPECT_TRUE(net.Vanish(app.cscw().Link().GetNickname())); },
      [](SimNetwork&, SimApp& app) { app.Post("Logout"); },
  };
  for (const auto& depart : departures) {
    SimApp& a = Online("ann");
    CreateGroup(a, "G");
    SimApp& b = Online("bob");
    SimApp& c = Online("cid");
    depart(net_, a);
    ASSERT_TRUE(Settle());
    for (SimApp* app : {&b, &c}) {
      // Either way bob and cid lose G once, reported with ann as source by the CSCW layer, and see
      // ann removed once.
      EXPECT_FALSE(app->cscw().IsGroupPresent("G"));
      const auto removed = app->Events("OnGroupRemoved");
      ASSERT_EQ(removed.size(), 1u);
      EXPECT_EQ(removed[0].text, "G");
      EXPECT_EQ(removed[0].source, Nick(a));
      EXPECT_EQ(removed[0].layer, "CSCW");
      EXPECT_EQ(app->Events("OnRemovePeer").size(), 1u);
    }
    apps_.clear();
  }
}

TEST_F(CSCWPeerNet, LostPeerWithoutGroupOnlyReportsItself) {
  SimApp& a = Online("ann");
  SimApp& b = Online("bob");
  const std::string nick = Nick(b);
  ASSERT_TRUE(net_.Vanish(nick));
  ASSERT_TRUE(Settle());
  // The last info names the lost peer; since it had no group, no user or group removal follows.
  EXPECT_EQ(a.Infos().back(), "RemovePeer " + nick);
  ASSERT_EQ(a.Events("OnRemovePeer").size(), 1u);
  EXPECT_EQ(a.Events("OnRemovePeer")[0].source, nick);
  EXPECT_TRUE(a.Events("OnUserRemoved").empty());
  EXPECT_TRUE(a.Events("OnGroupRemoved").empty());
}

TEST_F(CSCWPeerNet, LostAdministratorLosesEveryGroupItAnnounced) {
  SimApp& a = Online("ann");
  SimApp& b = Online("bob");
  CreateGroup(a, "G1");
  // ann announces G2 and G3 by hand, groups it holds no member list for; when it vanishes, bob
  // drops all three and raises three removals.
  a.cscw().SendToAll("WKG G2" + F + "0");
  a.cscw().SendToAll("WKG G3" + F + "0");
  ASSERT_TRUE(Settle());
  ASSERT_EQ(b.cscw().GetGroupList(), (std::vector<std::string>{"G1", "G2", "G3"}));
  ASSERT_TRUE(net_.Vanish(Nick(a)));
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(b.cscw().GetGroupList().empty());
  EXPECT_EQ(b.Events("OnGroupRemoved").size(), 3u);
}

TEST_F(CSCWPeerNet, OnePeerHoldsAHandfulOfDirectoryEntriesAndLosesThemAll) {
  SimApp& a = Online("ann");
  SimApp& x = Online("xena");
  // 300 announcements from one peer; ann keeps only kMaxGroupsPerAdmin of them.
  for (int i = 0; i < 300; ++i) x.cscw().SendToAll("WKG X" + std::to_string(i) + F + "0");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(a.cscw().GetGroupList().size(), GroupList::kMaxGroupsPerAdmin);
  // The flood keeps nobody from creating a group.
  CreateGroup(a, "Mine");
  EXPECT_TRUE(a.cscw().Manager().IsInGroup());
  for (const auto& info : a.Infos()) EXPECT_EQ(info.find("aleady present"), std::string::npos) << info;
  ASSERT_TRUE(net_.Vanish(Nick(x)));
  ASSERT_TRUE(Settle());
  // When xena vanishes, all its entries go and only ann's own group remains.
  EXPECT_EQ(a.cscw().GetGroupList(), std::vector<std::string>{"Mine"});
}

// ---- Directory messages from peers that are not entitled to them

TEST_F(CSCWPeerNet, OnlyTheRecordedAdministratorWithdrawsAGroup) {
  SimApp& a = Online("ann");
  CreateGroup(a, "G");
  SimApp& b = Online("bob");
  SimApp& c = Online("cid");
  // cid is not G's recorded administrator, so no stack drops G or raises a removal.
  c.cscw().SendToAll("RWG G");  // forged
  ASSERT_TRUE(Settle());
  for (SimApp* app : {&a, &b, &c}) {
    EXPECT_TRUE(app->cscw().IsGroupPresent("G"));
    EXPECT_TRUE(app->Events("OnGroupRemoved").empty());
  }

  // The withdrawal from ann is taken everywhere, ann's own stack included, with ann as source.
  a.cscw().Manager().SendRemoveGroup("G");
  ASSERT_TRUE(Settle());
  for (SimApp* app : {&a, &b, &c}) {
    EXPECT_FALSE(app->cscw().IsGroupPresent("G"));
    ASSERT_EQ(app->Events("OnGroupRemoved").size(), 1u);
    EXPECT_EQ(app->Events("OnGroupRemoved")[0].source, Nick(a));
  }

  // A name that the directory does not hold is still reported.
  c.cscw().SendToAll("RWG Unknown");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(b.Events("OnGroupRemoved").back().text, "Unknown");
}

TEST_F(CSCWPeerNet, AdministratorChangeOnlyFromTheNamedAndElectedPeer) {
  SimApp& a = Online("ann");
  CreateGroup(a, "G");
  SimApp& b = Online("bob");
  SimApp& c = Online("cid");
  const std::string na = Nick(a), nb = Nick(b), nc = Nick(c);

  // Naming another peer: nobody takes it.
  c.cscw().SendToAll("ADC G " + nb);
  ASSERT_TRUE(Settle());
  for (SimApp* app : {&a, &b, &c}) EXPECT_EQ(app->cscw().Groups().GetAdmin("G"), na);

  // Naming itself: the group's member (its election would keep ann, the
  // only member) refuses; a peer outside the group can only check the name.
  c.cscw().SendToAll("ADC G " + nc);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(a.cscw().Groups().GetAdmin("G"), na);
  EXPECT_EQ(b.cscw().Groups().GetAdmin("G"), nc);

  // The administrator that the member elected is taken.
  a.cscw().SendToAll("ADC G " + na);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(a.cscw().Groups().GetAdmin("G"), na);
  EXPECT_EQ(b.cscw().Groups().GetAdmin("G"), na);
  EXPECT_TRUE(b.Events("OnGroupRemoved").empty());  // ADC raises nothing

  // An ADC for an unknown group changes nothing.
  b.cscw().SendToAll("ADC Other " + nb);
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(c.cscw().IsGroupPresent("Other"));
}

// ---- Reading messages

TEST_F(CSCWPeerNet, MessagesAreReadByCodeAndNeverPassUp) {
  SimApp& a = Online("ann");
  CreateGroup(a, "G");
  SimApp& b = Online("bob");
  // Two fields: OnExtMessage carries only the first. The command's second field 1500.9 arrives as
  // the number 1500.
  a.Post("SendExtMessage", "hello" + F + "second");
  a.Post("SendExtCommand", "play" + F + "1500.9");
  // A VAL, an unknown code, a SYN and a text with a leading space, all sent raw from ann to all.
  a.cscw().SendToAll("VAL x" + F + "y");
  a.cscw().SendToAll("FOO bar");
  a.cscw().SendToAll("SYN anything");
  a.cscw().SendToAll(" LEA");
  ASSERT_TRUE(Settle());

  const auto ext = a.Events("OnExtMessage");
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0].message, "hello");
  EXPECT_EQ(ext[0].layer, "CSCW");
  EXPECT_EQ(ext[0].source, Nick(a));
  const auto exc = a.Events("OnExtCommand");
  ASSERT_EQ(exc.size(), 1u);
  EXPECT_EQ(exc[0].message, "play");
  EXPECT_EQ(exc[0].number, 1500);
  // bob is not a member of G, so ann's group message raises nothing there.
  EXPECT_TRUE(b.Events("OnExtMessage").empty());  // no member

  // The requester sees its first field; group traffic from a peer that is
  // no member of one's group is not taken.
  ASSERT_EQ(a.Events("OnValidationRequest").size(), 1u);
  EXPECT_EQ(a.Events("OnValidationRequest")[0].message, "x");
  EXPECT_TRUE(b.Events("OnValidationRequest").empty());

  for (SimApp* app : {&a, &b}) {
    // Neither stack passes a raw OnMsgRcv up or reports a fatal error for these texts.
    EXPECT_TRUE(app->Events("OnMsgRcv").empty());
    EXPECT_TRUE(app->Events("OnFatalError").empty());
  }
}

TEST_F(CSCWPeerNet, ValidationAnswerIsACKOnlyForOne) {
  SimApp& a = Online("ann");
  SimApp& b = Online("bob");
  struct Case {
    const char* argument;
    const char* vote;
  } cases[] = {{"1", "ACK 42"}, {"0", "NAC 42"}, {"2", "NAC 42"}, {"yes", "NAC 42"}, {"", "NAC 42"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    net_.ClearSent();
    Command answer(42, "SendValidationAnswer", Nick(b), c.argument, "QD", 0);
    a.Post(answer);
    ASSERT_TRUE(Settle());
    // Each vote goes only to bob, the peer named in the command.
    EXPECT_EQ(Frames(a, b), std::vector<std::string>{c.vote});
  }
}

TEST_F(CSCWPeerNet, SendFileGoesToTheMemberOfThatUserName) {
  testsupport::TempDir dir;
  const std::string file = (dir.path() / "score.txt").string();
  std::ofstream(file) << "notes";
  SimApp& a = Online("ann");
  CreateGroup(a, "G");
  Command send(0, "SendFile", "", "", "QD", 0);
  send.params[0] = file;
  // "nobody" is no member's user name, so the first post offers nothing; the second names ann, the
  // only member.
  send.params[1] = "nobody";
  a.Post(send);
  send.params[1] = "ann";
  a.Post(send);
  ASSERT_TRUE(Settle());
  // Offered to the own peer, the only member; nobody in the layer takes it.
  const auto requests = a.Events("OnStreamTransferRequest");
  ASSERT_EQ(requests.size(), 1u);
  // The request gives the file's name without its folder, and its source is ann's own link key.
  EXPECT_EQ(requests[0].streamName, "score.txt");
  EXPECT_EQ(requests[0].source, dynamic_cast<SimLink&>(a.cscw().Link()).Key());
}

// ---- Nicknames

TEST(CSCWPeerNickname, RandomHexOfAtMost30Characters) {
  SimNetwork net;
  SimApp one(net);
  SimApp two(net);
  std::set<std::string> seen;
  // 300 proposals, each non-empty, at most 30 characters and lowercase hex; more than 290 must
  // differ.
  for (int i = 0; i < 300; ++i) {
    const std::string nick = one.cscw().ChooseNickname("");
    ASSERT_FALSE(nick.empty());
    ASSERT_LE(nick.size(), 30u);
    EXPECT_EQ(nick.find_first_not_of("0123456789abcdef"), std::string::npos) << nick;
    seen.insert(nick);
  }
  EXPECT_GT(seen.size(), 290u);
  // Two layers built in the same second propose different names.
  EXPECT_NE(one.cscw().ChooseNickname(""), two.cscw().ChooseNickname(""));
}

TEST(CSCWPeerNickname, RandomSourcesDifferAndStayIn15Bits) {
  RandomSource a;
  RandomSource b;
  std::vector<int> da, db;
  // Each of 1000 draws lies in [0, kMax15]. The first eight draws of two sources built one after
  // the other must differ.
  for (int i = 0; i < 1000; ++i) {
    const int v = a.Next15();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, RandomSource::kMax15);
    if (i < 8) {
      da.push_back(v);
      db.push_back(b.Next15());
    }
  }
  EXPECT_NE(da, db);
}

}  // namespace

}  // namespace cscw
