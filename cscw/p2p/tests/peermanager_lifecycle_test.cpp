// Life cycle of the P2P layer: nickname choice, start failures, disconnect,
// the trace log's connection records, and repeated connections.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cscw/p2p/tracelog.h"
#include "cscw/testsupport/hubtest.h"

namespace cscw {

using namespace hubtest;

namespace {

// ThrowingNicknames is a decision handler whose nickname question throws, so a Connect that asks
// for a nickname fails partway through its start.
class ThrowingNicknames : public DecisionHandler {
 public:
  std::string ChooseNickname(const std::string&) override { throw std::runtime_error("no name today"); }
};

}  // namespace

TEST(PeerManagerLifecycle, NicknameChoice) {
  struct Case {
    const char* what;
    bool withHandler;
    std::vector<std::string> answers;
    std::string knownPeerNickname;  // a peer in the table before connecting
    std::string nickname;
    std::vector<std::string> asked;  // the previous proposals handed over
  };
  const std::string twenty = "abcdefghijklmnopqrst";
  // When every answer is empty, each question after the first hands back the empty proposal again,
  // so all kNicknameAttempts recorded proposals are empty.
  const std::vector<std::string> tenEmpty(PeerManager::kNicknameAttempts, "");
  std::vector<std::string> tenTaken(PeerManager::kNicknameAttempts, "taken");
  // The first question has no earlier proposal and gets an empty one; every later question hands
  // back the colliding "taken".
  tenTaken[0] = "";
  const std::vector<Case> cases = {
      {"first answer", true, {"alice"}, "", "alice", {""}},
      {"cut to 15 characters", true, {twenty}, "", twenty.substr(0, 15), {""}},
      {"no decision handler", false, {}, "", "unknown_nickname", {}},
      {"used by a known peer: asked again", true, {"alice", "bob"}, "alice", "bob", {"", "alice"}},
      {"empty: asked again", true, {"", "carol"}, "", "carol", {"", ""}},
      {"always empty: the default after a bounded number of questions", true, {""}, "", "unknown_nickname", tenEmpty},
      {"always used: the default after a bounded number of questions",
       true,
       {"taken"},
       "taken",
       "unknown_nickname",
       tenTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack stack;
    ScriptedNicknames names(c.answers);
    if (c.withHandler) stack.pm->SetDecisionHandler(&names);
    // Placing a peer with that nickname in the table before connecting makes the handler's
    // matching answer a collision, which forces another question.
    if (!c.knownPeerNickname.empty()) stack.pm->Peers().AddOrRefresh("10.0.0.9:1", c.knownPeerNickname);
    ASSERT_TRUE(stack.pm->Connect(true));
    EXPECT_EQ(c.nickname, stack.pm->GetNickname());
    EXPECT_EQ(c.asked, names.Asked());
    stack.pm->Disconnect();
  }
}

TEST(PeerManagerLifecycle, DisconnectReportsTheOwnNicknameAndEmptiesTheTable) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  Stack stack("solo");
  // Disconnect before any Connect must log no event at all.
  stack.pm->Disconnect();  // not connected: nothing at all
  EXPECT_TRUE(stack.log.All().empty());

  stack.ConnectAndWaitOnline();
  auto online = stack.log.Named("OnPeerConnected");
  ASSERT_EQ(1u, online.size());
  EXPECT_EQ("solo", online[0].source);
  EXPECT_EQ("P2P", online[0].layer);
  // The instance's own arrival shows up as OnPeerConnected with its own nickname, never as
  // OnAddPeer.
  EXPECT_EQ(0u, stack.log.Count("OnAddPeer"));

  stack.pm->Disconnect();
  EXPECT_FALSE(stack.pm->IsConnected());
  EXPECT_TRUE(stack.pm->GetPeerKeys().empty());
  auto offline = stack.log.Named("OnPeerDisconnected");
  ASSERT_EQ(1u, offline.size());
  EXPECT_EQ("solo", offline[0].source);
  EXPECT_EQ("P2P", offline[0].layer);
  // A second Disconnect adds no further OnPeerDisconnected.
  stack.pm->Disconnect();
  EXPECT_EQ(1u, stack.log.Count("OnPeerDisconnected"));

  // The connection and disconnection records, CR LF line breaks.
  const std::filesystem::path file = profile.path() / "Desktop" / "p2p_trace_log.txt";
  // The trace file's location follows the USERPROFILE value set above, under its Desktop folder.
  ASSERT_EQ(file, tracelog::FilePath());
  const std::string time = "^__ ^__ ~# ##:##:## ####";
  // Each connection record is framed as CR LF, offset and tag, time, CR LF CR LF, so the STA
  // record followed directly by the END record gives exactly this text.
  EXPECT_TRUE(testsupport::HasShape(ReadFile(file), "\r\n0 STA " + time + "\r\n\r\n\r\n0 END " + time + "\r\n\r\n"))
      << ReadFile(file);
  struct stat st {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // The file is expected to be readable and writable by its owner only.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(PeerManagerLifecycle, FailureWhileStartingUndoesTheStart) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  Stack stack;
  // One round first: each service keeps its wake-up descriptor once it ran.
  ASSERT_TRUE(stack.pm->Connect(true));
  stack.pm->Disconnect();
  // The baselines are taken after the warm-up round, so resources made once by that round do not
  // count as leaks.
  const int threads = SettledThreadCount();
  // Only bytes written after this size belong to the failing attempt, which the substr below
  // isolates.
  const size_t logged = ReadFile(tracelog::FilePath()).size();
  stack.log.Clear();
  const int descriptors = testsupport::OpenDescriptorCount();
  ThrowingNicknames thrower;
  stack.pm->SetDecisionHandler(&thrower);
  // The handler's exception must not escape; Connect reports it by returning false.
  EXPECT_FALSE(stack.pm->Connect(true));  // nothing escapes the call
  EXPECT_FALSE(stack.pm->IsConnected());
  // The exception's message becomes the text of the single OnFatalError.
  EXPECT_EQ(std::vector<std::string>{"no name today"}, stack.log.Texts("OnFatalError"));
  // Undoing a failed start is not reported as a disconnection.
  EXPECT_EQ(0u, stack.log.Count("OnPeerDisconnected"));
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(descriptors, testsupport::OpenDescriptorCount());
  const std::string log = ReadFile(tracelog::FilePath()).substr(logged);
  // The failing attempt still leaves both a STA record and an END record in the trace log.
  EXPECT_NE(std::string::npos, log.find("0 STA "));
  EXPECT_NE(std::string::npos, log.find("0 END "));

  // A later connection works, on the same offset.
  ScriptedNicknames names({"again"});
  stack.pm->SetDecisionHandler(&names);
  ASSERT_TRUE(stack.pm->Connect(true));
  EXPECT_TRUE(stack.pm->IsConnected());
  // Offset 0 is taken again, so the failed attempt gave back the offset it had reserved.
  EXPECT_EQ(0, stack.pm->GetPortOffset());
}

// The stream port is bound on the wildcard address by its service; a
// listener on another loopback address leaves the offset search content but
// makes that bind fail.
TEST(PeerManagerLifecycle, StreamServiceThatCannotStartLeavesTheLayerDisconnected) {
  Stack stack("streamless");
  const int threads = SettledThreadCount();
  {
    // The blocker takes the stream port on another loopback address; the offset search still
    // accepts offset 0, but the stream service's own bind fails.
    PortBlocker blocker(PortBlocker::TcpListen, "127.0.0.2", 40000);
    ASSERT_TRUE(blocker.ok());
    EXPECT_FALSE(stack.pm->Connect(true));
    EXPECT_FALSE(stack.pm->IsConnected());
    auto texts = stack.log.Texts("OnFatalError");
    // Several fatal errors may be logged, so the test only requires that this one is among them.
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Problem while starting streamtransfer service"));
    EXPECT_TRUE(ThreadsBackTo(threads));
    EXPECT_TRUE(stack.pm->GetPeerKeys().empty());
  }
  // The blocker's scope has ended, so the same stack connects normally on a second try.
  ASSERT_TRUE(stack.pm->Connect(true));
  EXPECT_TRUE(stack.pm->IsConnected());
}

TEST(PeerManagerLifecycle, RepeatedConnectionsLeaveNoDescriptorOrThread) {
  Stack stack("cycler");
  // One round first, so that lazily made process-wide things exist.
  ASSERT_TRUE(stack.pm->Connect(true));
  stack.pm->Disconnect();
  const int threads = SettledThreadCount();
  const int descriptors = testsupport::OpenDescriptorCount();
  // In every round the offset must come back as 0, which shows that each Disconnect released it.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(stack.pm->Connect(true)) << "round " << i;
    ASSERT_TRUE(stack.pm->IsConnected());
    ASSERT_EQ(0, stack.pm->GetPortOffset()) << "round " << i;
    stack.pm->Disconnect();
  }
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(descriptors, testsupport::OpenDescriptorCount());
  // 101 = the warm-up round plus the 100 rounds of the loop, one disconnection each.
  EXPECT_EQ(101u, stack.log.Count("OnPeerDisconnected"));
  EXPECT_EQ(0u, stack.log.Count("OnFatalError"));
}

}  // namespace cscw
