// Joins, leaves and elections among plug-in stacks on the in-memory network.
#include <algorithm>
#include <fstream>

#include "tools/testsupport/testsupport.h"
#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

using VeltoJoin = VeltoNet;

std::vector<std::string> Codes(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(t.substr(0, t.find(' ')) + (t.find(' ') != std::string::npos ? " " : ""));
  return out;
}

TEST_F(VeltoJoin, CreatorEntersItsOwnGroupThroughTheJoinExchange) {
  auto& admin = Add("anna");
  Create(admin);
  const std::string me = Nick(admin);
  // Its own WKG comes back, it joins itself: no CSS/CSE for itself, "USR"
  // without a blank, its own ADD, "ACL " for the whole history and "COM ".
  EXPECT_EQ((std::vector<std::string>{"WKG ", "JOI ", "USR", "ADD ", "ACL ", "COM "}), Codes(Texts(me, me)));
  EXPECT_EQ((std::vector<std::string>{"anna"}), Members(admin));
  EXPECT_EQ(me, admin.cscw().Manager().GetAdmin());
  EXPECT_EQ(1u, admin.Events("OnGroupCreated").size());
  const auto added = admin.Events("OnUserAdded");
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ("CSCW-PM", added[0].layer);
  EXPECT_EQ("teacher", admin.roles().Role());
}

TEST_F(VeltoJoin, JoinerGetsContextExchangeMemberListAndItsOwnAdd) {
  auto& admin = Add("anna");
  auto& a = Add("ben");
  auto& j = Add("carl");
  Create(admin);
  Join(a);
  j.ClearEvents();
  net_.ClearSent();
  Join(j);
  const std::string adminNick = Nick(admin);
  // Administrator to joiner: CSS with its user name, CSE, the member list,
  // the ADD, then the history.
  const auto texts = Texts(adminNick, Nick(j));
  EXPECT_EQ((std::vector<std::string>{"CSS ", "CSE", "USR ", "ADD ", "COM "}), Codes(texts));
  EXPECT_EQ("CSS anna", texts[0]);
  // Two records in the list: two "OnUserAdded" of the group manager, then
  // the own ADD from the CSCW layer.
  const auto added = j.Events("OnUserAdded");
  ASSERT_EQ(3u, added.size());
  EXPECT_EQ("CSCW-GM", added[0].layer);
  EXPECT_EQ("anna", added[0].text);
  EXPECT_EQ("ben", added[1].text);
  EXPECT_EQ("CSCW-PM", added[2].layer);
  EXPECT_EQ("carl", added[2].text);
  // Every member holds the administrator's admission order.
  for (auto* app : {&admin, &a, &j}) EXPECT_EQ((std::vector<std::string>{"anna", "ben", "carl"}), Members(*app));
  EXPECT_FALSE(j.cscw().IsContextSynchronising());
  EXPECT_TRUE(j.Events("OnGroupJoined").empty());
}

TEST_F(VeltoJoin, JoinersAtOnceEndWithOneMemberList) {
  auto& admin = Add("anna");
  auto& b = Add("ben");
  auto& c = Add("carl");
  Create(admin);
  // Both requests are read before the administrator's own ADDs come back.
  b.Join("G");
  c.Join("G");
  ASSERT_TRUE(b.WaitUntil([&] { return InGroup(b) && InGroup(c); }, kWait));
  Settle();
  // Every member holds the administrator's order, whichever came first.
  auto members = Members(admin);
  for (auto* app : {&b, &c}) EXPECT_EQ(members, Members(*app));
  std::sort(members.begin(), members.end());
  EXPECT_EQ((std::vector<std::string>{"anna", "ben", "carl"}), members);
  EXPECT_EQ(3u, admin.Events("OnUserAdded").size());  // one for each ADD
}

TEST_F(VeltoJoin, RefusalsTable) {
  auto& admin = Add("anna");
  auto& a = Add("ben");
  Create(admin);
  Join(a);
  struct Case {
    const char* name;
    std::string user;      // the joiner's login
    const char* expected;  // "OnJoinError" text
  };
  const Case cases[] = {
      {"user name taken", "ben", "1"},
      {"blank user name", " ", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& j = Add(c.user);
    j.Join("G");
    ASSERT_TRUE(j.WaitForEvent("OnJoinError", {}, kWait));
    Settle();
    EXPECT_EQ(c.expected, j.Events("OnJoinError")[0].text);
    EXPECT_FALSE(j.cscw().IsJoinPending());
    EXPECT_EQ((std::vector<std::string>{"anna", "ben"}), Members(admin));
  }
}

TEST_F(VeltoJoin, JoinRequestToAPeerThatIsNotTheAdministratorIsRefusedWith4) {
  auto& admin = Add("anna");
  auto& a = Add("ben");
  auto& j = Add("carl");
  Create(admin);
  Join(a);
  // carl's directory names ben as the administrator (a stale entry).
  j.cscw().Groups().SetAdmin("G", Nick(a));
  j.Join("G");
  ASSERT_TRUE(j.WaitForEvent("OnJoinError", {}, kWait));
  EXPECT_EQ("4", j.Events("OnJoinError")[0].text);
  Settle();
  EXPECT_EQ((std::vector<std::string>{"anna", "ben"}), Members(admin));
}

TEST_F(VeltoJoin, JoinWhileMemberAndUnknownGroupReportAndSendNothing) {
  auto& admin = Add("anna");
  Create(admin);
  struct Case {
    const char* group;
    const char* info;
  };
  const Case cases[] = {
      {"G", "You are already member of the group G."},
      {"H", "No groups available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    net_.ClearSent();
    admin.ClearEvents();
    admin.Join(c.group);
    Settle();
    const auto infos = admin.Infos();
    EXPECT_NE(infos.end(), std::find(infos.begin(), infos.end(), c.info));
    EXPECT_TRUE(Texts("", "").empty());
    EXPECT_FALSE(admin.cscw().IsJoinPending());
  }
  admin.ClearEvents();
  admin.Create("G");
  Settle();
  const auto infos = admin.Infos();
  EXPECT_NE(infos.end(), std::find(infos.begin(), infos.end(), "Errore - Gruppo 'G' gia' presente nella lista."));
}

TEST_F(VeltoJoin, LastMemberLeavingWithdrawsTheGroupAtOnce) {
  auto& admin = Add("anna");
  auto& other = Add("ben");
  Create(admin);
  ASSERT_TRUE(other.cscw().Groups().HasGroup("G"));
  admin.Post("LeaveGroup");
  ASSERT_TRUE(admin.WaitForEvent("OnGroupLeft", {}, kWait));
  Settle();
  EXPECT_TRUE(Members(admin).empty());
  EXPECT_FALSE(other.cscw().Groups().HasGroup("G"));
  EXPECT_EQ(1u, other.Events("OnGroupRemoved").size());
  // Leaving logs the layer out: a later login is taken.
  EXPECT_FALSE(admin.cscw().IsLoggedIn());
  admin.ClearEvents();
  admin.Login("anna");
  Settle();
  EXPECT_TRUE(admin.cscw().IsLoggedIn());
}

TEST_F(VeltoJoin, AdministratorLeavingElectsTheFirstRemainingMember) {
  auto& admin = Add("anna");
  auto& a = Add("ben");
  auto& b = Add("carl");
  Create(admin);
  Join(a);
  Join(b);
  admin.Post("LeaveGroup");
  ASSERT_TRUE(a.WaitUntil([&] { return a.cscw().Manager().GetAdmin() == Nick(a); }, kWait));
  ASSERT_TRUE(b.WaitUntil([&] { return b.cscw().Manager().GetAdmin() == Nick(a); }, kWait));
  Settle();
  for (auto* app : {&a, &b}) EXPECT_EQ((std::vector<std::string>{"ben", "carl"}), Members(*app));
  const auto infos = a.Infos();
  EXPECT_NE(infos.end(), std::find(infos.begin(), infos.end(), "You are the new administrator!"));
  EXPECT_EQ(Nick(a), b.cscw().Groups().GetAdmin("G"));
  // The elected member announces itself to every peer: ADC, then the group
  // again; the other member announces nothing.
  const auto announced = Codes(Texts(Nick(a), Nick(b)));
  const auto adc = std::find(announced.begin(), announced.end(), "ADC ");
  ASSERT_NE(adc, announced.end());
  EXPECT_NE(std::find(adc, announced.end(), "WKG "), announced.end());
  const auto fromB = Codes(Texts(Nick(b), Nick(a)));
  EXPECT_EQ(std::find(fromB.begin(), fromB.end(), "ADC "), fromB.end());
  // A new joiner is admitted by the new administrator.
  auto& c = Add("dora");
  Join(c);
  EXPECT_EQ((std::vector<std::string>{"ben", "carl", "dora"}), Members(c));
}

TEST_F(VeltoJoin, HistoryArrivesAsOneComMessageAndBufferedMessagesComeUpOnce) {
  auto& admin = Add("anna");
  auto& j = Add("ben");
  Create(admin);
  for (const char* text : {"one", "two"}) admin.Post("SendExtMessage", text);
  Settle();
  ASSERT_EQ(2u, admin.cscw().Manager().GetHistory().size());
  // Hold the history on its way so that a message arrives while the join is
  // still pending.
  // (The filter runs under the network's lock: nothing in it may ask the
  // network.)
  const std::string joiner = Nick(j);
  net_.SetFilter([joiner](const cscw::SimNetwork::Frame& f) {
    return f.text.rfind("COM ", 0) == 0 && f.to == joiner ? cscw::SimNetwork::Verdict::Hold
                                                          : cscw::SimNetwork::Verdict::Deliver;
  });
  j.Join("G");
  ASSERT_TRUE(j.WaitUntil([&] { return net_.Held().size() == 1; }, kWait));
  admin.Post("SendExtMessage", "three");
  ASSERT_TRUE(j.WaitUntil([&] { return j.cscw().Manager().GetBuffered().size() == 1; }, kWait));
  EXPECT_TRUE(j.cscw().IsJoinPending());
  net_.ReleaseAll();
  ASSERT_TRUE(j.WaitUntil([&] { return InGroup(j); }, kWait));
  Settle();
  std::vector<std::string> seen;
  for (const auto& e : j.Events("OnExtMessage")) seen.push_back(e.message + "/" + e.layer);
  // The buffered message went up on arrival; the history adds the earlier
  // two; nothing twice.
  EXPECT_EQ((std::vector<std::string>{"three/CSCW", "one/CSCW-GM", "two/CSCW-GM"}), seen);
  std::vector<std::string> stored;
  for (const auto& r : j.cscw().Manager().GetHistory()) stored.push_back(r.text);
  EXPECT_EQ((std::vector<std::string>{"three", "two", "one"}), stored);
  // The history went as one message.
  size_t coms = 0;
  for (const auto& t : Texts(Nick(admin), Nick(j))) coms += t.rfind("COM ", 0) == 0;
  EXPECT_EQ(1u, coms);
}

// Members may send one text on one clock tick (patches answering one timed
// command): each is a message of its own, at every member and in the
// history a later joiner gets.
TEST_F(VeltoJoin, EqualTextsOfThreeMembersOnOneTickAreThreeMessages) {
  auto& admin = Add("anna");
  auto& b = Add("ben");
  auto& c = Add("carl");
  Create(admin);
  Join(b);
  Join(c);
  Settle();
  const std::vector<std::string> all = {Nick(admin), Nick(b), Nick(c)};
  const int32_t tick = admin.cscw().Link().GetSynchroTime();
  for (auto* app : {&admin, &b, &c}) app->cscw().Link().SendToPeers(all, "EXT end", tick);
  Settle();
  for (auto* app : {&admin, &b, &c}) {
    std::vector<std::string> sources;
    for (const auto& e : app->Events("OnExtMessage"))
      if (e.message == "end") sources.push_back(e.source);
    std::sort(sources.begin(), sources.end());
    auto sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, sources) << app->cscw().Manager().GetUserName();
    EXPECT_EQ(3u, app->cscw().Manager().GetHistory().size());
  }
  auto& late = Add("dora");
  Join(late);
  Settle();
  EXPECT_EQ(3u, late.cscw().Manager().GetHistory().size());
  EXPECT_EQ(3u, late.Events("OnExtMessage").size());
}

TEST_F(VeltoJoin, AnsweringJoinerMarksItsJoinPendingBeforeTheRequestLeaves) {
  auto& admin = Add("anna");
  auto& j = Add("ben");
  Create(admin);
  // When the JOI leaves, the joiner is already pending: a fast answer finds
  // it so.
  bool pendingAtSend = false;
  net_.SetFilter([&](const cscw::SimNetwork::Frame& f) {
    if (f.text.rfind("JOI ", 0) == 0) pendingAtSend = j.cscw().IsJoinPending();
    return cscw::SimNetwork::Verdict::Deliver;
  });
  Join(j);
  EXPECT_TRUE(pendingAtSend);
}

TEST_F(VeltoJoin, LostPeerTakesEveryGroupItAnnouncedWithIt) {
  auto& admin = Add("anna");
  auto& other = Add("ben");
  auto& lost = Add("carl");
  Create(admin);
  Join(other);
  // The peer that is lost had announced two groups.
  lost.cscw().Link().SendToAll("WKG G1" + F + "5");
  lost.cscw().Link().SendToAll("WKG G2" + F + "6");
  Settle();
  ASSERT_TRUE(other.cscw().Groups().HasGroup("G1") && other.cscw().Groups().HasGroup("G2"));
  other.ClearEvents();
  ASSERT_TRUE(net_.Vanish(Nick(lost)));
  Settle();
  for (auto* app : {&admin, &other}) {
    EXPECT_FALSE(app->cscw().Groups().HasGroup("G1"));
    EXPECT_FALSE(app->cscw().Groups().HasGroup("G2"));
    EXPECT_TRUE(app->cscw().Groups().HasGroup("G"));
  }
  std::vector<std::string> removed;
  for (const auto& e : other.Events("OnGroupRemoved")) removed.push_back(e.text);
  EXPECT_EQ((std::vector<std::string>{"G1", "G2"}), removed);
  EXPECT_EQ((std::vector<std::string>{"anna", "ben"}), Members(other));
}

TEST_F(VeltoJoin, GroupNamesThatCannotTravelAreRefusedBeforeAnyAnnouncement) {
  auto& admin = Add("anna");
  // (A name with 0xB7 is cut there by the role layer's invoker.)
  for (const std::string& name : {std::string("my group"), std::string(),
                                  std::string("a\xA6"
                                              "b")}) {
    SCOPED_TRACE(name);
    net_.ClearSent();
    admin.ClearEvents();
    admin.Create(name);
    Settle();
    EXPECT_TRUE(Texts(Nick(admin), "").empty());
    const auto infos = admin.Events("OnInfoMessage");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text, "Error - Group name '" + name + "' is not valid.");
  }
}

}  // namespace
}  // namespace veltotest
