// Two instances in one process: offsets, discovery, messages, goodbye.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include "cscw/p2p/tracelog.h"
#include "cscw/testsupport/hubtest.h"

namespace cscw {

using namespace hubtest;

namespace {

size_t Messages(const EventLog& log, const std::string& source, const std::string& message) {
  size_t n = 0;
  for (const Ev& e : log.Named("OnMsgRcv"))
    if (e.source == source && e.message == message) ++n;
  return n;
}

bool WaitMessage(const EventLog& log, const std::string& source, const std::string& message) {
  return log.WaitUntil([&] { return Messages(log, source, message) >= 1; });
}

}  // namespace

TEST(PeerManagerMessaging, TwoInstancesInOneProcess) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  Stack a("alpha");
  Stack b("beta");
  ASSERT_TRUE(a.pm->Connect(true));
  ASSERT_TRUE(b.pm->Connect(true));
  EXPECT_EQ(0, a.pm->GetPortOffset());
  EXPECT_EQ(1, b.pm->GetPortOffset());
  EXPECT_EQ("PeerManager, port offset: 0", a.log.Texts("OnDebugMessage").at(0));
  EXPECT_EQ("PeerManager, port offset: 1", b.log.Texts("OnDebugMessage").at(0));

  // Each hears itself and the other.
  ASSERT_TRUE(a.log.WaitCount("OnAddPeer", "beta", 1));
  ASSERT_TRUE(b.log.WaitCount("OnAddPeer", "alpha", 1));
  ASSERT_TRUE(a.log.WaitCount("OnPeerConnected", "alpha", 1));
  ASSERT_TRUE(b.log.WaitCount("OnPeerConnected", "beta", 1));

  // To all: the sender gets its own message too.
  EXPECT_TRUE(a.pm->SendToAll("hello all"));
  ASSERT_TRUE(WaitMessage(a.log, "alpha", "hello all"));
  ASSERT_TRUE(WaitMessage(b.log, "alpha", "hello all"));
  auto received = b.log.Named("OnMsgRcv");
  EXPECT_EQ("P2P", received.at(0).layer);

  // To one, to a list, to nobody.
  EXPECT_TRUE(a.pm->SendToPeer("beta", "just you"));
  ASSERT_TRUE(WaitMessage(b.log, "alpha", "just you"));
  EXPECT_FALSE(a.pm->SendToPeer("nobody", "lost"));
  b.pm->SendToPeers({"nobody", "alpha", "beta"}, "to a list", -1);
  ASSERT_TRUE(WaitMessage(a.log, "beta", "to a list"));
  ASSERT_TRUE(WaitMessage(b.log, "beta", "to a list"));
  EXPECT_EQ(a.log.Named("OnMsgRcv").back().clock, b.log.Named("OnMsgRcv").back().clock);  // one stamp for all

  // A peer that cannot be reached does not cost the others their message;
  // it sorts first, so the others come after the failure. A failed send
  // alone drops nobody: its frame waits until the pulses decide, and when
  // they drop the peer the kept frame is reported first, then the removal.
  a.pm->Peers().AddOrRefresh("10.0.0.1:5", "ghost");
  EXPECT_FALSE(a.pm->SendToAll("despite the ghost"));
  ASSERT_TRUE(WaitMessage(a.log, "alpha", "despite the ghost"));
  ASSERT_TRUE(WaitMessage(b.log, "alpha", "despite the ghost"));
  EXPECT_EQ(0u, a.log.Count("OnRemovePeer", "ghost"));
  EXPECT_EQ("ghost", a.pm->GetPeerNickname("10.0.0.1:5"));
  const std::string kept = "PeerComunicator, error!, vIP: 10.0.0.1:5, reached max num of attempt (3)";
  const auto errors = a.log.Texts("OnCommunicationError");
  EXPECT_EQ(0, std::count(errors.begin(), errors.end(), kept));
  a.pm->RemovePeer("10.0.0.1:5");  // as the pulses' time-out does
  EXPECT_EQ(1u, a.log.Count("OnRemovePeer", "ghost"));
  EXPECT_EQ("", a.pm->GetPeerNickname("10.0.0.1:5"));
  {
    const auto all = a.log.All();
    const auto report = std::find_if(all.begin(), all.end(), [&](const Ev& e) { return e.text == kept; });
    const auto removal = std::find_if(all.begin(), all.end(),
                                      [](const Ev& e) { return e.name == "OnRemovePeer" && e.source == "ghost"; });
    ASSERT_NE(report, all.end());
    EXPECT_LT(report, removal);
    EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [&](const Ev& e) { return e.text == kept; }));
  }

  // Frames from a key that was never discovered, and empty ones, are dropped.
  const size_t before = a.log.Count("OnMsgRcv");
  a.pm->MessageReceived("10.9.9.9:1", "intruder", 5);
  a.pm->MessageReceived("127.0.0.1:1", "", 5);
  a.pm->MessageReceived("127.0.0.1:1", "direct", 77);
  EXPECT_EQ(before + 1, a.log.Count("OnMsgRcv"));
  EXPECT_EQ(77, a.log.Named("OnMsgRcv").back().clock);

  // "goodbye " removes the leaving peer at once (well before it would expire).
  b.pm->Disconnect();
  ASSERT_TRUE(a.log.WaitCount("OnRemovePeer", "beta", 1, 5000));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:0"}), a.pm->GetPeerKeys());
  EXPECT_EQ(1u, a.log.Count("OnPeerConnected"));
  EXPECT_EQ(1u, a.log.Count("OnAddPeer", "beta"));
  EXPECT_EQ(0u, a.log.Count("OnAddPeer", "alpha"));

  // The trace log has every message, out and in.
  const std::string log = ReadFile(tracelog::FilePath());
  for (const std::string& record :
       {tracelog::SentRecord(0, "127.0.0.1:0", "hello all"), tracelog::SentRecord(0, "127.0.0.1:1", "hello all"),
        tracelog::ReceivedRecord(0, "127.0.0.1:0", "hello all"),
        tracelog::ReceivedRecord(1, "127.0.0.1:0", "hello all"), tracelog::SentRecord(0, "127.0.0.1:1", "just you"),
        tracelog::SentRecord(0, "", "lost"), tracelog::SentRecord(1, "", "to a list"),
        tracelog::SentRecord(0, "10.0.0.1:5", "despite the ghost")})
    EXPECT_NE(std::string::npos, log.find(record)) << record;
}

TEST(PeerManagerMessaging, StreamsAndFilesBetweenTwoInstances) {
  testsupport::TempDir profile;
  testsupport::ScopedEnv env("USERPROFILE", profile.str());
  testsupport::TempDir files;
  Stack a("alpha");
  Stack b("beta");
  ASSERT_TRUE(a.pm->Connect(true));
  ASSERT_TRUE(b.pm->Connect(true));
  ASSERT_TRUE(a.log.WaitCount("OnAddPeer", "beta", 1));
  ASSERT_TRUE(b.log.WaitCount("OnAddPeer", "alpha", 1));

  // Files that cannot be read, and nicknames nobody has.
  const std::string missing = (files.path() / "missing.txt").string();
  EXPECT_EQ(-1, a.pm->SendFile(missing, "beta", 0));
  EXPECT_EQ(std::vector<std::string>{"The file '" + missing + "' doesn't exist or it is already opened!"},
            a.log.Texts("OnFatalError"));
  // A name with both kinds of separator: the part after the last of them.
  std::filesystem::create_directory(files.path() / "C:\\dir");
  const std::string path = (files.path() / "C:\\dir" / "sub\\name.txt").string();
  std::ofstream(path, std::ios::binary) << std::string("file\r\nbytes\0!", 13);
  EXPECT_EQ(0, a.pm->SendFile(path, "nobody", 0));
  EXPECT_FALSE(a.pm->SendStream("COM", std::make_unique<std::istringstream>("x"), "nobody"));

  // A file: offered, accepted by command, received.
  EXPECT_EQ(0, a.pm->SendFile(path, "beta", 0));
  ASSERT_TRUE(b.log.WaitCount("OnStreamTransferRequest", 1));
  Ev request = b.log.Named("OnStreamTransferRequest").at(0);
  EXPECT_EQ("name.txt", request.streamName);
  EXPECT_EQ("127.0.0.1:0", request.source);
  EXPECT_EQ(0, request.type);
  EXPECT_EQ(13, request.size);
  const std::string target = (files.path() / "received.txt").string();
  Command answer;
  answer.name = "SendStreamTransferAnswer";
  answer.numbers[0] = request.uid;
  answer.numbers[1] = 1;
  answer.params[0] = target;
  b.pm->CommandSide()->HandleCommand(answer);
  EXPECT_TRUE(answer.consumed);
  ASSERT_TRUE(b.log.WaitCount("OnStreamTransferReceived", 1));
  ASSERT_TRUE(a.log.WaitCount("OnStreamTransferSent", 1));
  EXPECT_EQ(std::string("file\r\nbytes\0!", 13), ReadFile(target));

  // A text stream.
  EXPECT_TRUE(a.pm->SendStream("COM", std::make_unique<std::istringstream>("the history"), "beta"));
  ASSERT_TRUE(b.log.WaitCount("OnStreamTransferRequest", 2));
  request = b.log.Named("OnStreamTransferRequest").at(1);
  EXPECT_EQ("COM", request.streamName);
  EXPECT_EQ(1, request.type);
  Command accept;
  accept.name = "SendStreamTransferAnswer";
  accept.numbers[0] = request.uid;
  accept.numbers[1] = 1;
  b.pm->CommandSide()->HandleCommand(accept);
  ASSERT_TRUE(b.log.WaitCount("OnStreamTransferReceived", 2));
  Ev received = b.log.Named("OnStreamTransferReceived").at(1);
  EXPECT_TRUE(received.hadStream);
  EXPECT_EQ("the history", received.text);

  // The stream has its trace record, the file none.
  const std::string log = ReadFile(tracelog::FilePath());
  EXPECT_NE(std::string::npos, log.find(tracelog::SentRecord(0, "127.0.0.1:1", "COM")));
  EXPECT_EQ(std::string::npos, log.find("name.txt"));
}

}  // namespace cscw
