#pragma once
// What a CSCW layer reports when the P2P layer has lost a peer, after its
// group manager removed it: the line "RemovePeer <nickname>", "OnUserRemoved"
// when the peer was a member (its user name given), and every group the peer
// administered dropped from the directory, each with "OnGroupRemoved". The
// client's and the plug-in's layers share it, so the two report a lost peer
// alike. Runs on the thread that reports the loss; holds nothing.
#include <string>

namespace cscw {

class GroupOwner;

void ReportLostPeer(GroupOwner& owner, const std::string& nickname, const std::string& user);

}  // namespace cscw
