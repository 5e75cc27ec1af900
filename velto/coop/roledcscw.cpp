/*
 * Keeps the role of the last join or creation under mutex_ and rewrites outgoing external message
 * and command arguments with role tags. It also filters incoming ones by the current role. The
 * constructor builds the CSCWPeer below with this object as both its upper handler and the command
 * side above it.
 */
#include "velto/coop/roledcscw.h"

#include "velto/coop/roletag.h"
#include "velto/coop/velto_groupmanager.h"

namespace velto {

RoledCSCW::RoledCSCW(cscw::Handler* upper, cscw::P2PLinkFactory factory) {
  SetUpper(upper);
  cscw_ = std::make_unique<CSCWPeer>(this, std::move(factory));
  SetNext(cscw_.get());
}

RoledCSCW::~RoledCSCW() { cscw_.reset(); }

// The group is ignored here: RoledCSCWInvoker cuts the command's argument down to the group before
// the command goes on to the CSCW layer.
void RoledCSCW::JoinGroup(const std::string& /*group*/, const std::string& role) {
  cscw::PlainLock hold(mutex_);
  role_ = role;
}

void RoledCSCW::CreateGroup(const std::string& /*group*/, const std::string& role) {
  cscw::PlainLock hold(mutex_);
  role_ = role;
}

void RoledCSCW::SendExtMessage(cscw::Command& command) { command.argument = TagMessageArgument(command.argument); }

void RoledCSCW::SendExtCommand(cscw::Command& command) { command.argument = TagCommandArgument(command.argument); }

bool RoledCSCW::IsGroupPresent(const std::string& group) { return cscw_->Groups().HasGroup(group); }

std::string RoledCSCW::GetUserName() { return cscw_->Manager().GetUserName(); }

int32_t RoledCSCW::GetSynchroTime() { return cscw_->GetSynchroTime(); }

std::string RoledCSCW::Role() const {
  cscw::PlainLock hold(mutex_);
  return role_;
}

void RoledCSCW::Dispatch(cscw::BaseEvent* event) {
  if (event->name != "OnExtMessage" && event->name != "OnExtCommand") return;
  auto* message = dynamic_cast<cscw::MessageEvent*>(event);
  if (!message) return;
  // A message addressed to another role is marked consumed. Any other message is replaced by the
  // text left after its tag.
  auto seen = FilterForRole(message->message, Role());
  if (seen)
    message->message = std::move(*seen);
  else
    event->consumed = true;
}

}  // namespace velto
