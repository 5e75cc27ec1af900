#pragma once
// Control connections of stream transfer: each control record travels on a
// TCP connection of its own, opened, sent on and closed at once by the one
// call that sends it. Nothing here outlives the call; the caller owns the
// socket it passes in.
//
// A failed step reports a code, never only a text: the step that failed and
// its Winsock-style code (socket.h). Callers decide on the code (a peer
// that does not take the connection is dropped) and build the text from it.
#include <cstdint>
#include <string>

#include "cscw/net/socket.h"
#include "cscw/p2p/streamcontrolrecord.h"

namespace cscw {

class ServiceHost;

// The steps of opening a control connection, in order.
enum class ControlConnectStep { kOpen, kReuseAddress, kLinger, kConnect, kConnected };

// How opening a control connection ended: connected, or the step that failed
// and its code.
struct ControlConnectResult {
  ControlConnectStep step = ControlConnectStep::kConnected;
  int code = 0;

  bool Connected() const { return step == ControlConnectStep::kConnected; }
  // The peer did not take the connection: the caller counts it as gone.
  bool PeerUnreachable() const { return step == ControlConnectStep::kConnect; }
  // The failure's text: "PeerComunicator, sock.<step> err: <code>", or for
  // the connect "<service>, sock.AConnect error: <code>, vIP: <vip>".
  std::string Text(const std::string& service, const std::string& vip) const;
};

// Attempts of one control connection, each with AConnect's one-second
// limit, begun a second apart: a slow, lossy link loses a connection
// request now and then (a request or its answer lost costs the attempt:
// the system's first retry comes after that second), and a few lost
// requests must not lose the transfer (and with it the peer, which the
// offer's caller then drops). An unreachable peer costs five seconds.
inline constexpr int kControlConnectAttempts = 5;
inline constexpr int kControlConnectSpacingMs = 1000;

// Opens, sets up (reuse, zero linger) and connects `sock`, from `source`
// when it is not 0 (the selected address, the one the peers know this
// instance by), in up to kControlConnectAttempts attempts; a stop of the
// calling thread ends them. On failure (the last attempt's step and code)
// the caller closes the socket and reports.
ControlConnectResult ConnectControl(TcpSocket& sock, uint32_t address, uint16_t portNetworkOrder, uint32_t source = 0);

// Sends one control record on a connection of its own (open, reuse, linger,
// connect as ConnectControl does, send, graceful close). Failures raise
// `eventName` on `host` with the transport's texts; `vip` follows
// ", vIP: " in the connect text. True when the record went out;
// `unreachable`, when given, tells whether the peer took no connection.
bool SendStreamControlRecord(ServiceHost& host, const StreamControlRecord& record, uint32_t address,
                             uint16_t portNetworkOrder, const std::string& eventName, const std::string& vip,
                             bool* unreachable = nullptr);

// Raises an error InfoEvent on `host`; never throws.
void RaiseStreamError(ServiceHost& host, const std::string& name, const std::string& text,
                      const std::string& layer = "P2P");

}  // namespace cscw
