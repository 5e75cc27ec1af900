#include "streamtransfer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "events.h"
#include "servicehost.h"
#include "streamreceiver.h"
#include "streamsender.h"

// --- helpers ---

namespace {

// Longest wait of one pass of the control thread.
constexpr int kPassWaitMs = 1000;

void PutLE32(uint8_t* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetLE32(const uint8_t* at) {
  const uint32_t v = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                     (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
  return static_cast<int32_t>(v);
}

// A value held in network order goes out with its first octet first.
void PutNet32(uint8_t* at, uint32_t networkOrder) {
  const uint32_t h = ntohl(networkOrder);
  at[0] = static_cast<uint8_t>(h >> 24);
  at[1] = static_cast<uint8_t>(h >> 16);
  at[2] = static_cast<uint8_t>(h >> 8);
  at[3] = static_cast<uint8_t>(h);
}

uint32_t GetNet32(const uint8_t* at) {
  return htonl((static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
               (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]));
}

void PutNet16(uint8_t* at, uint16_t networkOrder) {
  const uint16_t h = ntohs(networkOrder);
  at[0] = static_cast<uint8_t>(h >> 8);
  at[1] = static_cast<uint8_t>(h);
}

uint16_t GetNet16(const uint8_t* at) {
  return htons(static_cast<uint16_t>((static_cast<unsigned>(at[0]) << 8) | at[1]));
}

// A code counts as done when it is 0 or "not a socket".
bool StepDone(int code) { return code == 0 || code == winsock::kNotSocket; }

std::string Num(long long value) { return std::to_string(value); }

// The description of a transfer, without its stream and worker.
void CopyFields(const stRequest& from, stRequest& to) {
  to.address = from.address;
  to.offset = from.offset;
  to.type = from.type;
  to.name = from.name;
  to.size = from.size;
}

}  // namespace

// --- the control record ---

StreamControlRecord::Bytes StreamControlRecord::Encode() const {
  Bytes b{};
  for (size_t i = 0; i < 13 && i < command.size(); ++i) b[i] = static_cast<uint8_t>(command[i]);
  PutLE32(&b[13], uid);
  PutLE32(&b[17], type);
  for (size_t i = 0; i < static_cast<size_t>(kStreamNameField) && i < name.size(); ++i)
    b[21 + i] = static_cast<uint8_t>(name[i]);
  if (command == kTransferSent)
    PutNet32(&b[276], address);
  else
    PutLE32(&b[276], size);
  b[280] = accept;
  PutNet16(&b[281], dataPort);
  b[283] = static_cast<uint8_t>(offset);
  b[284] = static_cast<uint8_t>(offset >> 8);
  return b;
}

bool StreamControlRecord::Decode(const uint8_t* bytes, size_t length, StreamControlRecord& out) {
  if (!bytes || length < static_cast<size_t>(kStreamControlRecordSize)) return false;
  StreamControlRecord r;
  r.command.assign(reinterpret_cast<const char*>(bytes), 13);
  r.uid = GetLE32(bytes + 13);
  r.type = GetLE32(bytes + 17);
  const char* name = reinterpret_cast<const char*>(bytes + 21);
  r.name.assign(name, strnlen(name, kStreamNameField));
  r.size = GetLE32(bytes + 276);
  r.address = GetNet32(bytes + 276);
  r.accept = bytes[280];
  r.dataPort = GetNet16(bytes + 281);
  r.offset = static_cast<uint16_t>(bytes[283] | (bytes[284] << 8));
  out = std::move(r);
  return true;
}

bool IsPlainStreamName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string StreamAddressText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  if (!inet_ntop(AF_INET, &a, text, sizeof text)) return std::string();
  return text;
}

bool ParseStreamAddress(const std::string& text, uint32_t& address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = a.s_addr;
  return true;
}

void RaiseStreamError(ServiceHost& host, const std::string& name, const std::string& text, const std::string& layer) {
  try {
    InfoEvent event(name, "ERROR", text, host.GetSynchroTime(), layer, 0);
    host.RaiseEvent(event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stream transfer: %s (%s)\n", text.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "stream transfer: %s\n", text.c_str());
  }
}

// "<service>, sock.AConnect error: <code>, vIP: <address>".
static std::string AConnectFailure(ServiceHost& host, const std::string& code, const std::string& vip) {
  return host.Profile().streamServiceName + ", sock.AConnect error: " + code + ", vIP: " + vip;
}

// The file an accepted offer is written to. Without a save path: the stream
// name. The client's path names the file; the plug-in's names a folder.
static std::string SaveFileName(ServiceHost& host, const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  return host.Profile().savePathIsFolder ? path + "//" + name : path;
}

// Opens a control connection the way every control record travels. Returns
// an empty text when connected, else the failure text of the step that
// failed; the caller closes the socket and reports.
static std::string ConnectControl(ServiceHost& host, TcpSocket& sock, uint32_t address, uint16_t portNetworkOrder,
                                  const std::string& vip) {
  int code = sock.Open();
  if (!StepDone(code)) return "PeerComunicator, sock.open err: " + Num(code);
  code = sock.SetReusableAddress();
  if (!StepDone(code)) return "PeerComunicator, sock.setreusableaddress err: " + Num(code);
  code = sock.SetLinger(true, 0);
  if (!StepDone(code)) return "PeerComunicator, sock.setlinger err: " + Num(code);
  code = sock.AConnect(address, portNetworkOrder);
  if (!StepDone(code)) return AConnectFailure(host, Num(code), vip);
  return {};
}

bool SendStreamControlRecord(ServiceHost& host, const StreamControlRecord& record, uint32_t address,
                             uint16_t portNetworkOrder, const std::string& eventName, const std::string& vip) {
  TcpSocket sock;
  auto fail = [&](const std::string& text) {
    sock.Shutdown();
    sock.Close();
    RaiseStreamError(host, eventName, text);
    return false;
  };
  const std::string failure = ConnectControl(host, sock, address, portNetworkOrder, vip);
  if (!failure.empty()) return fail(failure);
  const StreamControlRecord::Bytes bytes = record.Encode();
  const int sent = sock.Send(bytes.data(), kStreamControlRecordSize);
  if (sent < 0) return fail("PeerComunicator, sock.send err: " + Num(sent));
  sock.ShutdownSend();
  sock.Close();
  return true;
}

// --- workers and entries ---

bool StreamTransfer::OnOwnThread() const {
  const unsigned id = ThreadId();
  return id != 0 && id == static_cast<unsigned>(gettid());
}

stRequest::~stRequest() = default;

std::string stRequest::PeerKey() const { return address + ":" + std::to_string(offset); }

// --- the manager ---

StreamTransferManager::StreamTransferManager(ServiceHost& host) : host_(host) {}

StreamTransferManager::~StreamTransferManager() {
  Stop();
  // Entries whose worker was the stopping thread: that thread has moved on.
  std::vector<Entry> left;
  {
    std::lock_guard<std::mutex> hold(mutex_);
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

void StreamTransferManager::OnFatalError(const std::string& text) {
  RaiseInfo("OnFatalError", text, "P2P", 0);
}

bool StreamTransferManager::Prepare() {
  if (IsCreated()) return true;
  const int32_t clock = host_.GetSynchroTime();
  const std::string prefix = "P2PLib, " + host_.Profile().streamServiceName + "::Prepare(), error on method: ";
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
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& entry : retired_) all.push_back(std::move(entry));
    retired_.clear();
  }
  Dispose(std::move(all));
}

bool StreamTransferManager::KeyedByUid() { return host_.Profile().transfersKeyedByUid; }

std::string StreamTransferManager::Service() { return host_.Profile().streamServiceName; }

StreamTransferManager::Key StreamTransferManager::SendKey(int32_t uid, const std::string& address) {
  if (KeyedByUid()) return Key{uid, 0, {}};
  return Key{uid, 1, address};
}

StreamTransferManager::Key StreamTransferManager::OfferKey(int32_t uid) {
  if (KeyedByUid()) return Key{uid, 0, {}};
  return Key{uid, 2, {}};
}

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
  std::lock_guard<std::mutex> hold(mutex_);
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
      std::lock_guard<std::mutex> hold(mutex_);
      retired_.push_back(std::move(entry));
      continue;
    }
    entry.reset();
  }
}

void StreamTransferManager::ReapRetired() {
  std::vector<Entry> done;
  {
    std::lock_guard<std::mutex> hold(mutex_);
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
    std::lock_guard<std::mutex> hold(mutex_);
    if (std::none_of(table_.begin(), table_.end(),
                     [&](const auto& kv) { return waiting(*kv.second) && kv.second->created < due; }))
      return;
  }
  const std::vector<std::string> keys = host_.GetPeerKeys();
  const std::set<std::string> known(keys.begin(), keys.end());
  std::vector<int32_t> uids;
  std::vector<Entry> gone;
  {
    std::lock_guard<std::mutex> hold(mutex_);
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
  std::lock_guard<std::mutex> hold(mutex_);
  size_t count = 0;
  for (const auto& [key, entry] : table_)
    if (entry->sending) ++count;
  return count;
}

size_t StreamTransferManager::PendingReceiveCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t count = 0;
  for (const auto& [key, entry] : table_)
    if (!entry->sending) ++count;
  return count;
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
                                              int32_t type, const std::string& address, uint16_t port,
                                              int32_t uid) {
  if (!stream || StreamTypeOf(*stream) != type) return false;
  return SendStreamRequest(name, std::move(stream), address, port, uid);
}

bool StreamTransferManager::SendStreamRequest(const std::string& name, std::unique_ptr<std::istream> stream,
                                              const std::string& address, uint16_t port, int32_t uid) {
  const int32_t clock = host_.GetSynchroTime();
  if (!stream) return false;
  const int32_t type = StreamTypeOf(*stream);
  if (type < 0) return false;
  if (uid == 0 || KeyedByUid()) uid = GenerateUid();
  const int64_t size = GetStreamSize(*stream);
  if (size > std::numeric_limits<int32_t>::max()) {
    RaiseInfo("OnCommunicationError", Service() + ", the stream is too large to send: " + Num(size) + " bytes",
              "P2P", clock);
    return false;
  }
  const uint16_t offset = static_cast<uint16_t>(port - host_.GetPort(kListenStreamPort));
  const std::string key = address + ":" + std::to_string(offset);
  uint32_t ip = 0;
  if (!ParseStreamAddress(address, ip)) {
    RaiseInfo("OnConnectionError",
              AConnectFailure(host_, Num(winsock::kAddressNotAvailable), address),
              "P2P", clock);
    return false;
  }
  if (!KeyedByUid()) {
    std::unique_lock<std::mutex> hold(mutex_);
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
  const std::string failure = ConnectControl(host_, sock, ip, htons(port), address);
  if (!failure.empty()) {
    fail(failure);
    if (failure.rfind(host_.Profile().streamServiceName + ", sock.AConnect", 0) == 0) host_.RemovePeer(key);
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
    std::unique_lock<std::mutex> hold(mutex_);
    // A uid-keyed table holds one transfer per uid: a new uid until it is free.
    while (KeyedByUid() && table_.count(SendKey(uid, address))) uid = GenerateUid();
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
      std::lock_guard<std::mutex> hold(mutex_);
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
                                             uint16_t dataPort) {
  StreamControlRecord record;
  record.command = kTransferAnswer;
  record.uid = uid;
  record.accept = accept ? 1 : 0;
  record.dataPort = accept ? dataPort : 0;
  uint32_t ip = 0;
  if (!ParseStreamAddress(address, ip)) {
    RaiseInfo("OnConnectionError",
              AConnectFailure(host_, Num(winsock::kAddressNotAvailable), address),
              "P2P", host_.GetSynchroTime());
    return false;
  }
  return SendStreamControlRecord(host_, record, ip, peerPort, "OnConnectionError", address);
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
    SendStreamAnswer(accept, uid, address, peerPort, dataPort);
  });
}

bool StreamTransferManager::AnswerStreamRequest(int32_t uid, bool accept, const std::string& path) {
  stRequest copy;
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = FindOffer(uid);
    if (it == table_.end()) {
      // Released before raising: the lock is never held across an event.
    } else if (it->second->answered) {
      return false;  // a repeated answer starts nothing new
    } else {
      stRequest& e = *it->second;
      e.answered = true;
      CopyFields(e, copy);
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
      std::lock_guard<std::mutex> hold(mutex_);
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
  auto receiver =
      std::make_unique<StreamReceiver>(*this, ip, uid, copy.size, copy.type, SaveFileName(host_, path, copy.name));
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
    std::unique_lock<std::mutex> hold(mutex_);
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
    std::lock_guard<std::mutex> hold(mutex_);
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

// --- the control thread ---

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
      RaiseInfo("OnFatalError",
                "P2PLib, " + host_.Profile().streamServiceName + "::WaitForStreamTransferRequest(): " + failure, "P2P",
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
                "P2PLib, " + host_.Profile().streamServiceName +
                    "::WaitForStreamTransferRequest(), error on method: accept() " + Num(code),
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
      StreamSent(record.uid, KeyedByUid() ? std::string() : StreamAddressText(record.address));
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
              Service() + ", port offset refused: " + Num(record.offset) + ", vIP: " + entry->address,
              "P2P-ST", clock);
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

  bool sameOffer = false;
  bool entered = false;
  bool full = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::string key = entry->PeerKey();
    size_t offers = 0;
    size_t fromPeer = 0;
    size_t fromHost = 0;  // one host may pose as several peers by its port offsets
    for (const auto& [k, pending] : table_) {
      if (pending->sending) continue;
      ++offers;
      if (pending->PeerKey() == key) ++fromPeer;
      if (pending->address == entry->address) ++fromHost;
    }
    // In a table keyed by uid the uid may be taken by an own send as well.
    auto it = table_.find(OfferKey(record.uid));
    if (it != table_.end()) {
      sameOffer = !it->second->sending && it->second->PeerKey() == key;
    } else if (offers >= kMaxPendingOffers || fromPeer >= kMaxPendingOffersPerPeer ||
               fromHost >= kMaxPendingOffersPerHost) {
      full = true;
    } else {
      entry->serial = ++serial_;
      auto stored = std::make_unique<stRequest>();
      CopyFields(*entry, *stored);
      stored->serial = entry->serial;
      table_.emplace(OfferKey(record.uid), std::move(stored));
      entered = true;
    }
  }
  if (full) {
    RaiseInfo("OnCommunicationError",
              Service() + ", too many pending offers, refused: " + Num(record.uid) + ", vIP: " +
                  entry->address,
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
    std::lock_guard<std::mutex> hold(mutex_);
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
      CopyFields(e, refused);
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
    std::lock_guard<std::mutex> hold(mutex_);
    // The notice names no address in a table keyed by uid.
    auto it = !address ? FindOffer(uid) : KeyedByUid() ? table_.find(SendKey(uid, {})) : FindSend(uid, *address);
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
  if (!host_.Profile().receivedCarriesTextStream) text.reset();
  RaiseTransfer("OnStreamTransferReceived", "P2P-ST", *entry, uid, text.release());
  return true;
}
