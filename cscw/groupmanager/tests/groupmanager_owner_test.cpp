// The group manager driven alone, through a recording owner: what repeated
// or early messages make it do, and how it stands up to failing handlers.
#include <gtest/gtest.h>

#include <algorithm>

#include <tuple>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "cscw/codec/cscwmessage.h"
#include "cscw/core/events.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/groupmanager/tests/owner_recorder.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

using grouptest::OwnerRecorder;

std::size_t CountPrefix(const std::vector<OwnerRecorder::Sent>& sent, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& s : sent) n += s.text.rfind(prefix, 0) == 0;
  return n;
}

class GroupManagerAlone : public ::testing::Test {
 protected:
  // This peer ("own", user "ann") administers G with member j ("joe").
  void Administer() {
    gm_.Login("QD", "ann");
    ASSERT_TRUE(gm_.CreateGroup("G"));
    gm_.ReceiveJoinRequest("j", "joe");
    ASSERT_EQ(gm_.GetUserList(), (std::vector<std::string>{"ann", "joe"}));
  }

  static StreamTransferEvent Ended(const std::string& name, int32_t type, int32_t uid, const std::string& to) {
    return StreamTransferEvent("OnStreamTransferSent", name, 0, uid, to, type, false, 0, "P2P-ST", nullptr);
  }

  OwnerRecorder owner_;
  GroupManager gm_{&owner_};
};

TEST_F(GroupManagerAlone, RepeatedHistoryRequestsSendOneHistoryAtATime) {
  Administer();
  for (int i = 0; i < 20; ++i) gm_.ReceiveStackRequest("j", 0);
  EXPECT_EQ(owner_.CountSent("j", "stream COM"), 1u);
  // Taken: the next request is served.
  StreamTransferEvent ended = Ended("COM", 1, 7, "j");
  gm_.StreamEnded(ended);
  for (int i = 0; i < 20; ++i) gm_.ReceiveStackRequest("j", 0);
  EXPECT_EQ(owner_.CountSent("j", "stream COM"), 2u);
}

// A file of 2 GiB or more cannot travel as a stream: it is never listed,
// so no later join waits for it, and the user is told. One byte less goes.
TEST_F(GroupManagerAlone, FileTooLargeToSendIsNeverListed) {
  Administer();
  testsupport::TempDir folder;
  gm_.SetContextFolder(folder.str());
  for (const auto& [name, size, listed] : {std::tuple<const char*, std::uintmax_t, bool>{"big.bin", 1ull << 31, false},
                                           {"edge.bin", (1ull << 31) - 1, true}}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = folder.path() / name;
    std::ofstream(path).put('x');
    std::filesystem::resize_file(path, size);  // sparse: nothing is written
    const size_t before = gm_.GetContextEntries().size();
    gm_.AddToContext(path.string());
    EXPECT_EQ(gm_.GetContextEntries().size(), before + (listed ? 1 : 0));
    const auto infos = owner_.Texts("OnInfoMessage");
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "ERROR the context file is too large to send (2 GB or more)!"), 1);
  }
}

TEST_F(GroupManagerAlone, RepeatedFileRequestsKeepOneCopyPerEntryAndMember) {
  Administer();
  gm_.ReceiveJoinRequest("k", "kim");
  testsupport::TempDir folder;
  gm_.SetContextFolder(folder.str());
  const std::string path = (folder.path() / "a.xml").string();
  std::ofstream(path) << "A";
  gm_.AddToContext(path);
  const int32_t id = gm_.GetContextEntries().at(0).first;
  const std::string copy = "file " + std::to_string(id);
  ASSERT_EQ(CountPrefix(owner_.SentTo("j"), copy), 1u);  // j's copy on its way, k's in line
  ASSERT_EQ(CountPrefix(owner_.SentTo("k"), copy), 0u);

  for (int i = 0; i < 300; ++i) {
    gm_.ReceiveContextFileRequest("j", id);
    gm_.ReceiveContextFileRequest("k", id);
  }
  // Each copy that ends lets the next member's go; nothing is left after.
  for (int i = 0; i < 5; ++i) {
    StreamTransferEvent ended = Ended("a.xml", 0, id, "x");
    gm_.StreamEnded(ended);
  }
  EXPECT_EQ(CountPrefix(owner_.SentTo("j"), copy), 1u);
  EXPECT_EQ(CountPrefix(owner_.SentTo("k"), copy), 1u);
}

// A stream buffer that counts the reads made of it.
class CountingBuf : public std::streambuf {
 public:
  int reads = 0;

 protected:
  int_type underflow() override {
    ++reads;
    return traits_type::eof();
  }
  std::streamsize xsgetn(char*, std::streamsize) override {
    ++reads;
    return 0;
  }
};

TEST_F(GroupManagerAlone, HistoryStreamNobodyAwaitsIsLeftUnread) {
  struct Case {
    const char* name;
    bool joinWaits;  // a join in state 4 waits for another transfer
  };
  const Case cases[] = {{"no join", false}, {"a join waiting for another transfer", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerRecorder owner;
    GroupManager gm(&owner);
    gm.Login("QD", "joe");
    if (c.joinWaits) {
      ASSERT_TRUE(gm.JoinGroup("G", "adm", 0));
      gm.ReceiveAddUser("adm", "own", "joe");
      gm.ReceiveContextList("adm", "");
      ASSERT_EQ(gm.GetState(), GroupManager::kHistoryAsked);
    }
    CountingBuf buf;
    std::istream stream(&buf);
    StreamTransferEvent event("OnStreamTransferReceived", "COM", 10, 3, "adm", 1, false, 0, "P2P-ST", &stream);
    EXPECT_FALSE(gm.StreamReceived(event));
    EXPECT_EQ(event.stream, &stream);
    EXPECT_EQ(buf.reads, 0);
  }
}

TEST_F(GroupManagerAlone, AMoveThatBrokeOffKeepsWhatItBufferedWhenTheNameIsCreatedAnew) {
  Administer();
  gm_.ReceiveExtMessage("own", "before", "", 10);
  // The group yields to another of the name; its administrator says
  // something during the move, then vanishes.
  ASSERT_TRUE(gm_.MoveTo("G", "b", 5));
  gm_.ReceiveExtMessage("b", "during", "", 20);
  gm_.PeerRemoved("b");
  ASSERT_EQ(gm_.GetState(), GroupManager::kNoGroup);
  owner_.groups.RemoveGroupBy("G", "own");
  ASSERT_TRUE(gm_.CreateGroup("G"));
  gm_.ReceiveExtMessage("own", "after", "", 30);
  std::vector<std::string> history;
  for (const auto& r : gm_.GetHistory()) history.push_back(r.text);
  EXPECT_EQ(history, (std::vector<std::string>{"after", "during", "before"}));
}

TEST_F(GroupManagerAlone, CreateGroupBeforeTheNicknameIsKnownIsRefused) {
  owner_.nickname = "";
  gm_.Login("QD", "ann");
  EXPECT_FALSE(gm_.CreateGroup("G"));
  EXPECT_EQ(gm_.GetState(), GroupManager::kNoGroup);
  EXPECT_TRUE(owner_.groups.Empty());
  EXPECT_EQ(owner_.Texts("OnFatalError").size(), 1u);
  EXPECT_TRUE(owner_.Texts("OnGroupCreated").empty());
}

TEST_F(GroupManagerAlone, NewGroupStandsBeforeItsAnnouncementAndSurvivesAFailedOne) {
  gm_.Login("QD", "ann");
  // A JOI that arrives while the announcement goes out, which then fails
  // for one peer.
  owner_.onSendToAll = [this](const std::string& text) {
    if (text.rfind("WKG", 0) == 0) gm_.ReceiveJoinRequest("j", "joe");
    return false;
  };
  EXPECT_TRUE(gm_.CreateGroup("G"));
  EXPECT_TRUE(gm_.IsInGroup());
  EXPECT_TRUE(owner_.groups.HasGroup("G"));
  EXPECT_EQ(CountPrefix(owner_.SentTo("j"), "ADD "), 1u);
  EXPECT_EQ(CountPrefix(owner_.SentTo("j"), "NJO"), 0u);
  EXPECT_EQ(owner_.Texts("OnFatalError"), std::vector<std::string>{"Error in sending Notify New Group Message"});
}

TEST_F(GroupManagerAlone, JoinTimeLimitsOutliveAHandlerThatThrows) {
  gm_.Login("QD", "joe");
  // The limit under test: short on purpose; the waits below are long.
  gm_.SetJoinStepTimeout(std::chrono::milliseconds(50));
  // Shared with the handler: the timer thread may still call it after this
  // body has ended.
  auto thrown = std::make_shared<std::atomic<bool>>(false);
  owner_.onEvent = [thrown](const BaseEvent& e) {
    if (e.name == "OnJoinError" && !thrown->exchange(true)) throw std::runtime_error("handler failed");
  };
  ASSERT_TRUE(gm_.JoinGroup("G", "adm", 0));
  ASSERT_TRUE(owner_.WaitFor("OnJoinError", 1));
  ASSERT_TRUE(owner_.WaitFor("OnFatalError", 1));
  ASSERT_TRUE(gm_.JoinGroup("G", "adm", 0));
  EXPECT_TRUE(owner_.WaitFor("OnJoinError", 2));
  EXPECT_EQ(gm_.GetState(), GroupManager::kNoGroup);
}

TEST_F(GroupManagerAlone, LogoutLeavesTheGroupOnceWhetherOrNotTheOwnLeaveReturns) {
  Administer();
  gm_.Logout();
  EXPECT_EQ(owner_.Texts("OnGroupLeft"), std::vector<std::string>{"ann"});
  EXPECT_EQ(owner_.CountSent("j", CSCWMessage::Lea().text()), 1u);
  gm_.ReceiveLeave("own");  // the own LEA, late
  EXPECT_EQ(owner_.Texts("OnGroupLeft").size(), 1u);
  EXPECT_EQ(gm_.GetState(), GroupManager::kNoGroup);
}

TEST_F(GroupManagerAlone, MembershipMessagesOutOfPlaceAreReportedAndDropped) {
  gm_.Login("QD", "joe");
  // No administrator recorded: an ADD is meaningless.
  gm_.ReceiveAddUser("x", "x", "xena");
  EXPECT_EQ(owner_.Texts("OnInfoMessage"),
            std::vector<std::string>{"The group '' it is meaningless, no Admin defined."});
  // A member list from a peer that is not the administrator.
  ASSERT_TRUE(gm_.JoinGroup("G", "adm", 0));
  gm_.ReceiveUserList("x", "x" + std::string(1, FieldSeparator) + "xena");
  EXPECT_EQ(owner_.Texts("OnFatalError"),
            std::vector<std::string>{"Userlist error!!! The sender it isn't the group admin!!"});
  EXPECT_TRUE(gm_.GetMembers().empty());
  EXPECT_EQ(gm_.GetState(), GroupManager::kJoinSent);
}

// A member's catch-up hands its administrator what it holds and the
// administrator's history lacks, save what is younger than half a period:
// its sender's own frame may still be on its way, and a copy from here
// would reach the administrator first and be raised under this member's
// name. The clock is held still, so each age is exact.
TEST(GroupManagerCatchUp, HandsOnOnlyWhatIsTooOldToBeOnItsWay) {
  constexpr int32_t kNow = 50'000'000;
  const auto period = std::chrono::milliseconds(20);  // half of it: 10000 us
  struct Case {
    const char* text;
    int32_t ageUs;
    bool handedOn;
  };
  const Case cases[] = {
      {"just sent", 0, false},
      {"a little younger than half a period", 9'999, false},
      {"half a period old", 10'000, true},
      {"three periods old", 60'000, true},
  };
  OwnerRecorder owner;
  owner.clock = kNow;
  GroupManager gm(&owner);
  gm.SetHistorySyncPeriod(period);
  gm.Login("QD", "joe");
  int32_t uid = 0;
  // The administrator "adm" offers the history `text`; the manager takes it.
  const auto history = [&](const std::string& text) {
    ++uid;
    StreamTransferEvent offer("OnStreamTransferRequest", "COM", static_cast<int32_t>(text.size()), uid, "adm", 1, false,
                              0, "P2P-ST", nullptr);
    ASSERT_TRUE(gm.StreamRequested(offer));
    StreamTransferEvent got("OnStreamTransferReceived", "COM", static_cast<int32_t>(text.size()), uid, "adm", 1, false,
                            0, "P2P-ST", new std::istringstream(text));
    ASSERT_TRUE(gm.StreamReceived(got));
  };
  const std::string asked = CSCWMessage::Acl(0).text();
  ASSERT_TRUE(gm.JoinGroup("G", "adm", 0));
  gm.ReceiveAddUser("adm", "own", "joe");
  gm.ReceiveContextList("adm", "");
  ASSERT_TRUE(owner.WaitSent("adm", asked, 1));
  history("");
  const std::string fs(1, FieldSeparator);
  gm.ReceiveUserList("adm", "adm" + fs + "ann" + std::string(1, RecordSeparator) + "own" + fs + "joe" +
                                std::string(1, RecordSeparator) + "cy" + fs + "cyd");
  ASSERT_EQ(gm.GetState(), GroupManager::kMember);
  // cy's messages reached this member only.
  for (const auto& c : cases) gm.ReceiveExtMessage("cy", c.text, "", kNow - c.ageUs);
  ASSERT_EQ(gm.GetHistory().size(), std::size(cases));
  // The next turn asks the administrator, whose history lacks them all.
  ASSERT_TRUE(owner.WaitSent("adm", asked, 2));
  history("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(owner.CountSent("adm", CSCWMessage::Ext(c.text, "").text()), c.handedOn ? 1u : 0u);
  }
}

}  // namespace

}  // namespace cscw
