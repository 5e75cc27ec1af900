#pragma once
// Stream and file transfer control.
//
// A peer offers a stream (a file or an in-memory text stream) to another
// peer with a "transfer_req " control record sent to that peer's stream port.
// The other side raises "OnStreamTransferRequest"; the layer above answers
// with AnswerStreamRequest, which on acceptance opens a data port
// (StreamReceiver) and sends it back in "transfer_ack ". The requester then
// starts a StreamSender that connects to the data port and sends the bytes.
// Each worker reports its end by a local notice ("transfer_snt " or
// "transfer_rcv ") to its own manager's stream port; the manager raises
// "OnStreamTransferSent" or "OnStreamTransferReceived" and retires it.
//
// Control records are 285 bytes, one per TCP connection, built byte by byte
// (StreamControlRecord). The manager owns every pending transfer: its stream
// and its worker live in exactly one table entry and are freed with it.
// Sends and offers share one table. The client's stack keys a send by its
// uid and the peer's address and an offer by its uid; the plug-in's stack
// (P2PProfile::transfersKeyedByUid) keys both by the uid alone.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controlpost.h"
#include "socket.h"
#include "threads.h"

class BaseEvent;
class ServiceHost;

// --- the control record ---

inline constexpr int kStreamControlRecordSize = 285;
inline constexpr int kStreamNameField = 255;

inline constexpr const char* kTransferRequest = "transfer_req ";
inline constexpr const char* kTransferAnswer = "transfer_ack ";
inline constexpr const char* kTransferSent = "transfer_snt ";
inline constexpr const char* kTransferReceived = "transfer_rcv ";

// One control record. Multi-byte numbers travel little-endian, except the
// data port and the IPv4 address, which travel in network byte order.
struct StreamControlRecord {
  using Bytes = std::array<uint8_t, kStreamControlRecordSize>;

  std::string command;   // 13 bytes, one of the four commands above
  int32_t uid = 0;       // offset 13
  int32_t type = 0;      // offset 17: 0 a file, 1 a text stream
  std::string name;      // offset 21, at most 255 bytes, zero-padded
  int32_t size = 0;      // offset 276: the size ("transfer_req ")
  uint32_t address = 0;  // offset 276: IPv4, network order ("transfer_snt ")
  uint8_t accept = 0;    // offset 280
  uint16_t dataPort = 0; // offset 281: network order, as the system reports it
  uint16_t offset = 0;   // offset 283: the requester's port offset

  // "transfer_snt " carries the address at offset 276, the others the size.
  Bytes Encode() const;
  // Reads a complete record; false when `length` is short of 285 bytes. The
  // name is read up to its first zero byte, within its 255 bytes.
  static bool Decode(const uint8_t* bytes, size_t length, StreamControlRecord& out);
};

// True when a stream name from a peer can be used as a file name in a
// folder: not empty, not "." or "..", without '/', '\' or a zero byte.
bool IsPlainStreamName(const std::string& name);

// Dotted text of an IPv4 address (network order), and back (false when the
// text is not a dotted address).
std::string StreamAddressText(uint32_t address);
bool ParseStreamAddress(const std::string& text, uint32_t& address);

// --- workers ---

// Base of StreamSender and StreamReceiver, so an entry owns either kind.
class StreamTransfer : public Thread {
 public:
  ~StreamTransfer() override = default;
  // True once the worker has moved every byte; set before its notice goes.
  bool Succeeded() const { return succeeded_.load(); }
  // True on the worker's own thread (its entry must not be deleted there).
  bool OnOwnThread() const;

 protected:
  std::atomic<bool> succeeded_{false};
};

// One pending transfer.
struct stRequest {
  virtual ~stRequest();

  bool sending = false;  // this peer's own offer (else one it was offered)
  std::string address;  // the peer's dotted IPv4 address
  uint16_t offset = 0;  // the peer's port offset
  int32_t type = 0;     // 0 a file, 1 a text stream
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
  bool SendStreamAnswer(bool accept, int32_t uid, const std::string& address, uint16_t peerPort,
                        uint16_t dataPort);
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
  // uid, kind (0 in a table keyed by uid, else 1 a send, 2 an offer) and,
  // for a send of the client's table, the peer's address.
  struct Key {
    int32_t uid = 0;
    int kind = 0;
    std::string address;
    auto operator<=>(const Key&) const = default;
  };
  using Table = std::map<Key, Entry>;

  bool KeyedByUid();
  Key SendKey(int32_t uid, const std::string& address);
  Key OfferKey(int32_t uid);
  // The pending send or offer under that key (null when there is none or
  // the entry is of the other kind). Called under the table lock.
  Table::iterator FindSend(int32_t uid, const std::string& address);
  Table::iterator FindOffer(int32_t uid);
  // Takes every entry for which `match` holds out of the table (under the
  // lock) and hands them back for Dispose.
  std::vector<Entry> TakeIf(const std::function<bool(const stRequest&)>& match);
  // The service's name in its own texts.
  std::string Service();

  void HandleRequest(const StreamControlRecord& record, uint32_t from);
  void HandleAnswer(const StreamControlRecord& record, uint32_t from);
  // Finds a finished entry, takes it out of its table and ends its worker.
  Entry TakeFinished(int32_t uid, const std::string* address);
  // Deletes entries outside the lock; one whose worker is the calling thread
  // waits in the retired list for the control thread or Stop.
  void Dispose(std::vector<Entry> entries);
  void ReapRetired();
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
  TcpSocket listen_;   // the stream port (non-blocking)
  ControlPost post_;   // answers sent off the control thread
  std::mutex mutex_;   // guards the table, the retired list and the serial
  Table table_;
  std::vector<Entry> retired_;
  uint64_t serial_ = 0;
  std::atomic<int> recordTimeoutMs_{kDefaultRecordTimeoutMs};
  std::atomic<int32_t> textStreamCap_{kDefaultTextStreamCap};
  std::atomic<int> offerLifetimeMs_{kDefaultOfferLifetimeMs};
  std::atomic<int> unknownPeerGraceMs_{kDefaultUnknownPeerOfferGraceMs};
};

// Sends one control record on a connection of its own (open, reuse, linger,
// connect with a one-second time-out, send, graceful close). Failures raise
// `eventName` on `host` with the transport's texts; `vip` follows
// ", vIP: " in the connect text. True when the record went out.
bool SendStreamControlRecord(ServiceHost& host, const StreamControlRecord& record, uint32_t address,
                             uint16_t portNetworkOrder, const std::string& eventName, const std::string& vip);

// Raises an error InfoEvent on `host`; never throws.
void RaiseStreamError(ServiceHost& host, const std::string& name, const std::string& text,
                      const std::string& layer = "P2P");
