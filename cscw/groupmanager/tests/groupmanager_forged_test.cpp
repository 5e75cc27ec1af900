// Messages from the wrong peer or in the wrong state change nothing.
#include "cscw/groupmanager/tests/group_testkit.h"

namespace cscw {

namespace {

using namespace grouptest;

// Events that a forged message must not bring about at its target.
const std::set<std::string> kGroupEvents = {
    "OnExtMessage",   "OnExtCommand",        "OnValidationRequest", "OnUserAdded",
    "OnUserRemoved",  "OnJoinError",         "OnGroupJoined",       "OnGroupLeft",
    "OnAddToContext", "OnRemoveFromContext", "OnFatalError",        "OnStreamTransferReceived",
};

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The target's state: 0 an outsider, 1 to 5 a joiner held in that join
// state, 6 a member.
class GroupManagerForged : public GroupNet, public ::testing::WithParamInterface<int> {};

TEST_P(GroupManagerForged, MessagesFromTheWrongPeerChangeNothing) {
  const int state = GetParam();
  SimApp& a = Online("ann");
  Create(a);
  Share(a, "a.xml", "A");
  a.Post("SendExtMessage", "real");
  ASSERT_TRUE(Settle());
  const int32_t fileId = GM(a).GetContextEntries().at(0).first;
  SimApp& m = Online("bob");
  JoinOk(m);
  SimApp& x = Online("xena");  // logged in, no member

  SimApp* target = &m;
  if (state == 0) target = &Online("olga");
  if (state >= 1 && state <= 5) {
    static const char* held[] = {"", "JOI", "AFC", "CID", "ACL", "AUL"};
    target = &Online("joe");
    HoldFrom(*target, held[state]);
    target->Post("JoinGroup", "G");
    ASSERT_TRUE(Settle());
  }
  SimApp& t = *target;
  ASSERT_EQ(GM(t).GetState(), state);
  const View before = ViewOf(t);
  const auto files = Listing(Folder(t));
  t.ClearEvents();
  x.ClearEvents();
  net_.ClearSent();

  const std::string nt = Nick(t);
  struct Forged {
    SimApp* from;
    std::string text;
  };
  const std::vector<Forged> forged = {
      // The administrator's role, from a member and from an outsider.
      {&m, "NJO 1"},
      {&x, "NJO 1"},
      {&m, "ADD " + Nick(x) + F + "xena"},
      {&x, "ADD " + Nick(x) + F + "xena"},
      {&m, "USR " + Nick(x) + F + "xena"},
      {&x, "USR " + Nick(x) + F + "xena" + R + nt + F + "joe"},
      {&m, "SCL 5" + F + "ann"},
      {&x, "SCL 5" + F + "ann"},
      // Group traffic from an outsider.
      {&x, "EXT fake"},
      {&x, "EXC fake" + F + "1"},
      {&x, "VAL fake"},
      {&x, "ACS 77" + F + "xena" + F + "x.xml"},
      {&x, "RFC a.xml" + F + "ann"},
      {&x, "LEA"},
      // Entries of another member.
      {&m, "ACS 78" + F + "ann" + F + "m.xml"},
      {&m, "RFC a.xml" + F + "ann"},
      {&m, "ACS 79" + F + "bob" + F + "../up.xml"},
  };
  for (const auto& f : forged) f.from->cscw().SendToPeer(nt, f.text);
  // A history and context files from peers that may not send them.
  for (SimApp* from : {&m, &x}) {
    from->cscw().Link().SendStream("COM", std::make_unique<std::istringstream>("1" + F + "fake" + F), nt);
    const std::string path = Folder(*from) + "/a.xml";
    std::ofstream(path) << "EVIL";
    from->cscw().Link().SendFile(path, nt, fileId);
    from->cscw().Link().SendFile(path, nt, 77);
  }
  // Requests only members may make, from an outsider to the administrator.
  for (const std::string& text :
       {std::string("AFC 2147483647"), "CID " + std::to_string(fileId), std::string("ACL 0"), std::string("AUL")})
    x.cscw().SendToPeer(Nick(a), text);
  ASSERT_TRUE(Settle());

  EXPECT_EQ(ViewOf(t), before);
  EXPECT_EQ(Listing(Folder(t)), files);
  // The two forged member lists are reported as errors and dropped.
  std::size_t userListErrors = 0;
  for (const auto& e : t.Events()) {
    if (e.name == "OnFatalError" && e.text == "Userlist error!!! The sender it isn't the group admin!!") {
      ++userListErrors;
      continue;
    }
    EXPECT_EQ(kGroupEvents.count(e.name), 0u) << e.name << " " << e.text << e.message;
  }
  EXPECT_EQ(userListErrors, 2u);
  for (const auto& f : net_.Sent()) EXPECT_FALSE(f.from == Nick(a) && f.to == Nick(x)) << f.text;
  EXPECT_TRUE(x.Events("OnStreamTransferRequest").empty());

  if (state >= 1 && state <= 5) {
    // The join goes on and ends as if nothing had been sent.
    net_.SetFilter({});
    net_.ReleaseAll();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(GM(t).GetState(), GroupManager::kMember);
    EXPECT_EQ(ViewOf(t), ViewOf(a));
    EXPECT_EQ(ReadFile(Folder(t) + "/a.xml"), "A");
    for (const auto& e : t.Events("OnExtMessage")) EXPECT_EQ(e.message, "real");
    EXPECT_EQ(t.Events("OnFatalError").size(), userListErrors);  // only the forged lists
  }
  EXPECT_EQ(ViewOf(m).members, ViewOf(a).members);
}

INSTANTIATE_TEST_SUITE_P(EachState, GroupManagerForged, ::testing::Range(0, 7));

}  // namespace

}  // namespace cscw
