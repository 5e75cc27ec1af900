// The plug-in's CSCW layer and group manager fed forged messages from peers,
// in every step of a join, as administrator and as member.
//
// The layer runs over a fake P2P link (no network, no threads, no real
// time): what it sends to its own nickname ("n5") comes back to it as the
// real link does, everything else is only counted. The first input byte
// picks how far a scripted prefix takes it:
//   0 logged in, no group          1 administrator and only member of "G"
//   2 administrator, n1 admitted   3 joiner: JOI sent to the administrator n9
//   4-8 joiner after CSS, CSE, USR, its own ADD, COM (a member at 8)
//   9 member, n1 admitted after it
// The rest is one item per line, the first character naming it:
//   '0'-'9'  a message from peer n<digit> (the rest of the line)
//   'A'/'R'  peer n<next char> met / lost
//   'T'/'U'  a file offer to a joiner sent / refused (the rest names it)
//   'C'      an own command, the next char naming it: J join, G create,
//            L leave, E/X/V external message, command, validation request
//            with the rest as text, F remove the rest from the context,
//            Y/N a validation answer to n<char after it>
// Context files are never added: the administrator pauses between the
// files it offers a joiner, and the target runs without time.
// Checks: nothing crashes, leaks, overruns or loops (a peer that keeps
// messaging itself), and every table stays within its cap.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cscw/codec/cscwmessage.h"
#include "cscw/core/events.h"
#include "cscw/groupmanager/grouprecord.h"
#include "cscw/groupmanager/messagestack.h"
#include "cscw/groupmanager/votes.h"
#include "velto/coop/velto_cscwpeer.h"
#include "velto/coop/velto_groupmanager.h"

namespace {

const std::string kOwn = "n5";
const std::string F(1, cscw::FieldSeparator);
const std::string R(1, cscw::RecordSeparator);

std::string Nick(char digit) { return std::string("n") + digit; }

// The bottom of the command chain: commands end here.
class Bottom : public cscw::CmdHandler {
 public:
  void Execute(cscw::Command&) override {}
};

class FakeLink : public cscw::P2PLink {
 public:
  std::deque<std::string> toSelf;
  size_t sent = 0;
  int32_t clock = 1000;

  void SetDecisionHandler(cscw::DecisionHandler*) override {}
  bool Connect(bool) override { return true; }
  void Disconnect() override { toSelf.clear(); }
  bool SendToPeer(const std::string& nickname, const std::string& text) override {
    Route(nickname, text);
    return true;
  }
  bool SendToAll(const std::string& text) override {
    Route(kOwn, text);
    ++sent;
    return true;
  }
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t) override {
    for (const auto& n : nicknames) Route(n, text);
  }
  bool SendStream(const std::string&, std::unique_ptr<std::istream>, const std::string&) override { return true; }
  int SendFile(const std::string&, const std::string&, int32_t) override { return -1; }
  std::string GetNickname() override { return kOwn; }
  std::string GetPeerNickname(const std::string& key) override {
    const auto colon = key.rfind(':');
    return colon == std::string::npos || colon + 2 != key.size() ? "" : Nick(key[colon + 1]);
  }
  int32_t GetSynchroTime() override { return clock += 7; }
  cscw::CmdHandler* CommandSide() override { return &bottom_; }

 private:
  void Route(const std::string& nickname, const std::string& text) {
    if (nickname == kOwn)
      toSelf.push_back(text);
    else
      ++sent;
  }
  Bottom bottom_;
};

class CountingUpper : public cscw::Handler {
 public:
  size_t events = 0;
  void Dispatch(cscw::BaseEvent*) override { ++events; }
};

// Takes the process-wide worker flags so that the layer built after it gets
// no worker: every event and command then runs on the calling thread.
class FlagTaker : public cscw::EvtNotifierThread, public cscw::CmdNotifierThread {
 public:
  void Dispatch(cscw::BaseEvent*) override {}
  void Execute(cscw::Command&) override {}
};

struct Stack {
  FlagTaker flags;
  CountingUpper upper;
  FakeLink* link = nullptr;
  std::unique_ptr<velto::CSCWPeer> peer;

  Stack() {
    peer = std::make_unique<velto::CSCWPeer>(&upper, [this](cscw::Handler*) {
      auto made = std::make_unique<FakeLink>();
      link = made.get();
      return made;
    });
    if (peer->IsEventThreaded() || peer->IsCommandThreaded()) abort();
  }

  void Deliver(const std::string& from, const std::string& text) {
    cscw::MessageEvent event("OnMsgRcv", from, text, link->clock, "P2P", 0, 0);
    peer->HandleEvent(&event);
    DrainSelf();
  }
  // What the layer sent itself arrives, in order; a layer that never stops
  // messaging itself is a finding.
  void DrainSelf() {
    int rounds = 0;
    while (!link->toSelf.empty()) {
      if (++rounds > 1000) abort();
      const std::string text = link->toSelf.front();
      link->toSelf.pop_front();
      cscw::MessageEvent event("OnMsgRcv", kOwn, text, link->clock, "P2P", 0, 0);
      peer->HandleEvent(&event);
    }
  }
  void Status(const char* name, char digit) {
    cscw::StatusEvent event(name, Nick(digit), link->clock, "P2P", "", "", 0);
    peer->HandleEvent(&event);
    DrainSelf();
  }
  void TransferEnded(const char* name, const std::string& file) {
    cscw::StreamTransferEvent event(name, file, 10, 1, "127.0.0.1:1", 0, false, link->clock, "P2P", nullptr);
    peer->HandleEvent(&event);
    DrainSelf();
  }
};

void Prefix(Stack& s, int step) {
  velto::CSCWPeer& p = *s.peer;
  if (step == 0) return;
  if (step <= 2) {
    p.CreateGroup("G");
    s.DrainSelf();
    if (step == 2) s.Deliver("n1", cscw::CSCWMessage::Joi("bob").text());
    return;
  }
  s.Deliver("n9", cscw::CSCWMessage::Wkg("G", 7).text());
  p.JoinGroup("G");
  s.DrainSelf();
  if (step > 3) s.Deliver("n9", "CSS tom");
  if (step > 4) s.Deliver("n9", "CSE");
  if (step > 5) s.Deliver("n9", "USR n9" + F + "tom");
  if (step > 6) s.Deliver("n9", cscw::CSCWMessage::Add(kOwn, "ann").text());
  if (step > 7) s.Deliver("n9", "COM 900" + F + "hello" + F + R);
  if (step > 8) s.Deliver("n9", cscw::CSCWMessage::Add("n1", "bob").text());
}

void RunCommand(Stack& s, const std::string& line) {
  velto::CSCWPeer& p = *s.peer;
  if (line.size() < 2) return;
  const std::string rest = line.substr(2);
  cscw::Command command(1, "", "", rest, "", 0);
  switch (line[1]) {
    case 'J': p.JoinGroup(rest); break;
    case 'G': p.CreateGroup(rest); break;
    case 'L': p.LeaveGroup(); break;
    case 'E': p.SendExtMessage(command); break;
    case 'X': p.SendExtCommand(command); break;
    case 'V': p.SendValMessage(command); break;
    case 'F': p.RemoveFromContext(rest); break;
    case 'Y':
    case 'N':
      if (!rest.empty())
        p.SendValidationAnswer(cscw::CSCWMessage::ReadInteger(rest.substr(1)), Nick(rest[0]), line[1] == 'Y');
      break;
    default: break;
  }
  s.DrainSelf();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // One layer for every input, left and logged out at the end of each, so
  // an execution costs no thread.
  static Stack& s = *new Stack;
  velto::CSCWPeer& p = *s.peer;
  p.Login("QD", "ann");
  Prefix(s, data[0] % 10);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::string line;
  int items = 0;
  while (std::getline(in, line) && ++items <= 200) {
    if (line.empty()) continue;
    const char c = line[0];
    if (c >= '0' && c <= '9') {
      s.Deliver(Nick(c), line.substr(1));
    } else if (line.size() >= 2 && c == 'A') {
      s.Status("OnAddPeer", line[1]);
    } else if (line.size() >= 2 && c == 'R') {
      s.Status("OnRemovePeer", line[1]);
    } else if (c == 'T') {
      s.TransferEnded("OnStreamTransferSent", line.substr(1));
    } else if (c == 'U') {
      s.TransferEnded("OnStreamTransferRefused", line.substr(1));
    } else if (c == 'C') {
      RunCommand(s, line);
    }
  }
  velto::GroupManager& gm = p.Manager();
  if (gm.GetMembers().size() > cscw::GroupRecord::kMaxMembers || gm.ContextNames().size() > gm.kMaxContextNames ||
      gm.GetHistory().size() > cscw::MessageStack::kDefaultMaxMessages ||
      gm.GetBuffered().size() > cscw::MessageStack::kDefaultMaxMessages ||
      gm.PendingValidations() > cscw::ValidationList::kMaxPending || p.Groups().Count() > cscw::GroupList::kMaxGroups)
    abort();
  // Everything the input made goes before it ends, so the fuzzer's leak
  // check (run when an input's allocations and frees differ) stays rare.
  p.LeaveGroup();
  p.Logout();
  s.link->toSelf.clear();
  return 0;
}
