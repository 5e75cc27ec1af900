#pragma once
// LowerLayer: what the main window needs from the layer below it, so that
// the window's logic runs on the real cooperative stack in the program and
// on a recording stand-in in tests.
//
// The main window builds its lower layer through a LowerLayerFactory, with
// its own event side as the upper handler, links its command side to
// Commands(), and deletes the lower layer before its windows go. Deleting
// the real layer stops every thread below the window.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cscw/core/chain.h"

namespace cscw {
class CSCWPeer;
}  // namespace cscw

namespace quendra {

class LowerLayer {
 public:
  virtual ~LowerLayer() = default;
  // The command side that the window's command side hands commands to.
  virtual cscw::CmdHandler& Commands() = 0;
  // True when the group directory knows a group of that name.
  virtual bool IsGroupPresent(const std::string& name) const = 0;
  // The folder of the group context's files.
  virtual void SetContextFolder(const std::string& folder) = 0;
  // The real CSCW layer, or null for a stand-in.
  virtual cscw::CSCWPeer* Peer() { return nullptr; }

  // What the window asks the layers below while it works. The defaults read
  // the real layers (through Peer() and the P2P layer's table); stand-ins
  // answer from what the test set.
  // The interface map (address -> host name) behind the handle of
  // "OnSelectNetworkIntrface"; false when the handle is unknown.
  virtual bool GetInterfaceMap(int32_t handle, std::map<std::string, std::string>* interfaces) const;
  // The nickname of the group member that has this user name; empty when
  // there is none.
  virtual std::string MemberNickname(const std::string& userName);
  // True when the group's shared context lists the file (a plain file name)
  // for that owner.
  virtual bool HasContextEntry(const std::string& fileName, const std::string& owner);
};

using LowerLayerFactory = std::function<std::unique_ptr<LowerLayer>(cscw::Handler* upper)>;

// The client's real stack: a CSCWPeer over the P2P layer with the client's
// profile. Nothing is sent before the window posts "Login".
LowerLayerFactory CooperativeStackFactory();

}  // namespace quendra
