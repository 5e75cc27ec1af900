/*
 * Runs CSCW commands on the CSCWPeer that is this invoker's next handler. Execute compares the
 * command's name with a fixed list and calls the matching peer operation with fields taken from
 * the command. It then marks the command consumed.
 */
#include "velto/coop/cscwinvoker.h"

#include "cscw/codec/cscwmessage.h"
#include "velto/coop/roledcscwinvoker.h"
#include "velto/coop/velto_cscwpeer.h"

namespace velto {

void CSCWInvoker::Execute(cscw::Command& command) {
  // When the next handler is not a CSCWPeer, the cast fails, nothing runs and the command stays
  // unconsumed.
  auto* cscw = dynamic_cast<CSCWPeer*>(GetNext());
  if (!cscw) return;
  const std::string& name = command.name;
  if (name == "Login") {
    const TwoFields f = SplitTwoFields(command.argument);
    cscw->Login(f.first, f.second);
  } else if (name == "Logout") {
    cscw->Logout();
  } else if (name == "LeaveGroup") {
    cscw->LeaveGroup();
  } else if (name == "JoinGroup") {
    cscw->JoinGroup(command.argument);
  } else if (name == "CreateGroup") {
    cscw->CreateGroup(command.argument);
  } else if (name == "JoinOrCreateGroup") {
    cscw->JoinOrCreateGroup(command.argument);
  } else if (name == "SendValidationAnswer") {
    cscw->SendValidationAnswer(command.id, command.target, cscw::CSCWMessage::ReadInteger(command.argument));
  } else if (name == "SendExtMessage") {
    cscw->SendExtMessage(command);
  } else if (name == "SendExtCommand") {
    cscw->SendExtCommand(command);
  } else if (name == "AddToContext") {
    cscw->AddToContext(command.argument);
  } else if (name == "RemoveFromContext") {
    cscw->RemoveFromContext(command.argument);
  } else if (name == "SendValMessage") {
    cscw->SendValMessage(command);
  } else if (name == "SendFile") {
    cscw->SendFile(command);
  } else {
    // Returning here skips the consumed mark below, so a name that is not listed passes on down
    // untouched.
    return;
  }
  command.consumed = true;
}

}  // namespace velto
