#pragma once
// RoledCSCWInvoker: the command side of the plug-in's application layer.
// Its next handler is the command side of the role layer (a RoleLayer), on
// which it runs the role operations. It marks nothing consumed: every
// command goes on down to the CSCW layer.
//
//   "JoinGroup", "CreateGroup", argument "group 0xB7 role": the role layer
//   "JoinOrCreateGroup"
//                               takes group and role, the argument becomes
//                               the group alone
//   "SendExtMessage",           the role layer tags the argument
//   "SendExtCommand"
#include <string>

#include "velto/coop/invoker.h"

namespace velto {

// What the application's invoker needs of the role layer.
class RoleLayer {
 public:
  virtual ~RoleLayer() = default;
  virtual void JoinGroup(const std::string& group, const std::string& role) = 0;
  virtual void CreateGroup(const std::string& group, const std::string& role) = 0;
  virtual void SendExtMessage(cscw::Command& command) = 0;
  virtual void SendExtCommand(cscw::Command& command) = 0;
};

class RoledCSCWInvoker : public Invoker {
 public:
  void Execute(cscw::Command& command) override;
};

// The fields of an argument split at every byte 0xB7; a missing field is
// an empty text.
struct TwoFields {
  std::string first;
  std::string second;
};
TwoFields SplitTwoFields(const std::string& argument);

}  // namespace velto
