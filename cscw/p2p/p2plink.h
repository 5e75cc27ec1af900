#pragma once
// What the CSCW layer needs of the layer beneath it.
//
// PeerManager implements it over the network; the in-memory network of the
// tests (SimNet) implements it too, so several CSCW stacks can meet in one
// process. The lower layer is also the next command handler of the CSCW
// layer (CommandSide) and raises its events to the upper handler it was
// built with.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace cscw {

class CmdHandler;
class Handler;
class DecisionHandler;

class P2PLink {
 public:
  virtual ~P2PLink() = default;

  // Life cycle.
  virtual void SetDecisionHandler(DecisionHandler* handler) = 0;
  virtual bool Connect(bool skipLocalhost) = 0;
  virtual void Disconnect() = 0;

  // Messaging; peers are named by nickname here.
  virtual bool SendToPeer(const std::string& nickname, const std::string& text) = 0;
  virtual bool SendToAll(const std::string& text) = 0;
  virtual void SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t clock) = 0;
  // Offers a stream; the link owns it from here on (std::istream is the
  // common base of the file and in-memory text streams).
  virtual bool SendStream(const std::string& name, std::unique_ptr<std::istream> stream,
                          const std::string& nickname) = 0;
  virtual int SendFile(const std::string& path, const std::string& nickname, int32_t transfer) = 0;
  // Bytes received so far of a taken offer; -1 when unknown.
  virtual int64_t StreamBytesReceived(int32_t /*uid*/) { return -1; }

  // State.
  virtual std::string GetNickname() = 0;
  // Nickname of the peer with that key ("address:offset", the source of the
  // stream-transfer events); empty when no known peer has it.
  virtual std::string GetPeerNickname(const std::string& key) = 0;
  virtual int32_t GetSynchroTime() = 0;

  // The command-side link: the CSCW layer's next lower command handler.
  virtual CmdHandler* CommandSide() = 0;
};

// Builds the lower layer for a CSCW layer whose event side is `upper`.
// The default builds a PeerManager; tests inject an in-memory network.
using P2PLinkFactory = std::function<std::unique_ptr<P2PLink>(Handler* upper)>;

}  // namespace cscw
