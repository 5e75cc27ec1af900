// The plug-in's P2P link on the real P2P layer, loopback only: its own
// network beside the client's, port offsets shared with the client's
// stacks, frames of up to 256000 bytes, and its connect and file commands.
#include <algorithm>
#include <fstream>

#include "cscw/layer/cscwpeer.h"
#include "cscw/p2p/peercommunicator.h"
#include "cscw/p2p/peermanager.h"
#include "cscw/simnet/simapp.h"
#include "tools/testsupport/testsupport.h"
#include "velto/coop/tests/velto_testkit.h"
#include "velto/coop/velto_peermanager.h"

namespace veltotest {
namespace {

using VeltoP2P = VeltoLoopback;

// The cast on a reference throws std::bad_cast when the stack's link is not the plug-in's
// PeerManager, so this helper only works on stacks built over the real P2P layer.
velto::PeerManager& P2P(velto::VeltoApp& app) { return dynamic_cast<velto::PeerManager&>(app.cscw().Link()); }

// The two networks stay apart when neither side records an OnAddPeer naming a nickname of the
// other side and all four port offsets differ.
TEST_F(VeltoP2P, PluginAndClientStacksFormTwoNetworksOnDistinctOffsets) {
  // As when the client starts a patch: client stacks and plug-in stacks on
  // one host.
  cscw::SimApp client1(cscw::DefaultP2PLinkFactory());
  client1.Login("quinn");
  ASSERT_TRUE(client1.WaitForEvent("OnPeerConnected", {}, kWait));
  auto& v1 = Add("vera");
  cscw::SimApp client2(cscw::DefaultP2PLinkFactory());
  client2.Login("quentin");
  ASSERT_TRUE(client2.WaitForEvent("OnPeerConnected", {}, kWait));
  // Add waits for v1 and v2 to meet; the clients are not in apps_, so their meeting is awaited
  // separately just below.
  auto& v2 = Add("victor");  // waits until v1 and v2 met
  const std::string c1 = client1.cscw().Link().GetNickname(), c2 = client2.cscw().Link().GetNickname();
  ASSERT_TRUE(client1.WaitForEvent(
      "OnAddPeer", [&](const cscw::SeenEvent& e) { return e.source == c2; }, kWait));
  ASSERT_TRUE(client2.WaitForEvent(
      "OnAddPeer", [&](const cscw::SeenEvent& e) { return e.source == c1; }, kWait));
  // Clients and plug-in stacks record all pending events before the loops check for absent
  // OnAddPeer events, so a late event cannot slip past the check.
  ASSERT_TRUE(client1.SyncEvents() && client2.SyncEvents());
  Sync();
  for (auto* v : {&v1, &v2})
    for (const auto& e : v->Events("OnAddPeer")) EXPECT_TRUE(e.source != c1 && e.source != c2) << e.source;
  for (auto* c : {&client1, &client2})
    for (const auto& e : c->Events("OnAddPeer")) EXPECT_TRUE(e.source != Nick(v1) && e.source != Nick(v2)) << e.source;

  // Client offsets come from the client's cscw::PeerManager, and plug-in offsets from the plug-in
  // link's Services().
  std::vector<int> offsets = {dynamic_cast<cscw::PeerManager&>(client1.cscw().Link()).GetPortOffset(),
                              dynamic_cast<cscw::PeerManager&>(client2.cscw().Link()).GetPortOffset(),
                              P2P(v1).Services().GetPortOffset(), P2P(v2).Services().GetPortOffset()};
  std::sort(offsets.begin(), offsets.end());
  // After sorting, adjacent_find returns the first pair of equal neighbours: {0,1,1,2} points at
  // the first 1, and end means every offset is distinct.
  EXPECT_EQ(offsets.end(), std::adjacent_find(offsets.begin(), offsets.end())) << "offsets shared";
  // The plug-in's discovery ports; the others are the client's.
  auto& services = P2P(v1).Services();
  EXPECT_EQ(24000, services.GetPort("P2P_TRANSPONDER_PORT"));
  EXPECT_EQ(25000, services.GetPort("P2P_TEMPESTER_PORT"));
  EXPECT_EQ(26000, services.GetPort("P2P_COMMUNICATOR_REC_PORT"));
  EXPECT_EQ(40000, services.GetPort("P2P_LISTENSTREAM_PORT"));
}

TEST_F(VeltoP2P, FramesUpTo256000BytesArriveWholeLongerOnesAreRefusedAtTheSender) {
  auto& a = Add("anna");
  auto& b = Add("ben");
  Create(a);
  Join(b);
  const std::string to = Nick(b);
  const int32_t clock = 12345;
  const int offset = P2P(a).Services().GetPortOffset();
  // room is frameBytes minus the size of the frame built for the head alone, so the text fills the
  // frame to exactly frameBytes; frameBytes must exceed that empty-text frame size or the size_t
  // subtraction wraps.
  auto payload = [&](size_t frameBytes) {
    const std::string head = "EXT ";
    const size_t room = frameBytes - cscw::BuildPeerFrame(offset, clock, head).size();
    std::string text(room, 'x');
    // Cycling through a to z, instead of repeating one letter, makes a shifted or cut payload
    // differ from the text sent.
    for (size_t i = 0; i < room; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
  };
  struct Case {
    size_t frameBytes;
    bool arrives;
  };
  // The cases bracket the limit: 256000 bytes is the largest frame that arrives, and one byte more
  // is refused.
  for (const Case c : {Case{100000, true}, Case{256000, true}, Case{256001, false}}) {
    SCOPED_TRACE(c.frameBytes);
    a.ClearEvents();
    b.ClearEvents();
    const std::string text = payload(c.frameBytes);
    P2P(a).SendToPeers({to}, "EXT " + text, clock);
    if (c.arrives) {
      ASSERT_TRUE(b.WaitForEvent("OnExtMessage", {}, kWait));
      const auto got = b.Events("OnExtMessage");
      ASSERT_EQ(1u, got.size());
      // Comparing with == rather than EXPECT_EQ means a failure prints the two sizes, not two
      // strings of up to 256000 bytes.
      EXPECT_TRUE(got[0].message == text) << got[0].message.size() << " bytes of " << text.size();
      EXPECT_EQ(clock, got[0].clock);
    } else {
      // The refusal shows up only at the sender, as an OnCommunicationError that names the peer's
      // key from Peers().FindKey and the byte count.
      ASSERT_TRUE(a.WaitForEvent("OnCommunicationError", {}, kWait));
      EXPECT_EQ("PeerComunicator, message too long for " + P2P(a).Services().Peers().FindKey(to) +
                    ": 256001 bytes, the limit is 256000",
                a.Events("OnCommunicationError")[0].text);
      // The peer stays: the next frame gets through.
      P2P(a).SendToPeers({to}, "EXT after", clock);
      // Events were cleared at the top of the iteration and the refused frame never arrived, so
      // [0] is the "after" message; its arrival shows the peer was kept.
      ASSERT_TRUE(b.WaitForEvent("OnExtMessage", {}, kWait));
      EXPECT_EQ("after", b.Events("OnExtMessage")[0].message);
    }
  }
}

// SendFile returns -1 for a missing file and 0 for an unknown nickname; the missing file raises
// only an OnDebugMessage, never an OnFatalError.
TEST_F(VeltoP2P, SendFileReportsAMissingFileOnlyAsDebugAndSendsNothingToAnUnknownNickname) {
  auto& a = Add("anna");
  auto& b = Add("ben");
  // A fresh temporary directory guarantees that none.txt is absent.
  testsupport::TempDir dir;
  const std::string missing = (dir.path() / "none.txt").string();
  const std::string present = (dir.path() / "score.txt").string();
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before SendFile reads it.
  std::ofstream(present) << "a file that exists";
  EXPECT_EQ(-1, P2P(a).SendFile(missing, Nick(b)));
  EXPECT_EQ(0, P2P(a).SendFile(present, "nobody"));
  a.SyncEvents();
  const auto debug = a.Events("OnDebugMessage");
  EXPECT_NE(debug.end(), std::find_if(debug.begin(), debug.end(), [&](const cscw::SeenEvent& e) {
              return e.text == "The file '" + missing + "' doesn't exist!";
            }));
  EXPECT_TRUE(a.Events("OnFatalError").empty());
  // The check only covers events recorded by the time this sync returns.
  b.SyncEvents();
  EXPECT_TRUE(b.Events("OnStreamTransferRequest").empty());
}

// Calling HandleCommand directly runs the command synchronously, so consumed can be checked as
// soon as it returns.
TEST_F(VeltoP2P, SetNetworkInterfaceCommandTable) {
  auto& a = Add("anna");
  struct Case {
    const char* name;
    std::string address;
    const char* fatal;  // expected "OnFatalError" text, or null
  };
  // Connected already: nothing changes, whatever the address.
  const Case cases[] = {
      {"connected, own address", "127.0.0.1", nullptr},
      {"connected, unknown address", "10.9.8.7", nullptr},
  };
  // While the link is connected, the command is consumed and ignored for either address, and no
  // fatal error follows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.ClearEvents();
    cscw::Command command(0, "SetNetworkInterface", "", c.address, "cscwLayer", 0);
    a.cscw().HandleCommand(command);
    EXPECT_TRUE(command.consumed);
    a.SyncEvents();
    EXPECT_TRUE(a.Events("OnFatalError").empty());
    EXPECT_TRUE(P2P(a).IsConnected());
  }
  // Not connected: an address no interface has.
  a.Post("Logout");
  // SyncCommands waits until the posted Logout has run, so the link is down before the next
  // command.
  ASSERT_TRUE(a.SyncCommands());
  ASSERT_FALSE(P2P(a).IsConnected());
  a.ClearEvents();
  // No interface in the loopback-only namespace has this address, so connecting fails with a fatal
  // error and the link stays down.
  cscw::Command command(0, "SetNetworkInterface", "", "10.9.8.7", "cscwLayer", 0);
  a.cscw().HandleCommand(command);
  EXPECT_TRUE(command.consumed);
  ASSERT_TRUE(a.WaitForEvent("OnFatalError", {}, kWait));
  EXPECT_EQ("PeerManager::DoConnect() it is impossible to select a network interface!",
            a.Events("OnFatalError")[0].text);
  EXPECT_FALSE(P2P(a).IsConnected());
  // And the own address connects.
  cscw::Command again(0, "SetNetworkInterface", "", "127.0.0.1", "cscwLayer", 0);
  a.cscw().HandleCommand(again);
  // The connection is checked right after the call returns, so connecting happens inside
  // HandleCommand.
  EXPECT_TRUE(P2P(a).IsConnected());
}

}  // namespace
}  // namespace veltotest
