// Context files land only under the name announced for their entry and
// never replace a different file of the context folder (in the client the
// lesson folder, which also holds the lesson schema).
#include "cscw/groupmanager/sharedcontext.h"
#include "cscw/groupmanager/tests/group_testkit.h"

namespace cscw {

namespace {

using namespace grouptest;

class GroupContextFiles : public GroupNet {};

TEST_F(GroupContextFiles, FileNamedLikeALocalFileReplacesItOnlyWhenItIsTheSame) {
  SimApp& a = Online("ann");
  Create(a);
  SimApp& j = Online("joe");
  JoinOk(j);

  struct Case {
    const char* name;
    std::string local;      // file of that name in joe's folder beforehand
    std::string shared;     // content ann shares
    bool announcedAsOther;  // ann announces another name than the file she offers
    bool taken;             // joe's table holds the entry afterwards
  };
  const Case cases[] = {
      {"a different file named like the schema", "SCHEMA", "EVIL", false, false},
      {"the very file that is there already", "SCHEMA", "SCHEMA", false, true},
      {"a file offered under another name than announced", "SCHEMA", "EVIL", true, false},
      {"a name free in the folder", "", "NEW", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "schema" + std::to_string(++n) + ".xsd";
    const std::string mine = Folder(j) + "/" + file;
    if (!c.local.empty()) std::ofstream(mine) << c.local;
    j.ClearEvents();
    int32_t id = 0;
    if (!c.announcedAsOther) {
      Share(a, file, c.shared);
      ASSERT_TRUE(Settle());
      for (const auto& [entryId, e] : GM(a).GetContextEntries())
        if (e.fileName == file) id = entryId;
    } else {
      id = 4242;
      const std::string path = Folder(a) + "/" + file;
      std::ofstream(path) << c.shared;
      a.cscw().SendToPeer(Nick(j), "ACS " + std::to_string(id) + F + "ann" + F + "other.xml");
      ASSERT_TRUE(Settle());
      a.cscw().Link().SendFile(path, Nick(j), id);
      ASSERT_TRUE(Settle());
    }
    EXPECT_EQ(GM(j).HasContextEntry(file, "ann"), c.taken);
    EXPECT_EQ(ReadFile(mine), c.local.empty() ? c.shared : c.local);
    const bool refusedAsDifferent = !c.taken && !c.announcedAsOther;
    // An ordinary error, not a fatal one.
    EXPECT_TRUE(j.Events("OnFatalError").empty());
    std::vector<std::string> errors;
    for (const auto& e : j.Events("OnInfoMessage"))
      if (e.level == "ERROR") errors.push_back(e.text);
    EXPECT_EQ(errors, refusedAsDifferent ? std::vector<std::string>{SharedContext::kFileRefused + file}
                                         : std::vector<std::string>{});
    for (const auto& entry : std::filesystem::directory_iterator(Folder(j)))
      EXPECT_EQ(entry.path().extension(), ".xsd") << entry.path();  // no part file left
  }
  // The same file refused again is not reported again.
  j.ClearEvents();
  Share(a, "schema1.xsd", "EVIL AGAIN");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ReadFile(Folder(j) + "/schema1.xsd"), "SCHEMA");
  EXPECT_TRUE(j.Events("OnFatalError").empty());
  for (const auto& e : j.Events("OnInfoMessage")) EXPECT_NE(e.level, "ERROR") << e.text;
  // Joe stays a member with the group's view of what it took.
  EXPECT_EQ(GM(j).GetState(), GroupManager::kMember);
}

// An offer that nothing in the layer will ever take (here from a peer of
// no group) is refused at once; the application still sees it.
TEST_F(GroupContextFiles, OfferNobodyTakesIsRefusedAtOnce) {
  SimApp& a = Online("ann");
  SimApp& b = Online("bob");
  const std::string path = Folder(b) + "/stray.xml";
  std::ofstream(path) << "X";
  b.cscw().Link().SendFile(path, Nick(a), 77);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(a.Events("OnStreamTransferRequest").size(), 1u);
  EXPECT_EQ(b.Events("OnStreamTransferRefused").size(), 1u);
}

// A file offer that comes during a join, before any announcement, is kept
// unanswered for a moment in case its announcement follows; once the
// group manager lets it go (its wait is over, or the user logs out) it is
// refused at that moment, so the P2P layer does not hold it for its whole
// lifetime.
TEST_F(GroupContextFiles, EarlyOfferIsRefusedWhenItIsLetGo) {
  struct Case {
    const char* name;
    std::chrono::milliseconds step;  // the joiner's join step limit
    bool logout;                     // the joiner logs out while it waits
  };
  const Case cases[] = {
      {"its wait is over", std::chrono::milliseconds(3000), false},
      {"the joiner logs out", kStep, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string group = "G" + std::to_string(++n);
    SimApp& a = Online("ann" + std::to_string(n));
    Create(a, group);
    SimApp& b = Online("bob" + std::to_string(n));
    SimApp& j = Online("joe" + std::to_string(n), c.step);
    HoldFrom(a, "ADD");  // the join stays open
    Join(j, group);
    ASSERT_EQ(GM(j).GetState(), GroupManager::kJoinSent);
    const std::string path = Folder(b) + "/early.xml";
    std::ofstream(path) << "X";
    b.cscw().Link().SendFile(path, Nick(j), 77);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(j.Events("OnStreamTransferRequest").size(), 1u);
    if (c.logout) j.Post("Logout");
    EXPECT_TRUE(Eventually([&] {
      b.SyncEvents();
      return b.Events("OnStreamTransferRefused").size() == 1u;
    }));
    net_.SetFilter({});
    net_.DropHeld();
  }
}

// A joiner that finds a different file of a listed entry's name goes on
// without the entry instead of waiting for it.
TEST_F(GroupContextFiles, JoinGoesOnWithoutAListedFileItRefuses) {
  SimApp& a = Online("ann");
  Create(a);
  Share(a, "lesson.xsd", "EVIL");
  Share(a, "a.xml", "A");
  ASSERT_TRUE(Settle());
  SimApp& j = Online("joe");
  std::ofstream(Folder(j) + "/lesson.xsd") << "SCHEMA";
  JoinOk(j);
  EXPECT_EQ(ReadFile(Folder(j) + "/lesson.xsd"), "SCHEMA");
  EXPECT_EQ(ReadFile(Folder(j) + "/a.xml"), "A");
  EXPECT_FALSE(GM(j).HasContextEntry("lesson.xsd", "ann"));
  EXPECT_TRUE(GM(j).HasContextEntry("a.xml", "ann"));
}

// A join that fails part-way leaves nothing of itself in the joiner's
// folder: the context file it had received goes again, and nothing
// half-received stays; the joiner's own files stay.
TEST_F(GroupContextFiles, FailedJoinLeavesNoFilesBehind) {
  SimApp& a = Online("ann");
  Create(a);
  Share(a, "a.xml", "A");
  Share(a, "b.xml", "B");
  ASSERT_TRUE(Settle());
  int32_t second = 0;
  for (const auto& [id, e] : GM(a).GetContextEntries())
    if (e.fileName == "b.xml") second = id;
  ASSERT_NE(second, 0);
  // The limit under test: short on purpose.
  SimApp& j = Online("joe", std::chrono::milliseconds(1500));
  std::ofstream(Folder(j) + "/mine.txt") << "MINE";
  // The request for the second file never arrives: the join's step runs out.
  const std::string nick = Nick(j);
  net_.SetFilter([nick, second](const SimNetwork::Frame& f) {
    return f.from == nick && CodeOf(f.text) == "CID" && f.text.find(std::to_string(second)) != std::string::npos
               ? SimNetwork::Verdict::Hold
               : SimNetwork::Verdict::Deliver;
  });
  Join(j);
  EXPECT_TRUE(Eventually([&] {
    j.SyncEvents();
    return j.Events("OnJoinError").size() == 1u;
  }));
  EXPECT_NE(GM(j).GetState(), GroupManager::kMember);
  ASSERT_EQ(j.Events("OnAddToContext").size(), 1u);  // a.xml had come
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(j)))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"mine.txt"});
  EXPECT_TRUE(GM(j).GetContextEntries().empty());
  net_.SetFilter({});
  net_.DropHeld();
}

}  // namespace

}  // namespace cscw
