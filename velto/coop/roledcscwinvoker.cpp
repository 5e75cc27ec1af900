/*
 * Splits arguments at byte 0xB7 and runs the role operations on the RoleLayer below, without
 * consuming any command.
 */
#include "velto/coop/roledcscwinvoker.h"

#include <vector>

#include "cscw/core/textutil.h"

namespace velto {

TwoFields SplitTwoFields(const std::string& argument) {
  std::vector<std::string> fields;
  // Only the first two fields are kept. For example, "g" 0xB7 "teacher" gives "g" and "teacher",
  // while "g" alone gives "g" and an empty second field.
  cscw::SplitString(argument, fields, std::string(1, '\xB7'));
  TwoFields result;
  if (!fields.empty()) result.first = fields[0];
  if (fields.size() > 1) result.second = fields[1];
  return result;
}

void RoledCSCWInvoker::Execute(cscw::Command& command) {
  auto* roles = dynamic_cast<RoleLayer*>(GetNext());
  if (!roles) return;
  if (command.name == "JoinGroup" || command.name == "CreateGroup" || command.name == "JoinOrCreateGroup") {
    const TwoFields f = SplitTwoFields(command.argument);
    if (command.name != "CreateGroup")
      roles->JoinGroup(f.first, f.second);
    else
      roles->CreateGroup(f.first, f.second);
    // The CSCW layer below takes the group alone, so the role is stripped before the command
    // continues down.
    command.argument = f.first;
  } else if (command.name == "SendExtMessage") {
    roles->SendExtMessage(command);
  } else if (command.name == "SendExtCommand") {
    roles->SendExtCommand(command);
  }
}

}  // namespace velto
