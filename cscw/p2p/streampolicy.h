#pragma once
// StreamTransferPolicy: every way in which the client's stream transfer and
// the plug-in's differ, in one small table. P2PProfile holds one, chosen
// once with the profile (Client() or Plugin()); the manager and its workers
// ask it and test the profile for nothing else. A plain value: copied with
// the profile, never changed while a stack runs.
//
// What differs, and why. The plug-in's stacks meet only plug-in stacks (they
// have discovery ports of their own), so each side keeps what its own peers
// expect on the wire and what its own layer above expects in events:
// - Table keys. The client keys a send by its uid and the peer's address, so
//   one uid can go to several peers, and an offer by its uid; a caller may
//   choose the uid, and a send whose (uid, address) is pending is refused.
//   The plug-in keeps one table keyed by the uid alone: every offer takes a
//   new uid (drawn again while it is taken), an offer whose uid is pending
//   already (as a send or an offer) is not entered, and the sender's
//   "transfer_snt " notice carries no address.
// - Save path. The client's save path names the file; the plug-in's names a
//   folder, and the file is "path//name".
// - Received text. The client's "OnStreamTransferReceived" hands a received
//   text stream to the layer above; the plug-in's carries none (the text is
//   dropped), and it reports a failed text receipt like a failed file.
// - Start. The client's connect fails when the service cannot bind its
//   stream port; the plug-in's stack connects without it.
// - Texts. The service's name in its failure texts.
#include <compare>
#include <cstdint>
#include <string>

namespace cscw {

// The key of one pending transfer in the manager's table.
struct StreamTransferKey {
  int32_t uid = 0;
  int kind = 0;         // 0 in a table keyed by the uid alone, else 1 a send, 2 an offer
  std::string address;  // a send's peer address, in the client's table only
  auto operator<=>(const StreamTransferKey&) const = default;
};

struct StreamTransferPolicy {
  // One table keyed by the uid alone (see above).
  bool keyedByUid = false;
  // The save path of an accepted offer names a folder.
  bool savePathIsFolder = false;
  // "OnStreamTransferReceived" carries a received text stream.
  bool receivedCarriesTextStream = true;
  // A service that cannot start fails the connect.
  bool requiredToConnect = true;
  // Name of the service in its failure texts.
  std::string serviceName = "StreamTransferManager";

  static StreamTransferPolicy Client() { return StreamTransferPolicy{}; }
  static StreamTransferPolicy Plugin() {
    StreamTransferPolicy p;
    p.keyedByUid = true;
    p.savePathIsFolder = true;
    p.receivedCarriesTextStream = false;
    p.requiredToConnect = false;
    p.serviceName = "StreamTransfer";
    return p;
  }

  // Keys of a send to the peer at `address` and of an offer from a peer.
  StreamTransferKey SendKey(int32_t uid, const std::string& address) const {
    if (keyedByUid) return StreamTransferKey{uid, 0, {}};
    return StreamTransferKey{uid, 1, address};
  }
  StreamTransferKey OfferKey(int32_t uid) const {
    if (keyedByUid) return StreamTransferKey{uid, 0, {}};
    return StreamTransferKey{uid, 2, {}};
  }
  // Every offer takes a new uid, drawn again while it is taken; otherwise
  // the caller's uid (a new one when it gives 0) and a taken one is refused.
  bool NewUidForEveryOffer() const { return keyedByUid; }
  // The "transfer_snt " notice names the peer the stream went to (the only
  // way to tell one send of a uid from another in the client's table).
  bool SentNoticeNamesPeer() const { return !keyedByUid; }
  // The file an accepted offer of `name` is written to, given the answer's
  // save path (empty: the stream name itself).
  std::string SaveFileName(const std::string& path, const std::string& name) const {
    if (path.empty()) return name;
    return savePathIsFolder ? path + "//" + name : path;
  }
};

}  // namespace cscw
