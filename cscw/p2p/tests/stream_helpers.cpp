/*
 * Shared helpers for the stream transfer tests. StreamPeer pairs a fake host with a transfer
 * manager: it answers offers through a policy and keeps each received text stream under its uid
 * until a test waits for it. A self-contained SHA-256 and a seeded pattern writer let tests
 * compare file contents. The record builders and raw socket helpers forge control records byte by
 * byte, or catch the records a stack sends.
 */
#include "cscw/p2p/tests/stream_testkit.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace cscw {

namespace streamtest {

namespace {
// Gives the dotted address in network order; if the text does not parse, the zeroed `a` is
// returned as it is.
uint32_t Loopback(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}
}  // namespace

// --- StreamPeer ---

StreamPeer::StreamPeer(uint16_t offset, AnswerPolicy answer, const std::string& address, const P2PProfile& profile)
    : host(offset, Loopback(address), profile),
      offset_(offset),
      key_(address + ":" + std::to_string(offset)),
      answer_(std::move(answer)) {
  // When the host drops a peer, that peer's transfers are aborted too, so no pending entry
  // outlives its peer.
  host.onRemovePeer = [this](const std::string& key) { manager.AbortPeerTransfers(key); };
  // These hosts keep no peer table of their own: offers wait their whole
  // lifetime unless a test shortens the grace of unknown keys.
  manager.SetUnknownPeerOfferGraceMs(StreamTransferManager::kDefaultOfferLifetimeMs);
  // Every host event comes through this hook; anything that is not a stream transfer event is
  // ignored.
  host.onEvent = [this](const BaseEvent& event) {
    auto* transfer = dynamic_cast<const StreamTransferEvent*>(&event);
    if (!transfer) return;
    if (transfer->name == "OnStreamTransferReceived" && transfer->stream) {
      // The taker of the event owns the text stream.
      std::unique_ptr<std::istream> stream(transfer->stream);
      // atStart is taken before the copy below reads the stream, so it tells whether the stream
      // arrived unread.
      Received got;
      got.atStart = stream->tellg() == std::streampos(0);
      got.text.assign(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
      // The lock is taken only after the text is copied, so a waiting ReceivedText is not held up
      // by the read; notify_all wakes every waiter, whatever uid it waits for.
      std::lock_guard<std::mutex> hold(mutex_);
      texts_[transfer->uid] = std::move(got);
      taken_.notify_all();
    } else if (transfer->name == "OnStreamTransferRequest" && answer_) {
      Answer a = answer_(*transfer);
      manager.AnswerStreamRequest(transfer->uid, a.accept, a.path);
    }
  };
}

// The destructor body runs before any member is destroyed, so the manager stops while the hooks
// that capture this are still valid.
StreamPeer::~StreamPeer() { manager.Stop(); }

std::vector<StreamTransferEvent> StreamPeer::Transfers(const std::string& name) const {
  std::vector<StreamTransferEvent> out;
  for (const auto& e : host.Events())
    if (auto* t = dynamic_cast<const StreamTransferEvent*>(e.get()); t && t->name == name) out.push_back(*t);
  return out;
}

// True once at least `count` events with this name are recorded, false if timeoutMs passes first.
bool StreamPeer::WaitEvents(const std::string& name, size_t count, int timeoutMs) const {
  return host.WaitUntil([&] { return host.EventCount(name) >= count; }, timeoutMs);
}

// The entry is copied, not removed, so later calls for the same uid still find it; on a timeout
// text and atStart are left untouched.
bool StreamPeer::ReceivedText(int32_t uid, std::string& text, bool& atStart, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!taken_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return texts_.count(uid) > 0; })) return false;
  auto it = texts_.find(uid);
  text = it->second.text;
  atStart = it->second.atStart;
  return true;
}

AnswerPolicy AcceptInto(const std::filesystem::path& folder) {
  return [folder](const StreamTransferEvent& offer) { return Answer{true, (folder / offer.streamName).string()}; };
}

AnswerPolicy RefuseAll() {
  return [](const StreamTransferEvent&) { return Answer{false, ""}; };
}

// --- SHA-256 ---

namespace {

// Update fills the 64-byte block and compresses it each time it is full; total_ counts the message
// bytes for the closing length field.
class Sha256State {
 public:
  void Update(const uint8_t* data, size_t length) {
    total_ += length;
    while (length > 0) {
      size_t take = std::min(length, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      length -= take;
      if (used_ == sizeof block_) {
        Compress(block_);
        used_ = 0;
      }
    }
  }

  // bits is read before padding, because the padding goes through Update and grows total_. Pad to
  // 56 bytes, then add the 8-byte length, which closes the last block. For 3 bytes: 0x80 goes at
  // index 3, zeros up to 56, then 24 as the bit length. With 60 bytes used, the zeros wrap past 64
  // into a second block. The state is finished by this call, so call Hex only once.
  std::string Hex() {
    const uint64_t bits = total_ * 8;
    uint8_t pad = 0x80;
    Update(&pad, 1);
    const uint8_t zero = 0;
    while (used_ != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(length, 8);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint32_t word : h_)
      for (int shift = 28; shift >= 0; shift -= 4) out += digits[(word >> shift) & 0xf];
    return out;
  }

 private:
  // Every call passes n between 2 and 25, so the shift by 32 - n never reaches 32.
  static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Reads 16 big-endian words, expands them to 64, runs 64 rounds, then adds the result into h_.
  void Compress(const uint8_t* p) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

std::string Sha256(const std::string& bytes) {
  Sha256State state;
  state.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return state.Hex();
}

// Returns an empty string when the file can't be opened. A 2.5 MiB file takes three reads: 1 MiB,
// 1 MiB, then 0.5 MiB. The last read fails, but its gcount bytes are still hashed, and the failed
// stream ends the loop.
std::string Sha256File(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  Sha256State state;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    state.Update(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(in.gcount()));
  }
  return state.Hex();
}

// Fills the file from an xorshift sequence. The same size and seed give the same bytes on the same
// machine. A size of 70000 writes the first 70000 bytes of one 1 MiB block, and a size of 0 leaves
// an empty, truncated file.
void WritePatternFile(const std::filesystem::path& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  uint64_t left = size;
  while (left > 0) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    const uint64_t take = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(take));
    left -= take;
  }
}

// --- records ---

std::vector<uint8_t> Golden(const std::string& command,
                            const std::vector<std::pair<int, std::vector<uint8_t>>>& pieces) {
  // Builds a zeroed record of the full size, copies in at most 13 bytes of the command, then
  // places each piece at its offset. at() throws if a piece runs past the end of the record.
  std::vector<uint8_t> bytes(kStreamControlRecordSize, 0);
  std::memcpy(bytes.data(), command.data(), std::min<size_t>(13, command.size()));
  for (const auto& [at, piece] : pieces)
    for (size_t i = 0; i < piece.size(); ++i) bytes.at(at + i) = piece[i];
  return bytes;
}

// Least significant byte first: 0x01020304 gives 04 03 02 01.
std::vector<uint8_t> LE32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Binding the source address first makes the connection come from `from`, so the receiver sees
// that address. Port 0 lets the system pick one. Returns false as soon as any step fails.
bool SendFrom(const std::string& from, uint16_t port, const std::string& bytes) {
  rawtcp::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = Loopback(from);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  return rawtcp::WriteAll(fd, bytes);
}

// Only the fields set here are written; every other field keeps its default value in the encoding.
std::string Request(int32_t uid, const std::string& name, int32_t size, uint16_t offset, int32_t type) {
  StreamControlRecord r;
  r.command = kTransferRequest;
  r.uid = uid;
  r.type = type;
  r.name = name;
  r.size = size;
  r.offset = offset;
  auto b = r.Encode();
  return std::string(b.begin(), b.end());
}

std::string Record(const std::string& command, int32_t uid, uint8_t accept, uint16_t dataPort) {
  StreamControlRecord r;
  r.command = command;
  r.uid = uid;
  r.accept = accept;
  r.dataPort = dataPort;
  auto b = r.Encode();
  return std::string(b.begin(), b.end());
}

bool Post(uint16_t port, const std::string& bytes) {
  rawtcp::Fd c = rawtcp::Connect(port);
  return c.valid() && rawtcp::WriteAll(c, bytes);
}

// Accepts one connection and reads until the peer closes it. Returns an empty vector when nothing
// connects within kWaitMs.
std::vector<uint8_t> NextRecord(const rawtcp::Fd& listener, uint32_t* from) {
  rawtcp::Fd c = rawtcp::Accept(listener, kWaitMs, from);
  if (!c.valid()) return {};
  const std::string bytes = rawtcp::ReadToEnd(c, kWaitMs);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Returns 0 when getsockname fails.
uint16_t BoundPort(const rawtcp::Fd& listener) {
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
  return bound.sin_port;
}

// Polls every 2 ms and checks at least once, even with a zero timeout. Returns false only when a
// check fails after the deadline.
bool Eventually(const std::function<bool()>& check, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace streamtest

}  // namespace cscw
