// p2pnode: one P2P layer on the command line.
//
//   p2pnode [nickname]
//
// Builds a PeerManager under a small top layer that prints every event that
// reaches it, one line each, tab-separated:
//   EVENT <name> <layer> <source> <fields of the kind>
//     info:    <level> <text>
//     status:  <text> <text2> <value>
//     message: <message> <number> <clock>
//     stream:  <stream name> <size> <uid> <type>
// Tabs, line breaks and backslashes in fields are written as \t, \n, \r, \\.
//
// Commands on standard input, one per line:
//   connect              connect (several interfaces: IFACE lines follow the
//                        event, answer with "connect <address>")
//   connect <address>    connect on that interface ("SetNetworkInterface")
//   disconnect
//   send <nickname> <text>
//   sendall <text>
//   stream <nickname> <name> [<text>]   offer the text as a text stream
//   quit                 (also at the end of the input)
// Answers: READY at start, CONNECT/SENT/SENTALL/STREAM <1|0>, BYE at the end.
// Output is flushed line by line. Run it only inside a network namespace
// (tools/netns-run, tools/hostkit.sh).
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "cscw/core/events.h"
#include "cscw/core/layer.h"
#include "cscw/p2p/peermanager.h"
#include "tools/nodeio/nodeio.h"

namespace {

using namespace nodeio;

// The top layer: prints every event, answers the nickname question.
class NodeTop : public cscw::Layer<NodeTop>, public cscw::DecisionHandler {
 public:
  explicit NodeTop(std::string nickname) : nickname_(std::move(nickname)) { StartWorkers(); }
  ~NodeTop() override { StopWorkers(); }

  void Dispatch(cscw::BaseEvent* event) override {
    PrintLine(EventLine(*event));
    if (event->name == "OnSelectNetworkIntrface") {
      pendingMap_.store(event->value);
      cscw::InterfaceMap map;
      if (cscw::PeerManager::GetInterfaceMap(event->value, &map))
        for (const auto& [address, host] : map) PrintLine("IFACE\t" + address + "\t" + Escape(host));
    }
    event->consumed = true;
  }

  std::string ChooseNickname(const std::string&) override { return nickname_; }

  int32_t TakePendingMap() { return pendingMap_.exchange(0); }

 private:
  const std::string nickname_;
  std::atomic<int32_t> pendingMap_{0};
};

}  // namespace

int main(int argc, char** argv) {
  const std::string nickname = argc > 1 ? argv[1] : "node";
  // The top layer is built first: it owns the stack's two workers.
  auto top = std::make_unique<NodeTop>(nickname);
  auto pm = std::make_unique<cscw::PeerManager>(top.get());
  top->SetNext(pm->CommandSide());
  pm->SetDecisionHandler(top.get());
  PrintLine("READY");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string rest;
    std::string word = Cut(line, &rest);
    if (word == "connect" && rest.empty()) {
      PrintLine(std::string("CONNECT\t") + (pm->Connect(true) ? "1" : "0"));
    } else if (word == "connect") {
      cscw::Command command(0, "SetNetworkInterface", "", rest, "p2pnode", top->TakePendingMap());
      pm->CommandSide()->HandleCommand(command);
      PrintLine(std::string("CONNECT\t") + (pm->IsConnected() ? "1" : "0"));
    } else if (word == "disconnect") {
      pm->Disconnect();
    } else if (word == "send") {
      std::string text;
      std::string to = Cut(rest, &text);
      PrintLine(std::string("SENT\t") + (pm->SendToPeer(to, text) ? "1" : "0"));
    } else if (word == "sendall") {
      PrintLine(std::string("SENTALL\t") + (pm->SendToAll(rest) ? "1" : "0"));
    } else if (word == "stream") {
      std::string tail;
      const std::string to = Cut(rest, &tail);
      std::string text;
      const std::string name = Cut(tail, &text);
      const bool sent = pm->SendStream(name, std::make_unique<std::istringstream>(text), to);
      PrintLine(std::string("STREAM\t") + (sent ? "1" : "0"));
    } else if (word == "quit") {
      break;
    } else if (!word.empty()) {
      PrintLine("UNKNOWN\t" + Escape(line));
    }
  }
  pm->Disconnect();
  pm.reset();
  top.reset();
  PrintLine("BYE");
  return 0;
}
