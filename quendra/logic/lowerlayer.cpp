/*
 * Default answers of LowerLayer's queries, read from the real stack: the P2P layer's interface
 * table, and the group manager reached through Peer().
 */
#include "quendra/logic/lowerlayer.h"

#include "cscw/groupmanager/groupmanager.h"
#include "cscw/layer/cscwpeer.h"
#include "cscw/p2p/peermanager.h"

namespace quendra {

bool LowerLayer::GetInterfaceMap(int32_t handle, std::map<std::string, std::string>* interfaces) const {
  return cscw::PeerManager::GetInterfaceMap(handle, interfaces);
}

std::string LowerLayer::MemberNickname(const std::string& userName) {
  cscw::CSCWPeer* peer = Peer();
  // Without a peer these answer empty or false.
  return peer ? peer->Manager().GetMemberNickname(userName) : std::string();
}

bool LowerLayer::HasContextEntry(const std::string& fileName, const std::string& owner) {
  cscw::CSCWPeer* peer = Peer();
  return peer && peer->Manager().HasContextEntry(fileName, owner);
}

}  // namespace quendra
