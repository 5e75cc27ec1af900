// cscwnode: one cooperative stack on the command line.
//
//   cscwnode [--context DIR] [--interface ADDRESS]
//
// Builds a small top layer over CSCWPeer over the real P2P layer
// (PeerManager). The top layer prints every event that reaches it, one line
// each, tab-separated, as p2pnode does:
//   EVENT <name> <layer> <source> <fields of the kind>
//     info:    <level> <text>
//     status:  <text> <text2> <value>
//     message: <message> <number> <clock>
//     stream:  <stream name> <size> <uid> <type>
// Tabs, line breaks and backslashes in fields are written as \t, \n, \r, \\.
// A received text stream that reaches the top is deleted here.
//
// Commands on standard input, one per line; each runs on the stack's command
// worker and is answered by "OK <command>" once it has run there:
//   login <user>         "Login" with the tool "QD"
//   logout               "Logout"
//   create <group>       "CreateGroup"
//   join <group>         "JoinGroup"
//   leave                "LeaveGroup"
//   ext <text>           "SendExtMessage"
//   val <text>           "SendValMessage"
//   vote <id> <requester-nickname> <0|1>   "SendValidationAnswer"
//   addctx <path>        "AddToContext"
//   members              MEMBERS <user>...        (current group, member order)
//   groups               GROUPS <group>...        (announced groups)
//   history              HISTORY <id> <text> <second>, one per record, newest first
//   context              CONTEXT <id> <file> <owner>, one per entry, ascending id
//   nick                 NICK <own nickname>
//   admin                ADMIN <nickname>: the current group's administrator
//   admin <group>        ADMIN <nickname>: the group's administrator in the
//                        directory of announced groups
//   tables               TABLES <name> <size>...: the sizes of the stack's
//                        tables (peers, groups, members, context, history,
//                        validations, sends, receives) and the join state
//   clock                CLOCK <offset>: the synchronised clock minus the low
//                        32 bits of the machine's monotonic microseconds
//                        (processes on one machine compare their offsets
//                        directly)
//   quit                 (also at the end of the input)
// READY at start, BYE at the end, UNKNOWN <line> for anything else.
//
// --context DIR is the folder of the shared context: files that other
// members share are stored there, and files this node shares are served from
// there to later joiners (so share files that lie in it). Without it the
// current folder is used. --interface ADDRESS is the address taken when the
// host offers several ("OnSelectNetworkIntrface"); without it the choice
// stays unanswered.
//
// The P2P layer's trace log goes where "USERPROFILE" says, else to the home
// folder. Output is flushed line by line. Run it only inside a network
// namespace (tools/netns-run, tools/hostkit.sh).
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/events.h"
#include "cscw/core/layer.h"
#include "cscw/groupmanager/groupmanager.h"
#include "cscw/layer/cscwpeer.h"
#include "cscw/p2p/peermanager.h"
#include "cscw/p2p/peersynchro.h"
#include "tools/nodeio/nodeio.h"

namespace {

using namespace nodeio;

// The top layer: owns the stack's two workers (it is built first), prints
// every event, and tells when the commands posted so far have run.
class NodeTop : public cscw::Layer<NodeTop> {
 public:
  NodeTop(const std::string& contextFolder, std::string interface) : interface_(std::move(interface)) {
    RegisterCommand(kSync, &NodeTop::OnSync);
    cscw_ = std::make_unique<cscw::CSCWPeer>(this, cscw::DefaultP2PLinkFactory());
    cscw_->SetContextFolder(contextFolder);
    SetNext(cscw_.get());
    StartWorkers();
  }
  ~NodeTop() override {
    StopWorkers();
    cscw_.reset();
  }

  cscw::CSCWPeer& cscw() { return *cscw_; }

  void Post(cscw::Command command) { PostCommand(command); }

  // Posts a marker behind the commands posted so far and waits until the
  // command worker reached it.
  void Sync() {
    int32_t token;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      token = ++posted_;
    }
    cscw::Command marker(token, kSync, "", "", "QD", 0);
    PostCommand(marker);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= token; });
  }

 private:
  static constexpr const char* kSync = "NodeSync";

  void OnSync(cscw::Command& command) {
    command.consumed = true;
    std::lock_guard<std::mutex> hold(mutex_);
    if (command.id > done_) done_ = command.id;
    changed_.notify_all();
  }

  void Dispatch(cscw::BaseEvent* event) override {
    // The top layer takes a received text stream.
    if (auto* stream = dynamic_cast<cscw::StreamTransferEvent*>(event);
        stream && stream->name == "OnStreamTransferReceived" && stream->stream) {
      delete stream->stream;
      stream->stream = nullptr;
    }
    PrintLine(EventLine(*event));
    if (event->name == "OnSelectNetworkIntrface" && !interface_.empty()) {
      cscw::Command choice(0, "SetNetworkInterface", "", interface_, "QD", event->value);
      PostCommand(choice);
    }
    event->consumed = true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t posted_ = 0;
  int32_t done_ = 0;
  const std::string interface_;
  std::unique_ptr<cscw::CSCWPeer> cscw_;
};

// A decimal 32-bit number (the synchronised clock wraps, so negative ids
// are valid); false when the text is not one.
bool ReadInt32(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

cscw::Command Make(const std::string& name, const std::string& argument = "") {
  return cscw::Command(0, name, "", argument, "QD", 0);
}

// "TABLES" and, for each table of the stack, its name and its size; the
// join state last.
std::string TablesLine(cscw::CSCWPeer& cscw) {
  cscw::GroupManager& manager = cscw.Manager();
  auto* p2p = dynamic_cast<cscw::PeerManager*>(&cscw.Link());
  const std::vector<std::pair<const char*, size_t>> sizes = {
      {"peers", p2p ? p2p->Peers().GetKeys().size() : 0}, {"groups", cscw.Groups().Count()},
      {"members", manager.GetMembers().size()},           {"context", manager.GetContextEntries().size()},
      {"history", manager.GetHistory().size()},           {"validations", manager.PendingValidations()},
      {"sends", p2p ? p2p->PendingStreamSends() : 0},     {"receives", p2p ? p2p->PendingStreamReceives() : 0},
  };
  std::vector<std::string> fields;
  for (const auto& [name, size] : sizes) {
    fields.push_back(name);
    fields.push_back(std::to_string(size));
  }
  fields.push_back("state");
  fields.push_back(std::to_string(manager.GetState()));
  return Joined("TABLES", fields);
}

}  // namespace

int main(int argc, char** argv) {
  std::string contextFolder;
  std::string interface;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--context" && i + 1 < argc) {
      contextFolder = argv[++i];
    } else if (arg == "--interface" && i + 1 < argc) {
      interface = argv[++i];
    } else {
      std::fprintf(stderr, "usage: cscwnode [--context DIR] [--interface ADDRESS]\n");
      return 2;
    }
  }

  auto top = std::make_unique<NodeTop>(contextFolder, interface);
  cscw::CSCWPeer& cscw = top->cscw();
  PrintLine("READY");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string rest;
    const std::string word = Cut(line, &rest);
    if (word.empty()) continue;
    if (word == "quit") break;

    if (word == "login") {
      cscw::Command command = Make("Login");
      command.params[0] = "QD";
      command.params[1] = rest;
      top->Post(command);
    } else if (word == "logout") {
      top->Post(Make("Logout"));
    } else if (word == "create") {
      top->Post(Make("CreateGroup", rest));
    } else if (word == "join") {
      top->Post(Make("JoinGroup", rest));
    } else if (word == "leave") {
      top->Post(Make("LeaveGroup"));
    } else if (word == "ext") {
      top->Post(Make("SendExtMessage", rest));
    } else if (word == "val") {
      top->Post(Make("SendValMessage", rest));
    } else if (word == "vote") {
      std::string tail;
      const std::string idText = Cut(rest, &tail);
      std::string answer;
      const std::string requester = Cut(tail, &answer);
      int32_t id = 0;
      if (!ReadInt32(idText, &id) || requester.empty() || answer.empty()) {
        PrintLine("UNKNOWN\t" + Escape(line));
        continue;
      }
      cscw::Command command = Make("SendValidationAnswer", answer);
      command.id = id;
      command.target = requester;
      top->Post(command);
    } else if (word == "addctx") {
      top->Post(Make("AddToContext", rest));
    } else if (word == "members" || word == "groups" || word == "history" || word == "context" || word == "nick" ||
               word == "admin" || word == "tables" || word == "clock") {
      // Answered from the state after every command posted before.
    } else {
      PrintLine("UNKNOWN\t" + Escape(line));
      continue;
    }
    top->Sync();

    if (word == "members") {
      PrintLine(Joined("MEMBERS", cscw.GetUserList()));
    } else if (word == "groups") {
      PrintLine(Joined("GROUPS", cscw.GetGroupList()));
    } else if (word == "history") {
      for (const auto& record : cscw.Manager().GetHistory())
        PrintLine(Joined("HISTORY", {std::to_string(record.id), record.text, record.second}));
    } else if (word == "context") {
      for (const auto& [id, entry] : cscw.Manager().GetContextEntries())
        PrintLine(Joined("CONTEXT", {std::to_string(id), entry.fileName, entry.owner}));
    } else if (word == "nick") {
      PrintLine(Joined("NICK", {cscw.GetNickname()}));
    } else if (word == "admin") {
      PrintLine(Joined("ADMIN", {rest.empty() ? cscw.Manager().GetAdmin() : cscw.Groups().GetAdmin(rest)}));
    } else if (word == "tables") {
      PrintLine(TablesLine(cscw));
    } else if (word == "clock") {
      const auto raw = static_cast<uint32_t>(cscw::GetMicroseconds());
      const auto offset = static_cast<int32_t>(static_cast<uint32_t>(cscw.Link().GetSynchroTime()) - raw);
      PrintLine(Joined("CLOCK", {std::to_string(offset)}));
    }
    PrintLine("OK\t" + word);
  }
  top.reset();  // disconnects the P2P layer
  PrintLine("BYE");
  return 0;
}
