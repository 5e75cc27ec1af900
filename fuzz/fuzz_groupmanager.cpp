// The group manager fed forged traffic from peers, in every join state.
//
// The manager runs against a recording owner (no network, no real time).
// The first input byte picks how far a scripted prefix takes it: 0 logged
// in without a group, 1 administrator of "G" with a joiner pending, 2 to 7
// a joiner after 0 to 5 steps of the administrator's answers. The rest is
// one item per line, the first character naming it:
//   '0'-'9'  a message from peer n<digit> (the rest of the line)
//   'R'      peer n<next char> is lost
//   'O'      a text stream offered by n<next char>, named by the rest
//   'S'      the history stream from n<next char>: offer and receipt, the
//            rest of the line as its text
// Checks: nothing crashes, leaks or overruns, and every table stays within
// the bounds the manager promises.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cscw/codec/cscwmessage.h"
#include "cscw/core/events.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/groupmanager/groupowner.h"

namespace {

std::string Nick(char digit) { return std::string("n") + digit; }

class RecordingOwner : public cscw::GroupOwner {
 public:
  std::string own = "n5";
  size_t sent = 0;
  size_t events = 0;
  cscw::GroupList groups;

  std::string OwnNickname() override { return own; }
  int32_t GetSynchroTime() override { return 1000; }
  bool SendToPeer(const std::string&, const std::string&) override { return ++sent, true; }
  bool SendToAll(const std::string&) override { return ++sent, true; }
  void SendToPeers(const std::vector<std::string>&, const std::string&, int32_t) override { ++sent; }
  void SendInfoMessage(const std::string&) override {}
  void RaiseEvent(cscw::BaseEvent&) override { ++events; }
  cscw::GroupList& Groups() override { return groups; }
  std::string NicknameOfKey(const std::string& key) override {
    const auto colon = key.rfind(':');
    return colon == std::string::npos || colon + 2 != key.size() ? "" : Nick(key[colon + 1]);
  }
  void AnswerTransfer(int32_t, bool, const std::string&) override {}
  void OfferFile(const std::string&, const std::string&, int32_t) override {}
  void OfferStream(const std::string&, std::unique_ptr<std::istream>, const std::string&) override {}
};

// The reader of the CSCW layer for the codes the group manager takes.
void Deliver(cscw::GroupManager& gm, const std::string& sender, const std::string& text) {
  const cscw::CSCWMessage m = cscw::CSCWMessage::Parse(text);
  const int32_t clock = 2000;
  switch (m.code()) {
    case cscw::CSCWCode::EXC: {
      const auto f = m.exc();
      gm.ReceiveExtCommand(sender, f.command, f.time, clock);
      break;
    }
    case cscw::CSCWCode::EXT: {
      const auto f = m.ext();
      gm.ReceiveExtMessage(sender, f.text, f.second, clock);
      break;
    }
    case cscw::CSCWCode::VAL: gm.ReceiveValidationRequest(sender, m.payload(), clock); break;
    case cscw::CSCWCode::ACK:
    case cscw::CSCWCode::NAC: gm.ReceiveValidationAnswer(m.codeText(), sender, m.payload()); break;
    case cscw::CSCWCode::USR: gm.ReceiveUserList(sender, m.payload()); break;
    case cscw::CSCWCode::ADD: {
      const auto f = m.add();
      gm.ReceiveAddUser(sender, f.nickname, f.userName);
      break;
    }
    case cscw::CSCWCode::JOI: gm.ReceiveJoinRequest(sender, m.payload()); break;
    case cscw::CSCWCode::NJO: gm.ReceiveJoinRefused(sender, m.payload(), clock); break;
    case cscw::CSCWCode::LEA: gm.ReceiveLeave(sender); break;
    case cscw::CSCWCode::ACL: gm.ReceiveStackRequest(sender, m.id()); break;
    case cscw::CSCWCode::AFC: gm.ReceiveContextRequest(sender, m.id()); break;
    case cscw::CSCWCode::SCL: gm.ReceiveContextList(sender, m.payload()); break;
    case cscw::CSCWCode::CID: gm.ReceiveContextFileRequest(sender, m.id()); break;
    case cscw::CSCWCode::AUL: gm.ReceiveUserListRequest(sender); break;
    case cscw::CSCWCode::ACS: {
      const auto f = m.acs();
      gm.ReceiveAddContext(sender, f.idText, f.owner, f.fileName);
      break;
    }
    case cscw::CSCWCode::RFC: {
      const auto f = m.rfc();
      gm.ReceiveRemoveContext(sender, f.fileName, f.owner);
      break;
    }
    case cscw::CSCWCode::ADC: {
      const auto f = m.adc();
      (void)gm.AcceptsAdminChange(f.group, f.nickname);
      break;
    }
    default: break;
  }
}

int32_t g_uid = 100;

void Stream(cscw::GroupManager& gm, char digit, const std::string& name, const std::string* text) {
  const std::string key = std::string("127.0.0.1:") + digit;
  const int32_t uid = ++g_uid;
  cscw::StreamTransferEvent offer("OnStreamTransferRequest", name, text ? static_cast<int32_t>(text->size()) : 10, uid,
                                  key, 1, false, 0, "P2P", nullptr);
  gm.StreamRequested(offer);
  if (!text) return;
  auto* stream = new std::istringstream(*text);
  cscw::StreamTransferEvent received("OnStreamTransferReceived", name, static_cast<int32_t>(text->size()), uid, key, 1,
                                     false, 0, "P2P", stream);
  if (!gm.StreamReceived(received)) delete received.stream;
}

// Each prefix step is what the administrator n9 answers to a joiner.
void Prefix(cscw::GroupManager& gm, int steps) {
  const std::string F(1, cscw::FieldSeparator), R(1, cscw::RecordSeparator);
  if (steps < 0) {  // administrator with a joiner on the way
    gm.CreateGroup("G");
    Deliver(gm, "n1", "JOI bob");
    return;
  }
  gm.JoinGroup("G", "n9", 7);
  if (steps > 0) Deliver(gm, "n9", "ADD n5" + F + "ann");
  if (steps > 1) Deliver(gm, "n9", "SCL ");
  if (steps > 2) {
    const std::string history = "";
    Stream(gm, '9', cscw::GroupManager::kHistoryStream, &history);
  }
  if (steps > 3) Deliver(gm, "n9", "USR n9" + F + "tom" + R + "n5" + F + "ann");
  if (steps > 4) Deliver(gm, "n9", "EXT hello" + F + "QD");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = [] {
    char tmpl[] = "/tmp/fuzz_group_XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  if (size == 0) return 0;
  // One manager for every input, logged out at the end of each, so an
  // execution costs no thread, and what the input made is freed before it
  // ends (the fuzzer's leak check runs when allocations and frees differ).
  static RecordingOwner owner;
  static cscw::GroupManager& gm = *new cscw::GroupManager(&owner);
  {
    gm.SetContextFolder(folder.string());
    gm.Login("QD", "ann");
    Prefix(gm, static_cast<int>(data[0] % 7) - 1);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    std::string line;
    int items = 0;
    while (std::getline(in, line) && ++items <= 200) {
      if (line.empty()) continue;
      const char c = line[0];
      if (c >= '0' && c <= '9') {
        Deliver(gm, Nick(c), line.substr(1));
      } else if (line.size() >= 2 && c == 'R') {
        gm.PeerRemoved(Nick(line[1]));
      } else if (line.size() >= 2 && c == 'O') {
        Stream(gm, line[1], line.substr(2), nullptr);
      } else if (line.size() >= 2 && c == 'S') {
        const std::string text = line.substr(2);
        Stream(gm, line[1], cscw::GroupManager::kHistoryStream, &text);
      }
    }
    if (gm.GetMembers().size() > 256 || gm.GetContextEntries().size() > 1024 || gm.GetHistory().size() > 2000 ||
        gm.PendingValidations() > 64)
      abort();
    gm.Logout();
    owner.groups.Clear();
  }
  return 0;
}
