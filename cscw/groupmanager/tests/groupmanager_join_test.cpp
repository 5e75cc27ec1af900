// Joining, leaving and the administrator election on the in-memory network.
#include "cscw/groupmanager/tests/group_testkit.h"

namespace cscw {

namespace {

using namespace grouptest;

class GroupManagerJoin : public GroupNet {};

TEST_F(GroupManagerJoin, CreatorEventsAndStateOfANewGroup) {
  SimApp& a = Online("ann");
  Create(a);
  EXPECT_EQ(Names(a, {"OnGroupCreated", "OnUserAdded", "OnGroupJoined"}),
            (std::vector<std::string>{"OnGroupCreated", "OnUserAdded", "OnGroupJoined"}));
  EXPECT_EQ(ViewOf(a).members, std::vector<std::string>{Nick(a) + ":ann"});
  EXPECT_EQ(GM(a).GetAdmin(), Nick(a));
}

// The late joiner's catch-up runs in order: admission, context list, one
// file per entry, history, member list; "OnGroupJoined" comes last.
TEST_F(GroupManagerJoin, WholeJoinSequenceInOrder) {
  SimApp& a = Online("ann");
  Create(a);
  Share(a, "one.xml", "first file");
  Share(a, "two.xml", "second file");
  a.Post("SendExtMessage", "hello" + F + "x");
  a.Post("SendExtMessage", "again");
  ASSERT_TRUE(Settle());

  SimApp& j = Online("joe");
  net_.ClearSent();
  j.ClearEvents();
  JoinOk(j);

  EXPECT_EQ(Exchange(a, j, {"JOI", "NJO", "ADD", "AFC", "SCL", "CID", "ACL", "AUL", "USR"}),
            (std::vector<std::string>{"JOI", "ADD", "AFC", "SCL", "CID", "CID", "ACL", "AUL", "USR"}));
  // The history came as the text stream "COM" and both files as transfers.
  const auto names = Names(j, {"OnUserAdded", "OnAddToContext", "OnExtMessage", "OnGroupJoined"});
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "OnGroupJoined");
  EXPECT_EQ(std::count(names.begin(), names.end(), "OnAddToContext"), 2);
  const auto history = j.Events("OnExtMessage");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].message, "hello");  // oldest first
  EXPECT_EQ(history[1].message, "again");
  EXPECT_EQ(ReadFile(Folder(j) + "/one.xml"), "first file");
  EXPECT_EQ(ReadFile(Folder(j) + "/two.xml"), "second file");

  EXPECT_EQ(ViewOf(j), ViewOf(a));
  EXPECT_EQ(ViewOf(j).members, (std::vector<std::string>{Nick(a) + ":ann", Nick(j) + ":joe"}));
  for (SimApp* app : {&a, &j}) EXPECT_TRUE(app->Events("OnFatalError").empty());
}

// Files shared before and during joins, and messages sent meanwhile, end up
// with every member: same members, context and history everywhere.
TEST_F(GroupManagerJoin, ContextAndHistoryReachEveryMemberIncludingLateJoiners) {
  SimApp& a = Online("ann");
  Create(a);
  Share(a, "before.xml", "B");
  a.Post("SendExtMessage", "m1");
  ASSERT_TRUE(Settle());
  SimApp& b = Online("bob");
  JoinOk(b);
  b.Post("SendExtMessage", "m2" + F + "two");
  ASSERT_TRUE(Settle());

  // c is admitted and waits for its history; meanwhile files are shared and
  // messages sent by members that c does not know yet.
  SimApp& c = Online("cid");
  HoldFrom(c, "ACL");
  c.Post("JoinGroup", "G");
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(c).GetState(), GroupManager::kHistoryAsked);
  Share(b, "during.xml", "D");
  b.Post("SendExtMessage", "m3");
  a.Post("SendExtMessage", "m4");
  ASSERT_TRUE(Settle());
  net_.SetFilter({});
  net_.ReleaseAll();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(c).GetState(), GroupManager::kMember);

  // c is admitted and asks for the context list; b shares one more file.
  SimApp& d = Online("dan");
  HoldFrom(d, "AFC");
  d.Post("JoinGroup", "G");
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(d).GetState(), GroupManager::kContextAsked);
  Share(c, "late.xml", "L");
  ASSERT_TRUE(Settle());
  net_.SetFilter({});
  net_.ReleaseAll();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(d).GetState(), GroupManager::kMember);
  d.Post("SendExtMessage", "m5");
  ASSERT_TRUE(Settle());

  const View reference = ViewOf(a);
  EXPECT_EQ(reference.members.size(), 4u);
  EXPECT_EQ(reference.context.size(), 3u);
  EXPECT_EQ(reference.history.size(), 5u);
  for (SimApp* app : {&b, &c, &d}) {
    SCOPED_TRACE(Nick(*app));
    EXPECT_EQ(ViewOf(*app), reference);
    EXPECT_EQ(ReadFile(Folder(*app) + "/before.xml"), "B");
    EXPECT_EQ(ReadFile(Folder(*app) + "/during.xml"), "D");
    EXPECT_EQ(ReadFile(Folder(*app) + "/late.xml"), "L");
    EXPECT_TRUE(app->Events("OnFatalError").empty());
  }
  // Every message came up once at each member, also those that arrived
  // during its join.
  for (SimApp* app : {&a, &b, &c, &d}) {
    std::multiset<std::string> texts;
    for (const auto& e : app->Events("OnExtMessage")) texts.insert(e.message);
    for (const auto& t : texts) EXPECT_EQ(texts.count(t), 1u) << Nick(*app) << " got " << t << " twice";
  }
  EXPECT_EQ(c.Events("OnExtMessage").size(), 5u);
}

// What members that the joiner does not know yet send after the history
// went out is held until the member list places them, then comes up once.
TEST_F(GroupManagerJoin, TrafficOfEarlierMembersDuringTheJoinComesUpOnce) {
  SimApp& a = Online("ann");
  Create(a);
  SimApp& b = Online("bob");
  JoinOk(b);
  b.Post("SendExtMessage", "early");
  ASSERT_TRUE(Settle());
  SimApp& j = Online("joe");
  HoldFrom(j, "AUL");
  j.Post("JoinGroup", "G");
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(j).GetState(), GroupManager::kUsersAsked);
  b.Post("SendExtMessage", "late" + F + "2nd");
  b.Post("SendExtCommand", "play" + F + "250");
  b.Post("SendValMessage", "ok?");
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(j.Events("OnExtCommand").empty());
  net_.SetFilter({});
  net_.ReleaseAll();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(j).GetState(), GroupManager::kMember);

  std::vector<std::string> texts;
  for (const auto& e : j.Events("OnExtMessage")) texts.push_back(e.message);
  EXPECT_EQ(texts, (std::vector<std::string>{"early", "late"}));
  ASSERT_EQ(j.Events("OnExtCommand").size(), 1u);
  EXPECT_EQ(j.Events("OnExtCommand")[0].number, 250);
  EXPECT_EQ(j.Events("OnExtCommand")[0].source, Nick(b));
  ASSERT_EQ(j.Events("OnValidationRequest").size(), 1u);
  EXPECT_EQ(ViewOf(j), ViewOf(a));
  EXPECT_EQ(ViewOf(j), ViewOf(b));
}

// Members may send one text on one clock tick: each is a message of its
// own, at every member and in the history a later joiner gets.
TEST_F(GroupManagerJoin, EqualTextsOfThreeMembersOnOneTickAreThreeMessages) {
  SimApp& a = Online("ann");
  Create(a);
  SimApp& b = Online("bob");
  JoinOk(b);
  SimApp& c = Online("cid");
  JoinOk(c);
  ASSERT_TRUE(Settle());
  std::vector<std::string> all = {Nick(a), Nick(b), Nick(c)};
  const int32_t tick = a.cscw().Link().GetSynchroTime();
  for (SimApp* s : {&a, &b, &c}) s->cscw().Link().SendToPeers(all, "EXT end", tick);
  ASSERT_TRUE(Settle());
  std::sort(all.begin(), all.end());
  for (SimApp* s : {&a, &b, &c}) {
    std::vector<std::string> sources;
    for (const auto& e : s->Events("OnExtMessage"))
      if (e.message == "end") sources.push_back(e.source);
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, all) << Nick(*s);
    EXPECT_EQ(GM(*s).GetHistory().size(), 3u) << Nick(*s);
  }
  SimApp& d = Online("dan");
  JoinOk(d);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(GM(d).GetHistory().size(), 3u);
  EXPECT_EQ(d.Events("OnExtMessage").size(), 3u);
}

// The history is a text stream of bounded size from the administrator, at
// the step that waits for it; nothing else is loaded as history.
TEST_F(GroupManagerJoin, HistoryOnlyAsABoundedTextStreamOfTheAdministrator) {
  SimApp& a = Online("ann");
  Create(a);
  a.Post("SendExtMessage", "real");
  ASSERT_TRUE(Settle());
  SimApp& j = Online("joe");
  HoldFrom(j, "ACL");
  j.Post("JoinGroup", "G");
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(j).GetState(), GroupManager::kHistoryAsked);

  const std::string big(MessageStack::kDefaultMaxBytes + 1, 'x');
  a.cscw().Link().SendStream("COM", std::make_unique<std::istringstream>("1" + F + big + F), Nick(j));
  const std::string file = Folder(a) + "/COM";
  std::ofstream(file) << "2" + F + "from a file" + F;
  a.cscw().Link().SendFile(file, Nick(j), 0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(GM(j).GetState(), GroupManager::kHistoryAsked);
  EXPECT_TRUE(j.Events("OnExtMessage").empty());
  EXPECT_FALSE(std::filesystem::exists(Folder(j) + "/COM"));
  const auto refused = j.Events("OnStreamTransferRefused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].size, static_cast<int32_t>(big.size() + 3));

  net_.SetFilter({});
  net_.ReleaseAll();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(GM(j).GetState(), GroupManager::kMember);
  EXPECT_EQ(ViewOf(j), ViewOf(a));
  ASSERT_EQ(j.Events("OnExtMessage").size(), 1u);
  EXPECT_EQ(j.Events("OnExtMessage")[0].message, "real");
}

TEST_F(GroupManagerJoin, RefusedJoinsReturnToStateZero) {
  SimApp& a = Online("ann");
  Create(a);
  SimApp& b = Online("bob");
  JoinOk(b);

  struct Case {
    const char* name;
    std::string user;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"user name of a member", "bob", "1"},
      {"user name equal to a member's nickname", Nick(a), "1"},
      {"blank user name", "   ", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimApp& j = Online(c.user);
    j.ClearEvents();
    Join(j);
    EXPECT_EQ(GM(j).GetState(), GroupManager::kNoGroup);
    const auto errors = j.Events("OnJoinError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, c.reason);
    EXPECT_EQ(errors[0].layer, "CSCW");
    EXPECT_EQ(errors[0].source, Nick(a));
  }
  EXPECT_EQ(ViewOf(a).members.size(), 2u);

  // A request that reaches a member, not the administrator.
  SimApp& x = Online("xena");
  x.ClearEvents();
  x.cscw().Groups().SetAdmin("G", Nick(b));
  Join(x);
  EXPECT_EQ(GM(x).GetState(), GroupManager::kNoGroup);
  ASSERT_EQ(x.Events("OnJoinError").size(), 1u);
  EXPECT_EQ(x.Events("OnJoinError")[0].text, "4");
  ASSERT_EQ(b.Events("OnFatalError").size(), 1u);
  EXPECT_EQ(b.Events("OnFatalError")[0].text, "Join request sent to the wrong peer!");
}

TEST_F(GroupManagerJoin, JoinWhileJoiningOrInAGroupIsRefused) {
  SimApp& a = Online("ann");
  Create(a);
  SimApp& j = Online("joe");
  HoldFrom(j, "AFC");
  j.Post("JoinGroup", "G");
  ASSERT_TRUE(Settle());
  j.Post("JoinGroup", "G");
  j.Post("LeaveGroup");
  ASSERT_TRUE(Settle());
  const auto infos = j.Infos();
  EXPECT_NE(std::find(infos.begin(), infos.end(), "You are already member of the group G."), infos.end());
  EXPECT_NE(std::find(infos.begin(), infos.end(), "You aren't member of any group."), infos.end());
  net_.SetFilter({});
  net_.ReleaseAll();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(GM(j).GetState(), GroupManager::kMember);
}

// An administrator that never answers: the joiner gives up after the step's
// time limit and can join again; its earlier admission does not stand in
// the way.
TEST_F(GroupManagerJoin, SilentAdministratorEndsTheJoinAndItCanBeRepeated) {
  SimApp& a = Online("ann");
  Create(a);
  SimApp& b = Online("bob");
  JoinOk(b);
  SimApp& j = Online("joe", std::chrono::milliseconds(300));
  const std::string nickA = Nick(a);
  net_.SetFilter([nickA](const SimNetwork::Frame& f) {
    return f.from == nickA && CodeOf(f.text) == "USR" ? SimNetwork::Verdict::Drop : SimNetwork::Verdict::Deliver;
  });
  j.Post("JoinGroup", "G");
  ASSERT_TRUE(j.WaitForEvent("OnJoinError"));
  EXPECT_EQ(j.Events("OnJoinError")[0].text, GroupManager::kJoinBrokenOff);
  EXPECT_EQ(GM(j).GetState(), GroupManager::kNoGroup);
  EXPECT_TRUE(GM(j).GetMembers().empty());

  net_.SetFilter({});
  JoinOk(j);
  const View view = ViewOf(a);
  EXPECT_EQ(view.members, (std::vector<std::string>{Nick(a) + ":ann", Nick(b) + ":bob", Nick(j) + ":joe"}));
  EXPECT_EQ(ViewOf(b), view);
  EXPECT_EQ(ViewOf(j), view);
}

TEST_F(GroupManagerJoin, AdministratorLeavesEveryoneElectsTheSameAndItAdmitsTheNext) {
  SimApp& a = Online("ann");
  Create(a);
  SimApp& b = Online("bob");
  JoinOk(b);
  SimApp& c = Online("cid");
  JoinOk(c);
  SimApp& d = Online("dan");
  JoinOk(d);

  a.Post("LeaveGroup");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(GM(a).GetState(), GroupManager::kNoGroup);
  EXPECT_EQ(Names(a, {"OnGroupLeft", "OnUserRemoved"}).front(), "OnGroupLeft");
  for (SimApp* app : {&b, &c, &d}) {
    SCOPED_TRACE(Nick(*app));
    EXPECT_EQ(GM(*app).GetAdmin(), Nick(b));
    EXPECT_EQ(ViewOf(*app).members.size(), 3u);
    const auto infos = app->Infos();
    EXPECT_NE(std::find(infos.begin(), infos.end(), "The administrator left..."), infos.end());
    EXPECT_EQ(app->cscw().Groups().GetAdmin("G"), Nick(b));
  }
  const auto infosB = b.Infos();
  EXPECT_NE(std::find(infosB.begin(), infosB.end(), "You are the new administrator!"), infosB.end());
  const auto infosC = c.Infos();
  EXPECT_NE(std::find(infosC.begin(), infosC.end(), "New administrator: " + Nick(b) + " - bob"), infosC.end());

  SimApp& e = Online("eve");
  EXPECT_EQ(e.cscw().Groups().GetAdmin("G"), Nick(b));
  net_.ClearSent();
  JoinOk(e);
  EXPECT_EQ(Exchange(b, e, {"JOI"}), std::vector<std::string>{"JOI"});
  for (SimApp* app : {&c, &d, &e}) EXPECT_EQ(ViewOf(*app), ViewOf(b));

  // The last member leaves: the group is withdrawn everywhere.
  for (SimApp* app : {&c, &d, &e, &b}) {
    app->Post("LeaveGroup");
    ASSERT_TRUE(Settle());
  }
  for (SimApp* app : {&a, &b, &c, &d, &e}) EXPECT_FALSE(app->cscw().IsGroupPresent("G"));
}

// The administrator vanishes while a joiner is in each of the states 1 to
// 5: the joiner breaks the join off and then joins under the member that
// everyone elected.
TEST_F(GroupManagerJoin, AdministratorVanishesInEachJoinState) {
  struct Case {
    int32_t state;
    const char* heldCode;  // the joiner's frame that would leave the state
  };
  const Case cases[] = {{1, "JOI"}, {2, "AFC"}, {3, "CID"}, {4, "ACL"}, {5, "AUL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    SimApp& a = Online("ann" + std::to_string(c.state));
    Create(a, "G" + std::to_string(c.state));
    Share(a, "f.xml", "content");
    ASSERT_TRUE(Settle());
    SimApp& b = Online("bob" + std::to_string(c.state));
    JoinOk(b, "G" + std::to_string(c.state));
    SimApp& j = Online("joe" + std::to_string(c.state));
    j.ClearEvents();
    HoldFrom(j, c.heldCode);
    j.Post("JoinGroup", "G" + std::to_string(c.state));
    ASSERT_TRUE(Settle());
    // The frame that would leave the state is held: the joiner waits in it.
    ASSERT_EQ(GM(j).GetState(), c.state == 1 ? 1 : c.state);

    ASSERT_TRUE(net_.Vanish(Nick(a)));
    net_.SetFilter({});
    net_.DropHeld();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(j.WaitForEvent("OnJoinError"));
    EXPECT_EQ(GM(j).GetState(), GroupManager::kNoGroup);
    EXPECT_EQ(GM(b).GetAdmin(), Nick(b));
    // The joiner is in no group: no member lists it.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(ViewOf(b).members, (std::vector<std::string>{Nick(b) + ":bob" + std::to_string(c.state)}));
    ASSERT_TRUE(Eventually([&] { return j.cscw().Groups().GetAdmin("G" + std::to_string(c.state)) == Nick(b); }));

    JoinOk(j, "G" + std::to_string(c.state));
    EXPECT_EQ(ViewOf(j), ViewOf(b));
    EXPECT_EQ(ViewOf(j).members, (std::vector<std::string>{Nick(b) + ":bob" + std::to_string(c.state),
                                                           Nick(j) + ":joe" + std::to_string(c.state)}));
    EXPECT_EQ(ReadFile(Folder(j) + "/f.xml"), "content");
    // Leave the network for the next case.
    for (SimApp* app : {&b, &j}) app->Post("Logout");
    ASSERT_TRUE(Settle());
  }
}

}  // namespace

}  // namespace cscw
