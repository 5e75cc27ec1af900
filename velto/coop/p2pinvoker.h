#pragma once
// P2PInvoker: the command side of the plug-in's CSCW layer. Its next
// handler is the plug-in's P2P link (velto::PeerManager), on which it runs
// the two P2P commands and marks them consumed:
//   "SetNetworkInterface"       connect on the interface address in the
//                               argument; the value's interface map is freed
//   "SendStreamTransferAnswer"  numbers[0] the transfer, numbers[1] != 0
//                               accepts, params[0] the folder to save into
// Any other name passes on unconsumed. Below another lower layer (the
// in-memory network of the tests) it executes nothing.
#include "velto/coop/invoker.h"

namespace velto {

class P2PInvoker : public Invoker {
 public:
  void Execute(cscw::Command& command) override;
};

}  // namespace velto
