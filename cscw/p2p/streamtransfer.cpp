#include "cscw/p2p/streamtransfer.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "cscw/core/events.h"
#include "cscw/p2p/servicehost.h"
#include "cscw/p2p/streamreceiver.h"
#include "cscw/p2p/streamsender.h"

namespace cscw {

namespace {

std::string Num(long long value) { return std::to_string(value); }

}  // namespace

// --- workers and entries ---

bool StreamTransfer::OnOwnThread() const {
  const unsigned id = ThreadId();
  return id != 0 && id == static_cast<unsigned>(gettid());
}

stRequest::~stRequest() = default;

std::string stRequest::PeerKey() const { return address + ":" + std::to_string(offset); }

void stRequest::CopyDescriptionTo(stRequest& to) const {
  to.address = address;
  to.offset = offset;
  to.type = type;
  to.name = name;
  to.size = size;
}

// --- the manager ---

StreamTransferManager::StreamTransferManager(ServiceHost& host) : host_(host) {}

StreamTransferManager::~StreamTransferManager() {
  Stop();
  // Entries whose worker was the stopping thread: that thread has moved on.
  std::vector<Entry> left;
  {
    PlainLock hold(mutex_);
    left.swap(retired_);
  }
  left.clear();
}

void StreamTransferManager::RaiseInfo(const std::string& name, const std::string& text, const std::string& layer,
                                      int32_t clock) {
  try {
    InfoEvent event(name, "ERROR", text, clock, layer, 0);
    host_.RaiseEvent(event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stream transfer: %s (%s)\n", text.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "stream transfer: %s\n", text.c_str());
  }
}

void StreamTransferManager::RaiseTransfer(const std::string& name, const std::string& layer, const stRequest& entry,
                                          int32_t uid, std::istream* stream) {
  StreamTransferEvent event(name, entry.name, entry.size, uid, entry.PeerKey(), entry.type, false,
                            host_.GetSynchroTime(), layer, stream, 0);
  host_.RaiseEvent(event);
}

void StreamTransferManager::RaiseNotFound() {
  RaiseInfo("OnCommunicationError", "Pending stream to receive not found!", "P2P-ST", host_.GetSynchroTime());
}

void StreamTransferManager::OnFatalError(const std::string& text) { RaiseInfo("OnFatalError", text, "P2P", 0); }

bool StreamTransferManager::Prepare() {
  if (IsCreated()) return true;
  const int32_t clock = host_.GetSynchroTime();
  const std::string prefix = "P2PLib, " + Service() + "::Prepare(), error on method: ";
  Create();
  int code = listen_.Open();
  if (code != 0) {
    Thread::Stop();
    RaiseInfo("OnConnectionError", prefix + "Socket.Open() " + Num(code), "P2P", clock);
    return false;
  }
  code = listen_.Bind(INADDR_ANY, htons(host_.GetLocalPort(kListenStreamPort)), true);
  if (code != 0) {
    listen_.Close();
    Thread::Stop();
    RaiseInfo("OnConnectionError", prefix + "bind() " + Num(code), "P2P", clock);
    return false;
  }
  code = listen_.Listen(150);
  if (code != 0) {
    listen_.Close();
    Thread::Stop();
    RaiseInfo("OnConnectionError", prefix + "listen() " + Num(code), "P2P", clock);
    return false;
  }
  // The listener and the connections it accepts never block: one poll
  // serves them all.
  listen_.SetNonBlocking(true);
  Start();
  return true;
}

void StreamTransferManager::OnStop() {
  // Every wait of the control thread also watches its stop signal; this
  // only turns new connections away.
  listen_.ShutdownReceive();
}

void StreamTransferManager::Stop() {
  Thread::Stop();
  listen_.ShutdownReceive();
  listen_.Close();
  // Answers still on their way give up; their offers go with the table.
  post_.Stop();
  std::vector<Entry> all = TakeIf([](const stRequest&) { return true; });
  {
    PlainLock hold(mutex_);
    for (auto& entry : retired_) all.push_back(std::move(entry));
    retired_.clear();
  }
  Dispose(std::move(all));
}

const StreamTransferPolicy& StreamTransferManager::Policy() { return host_.Profile().stream; }

std::string StreamTransferManager::Service() { return Policy().serviceName; }

StreamTransferManager::Table::iterator StreamTransferManager::FindSend(int32_t uid, const std::string& address) {
  auto it = table_.find(SendKey(uid, address));
  // A table keyed by uid finds the entry without the address: the peer that
  // answers must still be the one the offer went to.
  if (it == table_.end() || !it->second->sending || it->second->address != address) return table_.end();
  return it;
}

StreamTransferManager::Table::iterator StreamTransferManager::FindOffer(int32_t uid) {
  auto it = table_.find(OfferKey(uid));
  if (it == table_.end() || it->second->sending) return table_.end();
  return it;
}

std::vector<StreamTransferManager::Entry> StreamTransferManager::TakeIf(
    const std::function<bool(const stRequest&)>& match) {
  std::vector<Entry> taken;
  PlainLock hold(mutex_);
  for (auto it = table_.begin(); it != table_.end();) {
    if (match(*it->second)) {
      taken.push_back(std::move(it->second));
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void StreamTransferManager::Dispose(std::vector<Entry> entries) {
  for (auto& entry : entries) {
    if (!entry) continue;
    if (entry->worker && entry->worker->OnOwnThread()) {
      // Reached from the worker's own thread (an event handler above it):
      // the worker cannot end itself, the control thread or Stop frees it.
      PlainLock hold(mutex_);
      retired_.push_back(std::move(entry));
      continue;
    }
    entry.reset();
  }
}

void StreamTransferManager::ReapRetired() {
  std::vector<Entry> done;
  {
    PlainLock hold(mutex_);
    if (retired_.empty()) return;
    done.swap(retired_);
  }
  Dispose(std::move(done));
}

void StreamTransferManager::ExpireOffers() {
  const auto now = std::chrono::steady_clock::now();
  const auto oldest = now - std::chrono::milliseconds(offerLifetimeMs_.load());
  const auto oldestUnknown = now - std::chrono::milliseconds(unknownPeerGraceMs_.load());
  auto waiting = [](const stRequest& e) { return !e.sending && !e.answered; };
  {
    // Nothing to do unless an offer is past one of the two limits; the peer
    // table is then read outside the table lock.
    const auto due = std::max(oldest, oldestUnknown);
    PlainLock hold(mutex_);
    if (std::none_of(table_.begin(), table_.end(),
                     [&](const auto& kv) { return waiting(*kv.second) && kv.second->created < due; }))
      return;
  }
  const std::vector<std::string> keys = host_.GetPeerKeys();
  const std::set<std::string> known(keys.begin(), keys.end());
  std::vector<int32_t> uids;
  std::vector<Entry> gone;
  {
    PlainLock hold(mutex_);
    for (auto it = table_.begin(); it != table_.end();) {
      const stRequest& e = *it->second;
      if (waiting(e) && (e.created < oldest || (e.created < oldestUnknown && !known.count(e.PeerKey())))) {
        uids.push_back(it->first.uid);
        gone.push_back(std::move(it->second));
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (size_t i = 0; i < gone.size(); ++i) {
    const uint16_t peerPort = htons(static_cast<uint16_t>(host_.GetPort(kListenStreamPort) + gone[i]->offset));
    PostAnswer(false, uids[i], gone[i]->address, peerPort, 0);
  }
  Dispose(std::move(gone));
}

void StreamTransferManager::TransferFailed(const StreamTransfer* worker) {
  std::vector<Entry> gone = TakeIf([worker](const stRequest& e) { return e.worker.get() == worker; });
  // On the worker's own thread the entry waits in the retired list; the
  // control thread frees it within its next pass.
  Dispose(std::move(gone));
}

size_t StreamTransferManager::PendingSendCount() {
  PlainLock hold(mutex_);
  size_t count = 0;
  for (const auto& [key, entry] : table_)
    if (entry->sending) ++count;
  return count;
}

size_t StreamTransferManager::PendingReceiveCount() {
  PlainLock hold(mutex_);
  size_t count = 0;
  for (const auto& [key, entry] : table_)
    if (!entry->sending) ++count;
  return count;
}

int64_t StreamTransferManager::ReceivedBytes(int32_t uid) {
  PlainLock hold(mutex_);
  auto found = table_.find(OfferKey(uid));
  if (found == table_.end() || found->second->sending || !found->second->worker) return -1;
  return found->second->worker->Moved();
}

int32_t StreamTransferManager::StreamTypeOf(std::istream& stream) {
  std::streambuf* buf = stream.rdbuf();
  if (!buf) return -1;
  if (dynamic_cast<std::stringbuf*>(buf)) return 1;
  if (auto* file = dynamic_cast<std::filebuf*>(buf)) return file->is_open() ? 0 : -1;
  return -1;
}

int64_t StreamTransferManager::GetStreamSize(std::istream& stream) {
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  stream.clear();
  stream.seekg(0, std::ios::beg);
  return end > 0 ? static_cast<int64_t>(end) : 0;
}

int32_t StreamTransferManager::UidFromDraws(const std::array<int32_t, 9>& r, uint32_t localAddress) {
  // Signed 32-bit arithmetic with wrap-around, done on unsigned values.
  auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
  const uint32_t divisor = u(r[5]) + u(r[6]);
  if (divisor == 0) return 0;
  const int32_t numerator = s(u(r[3]) * u(r[4]));
  int32_t quotient;
  if (s(divisor) == -1)
    quotient = s(0u - u(numerator));  // INT32_MIN / -1 wraps instead of trapping
  else
    quotient = numerator / s(divisor);
  const uint32_t diff = u(r[1]) - u(r[2]);
  const uint32_t absDiff = s(diff) < 0 ? 0u - diff : diff;
  // The address's four bytes, first octet lowest, as a little-endian integer.
  const uint32_t h = ntohl(localAddress);
  const uint32_t a = (h >> 24) | ((h >> 8) & 0xff00u) | ((h << 8) & 0xff0000u) | (h << 24);
  const uint32_t result = u(r[0]) * absDiff + (u(quotient) + u(r[7]) * u(r[8])) * a;
  return s(result);
}

int32_t StreamTransferManager::GenerateUid() {
  const uint32_t address = host_.GetLocalIP();
  for (;;) {
    std::array<int32_t, 9> r{};
    for (auto& value : r) value = static_cast<int32_t>(host_.Random().Next32() & 0x7FFFFFFFu);
    const int32_t uid = UidFromDraws(r, address);
    if (uid != 0) return uid;
  }
}

bool StreamTransferManager::SendStreamRequest(const std::string& name, std::unique_ptr<std::istream> stream,
                                              int32_t type, const std::string& address, uint16_t port, int32_t uid) {
  if (!stream || StreamTypeOf(*stream) != type) return false;
  return SendStreamRequest(name, std::move(stream), address, port, uid);
}

bool StreamTransferManager::SendStreamRequest(const std::string& name, std::unique_ptr<std::istream> stream,
                                              const std::string& address, uint16_t port, int32_t uid) {
  const int32_t clock = host_.GetSynchroTime();
  if (!stream) return false;
  const int32_t type = StreamTypeOf(*stream);
  if (type < 0) return false;
  if (uid == 0 || Policy().NewUidForEveryOffer()) uid = GenerateUid();
  const int64_t size = GetStreamSize(*stream);
  const uint16_t offset = static_cast<uint16_t>(port - host_.GetPort(kListenStreamPort));
  const std::string key = address + ":" + std::to_string(offset);
  if (size > std::numeric_limits<int32_t>::max()) {
    RaiseInfo("OnCommunicationError",
              Service() + ", the stream '" + name + "' is too large to send to " + key + ": " + Num(size) +
                  " bytes (at most " + Num(std::numeric_limits<int32_t>::max()) + ")",
              "P2P", clock);
    return false;
  }
  uint32_t ip = 0;
  if (!ParseStreamAddress(address, ip)) {
    RaiseInfo(
        "OnConnectionError",
        ControlConnectResult{ControlConnectStep::kConnect, winsock::kAddressNotAvailable}.Text(Service(), address),
        "P2P", clock);
    return false;
  }
  if (!Policy().NewUidForEveryOffer()) {
    PlainLock hold(mutex_);
    if (table_.count(SendKey(uid, address))) {
      // One pending send per (uid, address): the acknowledgement names no more.
      hold.unlock();
      RaiseInfo("OnCommunicationError", Service() + ", transfer already pending: " + Num(uid), "P2P", clock);
      return false;
    }
  }

  StreamControlRecord record;
  record.command = kTransferRequest;
  record.type = type;
  record.name = name;
  record.size = static_cast<int32_t>(size);
  record.offset = host_.GetPortOffset();

  TcpSocket sock;
  auto fail = [&](const std::string& text) {
    sock.Shutdown();
    sock.Close();
    RaiseInfo("OnConnectionError", text, "P2P", clock);
    return false;
  };
  const ControlConnectResult connect = ConnectControl(sock, ip, htons(port), host_.GetLocalIP());
  if (!connect.Connected()) {
    fail(connect.Text(Service(), address));
    if (connect.PeerUnreachable()) host_.RemovePeer(key);
    return false;
  }

  uint64_t serial = 0;
  {
    auto entry = std::make_unique<stRequest>();
    entry->sending = true;
    entry->address = address;
    entry->offset = offset;
    entry->type = type;
    entry->name = name.substr(0, kStreamNameField);
    entry->size = static_cast<int32_t>(size);
    entry->stream = std::move(stream);
    PlainLock hold(mutex_);
    // A uid-keyed table holds one transfer per uid: a new uid until it is free.
    while (Policy().NewUidForEveryOffer() && table_.count(SendKey(uid, address))) uid = GenerateUid();
    if (table_.count(SendKey(uid, address))) {
      hold.unlock();
      sock.Close();
      RaiseInfo("OnCommunicationError", Service() + ", transfer already pending: " + Num(uid), "P2P", clock);
      return false;
    }
    entry->serial = serial = ++serial_;
    table_.emplace(SendKey(uid, address), std::move(entry));
  }
  record.uid = uid;

  const StreamControlRecord::Bytes bytes = record.Encode();
  const int sent = sock.Send(bytes.data(), kStreamControlRecordSize);
  if (sent < 0) {
    fail("PeerComunicator, sock.send err: " + Num(sent));
    // Nobody will answer an offer that never went out.
    std::vector<Entry> gone;
    {
      PlainLock hold(mutex_);
      auto it = FindSend(uid, address);
      if (it != table_.end() && it->second->serial == serial) {
        gone.push_back(std::move(it->second));
        table_.erase(it);
      }
    }
    Dispose(std::move(gone));
    host_.RemovePeer(key);
    return false;
  }
  sock.ShutdownSend();
  sock.Close();
  return true;
}

bool StreamTransferManager::SendStreamAnswer(bool accept, int32_t uid, const std::string& address, uint16_t peerPort,
                                             uint16_t dataPort, bool* unreachable) {
  StreamControlRecord record;
  record.command = kTransferAnswer;
  record.uid = uid;
  record.accept = accept ? 1 : 0;
  record.dataPort = accept ? dataPort : 0;
  uint32_t ip = 0;
  if (!ParseStreamAddress(address, ip)) {
    RaiseInfo(
        "OnConnectionError",
        ControlConnectResult{ControlConnectStep::kConnect, winsock::kAddressNotAvailable}.Text(Service(), address),
        "P2P", host_.GetSynchroTime());
    return false;
  }
  return SendStreamControlRecord(host_, record, ip, peerPort, "OnConnectionError", address, unreachable);
}

void StreamTransferManager::PostAnswer(bool accept, int32_t uid, const std::string& address, uint16_t peerPort,
                                       uint16_t dataPort) {
  uint32_t ip = 0;
  if (!ParseStreamAddress(address, ip)) {
    SendStreamAnswer(accept, uid, address, peerPort, dataPort);  // reports the address
    return;
  }
  // Answers to one host stay in order; a full queue means that host takes
  // no connections, and its offer is let go without an answer.
  post_.Post(ip, [this, accept, uid, address, peerPort, dataPort] {
    bool unreachable = false;
    SendStreamAnswer(accept, uid, address, peerPort, dataPort, &unreachable);
    return !unreachable;
  });
}

bool StreamTransferManager::AnswerStreamRequest(int32_t uid, bool accept, const std::string& path) {
  stRequest copy;
  uint64_t serial = 0;
  {
    PlainLock hold(mutex_);
    auto it = FindOffer(uid);
    if (it == table_.end()) {
      // An offer that gave way to the group's: refused already.
      if (!accept && std::find(evicted_.begin(), evicted_.end(), uid) != evicted_.end()) return false;
      // Released before raising: the lock is never held across an event.
    } else if (it->second->answered) {
      return false;  // a repeated answer starts nothing new
    } else {
      stRequest& e = *it->second;
      e.answered = true;
      e.CopyDescriptionTo(copy);
      serial = e.serial;
    }
  }
  if (serial == 0) {
    RaiseNotFound();
    return false;
  }

  const uint16_t peerPort = htons(static_cast<uint16_t>(host_.GetPort(kListenStreamPort) + copy.offset));
  auto removeEntry = [&]() {
    std::vector<Entry> gone;
    {
      PlainLock hold(mutex_);
      auto it = FindOffer(uid);
      if (it != table_.end() && it->second->serial == serial) {
        gone.push_back(std::move(it->second));
        table_.erase(it);
      }
    }
    Dispose(std::move(gone));
  };

  if (!accept) {
    // A refusal needs no answer back: it goes out beside the caller's work.
    // A peer that cannot be told is kept: its offer is gone all the same.
    PostAnswer(false, uid, copy.address, peerPort, 0);
    removeEntry();
    RaiseTransfer("OnStreamTransferRefused", "P2P-ST", copy, uid, nullptr);
    return true;
  }

  uint32_t ip = 0;
  ParseStreamAddress(copy.address, ip);
  auto receiver = std::make_unique<StreamReceiver>(*this, ip, uid, copy.size, copy.type,
                                                   Policy().SaveFileName(path, copy.name));
  const uint16_t dataPort = receiver->SetupListeningPort();
  if (dataPort == 0) {
    // No data port: tell the requester at once instead of sending it to a
    // port that does not exist.
    receiver.reset();
    PostAnswer(false, uid, copy.address, peerPort, 0);
    removeEntry();
    return false;
  }
  {
    PlainLock hold(mutex_);
    auto it = FindOffer(uid);
    if (it == table_.end() || it->second->serial != serial) {
      hold.unlock();
      receiver.reset();  // aborted meanwhile
      return false;
    }
    it->second->worker = std::move(receiver);
  }
  if (!SendStreamAnswer(true, uid, copy.address, peerPort, dataPort)) {
    removeEntry();
    host_.RemovePeer(copy.PeerKey());
    return false;
  }
  RaiseTransfer("OnStreamTransferStart", "P2P-ST", copy, uid, nullptr);
  return true;
}

void StreamTransferManager::AbortPeerTransfers(const std::string& key) {
  std::vector<Entry> gone = TakeIf([&key](const stRequest& e) { return e.PeerKey() == key; });
  {
    PlainLock hold(mutex_);
    // Transfers of that peer that failed on their own are ended here too,
    // rather than at the control thread's next pass.
    for (auto it = retired_.begin(); it != retired_.end();) {
      if ((*it)->PeerKey() == key) {
        gone.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Dispose(std::move(gone));
}

}  // namespace cscw
