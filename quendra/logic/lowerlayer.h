#pragma once
// LowerLayer: what the main window needs from the layer below it, so that
// the window's logic runs on the real cooperative stack in the program and
// on a recording stand-in in tests.
//
// The main window builds its lower layer through a LowerLayerFactory, with
// its own event side as the upper handler, links its command side to
// Commands(), and deletes the lower layer before its windows go. Deleting
// the real layer stops every thread below the window.
#include <functional>
#include <memory>
#include <string>

#include "chain.h"

class CSCWPeer;

class LowerLayer {
 public:
  virtual ~LowerLayer() = default;
  // The command side that the window's command side hands commands to.
  virtual CmdHandler& Commands() = 0;
  // True when the group directory knows a group of that name.
  virtual bool IsGroupPresent(const std::string& name) const = 0;
  // The folder of the group context's files.
  virtual void SetContextFolder(const std::string& folder) = 0;
  // The real CSCW layer, or null for a stand-in.
  virtual CSCWPeer* Peer() { return nullptr; }
};

using LowerLayerFactory = std::function<std::unique_ptr<LowerLayer>(Handler* upper)>;

// The client's real stack: a CSCWPeer over the P2P layer with the client's
// profile. Nothing is sent before the window posts "Login".
LowerLayerFactory CooperativeStackFactory();
