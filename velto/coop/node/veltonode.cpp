// veltonode: one plug-in stack on the command line.
//
//   veltonode [--files accept DIR | --files refuse] [--interface ADDRESS]
//
// Builds VeltoApp (the recording application layer) over the plug-in's CSCW
// layer over the plug-in's P2P link, and prints every event that reaches
// the top, one line each, as cscwnode does (nodeio). With --files, offered
// transfers are accepted into DIR or refused; without, they stay
// unanswered, as in the plug-in. --interface names the interface taken
// when several are offered, as a patch names it.
//
// Commands on standard input, one per line, answered by "OK <command>" once
// they have run on the stack's command worker:
//   login <user>     "Login" with "VELTO"
//   logout           "Logout"
//   create <group>   "CreateGroup" (role "teacher")
//   join <group>     "JoinGroup" (role "player")
//   leave            "LeaveGroup"
//   ext <text>       "SendExtMessage"
//   addctx <path>    "AddToContext"
//   rmctx <path>     "RemoveFromContext"
//   send <nickname> <text>   the text as it is, straight to one peer
//   members          MEMBERS <user>...
//   admin            ADMIN <nickname>
//   nick             NICK <own nickname>
//   history          HISTORY <id> <text>, newest first
//   context          CONTEXT <name>...
//   state            STATE <join pending 0|1> <context synchronising 0|1>
//   clock            CLOCK <offset>: the synchronised clock minus the low 32
//                    bits of the machine's monotonic microseconds (processes
//                    on one machine compare their offsets directly)
//   quit             (also at the end of the input)
// READY at start, BYE at the end, UNKNOWN <line> for anything else.
// Run it only inside a network namespace (tools/netns-run, tools/hostkit.sh).
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cscw/core/events.h"
#include "cscw/p2p/peersynchro.h"
#include "tools/nodeio/nodeio.h"
#include "velto/coop/testkit/veltoapp.h"
#include "velto/coop/velto_groupmanager.h"

using namespace nodeio;

int main(int argc, char** argv) {
  std::string files;  // "", "accept" or "refuse"
  std::string inbox;
  std::string interface;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc && std::string(argv[i + 1]) == "refuse") {
      files = argv[++i];
    } else if (arg == "--files" && i + 2 < argc && std::string(argv[i + 1]) == "accept") {
      files = argv[++i];
      inbox = argv[++i];
    } else if (arg == "--interface" && i + 1 < argc) {
      interface = argv[++i];
    } else {
      std::fprintf(stderr, "usage: veltonode [--files accept DIR | --files refuse] [--interface ADDRESS]\n");
      return 2;
    }
  }

  auto app = std::make_unique<velto::VeltoApp>(velto::PluginP2PLinkFactory(), interface);
  velto::VeltoApp* top = app.get();
  app->SetListener([top, files, inbox](const cscw::BaseEvent& event) {
    PrintLine(EventLine(event));
    if (event.name == "OnStreamTransferRequest" && !files.empty()) {
      cscw::Command answer(0, "SendStreamTransferAnswer", "", "", "cscwLayer", 0);
      answer.numbers[0] = static_cast<const cscw::StreamTransferEvent&>(event).uid;
      answer.numbers[1] = files == "accept" ? 1 : 0;
      answer.params[0] = inbox;
      top->Post(answer);
    }
  });
  velto::CSCWPeer& cscw = app->cscw();
  PrintLine("READY");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string rest;
    const std::string word = Cut(line, &rest);
    if (word.empty()) continue;
    if (word == "quit") break;
    if (word == "login") {
      app->Login(rest);
    } else if (word == "logout") {
      app->Post("Logout");
    } else if (word == "create") {
      app->Create(rest);
    } else if (word == "join") {
      app->Join(rest);
    } else if (word == "leave") {
      app->Post("LeaveGroup");
    } else if (word == "ext") {
      app->Post("SendExtMessage", rest);
    } else if (word == "addctx") {
      app->Post("AddToContext", rest);
    } else if (word == "rmctx") {
      app->Post("RemoveFromContext", rest);
    } else if (word == "send") {
      std::string text;
      const std::string nickname = Cut(rest, &text);
      cscw.Link().SendToPeer(nickname, text);
    } else if (word != "members" && word != "admin" && word != "nick" && word != "history" && word != "context" &&
               word != "state" && word != "clock") {
      PrintLine("UNKNOWN\t" + Escape(line));
      continue;
    }
    app->SyncCommands();
    velto::GroupManager& gm = cscw.Manager();
    if (word == "members") {
      PrintLine(Joined("MEMBERS", gm.GetUserList()));
    } else if (word == "admin") {
      PrintLine(Joined("ADMIN", {gm.GetAdmin()}));
    } else if (word == "nick") {
      PrintLine(Joined("NICK", {cscw.Link().GetNickname()}));
    } else if (word == "history") {
      for (const auto& r : gm.GetHistory()) PrintLine(Joined("HISTORY", {std::to_string(r.id), r.text}));
    } else if (word == "context") {
      PrintLine(Joined("CONTEXT", gm.ContextNames()));
    } else if (word == "state") {
      PrintLine(Joined("STATE", {cscw.IsJoinPending() ? "1" : "0", cscw.IsContextSynchronising() ? "1" : "0"}));
    } else if (word == "clock") {
      const auto raw = static_cast<uint32_t>(cscw::GetMicroseconds());
      const auto offset = static_cast<int32_t>(static_cast<uint32_t>(cscw.Link().GetSynchroTime()) - raw);
      PrintLine(Joined("CLOCK", {std::to_string(offset)}));
    }
    PrintLine("OK\t" + word);
  }
  app.reset();  // disconnects the P2P layer
  PrintLine("BYE");
  return 0;
}
