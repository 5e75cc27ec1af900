#pragma once
// What a group manager needs of the layer that owns it: its own nickname and
// clock, sending CSCW messages, raising events upward, the directory of
// announced groups and the stream transfers of the P2P layer beneath.
//
// CSCWPeer implements it; the group manager's tests implement it with a
// recorder, so the group manager can be driven without a whole stack. The
// owner outlives the group manager. Every call may come from any of the
// group manager's threads and is made without the group lock held.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace cscw {

class BaseEvent;
class GroupList;

class GroupOwner {
 public:
  virtual ~GroupOwner() = default;

  // Own P2P nickname ("" before the P2P layer chose one) and synchronised clock.
  virtual std::string OwnNickname() = 0;
  virtual int32_t GetSynchroTime() = 0;

  // CSCW messages; `time` -1 stands for the synchronised clock.
  virtual bool SendToPeer(const std::string& nickname, const std::string& message) = 0;
  virtual bool SendToAll(const std::string& message) = 0;
  virtual void SendToPeers(const std::vector<std::string>& nicknames, const std::string& message, int32_t time) = 0;

  // "OnInfoMessage" of the owner's layer.
  virtual void SendInfoMessage(const std::string& text) = 0;
  // An event to the layer above; the caller keeps the record.
  virtual void RaiseEvent(BaseEvent& event) = 0;

  // The directory of announced groups.
  virtual GroupList& Groups() = 0;

  // Stream transfers of the layer beneath. Nickname of the peer behind a
  // transfer key ("" when unknown); an answer to an offer; a file or a
  // text stream offered to one peer.
  virtual std::string NicknameOfKey(const std::string& key) = 0;
  virtual void AnswerTransfer(int32_t uid, bool accept, const std::string& path) = 0;
  // Bytes received so far of an offer this peer took; -1 when unknown.
  virtual int64_t BytesReceived(int32_t /*uid*/) { return -1; }
  virtual void OfferFile(const std::string& path, const std::string& nickname, int32_t id) = 0;
  virtual void OfferStream(const std::string& name, std::unique_ptr<std::istream> stream,
                           const std::string& nickname) = 0;
};

}  // namespace cscw
