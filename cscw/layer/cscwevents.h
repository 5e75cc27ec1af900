#pragma once
// The event table of a CSCW layer: which P2P events it takes and which of
// its members handles each. The client's and the plug-in's CSCW layers take
// the same seventeen events and differ only in some handlers, so both fill
// their tables here from a set of members:
//   "OnMsgRcv"                                   msgRcv
//   "OnStreamTransferRequest"                    transferRequest
//   "OnStreamTransferSent", "...Refused"         transferEnded
//   "OnStreamTransferReceived"                   transferReceived
//   "OnStreamTransferStart", "...Abort"          passStream
//   "OnAddPeer", "OnRemovePeer"                  addPeer, removePeer
//   "OnPeerConnected", "OnPeerDisconnected",
//   "OnSelectNetworkIntrface"                    passStatus
//   "OnCommunicationError", "OnConnectionError",
//   "OnDebugMessage", "OnInfoMessage",
//   "OnFatalError"                               passInfo
// A handler that passes an event up does nothing: an event its handler did
// not consume goes on to the layer above.
#include "cscw/core/events.h"
#include "cscw/core/layer.h"

namespace cscw {

template <class T>
struct CSCWEventMembers {
  void (T::*msgRcv)(MessageEvent*) = nullptr;
  void (T::*transferRequest)(StreamTransferEvent*) = nullptr;
  void (T::*transferEnded)(StreamTransferEvent*) = nullptr;
  void (T::*transferReceived)(StreamTransferEvent*) = nullptr;
  void (T::*passStream)(StreamTransferEvent*) = nullptr;
  void (T::*addPeer)(StatusEvent*) = nullptr;
  void (T::*removePeer)(StatusEvent*) = nullptr;
  void (T::*passStatus)(StatusEvent*) = nullptr;
  void (T::*passInfo)(InfoEvent*) = nullptr;
};

template <class T>
void RegisterCSCWEvents(Dispatcher<T>& layer, const CSCWEventMembers<T>& m) {
  layer.RegisterEvent("OnMsgRcv", m.msgRcv);
  layer.RegisterEvent("OnStreamTransferRequest", m.transferRequest);
  layer.RegisterEvent("OnStreamTransferSent", m.transferEnded);
  layer.RegisterEvent("OnStreamTransferReceived", m.transferReceived);
  layer.RegisterEvent("OnStreamTransferRefused", m.transferEnded);
  layer.RegisterEvent("OnStreamTransferStart", m.passStream);
  layer.RegisterEvent("OnStreamTransferAbort", m.passStream);
  layer.RegisterEvent("OnAddPeer", m.addPeer);
  layer.RegisterEvent("OnRemovePeer", m.removePeer);
  for (const char* name : {"OnPeerConnected", "OnPeerDisconnected", "OnSelectNetworkIntrface"})
    layer.RegisterEvent(name, m.passStatus);
  for (const char* name :
       {"OnCommunicationError", "OnConnectionError", "OnDebugMessage", "OnInfoMessage", "OnFatalError"})
    layer.RegisterEvent(name, m.passInfo);
}

}  // namespace cscw
