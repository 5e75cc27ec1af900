// Four stacks over the real P2P layer in one test namespace on loopback
// (each instance finds its own port offset, 0 to 3): the default group,
// three joins one after another, files shared before and during the joins.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/layer/cscwpeer.h"
#include "cscw/simnet/simapp.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

// One limit serves every event wait and the per-member poll at the end.
constexpr std::chrono::seconds kWait{60};
const std::string kGroup = "QD_Group";

struct Member {
  std::string user;
  testsupport::TempDir folder;
  std::unique_ptr<SimApp> app;
};

// The nickname comes from the link layer; Members() pairs it with the login name, and the expected
// member strings are built that way.
std::string Nick(SimApp& app) { return app.cscw().Link().GetNickname(); }

// True once an event of that name whose text equals `text` arrives within kWait.
bool HasText(SimApp& app, const std::string& name, const std::string& text) {
  return app.WaitForEvent(
      name, [&](const SeenEvent& e) { return e.text == text; }, kWait);
}

// The temporary ofstream is destroyed at the end of its statement, so the file is flushed and
// closed before AddToContext is posted with its path.
std::string Share(Member& m, const std::string& name, const std::string& content) {
  const std::string path = (m.folder.path() / name).string();
  std::ofstream(path, std::ios::binary) << content;
  m.app->Post("AddToContext", path);
  return path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Flattening members, history and context to strings lets EXPECT_EQ compare whole lists between
// members and print any difference readably.
std::vector<std::string> Members(SimApp& app) {
  std::vector<std::string> out;
  for (const auto& m : app.cscw().Manager().GetMembers()) out.push_back(m.nickname + ":" + m.userName);
  return out;
}

std::vector<std::string> History(SimApp& app) {
  std::vector<std::string> out;
  for (const auto& r : app.cscw().Manager().GetHistory()) out.push_back(std::to_string(r.id) + ":" + r.text);
  return out;
}

std::vector<std::string> Context(SimApp& app) {
  std::vector<std::string> out;
  for (const auto& [id, e] : app.cscw().Manager().GetContextEntries())
    out.push_back(std::to_string(id) + ":" + e.fileName + ":" + e.owner);
  return out;
}

TEST(GroupManagerRealNet, FourPeersShareMembersContextAndHistory) {
  testsupport::TempDir profile;  // the P2P layer's trace log
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  std::vector<std::unique_ptr<Member>> members;
  // Each SimApp gets its own context folder, so the files read back at the end must have reached
  // that folder.
  for (const char* user : {"ann", "bob", "cid", "dan"}) {
    auto m = std::make_unique<Member>();
    m->user = user;
    m->app = std::make_unique<SimApp>(DefaultP2PLinkFactory());
    m->app->cscw().SetContextFolder(m->folder.str());
    members.push_back(std::move(m));
  }
  Member& a = *members[0];
  Member& b = *members[1];
  Member& c = *members[2];
  Member& d = *members[3];

  // Ann logs in and waits for her own connection before creating the group, which makes her the
  // administrator checked at the end.
  a.app->Login(a.user);
  ASSERT_TRUE(a.app->WaitForEvent("OnPeerConnected", {}, kWait));
  a.app->Post("CreateGroup", kGroup);
  ASSERT_TRUE(HasText(*a.app, "OnGroupJoined", kGroup));
  Share(a, "before.xml", "shared before the joins");
  a.app->Post("SendExtMessage", "m1");
  // Waiting here puts before.xml into ann's context before any joiner logs in.
  ASSERT_TRUE(a.app->WaitForEvent("OnAddToContext", {}, kWait));

  // Each joiner logs in, learns the group and joins; files are shared while
  // the later joins run.
  struct Step {
    Member* joiner;
    Member* sharer;  // shares a file once the joiner is admitted
    const char* file;
  };
  // Bob's join runs with nothing shared meanwhile. During cid's join, bob shares during.xml.
  // During dan's join, cid shares late.xml.
  const Step steps[] = {{&b, nullptr, ""}, {&c, &b, "during.xml"}, {&d, &c, "late.xml"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.joiner->user);
    SimApp& j = *s.joiner->app;
    j.Login(s.joiner->user);
    // A joiner must learn of the group before it can post JoinGroup.
    ASSERT_TRUE(HasText(j, "OnGroupCreated", kGroup));
    j.Post("JoinGroup", kGroup);
    if (s.sharer) {
      // The sharer waits until it has the joiner in its own member list. It then shares and sends
      // while the joiner's OnGroupJoined may still be pending; that event is awaited only
      // afterwards.
      ASSERT_TRUE(HasText(*s.sharer->app, "OnUserAdded", s.joiner->user));
      Share(*s.sharer, s.file, std::string("shared during the join of ") + s.joiner->user);
      s.sharer->app->Post("SendExtMessage", std::string("during ") + s.joiner->user);
    }
    // On failure, the streamed state shows where a stuck join stopped.
    ASSERT_TRUE(HasText(j, "OnGroupJoined", kGroup)) << "join state " << j.cscw().Manager().GetState();
  }
  // Although this text holds FieldSeparator, the history must still count it as one record.
  d.app->Post("SendExtMessage", "last" + std::string(1, FieldSeparator) + "words");

  // Every member ends with the same members, context and history.
  const auto done = [&](SimApp& app) {
    // The expected totals are 3 context entries (before.xml, during.xml, late.xml) and 4 history
    // records: "m1", "during cid", "during dan" and dan's last text. Bob's step sends nothing.
    return app.cscw().Manager().GetContextEntries().size() == 3 && app.cscw().Manager().GetHistory().size() == 4;
  };
  for (auto& m : members) {
    SCOPED_TRACE(m->user);
    // The counts arrive asynchronously and no single event marks the end, so each member is polled
    // every 20 ms until kWait runs out.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!done(*m->app) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // On timeout, the member's context, history and every non-debug event are dumped as failures
    // before the ASSERT stops the test.
    if (!done(*m->app)) {
      for (const auto& line : Context(*m->app)) ADD_FAILURE() << "context " << line;
      for (const auto& line : History(*m->app)) ADD_FAILURE() << "history " << line;
      for (const auto& e : m->app->Events())
        if (e.name != "OnDebugMessage")
          ADD_FAILURE() << e.name << " " << e.source << " " << e.text << e.message << e.streamName << " " << e.uid;
    }
    ASSERT_TRUE(done(*m->app));
  }
  // Ann's list is the reference. It is in admission order, so ann stands first and dan last.
  const auto members0 = Members(*a.app);
  ASSERT_EQ(members0.size(), 4u);
  EXPECT_EQ(members0[0], Nick(*a.app) + ":ann");
  EXPECT_EQ(members0[3], Nick(*d.app) + ":dan");
  for (auto& m : members) {
    SCOPED_TRACE(m->user);
    EXPECT_EQ(Members(*m->app), members0);
    EXPECT_EQ(Context(*m->app), Context(*a.app));
    EXPECT_EQ(History(*m->app), History(*a.app));
    // Ann created the group, so every member must name her nickname as administrator.
    EXPECT_EQ(m->app->cscw().Manager().GetAdmin(), Nick(*a.app));
    EXPECT_EQ(ReadFile(m->folder.path() / "before.xml"), "shared before the joins");
    EXPECT_EQ(ReadFile(m->folder.path() / "during.xml"), "shared during the join of cid");
    EXPECT_EQ(ReadFile(m->folder.path() / "late.xml"), "shared during the join of dan");
    EXPECT_TRUE(m->app->Events("OnFatalError").empty());
    EXPECT_TRUE(m->app->Events("OnJoinError").empty());
  }
  // Logout is posted to every member before any SyncCommands. The apps are then destroyed by
  // clear() while profile, declared earlier, still exists.
  for (auto& m : members) m->app->Post("Logout");
  for (auto& m : members) m->app->SyncCommands();
  members.clear();
}

}  // namespace

}  // namespace cscw
