#include "cscw/p2p/peermanager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "cscw/core/events.h"
#include "cscw/net/socket.h"
#include "cscw/p2p/explorer.h"
#include "cscw/p2p/peercommunicator.h"
#include "cscw/p2p/peersynchro.h"
#include "cscw/p2p/streamtransfer.h"
#include "cscw/p2p/tracelog.h"

namespace cscw {

namespace {

// Interface maps handed up with "OnSelectNetworkIntrface". Only handles
// travel in the event's 32-bit value; the maps stay here, each marked with
// the manager that made it, until it is answered, disconnects or is
// destroyed.
struct PendingMap {
  const PeerManager* owner;
  InterfaceMap map;
};
PlainMutex g_mapsMutex;

// Claims port offset i on this host: an abstract unix socket name that only
// one socket at a time can hold. The services bind their ports on their own
// threads a moment after the offset is chosen, so without the claim two
// managers (of one process or of two) connecting at the same moment could
// both probe the ports free and take the same offset. Abstract names belong
// to the network namespace and vanish with their socket, also when the
// process dies. Returns the claim's descriptor, or -1 when it is taken.
int ClaimOffset(int i) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "orvanta-coop-port-offset-" + std::to_string(i);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // leading NUL: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
std::map<int32_t, PendingMap> g_maps GUARDED_BY(g_mapsMutex);
int32_t g_lastHandle GUARDED_BY(g_mapsMutex) = 0;

const char* const kLayer = "P2P";

}  // namespace

PeerManager::PeerManager(Handler* upper, const P2PProfile& profile, std::unique_ptr<InterfaceLister> lister)
    : profile_(profile), lister_(std::move(lister)) {
  if (!lister_) lister_ = std::make_unique<SystemInterfaceLister>();
  ports_.Load(profile_);
  tracelog::Acquire();
  SetUpper(upper);
  // The next stack built in this process takes its workers in its first layer.
  RearmStartFlags();
  if (Socket::Startup()) {
    communicator_ = std::make_unique<PeerCommunicator>(*this);
    explorer_ = std::make_unique<PeerExplorer>(*this);
    synchro_ = std::make_unique<PeerSynchro>(*this);
    stream_ = std::make_unique<StreamTransferManager>(*this);
    RegisterCommand("SendStreamTransferAnswer", &PeerManager::SendStreamTransferAnswer);
    RegisterCommand("SetNetworkInterface", &PeerManager::DoConnect);
  } else {
    RaiseInfo("OnFatalError", "ERROR", "PeerManager, WSAStartup() failed");
  }
  StartWorkers();
}

PeerManager::~PeerManager() {
  StopWorkers();
  Disconnect();
  communicator_.reset();
  synchro_.reset();
  stream_.reset();
  explorer_.reset();
  SetUpper(nullptr);
  FreeInterfaceMaps();
  tracelog::Release();
}

// ------------------------------------------------------------ events

void PeerManager::RaiseInfo(const char* name, const char* level, const std::string& text) {
  InfoEvent event(name, level, text, GetSynchroTime(), kLayer, 0);
  NotifyEvent(&event);
}

void PeerManager::RaiseStatus(const char* name, const std::string& source, const char* layer, int32_t value) {
  StatusEvent event(name, source, GetSynchroTime(), layer, "", "", value);
  NotifyEvent(&event);
}

// ------------------------------------------------------------ interface maps

int32_t PeerManager::StoreInterfaceMap(InterfaceMap map) {
  PlainLock hold(g_mapsMutex);
  do {
    g_lastHandle = g_lastHandle == INT32_MAX ? 1 : g_lastHandle + 1;
  } while (g_maps.count(g_lastHandle));
  g_maps.emplace(g_lastHandle, PendingMap{this, std::move(map)});
  return g_lastHandle;
}

void PeerManager::FreeInterfaceMap(int32_t handle) {
  PlainLock hold(g_mapsMutex);
  auto it = g_maps.find(handle);
  if (it != g_maps.end() && it->second.owner == this) g_maps.erase(it);
}

void PeerManager::FreeInterfaceMaps() {
  PlainLock hold(g_mapsMutex);
  for (auto it = g_maps.begin(); it != g_maps.end();) {
    if (it->second.owner == this)
      it = g_maps.erase(it);
    else
      ++it;
  }
}

bool PeerManager::GetInterfaceMap(int32_t handle, InterfaceMap* map) {
  PlainLock hold(g_mapsMutex);
  auto it = g_maps.find(handle);
  if (it == g_maps.end()) return false;
  *map = it->second.map;
  return true;
}

size_t PeerManager::PendingInterfaceMaps() const {
  PlainLock hold(g_mapsMutex);
  size_t n = 0;
  for (const auto& entry : g_maps)
    if (entry.second.owner == this) ++n;
  return n;
}

size_t PeerManager::PendingStreamSends() { return stream_ ? stream_->PendingSendCount() : 0; }

size_t PeerManager::PendingStreamReceives() { return stream_ ? stream_->PendingReceiveCount() : 0; }

int64_t PeerManager::StreamBytesReceived(int32_t uid) { return stream_ ? stream_->ReceivedBytes(uid) : -1; }

// ------------------------------------------------------------ life cycle

bool PeerManager::Connect(bool skipLocalhost) {
  std::lock_guard<std::recursive_mutex> hold(lifecycle_);
  if (connected_.load()) return false;
  LoadPorts();
  if (!explorer_) {
    RaiseInfo("OnFatalError", "ERROR", "PeerManager, WSAStartup() failed");
    return false;
  }
  std::vector<InterfaceLister::Entry> list = lister_->List();
  if (list.empty()) {
    RaiseInfo("OnConnectionError", "ERROR", "Error: No network adapter present!");
    return false;
  }
  InterfaceMap map;
  for (const InterfaceLister::Entry& entry : list) {
    std::string host = lister_->HostName(entry.address);
    if (skipLocalhost && list.size() > 1 && host == "localhost") continue;
    map[DottedAddress(entry.address)] = host;
  }
  if (map.empty()) {
    // Every interface was left out: nothing to connect on.
    RaiseInfo("OnConnectionError", "ERROR", "Error: No network adapter present!");
    return false;
  }
  if (map.size() == 1) {
    Command command;
    command.argument = map.begin()->first;
    DoConnect(command);
    return connected_.load();
  }
  int32_t handle = StoreInterfaceMap(std::move(map));
  RaiseStatus("OnSelectNetworkIntrface", "", kLayer, handle);
  return true;
}

void PeerManager::DoConnect(Command& command) {
  std::lock_guard<std::recursive_mutex> hold(lifecycle_);
  const std::string addressText = command.argument;
  if (command.value != 0) FreeInterfaceMap(command.value);
  command.consumed = true;
  if (connected_.load() || !explorer_) return;
  try {
    StartServices(addressText);
  } catch (const std::exception& e) {
    // Nothing may leave the command worker: undo what started and report.
    AbandonStart();
    RaiseInfo("OnFatalError", "ERROR", e.what());
  } catch (...) {
    AbandonStart();
    RaiseInfo("OnFatalError", "ERROR", "PeerManager::DoConnect() unknown failure");
  }
}

void PeerManager::StartServices(const std::string& addressText) {
  if (ports_.Size() == 0) LoadPorts();
  bool selected = false;
  for (const InterfaceLister::Entry& entry : lister_->List()) {
    if (DottedAddress(entry.address) != addressText) continue;
    address_.Set(entry.address);
    mask_.Set(entry.netmask);
    selected = true;
    break;
  }
  if (!selected) {
    // Without a selected interface there is no address to work on.
    RaiseInfo("OnFatalError", "ERROR", "PeerManager::DoConnect() it is impossible to select a network interface!");
    return;
  }
  int offset = create_offset();
  if (offset < 0) {
    RaiseInfo("OnFatalError", "ERROR", "PeerManager, create_offset() failed");
    return;
  }
  offset_.Set(static_cast<uint16_t>(offset));
  tracelog::Connection(offset);
  recordOpen_ = true;
  synchro_->Start();
  communicator_->StartListening();
  SelectNickname();
  const std::string nickname = nickname_.Get();
  peers_.SetOwn(GetLocalId(), nickname);
  explorer_->StartReceiving(nickname);
  explorer_->StartSending(nickname);
  // The plug-in's stack connects without the stream service: the service
  // has reported its own failure.
  if (!stream_->Prepare() && profile_.stream.requiredToConnect)
    throw std::runtime_error("Problem while starting streamtransfer service");
  connected_.store(true);
}

std::string PeerManager::StopServices() {
  synchro_->Stop();
  const bool wasSending = explorer_->IsSending();
  explorer_->StopReceiving();
  explorer_->StopSending();
  if (wasSending) explorer_->SendDisconnect();
  communicator_->Stop();
  stream_->Stop();
  std::string nickname = peers_.Nickname(GetLocalId());
  peers_.Clear();
  {
    PlainLock hold(claimsMutex_);
    claimsReported_.clear();
  }
  if (claimFd_ >= 0) {
    close(claimFd_);  // the offset is free again
    claimFd_ = -1;
  }
  return nickname;
}

void PeerManager::CloseRecord() {
  if (!recordOpen_) return;
  recordOpen_ = false;
  tracelog::Disconnection(offset_.Get());
}

void PeerManager::AbandonStart() {
  StopServices();
  CloseRecord();
}

void PeerManager::Disconnect() {
  std::lock_guard<std::recursive_mutex> hold(lifecycle_);
  FreeInterfaceMaps();  // choices nobody answered
  if (!connected_.exchange(false)) return;
  std::string nickname = StopServices();
  RaiseStatus("OnPeerDisconnected", nickname, kLayer);
  CloseRecord();
}

int PeerManager::create_offset() {
  const uint32_t address = address_.Get();
  int chosen = -1;
  int openError = 0;
  {
    for (int i = 0; i < kPortOffsets && chosen < 0 && openError == 0; ++i) {
      const int claim = ClaimOffset(i);
      if (claim < 0) continue;  // another manager holds it
      UdpSocket transponder, tempester;
      TcpSocket communicator, stream, synchro;
      openError = transponder.Open();
      if (!openError) openError = tempester.Open();
      if (!openError) openError = communicator.Open();
      if (!openError) openError = stream.Open();
      if (!openError) openError = synchro.Open();
      if (openError) {
        close(claim);
        break;
      }
      auto port = [&](const char* key) { return htons(OffsetPort(ports_.Get(key), i)); };
      // UDP ports are probed without address reuse, so a port that another
      // instance holds (with reuse) shows as busy. TCP ports are probed with
      // reuse: a listening socket still shows as busy, but a connection of an
      // earlier run lingering in TIME_WAIT on the port does not.
      bool free = transponder.Bind(address, port(kTransponderPort), false) == 0;
      free = tempester.Bind(address, port(kTempesterPort), false) == 0 && free;
      free = communicator.Bind(address, port(kCommunicatorRecPort), true) == 0 && free;
      free = stream.Bind(address, port(kListenStreamPort), true) == 0 && free;
      free = synchro.Bind(address, port(kSynchroPort), true) == 0 && free;
      if (free) {
        claimFd_ = claim;
        chosen = i;
      } else {
        close(claim);
      }
    }  // the probe sockets close here
  }
  if (openError) {
    RaiseInfo("OnConnectionError", "ERROR", "PeerManager, sock.open err: " + std::to_string(openError));
    return -1;
  }
  if (chosen >= 0) RaiseInfo("OnDebugMessage", "DEBUG", "PeerManager, port offset: " + std::to_string(chosen));
  return chosen;
}

void PeerManager::AskNickname(const std::string& previous) {
  DecisionHandler* handler = decision_.load();
  if (handler)
    nickname_.Set(handler->ChooseNickname(previous).substr(0, kNicknameLength));
  else
    nickname_.Set(kDefaultNickname);
}

void PeerManager::SelectNickname() {
  std::string previous;
  for (int attempt = 0; attempt < kNicknameAttempts; ++attempt) {
    AskNickname(previous);
    std::string nickname = nickname_.Get();
    if (!nickname.empty() && peers_.FindKey(nickname).empty()) return;
    previous = nickname;
  }
  nickname_.Set(kDefaultNickname);
}

// ------------------------------------------------------------ addresses

uint32_t PeerManager::GetBroadcastAddress() { return BroadcastOf(address_.Get(), mask_.Get()); }

uint16_t PeerManager::GetLocalPort(const std::string& key) { return OffsetPort(ports_.Get(key), offset_.Get()); }

std::string PeerManager::GetLocalId() { return PeerKeyOf(address_.Get(), offset_.Get()); }

int32_t PeerManager::GetSynchroTime() { return synchro_ ? synchro_->GetSynchroTime() : 0; }

void PeerManager::SetSynchroPeriod(int32_t milliseconds) {
  if (synchro_) synchro_->SetPeriod(milliseconds);
}

int32_t PeerManager::GetSynchroPeriod() { return synchro_ ? synchro_->GetPeriod() : 0; }

uint32_t PeerManager::GetWatchTime() { return explorer_ ? explorer_->GetWatchTime() : 0; }

// ------------------------------------------------------------ peer table

void PeerManager::AddPeer(const std::string& key, const std::string& nickname) {
  PulseOutcome heard;
  peers_.AddOrRefresh(key, nickname, &heard);
  if (!heard.rival.empty()) {
    // Two keys pulse with one nickname: the key reported present before
    // keeps it, the other is sent nothing under it (nor is either when
    // neither was reported) until one has gone. Told once per contest.
    bool first = false;
    {
      PlainLock hold(claimsMutex_);
      const std::string pair = std::min(key, heard.rival) + " " + std::max(key, heard.rival);
      if (claimsReported_.size() < kMaxClaimsReported) first = claimsReported_.emplace(pair, nickname).second;
    }
    if (first)
      RaiseInfo("OnCommunicationError", "ERROR",
                "PeerManager, nickname '" + nickname + "' contested by " + heard.rival + " and " + key);
  }
  if (!heard.announce) return;
  if (key == GetLocalId()) {
    RaiseStatus("OnPeerConnected", nickname, kLayer);
  } else {
    RaiseStatus("OnAddPeer", nickname, "");
    if (synchro_) synchro_->SyncWithPeer(key);
  }
}

void PeerManager::RemovePeer(const std::string& key) {
  if (key == GetLocalId()) return;
  // Frames kept for the peer go with it, reported before its removal.
  if (communicator_) communicator_->ForgetPeer(key);
  const PeerTable::Removal removal = peers_.Remove(key);
  {
    // The key's contests have ended (also one over the own nickname, whose
    // claimant never entered the table): a later claim is a new one.
    PlainLock hold(claimsMutex_);
    std::erase_if(claimsReported_, [&](const auto& claim) {
      const std::string& pair = claim.first;
      const size_t space = pair.find(' ');
      return (removal.removed && claim.second == removal.nickname) || pair.substr(0, space) == key ||
             pair.substr(space + 1) == key;
    });
  }
  // A key that is not in the table (a goodbye of a peer never heard, or
  // many) is counted, not raised one by one; a key that contested a
  // nickname and was never taken for it goes quietly: the nickname's other
  // key is still there.
  if (!removal.removed) ++unknownRemovals_;
  if (removal.removed && removal.report) RaiseStatus("OnRemovePeer", removal.nickname, "");
  if (stream_) stream_->AbortPeerTransfers(key);
}

void PeerManager::CheckPeers() {
  const std::string own = GetLocalId();
  for (const std::string& key : peers_.Age())
    if (key != own) RemovePeer(key);
}

bool PeerManager::IsGroupPeer(const std::string& key) {
  const std::string nickname = peers_.Nickname(key);
  DecisionHandler* handler = decision_.load();
  // Only a key that holds its nickname alone speaks for it.
  return handler && !nickname.empty() && peers_.FindKey(nickname) == key && handler->IsGroupPeer(nickname);
}

// ------------------------------------------------------------ messaging

bool PeerManager::SendToPeer(const std::string& nickname, const std::string& text) {
  const std::string key = peers_.FindKey(nickname);
  tracelog::Sent(offset_.Get(), key, text);
  return communicator_ && communicator_->Send(text, key, -1);
}

bool PeerManager::SendToAll(const std::string& text) {
  // Of a contested nickname only the key that holds it: the other may be a
  // copy.
  const std::vector<std::string> keys = peers_.UncontestedKeys();
  const int32_t clock = GetSynchroTime();
  tracelog::SentToEach(offset_.Get(), keys, text);
  if (!communicator_) return keys.empty();
  // Side by side: a peer that cannot be reached costs the others nothing.
  const std::vector<bool> sent = communicator_->SendToEach(text, keys, clock);
  return std::find(sent.begin(), sent.end(), false) == sent.end();
}

void PeerManager::SendToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t clock) {
  if (clock == -1) clock = GetSynchroTime();
  std::vector<std::string> keys;
  for (const std::string& nickname : nicknames) keys.push_back(peers_.FindKey(nickname));
  tracelog::SentToEach(offset_.Get(), keys, text);
  if (communicator_) communicator_->SendToEach(text, keys, clock);
}

bool PeerManager::SendStream(const std::string& name, std::unique_ptr<std::istream> stream,
                             const std::string& nickname) {
  const std::string key = peers_.FindKey(nickname);
  if (key.empty() || !stream_) return false;
  std::string address;
  int offset = 0;
  if (!SplitPeerKey(key, &address, &offset)) return false;
  tracelog::Sent(offset_.Get(), key, name);
  return stream_->SendStreamRequest(name, std::move(stream), 1, address,
                                    OffsetPort(ports_.Get(kListenStreamPort), offset), 0);
}

int PeerManager::SendFile(const std::string& path, const std::string& nickname, int32_t transfer) {
  {
    std::ifstream probe(path, std::ios::in | std::ios::binary);
    if (!probe.is_open()) {
      RaiseInfo("OnFatalError", "ERROR", "The file '" + path + "' doesn't exist or it is already opened!");
      return -1;
    }
  }
  const std::string key = peers_.FindKey(nickname);
  if (key.empty() || !stream_) return 0;
  std::string address;
  int offset = 0;
  if (!SplitPeerKey(key, &address, &offset)) return 0;
  auto file = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
  std::string name = path;
  if (auto cut = name.find_last_of('\\'); cut != std::string::npos) name = name.substr(cut + 1);
  if (auto cut = name.find_last_of('/'); cut != std::string::npos) name = name.substr(cut + 1);
  stream_->SendStreamRequest(name, std::move(file), 0, address, OffsetPort(ports_.Get(kListenStreamPort), offset),
                             transfer);
  return 0;
}

void PeerManager::SendStreamTransferAnswer(Command& command) {
  if (stream_) stream_->AnswerStreamRequest(command.numbers[0], command.numbers[1] != 0, command.params[0]);
  command.consumed = true;
}

void PeerManager::MessageReceived(const std::string& key, const std::string& text, int32_t clock) {
  if (text.empty()) return;
  std::string nickname;
  // Only peers that were discovered may talk to this instance, and of a
  // contested nickname only the key that held it before.
  if (!peers_.Heard(key, &nickname)) return;
  tracelog::Received(offset_.Get(), key, text);
  MessageEvent event("OnMsgRcv", nickname, text, clock, kLayer, 0, 0);
  NotifyEvent(&event);
}

}  // namespace cscw
