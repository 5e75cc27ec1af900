/*
 * Simulates a peer-to-peer network inside one process for tests. SimNetwork keeps every SimLink,
 * one mutex guarding all their state, and a count of queued work. Each SimLink is a layer whose
 * own delivery thread runs the work queued for it. A frame sent by one link is routed under the
 * lock, where it is recorded, filtered and maybe held, and later becomes an event on the receiving
 * link's thread. Tests steer the network by holding and releasing frames, partitioning, cutting
 * links and forgetting or meeting peers, and wait for quiet with WaitIdle.
 */
#include "cscw/simnet/simnet.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "cscw/core/chain.h"
#include "cscw/core/events.h"
#include "cscw/core/threads.h"

namespace cscw {

namespace {

// Turns a caught exception into the text of an error event: what() for a std::exception, a fixed
// text for anything else.
std::string TextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The name part of a path: after the last '\', then after the last '/'.
std::string FileNameOf(const std::string& path) {
  std::string name = path;
  const auto back = name.find_last_of('\\');
  if (back != std::string::npos) name = name.substr(back + 1);
  // Example: for "dir\sub/file.txt" the backslash cut leaves "sub/file.txt" and the slash cut
  // leaves "file.txt".
  const auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name;
}

// A name from a peer as a plain base name; empty when it cannot be one.
std::string SafeBaseName(const std::string& name) {
  const std::string base = FileNameOf(name);
  // Examples: "../x" becomes "x"; "a/.." comes down to ".." and is refused, as is a name ending in
  // a separator, whose base is empty.
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos) return {};
  return base;
}

bool WriteWhole(const std::string& path, const std::string& content) {
  // Content goes to "<path>.part" first and is renamed onto the path only once fully written, so
  // the target never holds a half-written file.
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  // The block above has closed and flushed the stream, so the rename moves complete data; a failed
  // rename removes the part file and reports false.
  std::error_code error;
  std::filesystem::rename(part, path, error);
  if (error) {
    std::filesystem::remove(part, error);
    return false;
  }
  return true;
}

// Reads a stream to its end into one string, so an offer carries all its content and the receiver
// never touches the source.
std::string ReadAll(std::istream& in) {
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// ---- SimNetwork

SimNetwork::SimNetwork() : start_(std::chrono::steady_clock::now()) {}

SimNetwork::~SimNetwork() = default;

// Each link the factory makes keeps a reference to this network, so the network must outlive all
// of them.
P2PLinkFactory SimNetwork::Factory() {
  return [this](Handler* upper) -> std::unique_ptr<P2PLink> { return std::make_unique<SimLink>(*this, upper); };
}

int32_t SimNetwork::Clock() const {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
  return static_cast<int32_t>(static_cast<uint32_t>(micros.count()));
}

// Route calls the filter for every frame with the network lock held.
void SimNetwork::SetFilter(Filter filter) {
  PlainLock hold(mutex_);
  filter_ = std::move(filter);
}

std::vector<SimNetwork::Frame> SimNetwork::Held() const {
  PlainLock hold(mutex_);
  std::vector<Frame> frames;
  for (const auto& h : held_) frames.push_back(h.frame);
  return frames;
}

// For each sender-receiver pair with held frames, finds its lowest sequence number, then releases
// that frame of one pair chosen uniformly with `order`. Example: held (A,B,3), (A,B,5), (B,A,4)
// give the choices 3 and 4. False when nothing is held.
bool SimNetwork::ReleaseOneOfAPair(std::mt19937& order) {
  std::map<std::pair<std::string, std::string>, uint64_t> oldest;
  for (const Frame& f : Held()) {
    auto [it, fresh] = oldest.emplace(std::make_pair(f.from, f.to), f.seq);
    if (!fresh) it->second = std::min(it->second, f.seq);
  }
  if (oldest.empty()) return false;
  auto pick = oldest.begin();
  std::advance(pick, std::uniform_int_distribution<size_t>(0, oldest.size() - 1)(order));
  return Release(pick->second);
}

// False only when no frame is held under this number; a refusal inside Deliver does not change the
// result.
bool SimNetwork::Release(uint64_t seq) {
  PlainLock hold(mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->frame.seq == seq) {
      HeldFrame h = std::move(*it);
      held_.erase(it);
      Deliver(h.fromKey, h.toKey, h.frame.text, h.frame.clock);
      // The frames that waited behind it follow, up to the pair's next
      // frame that the filter holds.
      for (auto next = held_.begin(); next != held_.end();) {
        if (next->fromKey != h.fromKey || next->toKey != h.toKey) {
          ++next;
          continue;
        }
        // A frame of the pair that the filter itself held stops the run; only frames queued behind
        // by pair order go out here.
        if (!next->behind) break;
        Deliver(next->fromKey, next->toKey, next->frame.text, next->frame.clock);
        next = held_.erase(next);
      }
      return true;
    }
  }
  return false;
}

// While on, a frame that the filter lets through waits behind any held frame of the same sender
// and receiver instead of overtaking it.
void SimNetwork::KeepPairOrder(bool on) {
  PlainLock hold(mutex_);
  pairOrder_ = on;
}

// Delivers every held frame in holding order, whatever its pair or behind mark; frames that
// Deliver refuses are lost.
void SimNetwork::ReleaseAll() {
  PlainLock hold(mutex_);
  std::vector<HeldFrame> frames;
  frames.swap(held_);
  for (const auto& h : frames) Deliver(h.fromKey, h.toKey, h.frame.text, h.frame.clock);
}

void SimNetwork::DropHeld() {
  PlainLock hold(mutex_);
  held_.clear();
}

// Makes the On link with this nickname CutOff. It keeps its delivery thread, but it and every link
// not Off forget each other; each forgetting side hears OnRemovePeer, and offers between them are
// dropped. False if no On link has the name.
bool SimNetwork::Vanish(const std::string& nickname) {
  PlainLock hold(mutex_);
  SimLink* gone = nullptr;
  for (SimLink* n : nodes_)
    if (n->state_ == SimLink::State::On && n->nickname_ == nickname) gone = n;
  if (!gone) return false;
  gone->state_ = SimLink::State::CutOff;
  for (SimLink* other : nodes_) {
    if (other == gone || other->state_ == SimLink::State::Off) continue;
    if (other->known_.erase(gone->key_)) {
      const std::string name = gone->nickname_;
      Enqueue(other, [other, name] { other->RaisePeerEvent("OnRemovePeer", name, ""); });
    }
    std::erase_if(other->offers_, [&](const auto& o) { return o.second.fromKey == gone->key_; });
    if (gone->known_.erase(other->key_)) {
      const std::string name = other->nickname_;
      Enqueue(gone, [gone, name] { gone->RaisePeerEvent("OnRemovePeer", name, ""); });
    }
  }
  // Of the cut-off link's pending offers, only those from itself remain.
  std::erase_if(gone->offers_, [&](const auto& o) { return o.second.fromKey != gone->key_; });
  return true;
}

// Splits the On links into two sides: named ones get side 1, all others side 0. Each link forgets
// every peer on the other side, hears OnRemovePeer and drops its offers. False, with nothing
// changed, if a name is not an On link.
bool SimNetwork::Partition(const std::vector<std::string>& nicknames) {
  PlainLock hold(mutex_);
  std::vector<SimLink*> on;
  for (SimLink* n : nodes_)
    if (n->state_ == SimLink::State::On) on.push_back(n);
  for (const std::string& name : nicknames)
    if (std::none_of(on.begin(), on.end(), [&](SimLink* n) { return n->nickname_ == name; })) return false;
  for (SimLink* n : on)
    n->side_ = std::find(nicknames.begin(), nicknames.end(), n->nickname_) != nicknames.end() ? 1 : 0;
  for (SimLink* a : on) {
    for (SimLink* b : on) {
      if (a->side_ == b->side_ || !a->known_.erase(b->key_)) continue;
      const std::string name = b->nickname_;
      Enqueue(a, [a, name] { a->RaisePeerEvent("OnRemovePeer", name, ""); });
      std::erase_if(a->offers_, [&](const auto& o) { return o.second.fromKey == b->key_; });
    }
  }
  return true;
}

// Each On pair on different sides that is not cut and not already acquainted meets again with
// OnAddPeer; then every On link returns to side 0. Same-side pairs that forgot each other stay
// apart.
void SimNetwork::Heal() {
  PlainLock hold(mutex_);
  std::vector<SimLink*> on;
  for (SimLink* n : nodes_)
    if (n->state_ == SimLink::State::On) on.push_back(n);
  for (SimLink* a : on) {
    for (SimLink* b : on) {
      if (a->side_ == b->side_ || a->known_.count(b->key_) || cut_.count(std::minmax(a->key_, b->key_))) continue;
      a->known_[b->key_] = b->nickname_;
      const std::string name = b->nickname_;
      Enqueue(a, [a, name] { a->RaisePeerEvent("OnAddPeer", name, ""); });
    }
  }
  for (SimLink* n : on) n->side_ = 0;
}

// Only On links count; with duplicate nicknames the first in attach order wins.
SimLink* SimNetwork::NodeByNickname(const std::string& nickname) const {
  for (SimLink* n : nodes_)
    if (n->state_ == SimLink::State::On && n->nickname_ == nickname) return n;
  return nullptr;
}

// One-way: `who` forgets `whom`, hears OnRemovePeer and drops its offers; false for itself or an
// unknown peer. The caller holds the lock.
bool SimNetwork::ForgetLocked(SimLink* who, SimLink* whom) {
  if (who == whom || !who->known_.erase(whom->key_)) return false;
  const std::string name = whom->nickname_;
  Enqueue(who, [who, name] { who->RaisePeerEvent("OnRemovePeer", name, ""); });
  std::erase_if(who->offers_, [&](const auto& o) { return o.second.fromKey == whom->key_; });
  return true;
}

// One-way: `who` learns `whom` and hears OnAddPeer; false for itself or a peer it already knows.
bool SimNetwork::MeetLocked(SimLink* who, SimLink* whom) {
  if (who == whom || who->known_.count(whom->key_)) return false;
  who->known_[whom->key_] = whom->nickname_;
  const std::string name = whom->nickname_;
  Enqueue(who, [who, name] { who->RaisePeerEvent("OnAddPeer", name, ""); });
  return true;
}

bool SimNetwork::Forget(const std::string& who, const std::string& whom) {
  PlainLock hold(mutex_);
  SimLink* a = NodeByNickname(who);
  SimLink* b = NodeByNickname(whom);
  return a && b && ForgetLocked(a, b);
}

// Refused across sides or for a cut pair, which only Heal or MendLink may rejoin.
bool SimNetwork::Meet(const std::string& who, const std::string& whom) {
  PlainLock hold(mutex_);
  SimLink* a = NodeByNickname(who);
  SimLink* b = NodeByNickname(whom);
  if (!a || !b || a->side_ != b->side_ || cut_.count(std::minmax(a->key_, b->key_))) return false;
  return MeetLocked(a, b);
}

// Stores the pair in key order, so (a,b) and (b,a) are one entry, and both forget each other; true
// whenever both exist and differ.
bool SimNetwork::CutLink(const std::string& a, const std::string& b) {
  PlainLock hold(mutex_);
  SimLink* x = NodeByNickname(a);
  SimLink* y = NodeByNickname(b);
  if (!x || !y || x == y) return false;
  cut_.insert(std::minmax(x->key_, y->key_));
  ForgetLocked(x, y);
  ForgetLocked(y, x);
  return true;
}

// False unless the pair was cut. Across sides only the mark goes and Heal joins them later; on one
// side both meet at once.
bool SimNetwork::MendLink(const std::string& a, const std::string& b) {
  PlainLock hold(mutex_);
  SimLink* x = NodeByNickname(a);
  SimLink* y = NodeByNickname(b);
  if (!x || !y || !cut_.erase(std::minmax(x->key_, y->key_))) return false;
  if (x->side_ != y->side_) return true;
  MeetLocked(x, y);
  MeetLocked(y, x);
  return true;
}

std::vector<SimNetwork::Frame> SimNetwork::Sent() const {
  PlainLock hold(mutex_);
  return sent_;
}

void SimNetwork::ClearSent() {
  PlainLock hold(mutex_);
  sent_.clear();
}

std::vector<std::string> SimNetwork::Nicknames() const {
  PlainLock hold(mutex_);
  std::vector<std::string> names;
  for (SimLink* n : nodes_)
    if (n->state_ == SimLink::State::On) names.push_back(n->nickname_);
  return names;
}

// True once no work is queued or running on any link; false on time-out.
bool SimNetwork::WaitIdle(std::chrono::milliseconds timeout) {
  PlainLock lock(mutex_);
  return idle_.wait_for(lock.native(), timeout, [this]() REQUIRES(mutex_) { return inflight_ == 0; });
}

// Keys look like addresses but only number the links of this network.
std::string SimNetwork::NextKey() {
  PlainLock hold(mutex_);
  return "127.0.0.1:" + std::to_string(nextIndex_++);
}

// Attach and Detach are called with the network lock held.
void SimNetwork::Attach(SimLink* link) { nodes_.push_back(link); }

// Queued work is dropped first, so inflight_ stops counting it before the link leaves the list.
void SimNetwork::Detach(SimLink* link) {
  ClearQueue(link);
  std::erase(nodes_, link);
}

// Off links are skipped, so frames and offers to them fail; CutOff links are still found.
SimLink* SimNetwork::NodeByKey(const std::string& key) const {
  for (SimLink* n : nodes_)
    if (n->key_ == key && n->state_ != SimLink::State::Off) return n;
  return nullptr;
}

// Each accepted item counts in inflight_ until DoneOne or ClearQueue takes it off; an Off link
// gets nothing and false.
bool SimNetwork::Enqueue(SimLink* link, Work work) {
  if (link->state_ == SimLink::State::Off) return false;
  link->queue_.push_back(std::move(work));
  ++inflight_;
  link->wake_.notify_one();
  return true;
}

// Only queued items are subtracted; one already taken by the delivery thread stays counted until
// its DoneOne.
void SimNetwork::ClearQueue(SimLink* link) {
  inflight_ -= static_cast<long>(link->queue_.size());
  link->queue_.clear();
  if (inflight_ == 0) idle_.notify_all();
}

void SimNetwork::DoneOne() {
  if (--inflight_ == 0) idle_.notify_all();
}

// Every frame gets the next sequence number and is kept in sent_ whatever the verdict; `to` is the
// receiver's nickname as the sender knows it, empty if unknown. Fail reports false, Drop reports
// true and loses the frame, Hold keeps it until a release.
bool SimNetwork::Route(SimLink* from, const std::string& toKey, const std::string& text, int32_t clock) {
  Frame frame;
  frame.seq = ++nextSeq_;
  frame.from = from->nickname_;
  const auto known = from->known_.find(toKey);
  frame.to = known == from->known_.end() ? std::string() : known->second;
  frame.text = text;
  frame.clock = clock;
  frame.verdict = filter_ ? filter_(frame) : Verdict::Deliver;
  sent_.push_back(frame);
  switch (frame.verdict) {
    case Verdict::Fail: return false;
    case Verdict::Drop: return true;
    case Verdict::Hold: held_.push_back({frame, from->key_, toKey}); return true;
    case Verdict::Deliver: break;
  }
  // A frame that would overtake a held frame of its pair is held too, marked behind, so Release
  // sends it right after that frame.
  if (pairOrder_ && std::any_of(held_.begin(), held_.end(),
                                [&](const HeldFrame& h) { return h.fromKey == from->key_ && h.toKey == toKey; })) {
    held_.push_back({frame, from->key_, toKey, true});
    return true;
  }
  return Deliver(from->key_, toKey, text, clock);
}

// Refused when the receiver is Off or gone, when the two links are on different sides (skipped if
// the sender is gone), or when the pair is cut; otherwise ReceiveFrame runs on the receiver's
// thread.
bool SimNetwork::Deliver(const std::string& fromKey, const std::string& toKey, const std::string& text, int32_t clock) {
  SimLink* to = NodeByKey(toKey);
  if (!to) return false;
  const SimLink* from = NodeByKey(fromKey);
  if (from && from->side_ != to->side_) return false;
  if (cut_.count(std::minmax(fromKey, toKey))) return false;
  return Enqueue(to, [to, fromKey, text, clock] { to->ReceiveFrame(fromKey, text, clock); });
}

// CutOff links keep their nicknames; only Off links free them.
bool SimNetwork::NicknameTaken(const std::string& nickname) const {
  for (SimLink* n : nodes_)
    if (n->state_ != SimLink::State::Off && n->nickname_ == nickname) return true;
  return false;
}

// ---- SimLink

class SimLink::Delivery : public Thread {
 public:
  explicit Delivery(SimLink& link) : link_(link) {}
  ~Delivery() override { Stop(); }

 protected:
  int run() override { return link_.RunDelivery(*this); }
  // Waking under the network lock keeps the wake from falling between RunDelivery's stop check and
  // its wait.
  void OnStop() override {
    PlainLock hold(link_.net_.mutex_);
    link_.wake_.notify_all();
  }

 private:
  SimLink& link_;
};

// The delivery thread is created here but started only by Connect.
SimLink::SimLink(SimNetwork& network, Handler* upper) : net_(network), key_(network.NextKey()) {
  RegisterCommand("SendStreamTransferAnswer", &SimLink::SendStreamTransferAnswer);
  SetUpper(upper);
  delivery_ = std::make_unique<Delivery>(*this);
  {
    PlainLock hold(net_.mutex_);
    net_.Attach(this);
  }
  // The lowest layer: the next stack built in this process gets workers.
  RearmStartFlags();
  StartWorkers();
}

// Peers are told by Disconnect, and the link leaves the network only after its delivery thread has
// stopped; leaving drops any work still queued.
SimLink::~SimLink() {
  StopWorkers();
  Disconnect();
  delivery_->Stop();
  {
    PlainLock hold(net_.mutex_);
    net_.Detach(this);
  }
  delivery_.reset();
}

void SimLink::SetDecisionHandler(DecisionHandler* handler) { decision_.store(handler); }

// False unless Off. After choosing a nickname the link goes On and knows itself under its own key,
// so SendToAll reaches it too. It then meets every On link, and both sides hear OnAddPeer.
bool SimLink::Connect(bool /*skipLocalhost*/) {
  {
    PlainLock hold(net_.mutex_);
    if (state_ != State::Off) return false;
  }
  // Nickname: ask until the proposal is not empty and not on the network.
  std::string previous;
  std::string nickname;
  for (int tries = 0;; ++tries) {
    DecisionHandler* handler = decision_.load();
    // Without a decision handler the proposal never changes, so a taken default ends up kept after
    // the last try.
    std::string proposal = handler ? handler->ChooseNickname(previous) : "unknown_nickname";
    if (proposal.size() > 15) proposal.resize(15);
    bool taken;
    {
      PlainLock hold(net_.mutex_);
      taken = proposal.empty() || net_.NicknameTaken(proposal);
    }
    // After 100 refused proposals, the 101st is kept even if it is taken or empty.
    if (!taken || tries >= 100) {
      nickname = proposal;
      break;
    }
    previous = proposal;
  }
  delivery_->Start();
  PlainLock hold(net_.mutex_);
  state_ = State::On;
  nickname_ = nickname;
  known_.clear();
  known_[key_] = nickname;
  // Queued before the OnAddPeer events below, so this link's thread raises it first.
  net_.Enqueue(this, [this, nickname] { RaisePeerEvent("OnPeerConnected", nickname, "P2P"); });
  for (SimLink* other : net_.nodes_) {
    if (other == this || other->state_ != State::On) continue;
    other->known_[key_] = nickname;
    net_.Enqueue(other, [other, nickname] { other->RaisePeerEvent("OnAddPeer", nickname, ""); });
    const std::string theirs = other->nickname_;
    known_[other->key_] = theirs;
    net_.Enqueue(this, [this, theirs] { RaisePeerEvent("OnAddPeer", theirs, ""); });
  }
  return true;
}

// Nothing happens when already Off. Going Off first makes Enqueue refuse new work for this link;
// peers forget it and drop its offers.
void SimLink::Disconnect() {
  std::string own;
  {
    PlainLock hold(net_.mutex_);
    if (state_ == State::Off) return;
    state_ = State::Off;
    const auto self = known_.find(key_);
    if (self != known_.end()) own = self->second;
    for (SimLink* other : net_.nodes_) {
      if (other == this || other->state_ == State::Off) continue;
      if (other->known_.erase(key_)) {
        const std::string name = nickname_;
        net_.Enqueue(other, [other, name] { other->RaisePeerEvent("OnRemovePeer", name, ""); });
      }
      std::erase_if(other->offers_, [&](const auto& o) { return o.second.fromKey == key_; });
    }
    net_.ClearQueue(this);
    offers_.clear();
  }
  // Stopped outside the lock, since Delivery::OnStop takes the network lock.
  delivery_->Stop();
  {
    PlainLock hold(net_.mutex_);
    // Cleared again after the thread has stopped, so inflight_ keeps no count for this link.
    net_.ClearQueue(this);
    known_.clear();
  }
  // Carries the nickname the link had and is raised on the caller's thread, as the delivery thread
  // has stopped.
  StatusEvent disconnected("OnPeerDisconnected", own, net_.Clock(), "P2P", "", "", 0);
  NotifyEvent(&disconnected);
}

// False when Off, when the nickname is unknown, or when Route fails the frame.
bool SimLink::SendToPeer(const std::string& nickname, const std::string& text) {
  PlainLock hold(net_.mutex_);
  if (state_ == State::Off) return false;
  const std::string key = FindKeyLocked(nickname);
  if (key.empty()) return false;
  return net_.Route(this, key, text, net_.Clock());
}

bool SimLink::SendToAll(const std::string& text) {
  PlainLock hold(net_.mutex_);
  if (state_ == State::Off) return true;  // an empty table
  // Every copy carries this one clock value.
  const int32_t clock = net_.Clock();
  std::vector<std::string> keys;
  for (const auto& [key, name] : known_) keys.push_back(key);
  // Like PeerManager: a failed key does not cost the others their message.
  bool all = true;
  for (const auto& key : keys)
    if (!net_.Route(this, key, text, clock)) all = false;
  return all;
}

// A clock of -1 means now; unknown nicknames are skipped and failures go unreported.
void SimLink::SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t clock) {
  PlainLock hold(net_.mutex_);
  if (state_ == State::Off) return;
  if (clock == -1) clock = net_.Clock();
  for (const auto& nickname : nicknames) {
    const std::string key = FindKeyLocked(nickname);
    if (!key.empty()) net_.Route(this, key, text, clock);
  }
}

// Type 1 marks a text stream. The stream is read whole before locking, and the offer reaches the
// receiver on its thread as OnStreamTransferRequest.
bool SimLink::SendStream(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& nickname) {
  if (!stream) return false;
  Offer offer{key_, name, ReadAll(*stream), 1};
  PlainLock hold(net_.mutex_);
  if (state_ == State::Off) return false;
  const std::string key = FindKeyLocked(nickname);
  if (key.empty()) return false;
  return OfferLocked(key, net_.nextUid_++, std::move(offer));
}

// An unreadable file raises OnFatalError and returns -1; otherwise 0, even when Off or the peer is
// unknown. Only the base name travels, and a nonzero `transfer` becomes the uid.
int SimLink::SendFile(const std::string& path, const std::string& nickname, int32_t transfer) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    RaiseInfo("OnFatalError", "The file '" + path + "' doesn't exist or it is already opened!", "P2P");
    return -1;
  }
  Offer offer{key_, FileNameOf(path), ReadAll(in), 0};
  PlainLock hold(net_.mutex_);
  if (state_ == State::Off) return 0;
  const std::string key = FindKeyLocked(nickname);
  if (key.empty()) return 0;
  OfferLocked(key, transfer != 0 ? transfer : net_.nextUid_++, std::move(offer));
  return 0;
}

std::string SimLink::GetNickname() {
  PlainLock hold(net_.mutex_);
  return nickname_;
}

std::string SimLink::GetPeerNickname(const std::string& key) {
  PlainLock hold(net_.mutex_);
  if (key == key_) return nickname_;
  const auto it = known_.find(key);
  return it == known_.end() ? std::string() : it->second;
}

int32_t SimLink::GetSynchroTime() { return net_.Clock(); }

bool SimLink::IsConnected() const {
  PlainLock hold(net_.mutex_);
  return state_ != State::Off;
}

std::vector<std::string> SimLink::KnownPeers() const {
  PlainLock hold(net_.mutex_);
  std::vector<std::string> names;
  for (const auto& [key, name] : known_) names.push_back(name);
  return names;
}

// numbers[0] is the uid, numbers[1] nonzero to accept, params[0] the target path. A refused offer
// is removed; an accepted one stays until CompleteReceive takes it.
void SimLink::SendStreamTransferAnswer(Command& command) {
  command.consumed = true;
  const int32_t uid = command.numbers[0];
  const bool accept = command.numbers[1] != 0;
  const std::string path = command.params[0];
  Offer offer;
  bool found = false;
  {
    PlainLock hold(net_.mutex_);
    const auto it = offers_.find(uid);
    if (it != offers_.end()) {
      found = true;
      offer = it->second;
      if (!accept) offers_.erase(it);
    }
  }
  if (!found) {
    RaiseInfo("OnCommunicationError", "Pending stream to receive not found!", "P2P-ST");
    return;
  }
  if (!accept) {
    RaiseStream("OnStreamTransferRefused", offer, uid, offer.fromKey, nullptr);
    // The offering side hears of the refusal too, as over the network.
    PlainLock hold(net_.mutex_);
    SimLink* sender = net_.NodeByKey(offer.fromKey);
    if (sender && sender->known_.count(key_)) {
      const std::string receiver = key_;
      net_.Enqueue(sender, [sender, offer, uid, receiver] {
        sender->RaiseStream("OnStreamTransferRefused", offer, uid, receiver, nullptr);
      });
    }
    return;
  }
  RaiseStream("OnStreamTransferStart", offer, uid, offer.fromKey, nullptr);
  PlainLock hold(net_.mutex_);
  // Runs later on this link's own thread, and only if the offer was not withdrawn meanwhile, as
  // when the sender disconnects.
  if (offers_.count(uid)) net_.Enqueue(this, [this, uid, path] { CompleteReceive(uid, path); });
}

// Loops until a stop is requested; work still queued then is dropped by ClearQueue. Each item runs
// outside the lock, an exception becomes a fatal error event, and DoneOne follows every item,
// thrown or not, so WaitIdle can reach zero.
int SimLink::RunDelivery(Delivery& delivery) {
  for (;;) {
    SimNetwork::Work work;
    {
      PlainLock lock(net_.mutex_);
      wake_.wait(lock.native(), [&]() REQUIRES(net_.mutex_) { return !queue_.empty() || delivery.StopRequested(); });
      if (delivery.StopRequested()) return 0;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      work();
    } catch (...) {
      RaiseFatalError(this, TextOf(std::current_exception()), "P2P", net_.Clock());
    }
    PlainLock hold(net_.mutex_);
    net_.DoneOne();
  }
}

// Empty frames are ignored; the clock is the sender's sending time, not the receive time.
void SimLink::ReceiveFrame(const std::string& fromKey, const std::string& text, int32_t clock) {
  if (text.empty()) return;
  std::string sender;
  {
    PlainLock hold(net_.mutex_);
    if (state_ == State::Off) return;
    const auto it = known_.find(fromKey);
    if (it == known_.end()) return;  // peers are discovered before they are heard
    sender = it->second;
  }
  MessageEvent event("OnMsgRcv", sender, text, clock, "P2P", 0, 0);
  NotifyEvent(&event);
}

// Stored under its uid, replacing any offer with that uid, and announced with the sender's key as
// source, not its nickname.
void SimLink::ReceiveOffer(const std::string& fromKey, int32_t uid, const Offer& offer) {
  {
    PlainLock hold(net_.mutex_);
    if (state_ == State::Off || !known_.count(fromKey)) return;
    offers_[uid] = offer;
  }
  StreamTransferEvent event("OnStreamTransferRequest", offer.name, static_cast<int32_t>(offer.content.size()), uid,
                            fromKey, offer.type, false, net_.Clock(), "P2P", nullptr, 0);
  NotifyEvent(&event);
}

// Text streams are handed up as a new istringstream; files go to `path`, or to the offer's name
// through SafeBaseName when `path` is empty. A write failure raises OnConnectionError and the
// sender hears nothing; on success the sender, if it still knows this link, hears
// OnStreamTransferSent.
void SimLink::CompleteReceive(int32_t uid, const std::string& path) {
  Offer offer;
  {
    PlainLock hold(net_.mutex_);
    const auto it = offers_.find(uid);
    if (it == offers_.end()) return;
    offer = std::move(it->second);
    offers_.erase(it);
  }
  if (offer.type == 1) {
    // The layer that takes the event owns the stream.
    auto* stream = new std::istringstream(offer.content);
    RaiseStream("OnStreamTransferReceived", offer, uid, offer.fromKey, stream);
  } else {
    const std::string target = path.empty() ? SafeBaseName(offer.name) : path;
    if (target.empty() || !WriteWhole(target, offer.content)) {
      RaiseInfo("OnConnectionError", "SimNet, cannot write the file '" + target + "'", "P2P-ST");
      return;
    }
    RaiseStream("OnStreamTransferReceived", offer, uid, offer.fromKey, nullptr);
  }
  PlainLock hold(net_.mutex_);
  SimLink* sender = net_.NodeByKey(offer.fromKey);
  if (sender && sender->known_.count(key_)) {
    const std::string receiver = key_;
    net_.Enqueue(sender, [sender, offer, uid, receiver] {
      sender->RaiseStream("OnStreamTransferSent", offer, uid, receiver, nullptr);
    });
  }
}

void SimLink::RaisePeerEvent(const std::string& name, const std::string& nickname, const std::string& layer) {
  StatusEvent event(name, nickname, net_.Clock(), layer, "", "", 0);
  NotifyEvent(&event);
}

void SimLink::RaiseStream(const std::string& name, const Offer& offer, int32_t uid, const std::string& source,
                          std::istream* stream) {
  StreamTransferEvent event(name, offer.name, static_cast<int32_t>(offer.content.size()), uid, source, offer.type,
                            false, net_.Clock(), "P2P-ST", stream, 0);
  NotifyEvent(&event);
}

// Every info raised here has level "ERROR".
void SimLink::RaiseInfo(const std::string& name, const std::string& text, const std::string& layer) {
  InfoEvent event(name, "ERROR", text, net_.Clock(), layer, 0);
  NotifyEvent(&event);
}

// Checks only that the target is not Off; ReceiveOffer checks on arrival whether it knows this
// link.
bool SimLink::OfferLocked(const std::string& toKey, int32_t uid, Offer offer) {
  SimLink* to = net_.NodeByKey(toKey);
  if (!to) return false;
  const std::string fromKey = key_;
  return net_.Enqueue(to, [to, fromKey, uid, offer = std::move(offer)] { to->ReceiveOffer(fromKey, uid, offer); });
}

// Returns a known key with that name, own key included; empty when none has it.
std::string SimLink::FindKeyLocked(const std::string& nickname) const {
  for (const auto& [key, name] : known_)
    if (name == nickname) return key;
  return {};
}

}  // namespace cscw
