#pragma once
// StreamTransferManager: the stream and file transfer service of the P2P
// layer. It offers streams (a file or an in-memory text stream) to other
// peers and takes their offers.
//
// It owns the stream port (a listener read by its own control thread), the
// control post that sends answers, and every pending transfer: an entry
// holds the transfer's stream and its worker (StreamSender or
// StreamReceiver) and frees them with it. Sends and offers share one table,
// keyed as the profile's StreamTransferPolicy says; the client's stack and
// the plug-in's differ there (streampolicy.h) and nowhere else.
//
// Life cycle: Prepare binds the stream port and starts the control thread;
// Stop ends the thread, the post and every worker, and empties the table.
// One transfer, between the two: a peer offers a stream with a
// "transfer_req " control record sent to the other peer's stream port. The
// other side raises "OnStreamTransferRequest"; the layer above answers with
// AnswerStreamRequest, which on acceptance opens a data port
// (StreamReceiver) and sends it back in "transfer_ack ". The requester then
// starts a StreamSender that connects to the data port and sends the bytes.
// Each worker reports its end by a local notice ("transfer_snt " or
// "transfer_rcv ") to its own manager's stream port; the manager raises
// "OnStreamTransferSent" or "OnStreamTransferReceived" and retires it.
//
// Control records (streamcontrolrecord.h) travel one per TCP connection
// (streamcontrolconnection.h). The manager's commands and table are in
// streamtransfer.cpp, its control thread in streamcontrolthread.cpp.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cscw/core/threads.h"
#include "cscw/net/socket.h"
#include "cscw/p2p/controlpost.h"
#include "cscw/p2p/streamcontrolconnection.h"
#include "cscw/p2p/streamcontrolrecord.h"
#include "cscw/p2p/streampolicy.h"

namespace cscw {

class BaseEvent;
class ServiceHost;

// --- workers ---

// Base of StreamSender and StreamReceiver, so an entry owns either kind.
class StreamTransfer : public Thread {
 public:
  ~StreamTransfer() override = default;
  // True once the worker has moved every byte; set before its notice goes.
  bool Succeeded() const { return succeeded_.load(); }
  // True on the worker's own thread (its entry must not be deleted there).
  bool OnOwnThread() const;
  // Bytes moved so far (received, for a receiver).
  int64_t Moved() const { return moved_.load(); }

 protected:
  std::atomic<bool> succeeded_{false};
  std::atomic<int64_t> moved_{0};
};

// One pending transfer.
struct stRequest {
  virtual ~stRequest();

  bool sending = false;  // this peer's own offer (else one it was offered)
  std::string address;   // the peer's dotted IPv4 address
  uint16_t offset = 0;   // the peer's port offset
  int32_t type = 0;      // 0 a file, 1 a text stream
  std::string name;
  int32_t size = 0;
  // Destroyed in reverse order: the worker (its thread ended) before the
  // stream it reads.
  std::unique_ptr<std::istream> stream;
  std::unique_ptr<StreamTransfer> worker;

  bool answered = false;  // an answer (receive) or an acknowledgement (send) was taken
  uint64_t serial = 0;    // tells a re-entered uid from the entry it replaced
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();

  std::string PeerKey() const;
  // Copies the description of the transfer (address, offset, type, name,
  // size) into `to`, without its stream and worker.
  void CopyDescriptionTo(stRequest& to) const;
};

// --- the manager ---

class StreamTransferManager : public Thread {
 public:
  // Bytes of one read or send on a data connection.
  static constexpr int kChunkBytes = 64 * 1024;
  // Longest wait for the rest of a control record.
  static constexpr int kDefaultRecordTimeoutMs = 5000;
  // Largest text stream accepted into memory.
  static constexpr int32_t kDefaultTextStreamCap = 64 * 1024 * 1024;
  // Offers from other peers waiting for an answer: at most this many in
  // all, from one peer and from one host address (whatever its port
  // offsets); one that nobody answers in time is refused.
  static constexpr size_t kMaxPendingOffers = 64;
  static constexpr size_t kMaxPendingOffersPerPeer = 16;
  static constexpr size_t kMaxPendingOffersPerHost = 32;
  // When all places are taken, an offer from the group's administrator or a
  // member takes the place of the oldest unanswered offer from a peer that
  // is neither, which is refused. The last uids let go so are remembered,
  // so that a later refusal of one by the layer above is no error.
  static constexpr size_t kMaxEvictedRemembered = 64;
  // Control connections read at the same time; beyond it the oldest goes.
  static constexpr size_t kMaxOpenControlConnections = 64;
  static constexpr int kDefaultOfferLifetimeMs = 300000;
  // An offer from a key that is not (or no longer) in the peer table is
  // refused after this long: a peer dropped before its offer arrived never
  // aborts it, and a sender not yet discovered is found well within it.
  static constexpr int kDefaultUnknownPeerOfferGraceMs = 10000;
  // Port offsets run from 0 to 9.
  static constexpr uint16_t kMaxPortOffset = 9;

  explicit StreamTransferManager(ServiceHost& host);
  ~StreamTransferManager() override;
  StreamTransferManager(const StreamTransferManager&) = delete;
  StreamTransferManager& operator=(const StreamTransferManager&) = delete;

  // Binds the stream port (own offset) and starts the control thread.
  bool Prepare();
  // Ends the control thread and every transfer; empties the table.
  void Stop();

  // Offers `stream` to the peer at `address` (dotted text) and `port` (its
  // stream port, host order). The stream's kind gives the type: a string
  // stream is a text stream, an open file stream a file; anything else is
  // refused (false, no event). A uid of 0 takes a new one; a stack whose
  // table is keyed by the uid alone always takes a new one. The manager owns
  // the stream from here on, also when the offer fails.
  bool SendStreamRequest(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& address,
                         uint16_t port, int32_t uid);
  // The same with the type given by the caller; false when it does not
  // match the stream's kind.
  bool SendStreamRequest(const std::string& name, std::unique_ptr<std::istream> stream, int32_t type,
                         const std::string& address, uint16_t port, int32_t uid);

  // Answers a pending offer. On acceptance the stream is written to `path`,
  // or to the stream name in the current folder when `path` is empty.
  // False when the uid is not pending (an error event is raised), when it
  // was answered already, or when the answer could not be carried out.
  bool AnswerStreamRequest(int32_t uid, bool accept, const std::string& path);
  // Sends "transfer_ack "; both ports in network order.
  // `unreachable`, when given, tells whether the peer took no connection.
  bool SendStreamAnswer(bool accept, int32_t uid, const std::string& address, uint16_t peerPort, uint16_t dataPort,
                        bool* unreachable = nullptr);
  // Drops every pending transfer of the peer key ("address:offset").
  void AbortPeerTransfers(const std::string& key);

  // A new nonzero uid from the stack's random source.
  int32_t GenerateUid();
  // The formula behind GenerateUid, over nine draws; 0 when the draws
  // cannot give a uid (zero divisor or zero result).
  static int32_t UidFromDraws(const std::array<int32_t, 9>& r, uint32_t localAddress);
  // The stream's length in bytes (0 when not positive); the stream is left
  // at its start.
  static int64_t GetStreamSize(std::istream& stream);
  // 1 for a string stream, 0 for an open file stream, -1 otherwise.
  static int32_t StreamTypeOf(std::istream& stream);

  ServiceHost& Host() { return host_; }

  // A worker that failed: its entry (and the stream or file it holds) is
  // released at once. Called on the worker's thread.
  void TransferFailed(const StreamTransfer* worker);

  // Limits (tests make them small).
  void SetRecordTimeoutMs(int ms) { recordTimeoutMs_.store(ms); }
  void SetOfferLifetimeMs(int ms) { offerLifetimeMs_.store(ms); }
  void SetUnknownPeerOfferGraceMs(int ms) { unknownPeerGraceMs_.store(ms); }
  void SetTextStreamCap(int32_t bytes) { textStreamCap_.store(bytes); }

  // Counts of pending transfers.
  size_t PendingSendCount();
  size_t PendingReceiveCount();
  // Bytes received so far of the offer `uid` this peer took; -1 when no
  // such transfer is under way.
  int64_t ReceivedBytes(int32_t uid);
  // Answers queued or being sent by the control post.
  size_t PendingAnswerCount() { return post_.Pending(); }

 protected:
  int run() override;
  void OnStop() override;
  void OnFatalError(const std::string& text) override;

  struct Incoming;
  // One pass of the control thread over the stream port and the control
  // connections being read: each connection is read as its bytes come, so
  // a slow or silent one delays nobody else; a whole record is handled at
  // once. A pass waits at most a second, then expires old offers.
  void WaitForStreamTransferRequest(std::vector<std::unique_ptr<Incoming>>& open);
  // Notice handlers; false (with an error event) when nothing matched.
  // `address` (the receiving peer) is not read by a table keyed by uid.
  bool StreamSent(int32_t uid, const std::string& address);
  bool StreamReceived(int32_t uid);

 private:
  using Entry = std::unique_ptr<stRequest>;
  using Key = StreamTransferKey;
  using Table = std::map<Key, Entry>;

  // What differs between the client's and the plug-in's stacks.
  const StreamTransferPolicy& Policy();
  Key SendKey(int32_t uid, const std::string& address) { return Policy().SendKey(uid, address); }
  Key OfferKey(int32_t uid) { return Policy().OfferKey(uid); }
  // The pending send or offer under that key (null when there is none or
  // the entry is of the other kind). Called under the table lock.
  Table::iterator FindSend(int32_t uid, const std::string& address) REQUIRES(mutex_);
  Table::iterator FindOffer(int32_t uid) REQUIRES(mutex_);
  // Takes every entry for which `match` holds out of the table (under the
  // lock) and hands them back for Dispose.
  std::vector<Entry> TakeIf(const std::function<bool(const stRequest&)>& match) EXCLUDES(mutex_);
  // The service's name in its own texts.
  std::string Service();

  void HandleRequest(const StreamControlRecord& record, uint32_t from);
  void HandleAnswer(const StreamControlRecord& record, uint32_t from);
  // Finds a finished entry, takes it out of its table and ends its worker.
  Entry TakeFinished(int32_t uid, const std::string* address);
  // Deletes entries outside the lock; one whose worker is the calling thread
  // waits in the retired list for the control thread or Stop.
  void Dispose(std::vector<Entry> entries) EXCLUDES(mutex_);
  void ReapRetired() EXCLUDES(mutex_);
  // Refuses and forgets the offers that waited longer than their lifetime,
  // and those of keys outside the peer table after their grace.
  void ExpireOffers();
  // Accepts every waiting control connection.
  void AcceptPending(std::vector<std::unique_ptr<Incoming>>& open);
  // Reads what is there; true when the connection is finished with (its
  // record, if whole, handled).
  bool ReadSome(Incoming& in);
  void HandleRecord(const uint8_t* buffer, uint32_t from);
  // Sends "transfer_ack " from the helpers of the control post, so that a
  // peer that does not take connections holds up nobody (a failure is
  // reported there).
  void PostAnswer(bool accept, int32_t uid, const std::string& address, uint16_t peerPort, uint16_t dataPort);

  void RaiseInfo(const std::string& name, const std::string& text, const std::string& layer, int32_t clock);
  void RaiseTransfer(const std::string& name, const std::string& layer, const stRequest& entry, int32_t uid,
                     std::istream* stream);
  void RaiseNotFound();

  ServiceHost& host_;
  TcpSocket listen_;  // the stream port (non-blocking)
  ControlPost post_;  // answers sent off the control thread
  PlainMutex mutex_;  // guards the table, the retired list and the serial
  Table table_ GUARDED_BY(mutex_);
  std::deque<int32_t> evicted_ GUARDED_BY(mutex_);
  std::vector<Entry> retired_ GUARDED_BY(mutex_);
  uint64_t serial_ GUARDED_BY(mutex_) = 0;
  std::atomic<int> recordTimeoutMs_{kDefaultRecordTimeoutMs};
  std::atomic<int32_t> textStreamCap_{kDefaultTextStreamCap};
  std::atomic<int> offerLifetimeMs_{kDefaultOfferLifetimeMs};
  std::atomic<int> unknownPeerGraceMs_{kDefaultUnknownPeerOfferGraceMs};
};

}  // namespace cscw
