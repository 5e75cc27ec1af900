#pragma once
// CSCWInvoker: the command side of the role layer. Its next handler is the
// command side of the plug-in's CSCW layer (velto::CSCWPeer), on which it
// runs the CSCW commands, testing the names in this order, and marks each
// one consumed:
//   "Login"                 argument "tool 0xB7 user"
//   "Logout", "LeaveGroup"
//   "JoinGroup", "CreateGroup"           argument the group
//   "SendValidationAnswer"  id the request, target the requester, argument
//                           1 accepts, anything else refuses
//   "SendExtMessage", "SendExtCommand", "SendValMessage"  argument the text
//   "AddToContext", "RemoveFromContext"  argument the file name
//   "SendFile"              params[0] the file, params[1] the member's user
//                           name
// Any other name passes on down unconsumed.
#include "velto/coop/invoker.h"

namespace velto {

class CSCWInvoker : public Invoker {
 public:
  void Execute(cscw::Command& command) override;
};

}  // namespace velto
