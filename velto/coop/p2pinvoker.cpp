/*
 * Runs the two P2P commands on the PeerManager below. Any other name, or any other kind of next
 * handler, leaves the command unconsumed.
 */
#include "velto/coop/p2pinvoker.h"

#include "velto/coop/velto_peermanager.h"

namespace velto {

void P2PInvoker::Execute(cscw::Command& command) {
  auto* p2p = dynamic_cast<PeerManager*>(GetNext());
  if (!p2p) return;
  if (command.name == "SetNetworkInterface") {
    p2p->DoConnect(command.argument, command.value);
    command.value = 0;  // the map is gone
    command.consumed = true;
  } else if (command.name == "SendStreamTransferAnswer") {
    p2p->SendStreamTransferAnswer(command.numbers[0], command.numbers[1] != 0, command.params[0]);
    command.consumed = true;
  }
}

}  // namespace velto
