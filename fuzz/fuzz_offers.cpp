// Stream offers and answers as they arrive on the control port: a stream
// transfer manager listens on loopback (inside the private network
// namespace the target runs in) and takes the input cut into 285-byte
// control records, each on a connection of its own. The first input byte,
// when odd, makes the manager offer a text stream first (uid 4242) so that
// forged answers can meet a pending send. Offers raised to the layer above
// are refused at the end of each input. Checks: nothing crashes or leaks,
// and the pending tables stay within their bounds.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cscw/p2p/streamtransfer.h"
#include "cscw/testsupport/fakehost.h"
#include "cscw/testsupport/rawtcp.h"

namespace {

constexpr uint16_t kStreamPort = 40000;
constexpr const char* kNotFound = "Pending stream to receive not found!";

struct Peer {
  cscw::FakeHost host;
  cscw::StreamTransferManager manager{host};
  // Takes the manager's own offers, so that they stay pending for the
  // forged answers (a refused one is tried again for seconds, then dropped).
  rawtcp::Fd offerSink = rawtcp::Listen(kStreamPort + 1);
  Peer() {
    if (!manager.Prepare() || !offerSink.valid()) abort();
    std::thread([this] {
      for (;;) rawtcp::Fd taken = rawtcp::Accept(offerSink, 1000);
    }).detach();
  }
  size_t NotFound() const {
    size_t n = 0;
    for (const auto& e : host.Infos("OnCommunicationError")) n += e.text == kNotFound;
    return n;
  }
};

std::string Sentinel() {
  cscw::StreamControlRecord r;
  r.command = cscw::kTransferReceived;
  r.uid = 0;
  const auto bytes = r.Encode();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Peer& peer = *new Peer();
  if (size == 0) return 0;
  const size_t before = peer.NotFound();
  if (data[0] & 1) {
    peer.manager.SendStreamRequest("x", std::make_unique<std::istringstream>("hello"), "127.0.0.1", kStreamPort + 1,
                                   4242);
  }
  size_t expected = before + 1;
  int records = 0;
  for (size_t at = 1; at + cscw::kStreamControlRecordSize <= size && records < 32;
       at += cscw::kStreamControlRecordSize) {
    const std::string record(reinterpret_cast<const char*>(data + at), cscw::kStreamControlRecordSize);
    if (record.compare(0, 13, cscw::kTransferReceived) == 0) ++expected;
    rawtcp::Fd fd = rawtcp::Connect(kStreamPort);
    if (fd.valid()) rawtcp::WriteAll(fd, record);
    ++records;
  }
  // A short tail arrives as a record cut off.
  if (size > 1 && (size - 1) % cscw::kStreamControlRecordSize != 0) {
    rawtcp::Fd fd = rawtcp::Connect(kStreamPort);
    if (fd.valid())
      rawtcp::WriteAll(
          fd, std::string(reinterpret_cast<const char*>(data + size - (size - 1) % cscw::kStreamControlRecordSize),
                          (size - 1) % cscw::kStreamControlRecordSize));
  }
  {
    rawtcp::Fd fd = rawtcp::Connect(kStreamPort);
    if (fd.valid()) rawtcp::WriteAll(fd, Sentinel());
  }
  peer.host.WaitUntil([&] { return peer.NotFound() >= expected; }, 3000);

  // Refuse what was offered, so inputs do not pile offers up.
  std::set<int32_t> offered;
  for (const auto& e : peer.host.Events())
    if (e->name == "OnStreamTransferRequest") offered.insert(static_cast<const cscw::StreamTransferEvent&>(*e).uid);
  for (int32_t uid : offered) peer.manager.AnswerStreamRequest(uid, false, "");
  peer.host.ClearRecords();
  if (peer.manager.PendingReceiveCount() > 1024 || peer.manager.PendingSendCount() > 1024) abort();
  return 0;
}
