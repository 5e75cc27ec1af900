#pragma once
// The CSCW layer: the middle layer of a cooperative stack, between the P2P
// layer below (a P2PLink: PeerManager, or the in-memory network of the
// tests) and the application layer above.
//
// It keeps the login state, runs the twelve CSCW commands, reads every CSCW
// message that arrives (OnMsgRcv), keeps the directory of announced groups
// and raises the CSCW events. It owns the group manager and the P2P layer,
// and proposes nicknames to the P2P layer (DecisionHandler). The group
// manager reaches it only through GroupOwner.
//
// Threads: commands run on the command worker of the layer above; events
// from below run on the P2P thread that raised them. So command and event
// handlers run at the same time: the login flag is atomic, the group list
// has its own mutex, and the group manager guards its own state. A new peer
// is greeted (REF, then the group notice) by the layer's greeting worker,
// which runs from login to logout, so that a peer that does not take
// connections holds up no pulse thread.
//
// Groups of one name: every creation draws a positive group id (the id
// field of WKG), and GroupForming keeps the directory on the best claim of
// each name. A member or administrator whose group yields to the one the
// directory names (after a partition longer than the peers' time-out, or a
// member that took over on its side only) moves to it, keeping its
// history. One-sided drops: a member that hears its administrator announce
// the group asks for the member list; an administrator that hears again
// from a member it lost announces the group to it and answers its request
// with the list; a member whose administrator's list lacks it joins again
// (admitted again, with the list and history); a member that lost another
// member on its side only and finds it on the list again sends it its own
// messages and asks it for its group, which makes that member send its
// own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cscw/core/layer.h"
#include "cscw/core/randomsource.h"
#include "cscw/groupmanager/forming.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/groupmanager/groupowner.h"
#include "cscw/layer/greetingqueue.h"
#include "cscw/p2p/p2plink.h"

namespace cscw {

class CSCWMessage;
class GroupManager;

// Builds the default lower layer, a PeerManager with the client's profile.
// Only callers that leave the factory out need it linked in.
P2PLinkFactory DefaultP2PLinkFactory();

class CSCWPeer : public Layer<CSCWPeer>, public DecisionHandler, public GroupOwner {
 public:
  // `upper` receives the events of this layer and those it passes on.
  // `factory` builds the P2P layer with this layer as its upper handler.
  explicit CSCWPeer(Handler* upper, P2PLinkFactory factory = DefaultP2PLinkFactory());
  // Disconnects the P2P layer (also when nobody logged out), then deletes
  // it and the group manager.
  ~CSCWPeer() override;

  // DecisionHandler: a random identifier of at most 30 characters; the
  // previous proposal is ignored.
  std::string ChooseNickname(const std::string& previous) override;
  // The group's administrator (also while joining it) or a member.
  bool IsGroupPeer(const std::string& nickname) override;

  // "OnInfoMessage", level "INFO", layer "CSCW", to the layer above.
  void SendInfoMessage(const std::string& text) override;
  // An "OnInfoMessage" answering a command that is refused.
  void SendRefusal(const std::string& text);
  // True when logged in; otherwise reminds "You need to login before doing
  // that!" and returns false.
  bool CheckLogin();
  bool IsLoggedIn() const { return loggedIn_.load(); }
  // The P2P nickname when logged in; otherwise the login reminder and "".
  std::string GetNickname();
  // The P2P nickname without the login test (the group manager's view).
  std::string OwnNickname() override;
  int32_t GetSynchroTime() override;
  bool IsGroupPresent(const std::string& name) const;
  // Names of the announced groups, in directory order.
  std::vector<std::string> GetGroupList() const;
  // User names of the current group's members, in member order.
  std::vector<std::string> GetUserList() const;

  // Forwarders to the P2P layer; the frame time is the synchronised clock
  // (SendToPeers: `time`, -1 for the clock now).
  bool SendToPeer(const std::string& nickname, const std::string& message) override;
  bool SendToAll(const std::string& message) override;
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& message, int32_t time) override;

  void SetContextFolder(const std::string& folder);
  std::string GetContextFolder() const;

  // Greetings of new peers not yet sent, and the wait until all have gone
  // out (for tests that bring stacks to rest).
  std::size_t PendingGreetings() const { return greetings_.Pending(); }
  bool WaitGreetingsSent(std::chrono::milliseconds timeout) { return greetings_.WaitIdle(timeout); }

  // For the group manager (GroupOwner).
  GroupList& Groups() override { return groups_; }
  const GroupList& Groups() const { return groups_; }
  GroupManager& Manager() { return *manager_; }
  P2PLink& Link() { return *link_; }
  RandomSource& Random() { return random_; }
  // Raises an event of this layer: it goes to the layer above without
  // passing this layer's own table. The caller keeps the record.
  void RaiseEvent(BaseEvent& event) override { NotifyEvent(&event); }
  std::string NicknameOfKey(const std::string& key) override;
  // "SendStreamTransferAnswer" down the stack.
  void AnswerTransfer(int32_t uid, bool accept, const std::string& path) override;
  int64_t BytesReceived(int32_t uid) override { return link_->StreamBytesReceived(uid); }
  void OfferFile(const std::string& path, const std::string& nickname, int32_t id) override;
  void OfferStream(const std::string& name, std::unique_ptr<std::istream> stream, const std::string& nickname) override;

 private:
  // Commands.
  void Login(Command& command);
  void Logout(Command& command);
  void LeaveGroup(Command& command);
  void JoinGroup(Command& command);
  void CreateGroup(Command& command);
  void SendValidationAnswer(Command& command);
  void SendExtMessage(Command& command);
  void SendExtCommand(Command& command);
  void AddToContext(Command& command);
  void RemoveFromContext(Command& command);
  void SendValMessage(Command& command);
  void SendFile(Command& command);

  // Events from the P2P layer.
  void OnMsgRcv(MessageEvent* event);
  void OnStreamTransferRequest(StreamTransferEvent* event);
  void OnStreamTransferReceived(StreamTransferEvent* event);
  void OnStreamTransferEnded(StreamTransferEvent* event);
  void OnAddPeer(StatusEvent* event);
  void OnRemovePeer(StatusEvent* event);
  // Run by the greeting worker: REF, then the group notice.
  void Greet(const std::string& nickname);
  // Events that this layer passes on unchanged.
  void PassStream(StreamTransferEvent*) {}
  void PassStatus(StatusEvent*) {}
  void PassInfo(InfoEvent*) {}

  // The reader: runs the handler of the message's code.
  void ReadMessage(const CSCWMessage& message, const std::string& sender, int32_t clock);
  // Directory messages.
  void ReceiveWellKnownGroup(const CSCWMessage& message, const std::string& sender, int32_t clock);
  void ReceiveRemoveGroup(const std::string& name, const std::string& sender);
  void ReceiveGroupRequest(const std::string& sender);
  void ReceiveChangeAdmin(const CSCWMessage& message, const std::string& sender);
  void ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t clock);
  void ReceiveUserList(const std::string& sender, const std::string& listText);

  // Forming: the own group as GroupForming sees it.
  GroupForming::Standing OwnStanding() const;
  // Moves to the group the directory names for `group`.
  void MoveTo(const GroupEntry& best);
  // An administrator that hears again from a member it lost on its side
  // only announces the group to it; asked for the list, it sends it: the
  // member, not on it, then joins again.
  void AnswerStranger(const std::string& sender, bool asksList);

  void RaiseStatus(const std::string& name, const std::string& source, int32_t clock, const std::string& text);
  void RaiseMessage(const std::string& name, const std::string& source, const std::string& message, int32_t clock,
                    int32_t number);

  RandomSource random_;
  GroupList groups_;
  GroupForming forming_;
  std::unique_ptr<GroupManager> manager_;
  std::atomic<bool> loggedIn_{false};
  std::unique_ptr<P2PLink> link_;
  GreetingQueue greetings_;
};

}  // namespace cscw
