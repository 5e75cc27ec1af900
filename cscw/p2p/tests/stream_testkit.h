#pragma once
// Test kit of the stream-transfer tests: a peer made of a fake host and a
// StreamTransferManager (the fake's hooks play the layer above: answering
// offers, taking received text streams, aborting a removed peer's
// transfers), a SHA-256 for comparing files, pattern files, control records
// written out by hand, and a raw connection from a chosen source address.
#include <arpa/inet.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cscw/p2p/streamtransfer.h"
#include "cscw/testsupport/fakehost.h"
#include "cscw/testsupport/rawtcp.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace streamtest {

using testsupport::TempDir;

constexpr int kWaitMs = 60000;  // generous: only catches hangs

// The answer the layer above gives to an offer: accept flag and path.
struct Answer {
  bool accept = true;
  std::string path;
};
using AnswerPolicy = std::function<Answer(const StreamTransferEvent&)>;

class StreamPeer {
 public:
  // A peer on `address` (dotted) with port offset `offset`. `answer`, when
  // set, answers every offer from the event handler on the control thread.
  StreamPeer(uint16_t offset, AnswerPolicy answer = nullptr, const std::string& address = "127.0.0.1",
             const P2PProfile& profile = P2PProfile::Client());
  ~StreamPeer();

  FakeHost host;
  StreamTransferManager manager{host};

  std::string Key() const { return key_; }
  uint16_t StreamPort() const { return static_cast<uint16_t>(40000 + offset_); }

  // Events of one name seen so far, as StreamTransferEvent or InfoEvent copies.
  std::vector<StreamTransferEvent> Transfers(const std::string& name) const;
  std::vector<InfoEvent> Errors(const std::string& name = "") const { return host.Infos(name); }
  // Waits until `count` events of that name have been raised.
  bool WaitEvents(const std::string& name, size_t count = 1, int timeoutMs = kWaitMs) const;
  // Waits for the received text stream of a uid (taken by the event's
  // handler after the event is recorded): its text, and whether it was at
  // its start when it came up.
  bool ReceivedText(int32_t uid, std::string& text, bool& atStart, int timeoutMs = kWaitMs) const;

 private:
  struct Received {
    std::string text;
    bool atStart = false;
  };
  uint16_t offset_;
  std::string key_;
  AnswerPolicy answer_;
  mutable std::mutex mutex_;
  mutable std::condition_variable taken_;
  std::map<int32_t, Received> texts_;
};

// Answers every offer by writing into `folder`, joined with the stream name.
AnswerPolicy AcceptInto(const std::filesystem::path& folder);
AnswerPolicy RefuseAll();

// SHA-256 as hex text ("" when the file cannot be read).
std::string Sha256File(const std::filesystem::path& path);
std::string Sha256(const std::string& bytes);

// Writes `size` bytes of a pattern seeded by `seed` (sizes up to GiBs).
void WritePatternFile(const std::filesystem::path& path, uint64_t size, uint32_t seed);

// The 285 bytes of a record from its command and (offset, bytes) pieces;
// every other byte is zero.
std::vector<uint8_t> Golden(const std::string& command,
                            const std::vector<std::pair<int, std::vector<uint8_t>>>& pieces);
// Little-endian bytes of a 32-bit value.
std::vector<uint8_t> LE32(int32_t value);
std::vector<uint8_t> Text(const std::string& text);

// Control records written out by hand: an offer, and any other command.
std::string Request(int32_t uid, const std::string& name, int32_t size, uint16_t offset, int32_t type = 0);
std::string Record(const std::string& command, int32_t uid, uint8_t accept = 0, uint16_t dataPort = 0);
// Sends `bytes` to 127.0.0.1:`port` on a connection of its own, then closes.
bool Post(uint16_t port, const std::string& bytes);
// Reads one whole record from the next connection to `listener` (empty
// when none came); `from` receives the connecting address.
std::vector<uint8_t> NextRecord(const rawtcp::Fd& listener, uint32_t* from = nullptr);

// The port a listener is bound to, in network order (as "transfer_ack "
// carries a data port).
uint16_t BoundPort(const rawtcp::Fd& listener);

// Sends `bytes` to 127.0.0.1:`port` on a connection made from `from`
// (a loopback address), then closes. False when it could not connect.
bool SendFrom(const std::string& from, uint16_t port, const std::string& bytes);

// Polls `check` until true or the time-out; for states no event announces.
bool Eventually(const std::function<bool()>& check, int timeoutMs = kWaitMs);

}  // namespace streamtest

}  // namespace cscw
