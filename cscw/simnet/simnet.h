#pragma once
// An in-memory network of P2P layers, for tests.
//
// SimNetwork joins several SimLinks (each the P2P layer of one stack) in
// one process. A SimLink behaves towards the layer above like PeerManager:
//   - Connect chooses a nickname through the decision handler (first 15
//     characters; a nickname already on the network is asked again), raises
//     "OnPeerConnected" for itself and "OnAddPeer" on both sides of every new
//     acquaintance; Disconnect raises "OnRemovePeer" at the others and
//     "OnPeerDisconnected" (own nickname) on the calling thread.
//   - Messages go by nickname through the sender's peer table; SendToAll
//     reaches the sender too and goes on after a failed key (false then);
//     a receiver raises "OnMsgRcv" (source the
//     sender's nickname, clock the frame time, layer "P2P") and drops empty
//     texts and senders it does not know.
//   - Streams and files are offered with "OnStreamTransferRequest" (source
//     the sender's peer key, "127.0.0.1:<n>"), answered by the command
//     "SendStreamTransferAnswer" on the link's command side; on acceptance
//     "OnStreamTransferStart" (on the answering thread), then
//     "OnStreamTransferReceived" at the receiver (a text stream that the
//     taker owns, or the file written to the given path) and
//     "OnStreamTransferSent" at the sender. A refusal raises
//     "OnStreamTransferRefused" at the receiver and then at the sender.
// Every node has its own delivery thread; everything a node receives (peer
// events, messages, transfers) is raised on it, in arrival order.
//
// Controls: a filter sees every message frame when it is sent and may
// deliver, drop, hold or fail it (the send then reports failure); held
// frames are released later one by one (delay, reorder) or all at once;
// Vanish cuts a node off without goodbye (both sides see "OnRemovePeer");
// Partition splits the network in two sides that forget each other the same
// way, and Heal lets them meet again ("OnAddPeer" on both), as when a cut
// link comes back after the peers' time-out. Links fail on one side too:
// Forget makes one node drop another from its table ("OnRemovePeer" there
// only), as a failed send or a missed pulse does, while the other still
// counts it; Meet lets it hear the other again. CutLink and MendLink take
// one link down and up on both sides (a flapping link is both in turn).
// WaitIdle waits until no node has anything left to deliver.
//
// The network must outlive its links. The filter runs under the network's
// lock: it must not call into the network.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cscw/core/layer.h"
#include "cscw/core/threads.h"
#include "cscw/p2p/p2plink.h"

namespace cscw {

class SimLink;

class SimNetwork {
 public:
  enum class Verdict { Deliver, Drop, Hold, Fail };
  struct Frame {
    uint64_t seq = 0;  // 1, 2, ... in sending order
    std::string from;  // sender's nickname
    std::string to;    // receiver's nickname
    std::string text;
    int32_t clock = 0;
    Verdict verdict = Verdict::Deliver;
  };
  using Filter = std::function<Verdict(const Frame&)>;

  SimNetwork();
  ~SimNetwork();
  SimNetwork(const SimNetwork&) = delete;
  SimNetwork& operator=(const SimNetwork&) = delete;

  // Builds SimLinks on this network.
  P2PLinkFactory Factory();

  // The synchronised clock, shared by every node: microseconds since the
  // network was made, 32-bit with wrap-around.
  int32_t Clock() const;

  // Decides the fate of every frame sent from now on; empty: deliver all.
  void SetFilter(Filter filter);
  // Frames held by the filter, in holding order.
  std::vector<Frame> Held() const;
  // Delivers the held frame of that sequence number now; false when none.
  bool Release(uint64_t seq);
  // Delivers the oldest held frame of a sender-receiver pair drawn at
  // random among the pairs with frames held (each pair's order is kept);
  // false when none is held.
  bool ReleaseOneOfAPair(std::mt19937& order);
  void ReleaseAll();
  void DropHeld();
  // On: a frame to be delivered while an older frame of its sender-receiver
  // pair is held waits behind that one, as on one connection, and goes with
  // it when it is released. Off (the default): it overtakes.
  void KeepPairOrder(bool on);

  // Cuts the node with that nickname off without goodbye: every other node
  // forgets it and raises "OnRemovePeer" for it, and it forgets them.
  // False when no connected node has the nickname.
  bool Vanish(const std::string& nickname);
  // Puts the connected nodes named on one side and every other on the
  // other: the sides forget each other ("OnRemovePeer" on both) and frames
  // between them are lost. False when a nickname names no connected node.
  bool Partition(const std::vector<std::string>& nicknames);
  // Ends a partition: every node meets the nodes of the other side again.
  void Heal();
  // `who` forgets `whom` ("OnRemovePeer" at `who` only); frames from
  // `whom` reach `who` no more until it meets it again. False when either
  // names no connected node or `who` did not know `whom`.
  bool Forget(const std::string& who, const std::string& whom);
  // `who` hears `whom` again ("OnAddPeer" at `who`); false when it knew it.
  bool Meet(const std::string& who, const std::string& whom);
  // The link between `a` and `b` goes down (both forget the other, frames
  // between them are lost) or comes back (both meet the other).
  bool CutLink(const std::string& a, const std::string& b);
  bool MendLink(const std::string& a, const std::string& b);

  // Every frame sent so far, with its verdict.
  std::vector<Frame> Sent() const;
  void ClearSent();
  // Nicknames of the connected nodes that are not cut off.
  std::vector<std::string> Nicknames() const;

  // Waits until no node has an item queued or being delivered.
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  friend class SimLink;
  using Work = std::function<void()>;
  struct HeldFrame {
    Frame frame;
    std::string fromKey;
    std::string toKey;
    bool behind = false;  // held only to keep its pair's order
  };

  std::string NextKey();
  // Callers hold mutex_.
  void Attach(SimLink* link) REQUIRES(mutex_);
  void Detach(SimLink* link) REQUIRES(mutex_);
  SimLink* NodeByKey(const std::string& key) const REQUIRES(mutex_);
  bool Enqueue(SimLink* link, Work work) REQUIRES(mutex_);
  void ClearQueue(SimLink* link) REQUIRES(mutex_);
  void DoneOne() REQUIRES(mutex_);
  bool Route(SimLink* from, const std::string& toKey, const std::string& text, int32_t clock) REQUIRES(mutex_);
  bool Deliver(const std::string& fromKey, const std::string& toKey, const std::string& text, int32_t clock)
      REQUIRES(mutex_);
  bool NicknameTaken(const std::string& nickname) const REQUIRES(mutex_);
  SimLink* NodeByNickname(const std::string& nickname) const REQUIRES(mutex_);
  bool ForgetLocked(SimLink* who, SimLink* whom) REQUIRES(mutex_);
  bool MeetLocked(SimLink* who, SimLink* whom) REQUIRES(mutex_);

  mutable PlainMutex mutex_;
  std::condition_variable idle_;
  std::vector<SimLink*> nodes_ GUARDED_BY(mutex_);
  int nextIndex_ GUARDED_BY(mutex_) = 0;
  uint64_t nextSeq_ GUARDED_BY(mutex_) = 0;
  int32_t nextUid_ GUARDED_BY(mutex_) = 1000;
  long inflight_ GUARDED_BY(mutex_) = 0;
  Filter filter_ GUARDED_BY(mutex_);
  bool pairOrder_ GUARDED_BY(mutex_) = false;
  std::vector<HeldFrame> held_ GUARDED_BY(mutex_);
  std::vector<Frame> sent_ GUARDED_BY(mutex_);
  // Links that are down, as (key, key) with the lower key first.
  std::set<std::pair<std::string, std::string>> cut_ GUARDED_BY(mutex_);
  const std::chrono::steady_clock::time_point start_;
};

// The P2P layer of one stack on a SimNetwork.
class SimLink : public Layer<SimLink>, public P2PLink {
 public:
  SimLink(SimNetwork& network, Handler* upper);
  ~SimLink() override;

  void SetDecisionHandler(DecisionHandler* handler) override;
  bool Connect(bool skipLocalhost) override;
  void Disconnect() override;
  bool SendToPeer(const std::string& nickname, const std::string& text) override;
  bool SendToAll(const std::string& text) override;
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t clock) override;
  bool SendStream(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& nickname) override;
  int SendFile(const std::string& path, const std::string& nickname, int32_t transfer) override;
  std::string GetNickname() override;
  std::string GetPeerNickname(const std::string& key) override;
  int32_t GetSynchroTime() override;
  CmdHandler* CommandSide() override { return this; }

  // This node's peer key, "127.0.0.1:<n>".
  const std::string& Key() const { return key_; }
  bool IsConnected() const;
  // Nicknames in this node's peer table, in key order.
  std::vector<std::string> KnownPeers() const;

 private:
  friend class SimNetwork;
  enum class State { Off, On, CutOff };
  struct Offer {
    std::string fromKey;
    std::string name;
    std::string content;
    int32_t type = 0;
  };
  class Delivery;

  void SendStreamTransferAnswer(Command& command);
  int RunDelivery(Delivery& delivery);
  // Work done on this node's delivery thread.
  void ReceiveFrame(const std::string& fromKey, const std::string& text, int32_t clock);
  void ReceiveOffer(const std::string& fromKey, int32_t uid, const Offer& offer);
  void CompleteReceive(int32_t uid, const std::string& path);
  void RaisePeerEvent(const std::string& name, const std::string& nickname, const std::string& layer);
  void RaiseStream(const std::string& name, const Offer& offer, int32_t uid, const std::string& source,
                   std::istream* stream);
  void RaiseInfo(const std::string& name, const std::string& text, const std::string& layer);
  // Offers a stream to `toKey`; the network's mutex is held.
  bool OfferLocked(const std::string& toKey, int32_t uid, Offer offer) REQUIRES(net_.mutex_);
  std::string FindKeyLocked(const std::string& nickname) const REQUIRES(net_.mutex_);

  SimNetwork& net_;
  std::atomic<DecisionHandler*> decision_{nullptr};
  const std::string key_;
  // Guarded by the network's mutex. (nickname_ and offers_ are also
  // reached from the network through other links, a path the analysis
  // cannot match with net_.mutex_, so they carry no annotation.)
  State state_ GUARDED_BY(net_.mutex_) = State::Off;
  int side_ GUARDED_BY(net_.mutex_) = 0;  // which side of a partition
  std::string nickname_;
  std::map<std::string, std::string> known_ GUARDED_BY(net_.mutex_);  // peer key -> nickname
  std::deque<SimNetwork::Work> queue_ GUARDED_BY(net_.mutex_);
  std::condition_variable wake_;
  std::map<int32_t, Offer> offers_;  // pending receives by uid
  std::unique_ptr<Delivery> delivery_;
};

}  // namespace cscw
