// The shared context of plug-in stacks: names only, "ACS "/"RCE ", and the
// administrator's exchange with a joiner, which must end for every answer.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tools/testsupport/testsupport.h"
#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

class ContextFiles {
 protected:
  std::string MakeFile(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  testsupport::TempDir dir_;
};

class VeltoContext : public VeltoNet, public ContextFiles {};
// The exchange runs on the real P2P layer: the administrator waits on the
// message receiver while the transfers end on the stream threads.
class VeltoContextExchange : public VeltoLoopback, public ContextFiles {};

TEST_F(VeltoContext, AddAndRemoveTravelAsNamesAndOnlyRemovalRaisesAtTheMembers) {
  auto& admin = Add("anna");
  auto& a = Add("ben");
  Create(admin);
  Join(a);
  const std::string file = MakeFile("score.txt", "notes");
  admin.Post("AddToContext", file);
  admin.Post("AddToContext", (dir_.path() / "missing.txt").string());  // cannot be opened: nothing
  {
    // 2 GiB: no sender can stream it, so it is never listed (sparse here).
    const std::string big = MakeFile("big.bin", "x");
    std::filesystem::resize_file(big, 1ull << 31);
    admin.Post("AddToContext", big);
  }
  Settle();
  EXPECT_EQ((std::vector<std::string>{file}), admin.cscw().Manager().ContextNames());
  ASSERT_EQ(1u, admin.Events("OnAddToContext").size());
  EXPECT_EQ("anna", admin.Events("OnAddToContext")[0].text);
  EXPECT_TRUE(a.cscw().ContextAdded());
  EXPECT_NE(Texts(Nick(admin), Nick(a)).end(),
            std::find(Texts(Nick(admin), Nick(a)).begin(), Texts(Nick(admin), Nick(a)).end(), "ACS " + file));

  admin.Post("RemoveFromContext", file);
  Settle();
  EXPECT_TRUE(admin.cscw().Manager().ContextNames().empty());
  for (auto* app : {&admin, &a}) {
    const auto removed = app->Events("OnRemoveFromContext");
    ASSERT_EQ(1u, removed.size());
    EXPECT_EQ(file, removed[0].text);
  }
}

TEST_F(VeltoContextExchange, JoinCompletesWhateverBecomesOfEachContextFile) {
  struct Case {
    const char* name;
    int answer;  // 1 accept, 0 refuse, -1 leave unanswered
    int files;
  };
  const Case cases[] = {
      {"empty context", 1, 0},
      {"files taken", 1, 2},
      {"files refused", 0, 2},
      {"file not answered", -1, 1},
  };
  auto& admin = Add("anna");
  Create(admin);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of one unanswered file is what the last case checks.
    admin.cscw().SetContextFileLimit(std::chrono::milliseconds(c.answer < 0 ? 500 : 60000));
    for (const std::string& name : admin.cscw().Manager().ContextNames()) admin.Post("RemoveFromContext", name);
    for (int i = 0; i < c.files; ++i)
      admin.Post("AddToContext", MakeFile("r" + std::to_string(round) + "f" + std::to_string(i), "data"));
    Sync();
    auto& j = Add("ben" + std::to_string(round++));
    testsupport::TempDir inbox;
    if (c.answer >= 0) {
      j.SetListener([&, accept = c.answer](const cscw::BaseEvent& e) {
        if (e.name != "OnStreamTransferRequest") return;
        cscw::Command answer(0, "SendStreamTransferAnswer", "", "", "cscwLayer", 0);
        answer.numbers[0] = static_cast<const cscw::StreamTransferEvent&>(e).uid;
        answer.numbers[1] = accept;
        answer.params[0] = inbox.str();  // the folder to save into
        j.Post(answer);
      });
    }
    Join(j);
    j.SetListener({});
    Sync();
    EXPECT_EQ(static_cast<size_t>(c.files), j.Events("OnStreamTransferRequest").size());
    EXPECT_FALSE(j.cscw().IsContextSynchronising());
    EXPECT_TRUE(admin.WaitUntil([&] { return admin.cscw().ContextCount() == -1; }, kWait));
    for (int i = 0; i < c.files && c.answer == 1; ++i) {
      const auto name = "r" + std::to_string(round - 1) + "f" + std::to_string(i);
      EXPECT_TRUE(std::filesystem::exists(inbox.path() / name)) << name;
    }
    j.Post("LeaveGroup");
    ASSERT_TRUE(admin.WaitUntil([&] { return Members(admin).size() == 1; }, kWait));
  }
}

TEST_F(VeltoContextExchange, JoinerLostDuringTheExchangeIsAbortedAndTheNextJoinerIsServed) {
  auto& admin = Add("anna");
  Create(admin);
  admin.Post("AddToContext", MakeFile("f0", "data"));
  admin.Post("AddToContext", MakeFile("f1", "data"));
  Sync();
  // Only the joiner's going can end the wait for its file.
  admin.cscw().SetContextFileLimit(std::chrono::minutes(10));
  auto& lost = Add("ben");
  // The joiner goes away as soon as the first file is offered to it.
  lost.SetListener([&](const cscw::BaseEvent& e) {
    if (e.name == "OnStreamTransferRequest") lost.Post("Logout");
  });
  ASSERT_NO_FATAL_FAILURE(WaitHeard(lost));
  lost.Join("G");
  ASSERT_TRUE(lost.WaitForEvent("OnPeerDisconnected", {}, kWait));
  ASSERT_TRUE(admin.WaitUntil([&] { return admin.cscw().ContextCount() == -1; }, kWait));
  EXPECT_EQ((std::vector<std::string>{"anna"}), Members(admin));
  // The administrator is free for the next one.
  admin.cscw().SetContextFileLimit(std::chrono::milliseconds(300));
  auto& next = Add("carl");
  Join(next);
  EXPECT_EQ((std::vector<std::string>{"anna", "carl"}), Members(next));
}

}  // namespace
}  // namespace veltotest
