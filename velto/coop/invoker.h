#pragma once
// velto::Invoker: the command side of a plug-in stack's layer.
//
// Instead of a table of names, each invoker tests the command's name against
// its own fixed list and runs the matching operation on the layer below it
// (the layer whose command side is its next handler); it never runs
// operations of its own layer. Whether it owns a worker is decided when it
// is built, like every command notifier (chain.h): in a plug-in stack only
// the application's side has one.
//
// PostCommand differs from the client's base: a side without a worker
// hands the command straight to the next handler without executing it here;
// a side with a worker queues it, and the worker executes it here first.
#include "cscw/core/chain.h"

namespace velto {

class Invoker : public cscw::CmdNotifierThread {
 public:
  using CmdHandler::PostCommand;
  void PostCommand(cscw::Command& command) override {
    if (IsCommandThreaded()) {
      CmdNotifierThread::PostCommand(command);
    } else if (CmdHandler* next = GetNext()) {
      next->HandleCommand(command);
    }
  }
};

}  // namespace velto
