// The control thread of StreamTransferManager: it reads the stream port's
// control connections side by side and handles each record as it is whole
// (offers, answers, and the notices of the manager's own workers).
#include "cscw/p2p/streamtransfer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cscw/p2p/servicehost.h"
#include "cscw/p2p/streamreceiver.h"
#include "cscw/p2p/streamsender.h"

namespace cscw {

namespace {

// Longest wait of one pass of the control thread.
constexpr int kPassWaitMs = 1000;

std::string Num(long long value) { return std::to_string(value); }

}  // namespace

// One control connection being read: its socket, its source and its bytes.
struct StreamTransferManager::Incoming {
  TcpSocket socket;
  uint32_t from = 0;
  uint8_t bytes[kStreamControlRecordSize] = {};
  int got = 0;
  std::chrono::steady_clock::time_point deadline;
};

int StreamTransferManager::run() {
  std::vector<std::unique_ptr<Incoming>> open;
  while (!StopRequested()) {
    std::string failure;
    try {
      WaitForStreamTransferRequest(open);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (!failure.empty() && !StopRequested()) {
      RaiseInfo("OnFatalError", "P2PLib, " + Service() + "::WaitForStreamTransferRequest(): " + failure, "P2P",
                host_.GetSynchroTime());
      Thread::Sleep(50);
    }
  }
  open.clear();
  return 0;
}

bool StreamTransferManager::ReadSome(Incoming& in) {
  while (in.got < kStreamControlRecordSize) {
    const int n = in.socket.Recv(in.bytes + in.got, kStreamControlRecordSize - in.got);
    const int error = Socket::GetLastError();
    if (error == winsock::kWouldBlock) return false;
    if (error != 0 || n <= 0) return true;  // failed, or closed short of a record
    in.got += n;
  }
  in.socket.Shutdown();
  in.socket.Close();
  HandleRecord(in.bytes, in.from);
  return true;
}

void StreamTransferManager::AcceptPending(std::vector<std::unique_ptr<Incoming>>& open) {
  for (;;) {
    const int32_t clock = host_.GetSynchroTime();
    auto in = std::make_unique<Incoming>();
    const int code = listen_.Accept(&in->from, nullptr, in->socket);
    if (code == winsock::kWouldBlock) return;
    if (code != 0) {
      if (StopRequested() || code == winsock::kInterrupted) return;
      RaiseInfo("OnConnectionError",
                "P2PLib, " + Service() + "::WaitForStreamTransferRequest(), error on method: accept() " + Num(code),
                "P2P", clock);
      Thread::Sleep(100);  // a lasting failure (no descriptors) must not spin
      return;
    }
    in->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(recordTimeoutMs_.load());
    // Most records are whole by the time they are accepted.
    if (ReadSome(*in)) continue;
    if (open.size() >= kMaxOpenControlConnections) {
      // Too many at once: the one waiting longest makes room.
      open.erase(std::min_element(open.begin(), open.end(),
                                  [](const auto& a, const auto& b) { return a->deadline < b->deadline; }));
    }
    open.push_back(std::move(in));
  }
}

void StreamTransferManager::WaitForStreamTransferRequest(std::vector<std::unique_ptr<Incoming>>& open) {
  using Clock = std::chrono::steady_clock;
  ReapRetired();
  ExpireOffers();
  // A pass waits at most a second, so that old offers and failed transfers
  // are let go while nothing arrives.
  StopSignal* stop = CurrentStopSignal();
  std::vector<pollfd> fds;
  fds.push_back({listen_.Handle(), POLLIN, 0});
  fds.push_back({stop ? stop->fd() : -1, POLLIN, 0});
  auto wake = Clock::now() + std::chrono::milliseconds(kPassWaitMs);
  for (const auto& in : open) {
    fds.push_back({in->socket.Handle(), POLLIN, 0});
    wake = std::min(wake, in->deadline);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
  const int wait = static_cast<int>(std::clamp<long long>(left + 1, 0, kPassWaitMs));
  if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
    throw std::runtime_error("poll err: " + Num(WinsockCode(errno)));
  if (StopRequested()) return;

  // Each connection in turn; a finished one is closed, one past its time
  // is dropped unread.
  const auto now = Clock::now();
  std::vector<std::unique_ptr<Incoming>> kept;
  for (size_t i = 0; i < open.size(); ++i) {
    Incoming& in = *open[i];
    const bool finished = fds[i + 2].revents ? ReadSome(in) : false;
    if (!finished && now < in.deadline) kept.push_back(std::move(open[i]));
  }
  open = std::move(kept);
  if (fds[0].revents) AcceptPending(open);
}

void StreamTransferManager::HandleRecord(const uint8_t* buffer, uint32_t from) {
  StreamControlRecord record;
  if (!StreamControlRecord::Decode(buffer, kStreamControlRecordSize, record)) return;
  if (record.command == kTransferRequest) {
    HandleRequest(record, from);
  } else if (record.command == kTransferAnswer) {
    HandleAnswer(record, from);
  } else if (record.command == kTransferSent || record.command == kTransferReceived) {
    // Notices come from this peer's own workers only.
    if (from != host_.GetLocalIP()) return;
    if (record.command == kTransferSent)
      StreamSent(record.uid, Policy().SentNoticeNamesPeer() ? StreamAddressText(record.address) : std::string());
    else
      StreamReceived(record.uid);
  }
}

void StreamTransferManager::HandleRequest(const StreamControlRecord& record, uint32_t from) {
  const int32_t clock = host_.GetSynchroTime();
  auto entry = std::make_unique<stRequest>();
  entry->address = StreamAddressText(from);
  entry->offset = record.offset;
  entry->type = record.type;
  entry->name = record.name;
  entry->size = record.size;
  const uint16_t peerPort = htons(static_cast<uint16_t>(host_.GetPort(kListenStreamPort) + record.offset));

  if (record.offset > kMaxPortOffset) {
    // No stream port to answer to: the offer is dropped.
    RaiseInfo("OnCommunicationError",
              Service() + ", port offset refused: " + Num(record.offset) + ", vIP: " + entry->address, "P2P-ST", clock);
    return;
  }

  std::string refusal;
  if (!IsPlainStreamName(record.name))
    refusal = Service() + ", stream name refused: " + record.name;
  else if (record.type != 0 && record.type != 1)
    refusal = Service() + ", stream type refused: " + Num(record.type);
  else if (record.size < 0 || (record.type == 1 && record.size > textStreamCap_.load()))
    refusal = Service() + ", stream size refused: " + Num(record.size);
  if (!refusal.empty()) {
    RaiseInfo("OnCommunicationError", refusal, "P2P-ST", clock);
    PostAnswer(false, record.uid, entry->address, peerPort, 0);
    return;
  }

  const std::string key = entry->PeerKey();
  // Asked outside the lock: the answer comes from the layers above.
  const bool fromGroup = host_.IsGroupPeer(key);
  std::vector<std::string> othersKeys;  // of unanswered offers, when all places are taken
  std::set<std::string> notGroup;       // those of them outside the group
  std::vector<Entry> gone;
  stRequest evicted;
  int32_t evictedUid = 0;
  bool sameOffer = false;
  bool entered = false;
  bool full = false;
  for (int pass = 0; pass < 2 && !entered && !sameOffer; ++pass) {
    {
      PlainLock hold(mutex_);
      size_t offers = 0;
      size_t fromPeer = 0;
      size_t fromHost = 0;  // one host may pose as several peers by its port offsets
      for (const auto& [k, pending] : table_) {
        if (pending->sending) continue;
        ++offers;
        if (pending->PeerKey() == key) ++fromPeer;
        if (pending->address == entry->address) ++fromHost;
      }
      const bool ownFull = fromPeer >= kMaxPendingOffersPerPeer || fromHost >= kMaxPendingOffersPerHost;
      // In a table keyed by uid the uid may be taken by an own send as well.
      auto it = table_.find(OfferKey(record.uid));
      full = false;
      if (it != table_.end()) {
        sameOffer = !it->second->sending && it->second->PeerKey() == key;
      } else if (ownFull || offers >= kMaxPendingOffers) {
        full = true;
        if (fromGroup && !ownFull && pass == 0) {
          for (const auto& [k, pending] : table_)
            if (!pending->sending && !pending->answered) othersKeys.push_back(pending->PeerKey());
        } else if (fromGroup && !ownFull && pass == 1) {
          // The oldest unanswered offer from outside the group gives way.
          auto oldest = table_.end();
          for (auto p = table_.begin(); p != table_.end(); ++p) {
            const stRequest& o = *p->second;
            if (o.sending || o.answered || o.worker || !notGroup.count(o.PeerKey())) continue;
            if (oldest == table_.end() || o.serial < oldest->second->serial) oldest = p;
          }
          if (oldest != table_.end()) {
            oldest->second->CopyDescriptionTo(evicted);
            evictedUid = oldest->first.uid;
            gone.push_back(std::move(oldest->second));
            table_.erase(oldest);
            evicted_.push_back(evictedUid);
            if (evicted_.size() > kMaxEvictedRemembered) evicted_.pop_front();
            full = false;
          }
        }
      }
      if (!full && !sameOffer && it == table_.end()) {
        entry->serial = ++serial_;
        auto stored = std::make_unique<stRequest>();
        entry->CopyDescriptionTo(*stored);
        stored->serial = entry->serial;
        table_.emplace(OfferKey(record.uid), std::move(stored));
        entered = true;
      }
    }
    if (othersKeys.empty() || pass == 1) break;
    for (const std::string& other : othersKeys)
      if (!notGroup.count(other) && !host_.IsGroupPeer(other)) notGroup.insert(other);
    if (notGroup.empty()) break;
  }
  if (!gone.empty()) {
    // Refused quietly: a flood must not fill the error window.
    PostAnswer(false, evictedUid, evicted.address,
               htons(static_cast<uint16_t>(host_.GetPort(kListenStreamPort) + evicted.offset)), 0);
    Dispose(std::move(gone));
  }
  if (full) {
    RaiseInfo("OnCommunicationError",
              Service() + ", too many pending offers, refused: " + Num(record.uid) + ", vIP: " + entry->address,
              "P2P-ST", clock);
    PostAnswer(false, record.uid, entry->address, peerPort, 0);
    return;
  }
  if (!entered) {
    if (sameOffer) return;  // the offer repeated: the first one stands
    RaiseInfo("OnCommunicationError", Service() + ", transfer already pending: " + Num(record.uid), "P2P-ST", clock);
    PostAnswer(false, record.uid, entry->address, peerPort, 0);
    return;
  }
  // Entered before the event, so that a handler may answer at once.
  RaiseTransfer("OnStreamTransferRequest", "P2P", *entry, record.uid, nullptr);
}

void StreamTransferManager::HandleAnswer(const StreamControlRecord& record, uint32_t from) {
  const std::string address = StreamAddressText(from);
  std::vector<Entry> gone;
  stRequest refused;
  bool found = false;
  {
    PlainLock hold(mutex_);
    auto it = FindSend(record.uid, address);
    if (it != table_.end()) {
      found = true;
      stRequest& e = *it->second;
      if (e.answered || e.worker) return;  // a repeated answer starts nothing new
      if (record.accept == 1) {
        e.answered = true;
        e.worker = std::make_unique<StreamSender>(*this, from, record.dataPort, e.stream.get(), e.size, record.uid);
        return;
      }
      if (record.accept != 0) return;
      e.CopyDescriptionTo(refused);
      gone.push_back(std::move(it->second));
      table_.erase(it);
    }
  }
  if (!found) {
    RaiseNotFound();
    return;
  }
  // Refused: the offer and its stream are done with.
  Dispose(std::move(gone));
  RaiseTransfer("OnStreamTransferRefused", "P2P-ST", refused, record.uid, nullptr);
}

StreamTransferManager::Entry StreamTransferManager::TakeFinished(int32_t uid, const std::string* address) {
  Entry entry;
  {
    PlainLock hold(mutex_);
    // A notice that names no peer finds the send by its uid alone.
    auto it = !address                         ? FindOffer(uid)
              : Policy().SentNoticeNamesPeer() ? FindSend(uid, *address)
                                               : table_.find(SendKey(uid, {}));
    if (it != table_.end() && it->second->sending == (address != nullptr) && it->second->worker &&
        it->second->worker->Succeeded()) {
      entry = std::move(it->second);
      table_.erase(it);
    }
  }
  // The worker has sent its notice and is ending; wait for it, so that what
  // it wrote is complete before anyone reads it.
  if (entry) entry->worker->Thread::Stop();
  return entry;
}

bool StreamTransferManager::StreamSent(int32_t uid, const std::string& address) {
  Entry entry = TakeFinished(uid, &address);
  if (!entry) {
    RaiseNotFound();
    return false;
  }
  RaiseTransfer("OnStreamTransferSent", "P2P-ST", *entry, uid, nullptr);
  return true;
}

bool StreamTransferManager::StreamReceived(int32_t uid) {
  Entry entry = TakeFinished(uid, nullptr);
  if (!entry) {
    RaiseNotFound();
    return false;
  }
  std::unique_ptr<std::istream> text;
  if (entry->type == 1) text = static_cast<StreamReceiver&>(*entry->worker).TakeTextStream();
  // The text stream goes up with the event and its taker deletes it; a
  // stack whose event carries none drops the text here.
  if (!Policy().receivedCarriesTextStream) text.reset();
  RaiseTransfer("OnStreamTransferReceived", "P2P-ST", *entry, uid, text.release());
  return true;
}

}  // namespace cscw
