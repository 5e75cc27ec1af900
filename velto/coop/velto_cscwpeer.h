#pragma once
// velto::CSCWPeer: the CSCW layer of a plug-in stack, between the role layer
// above and the plug-in's P2P link below (or the in-memory network of the
// tests).
//
// Its command side is a P2PInvoker (the CSCW commands reach it as calls
// from the role layer's CSCWInvoker); its event side reads the group
// messages that arrive ("OnMsgRcv") and passes the other P2P events up. It
// owns the group manager and the P2P link and proposes nicknames to the
// link. Neither side has a worker: commands run on the application's
// command worker, events on the P2P thread that raised them. A new peer is
// greeted (REF, then the group notice) by the layer's greeting worker, which
// runs from login to logout, so that a peer that does not take connections
// holds up no pulse thread.
//
// Besides the shared codes it reads the plug-in's own: "CSS <user>" and
// "CSE" (the administrator's context exchange with a joiner), "NJO 3" (that
// exchange aborted), "ACS <file>" (a file shared, name only), "RCE <file>"
// (a file withdrawn) and "COM <history>" (the history, as a message). The
// administrator answers a join request from another peer with CSS, then
// offers the joiner each context file in turn and waits for its end (sent
// or refused, the joiner gone, or the per-file limit), then CSE and the
// join answer.
//
// Crossing creations: objects that reach the network together may each
// create the same group. Every creation draws a random group id (the id
// field of WKG); for a while after it created or began to join a group
// (kContentionWindow) a peer follows the announcement of that name with
// the lowest id it has heard: it joins that administrator, leaving the
// group it was in or was joining. Every creator announces to every peer,
// so all of them end in the group of the lowest id. A creator that is
// asked to admit a joiner before it has entered its own group keeps the
// request and answers it once it is a member. While the contention is
// open the directory entry of the name follows ids only: an ADC (which
// names no id) may come from the new administrator of a group that loses,
// so it is not taken; the WKG that an elected administrator sends with
// its group's id renames the administrator of the best group.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/layer.h"
#include "cscw/core/randomsource.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/layer/greetingqueue.h"
#include "cscw/p2p/p2plink.h"
#include "velto/coop/contextsignal.h"
#include "velto/coop/p2pinvoker.h"

namespace cscw {
class CSCWMessage;
}  // namespace cscw

namespace velto {

class GroupManager;

// Builds the plug-in's P2P link (velto::PeerManager) over the system's
// interfaces.
cscw::P2PLinkFactory PluginP2PLinkFactory();

class CSCWPeer : public cscw::Dispatcher<CSCWPeer>, public P2PInvoker, public cscw::DecisionHandler {
 public:
  // Default limit of the wait for one context file offered to a joiner.
  static constexpr std::chrono::milliseconds kDefaultContextFileLimit{10000};
  // How long after creating or joining a group a peer follows a better
  // announcement of its name.
  static constexpr std::chrono::seconds kContentionWindow{30};

  explicit CSCWPeer(Handler* upper, cscw::P2PLinkFactory factory = PluginP2PLinkFactory());
  // Disconnects the P2P link, then deletes it and the group manager.
  ~CSCWPeer() override;

  std::string ChooseNickname(const std::string& previous) override;
  // The group's administrator (also while joining it) or a member.
  bool IsGroupPeer(const std::string& nickname) override;

  // ---- Operations of the commands (run by CSCWInvoker).
  void Login(const std::string& tool, const std::string& user);
  void Logout();
  // True when the join request went out.
  bool JoinGroup(const std::string& group);
  void CreateGroup(const std::string& group);
  void LeaveGroup();
  // "ACK <id>" for answer 1, else "NAC <id>", to the requester.
  void SendValidationAnswer(int32_t id, const std::string& nickname, int32_t answer);
  void SendExtMessage(cscw::Command& command);
  void SendExtCommand(cscw::Command& command);
  void SendValMessage(cscw::Command& command);
  // False (no report) when the file cannot be opened.
  bool AddToContext(const std::string& file);
  void RemoveFromContext(const std::string& file);
  void SendFile(cscw::Command& command);

  // ---- For the group manager.
  void SendInfoMessage(const std::string& text);
  bool SendToPeer(const std::string& nickname, const std::string& message);
  void SendToAll(const std::string& message);
  void SendToPeers(const std::vector<std::string>& nicknames, const std::string& message, int32_t time);
  std::string OwnNickname();
  int32_t GetSynchroTime();
  // Raises an event of this layer to the layer above; the caller keeps it.
  void RaiseEvent(cscw::BaseEvent& event) { NotifyEvent(&event); }
  bool IsJoinPending() const { return joinPending_.load(); }
  void SetJoinPending(bool on);

  // ---- State.
  bool IsLoggedIn() const { return loggedIn_.load(); }
  cscw::GroupList& Groups() { return groups_; }
  GroupManager& Manager() { return *manager_; }
  cscw::P2PLink& Link() { return *link_; }
  bool IsContextSynchronising() const;
  std::string ContextSyncSender() const;
  bool ContextAdded() const { return contextAdded_.load(); }
  int32_t ContextCount() const { return contextCount_.load(); }
  void SetContextFileLimit(std::chrono::milliseconds limit) { contextFileLimit_.store(limit); }
  // Greetings of new peers not yet sent, and the wait until all have gone
  // out (for tests that bring stacks to rest).
  std::size_t PendingGreetings() const { return greetings_.Pending(); }
  bool WaitGreetingsSent(std::chrono::milliseconds timeout) { return greetings_.WaitIdle(timeout); }

 private:
  // Events from the P2P layer.
  void OnMsgRcv(cscw::MessageEvent* event);
  void OnTransferEnded(cscw::StreamTransferEvent* event);
  void OnAddPeer(cscw::StatusEvent* event);
  void OnRemovePeer(cscw::StatusEvent* event);
  // Run by the greeting worker: REF, then the group notice.
  void Greet(const std::string& nickname);
  void PassStream(cscw::StreamTransferEvent*) {}
  void PassStatus(cscw::StatusEvent*) {}
  void PassInfo(cscw::InfoEvent*) {}

  // The reader; false when the event should go on up (a WKG of a known
  // group).
  bool ReadMessage(const cscw::CSCWMessage& message, const std::string& sender, int32_t clock);
  bool ReceiveWellKnownGroup(const cscw::CSCWMessage& message, const std::string& sender, int32_t clock);
  void ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName);
  void ReceiveJoinRequest(const std::string& joiner, const std::string& userName);
  void ReceiveJoinRefused(const std::string& sender, const std::string& payload, int32_t clock);
  void ReceiveContextSync(const std::string& code, const std::string& sender, const std::string& payload);
  // Offers one context file to the joiner and waits for its end.
  void OfferContextFile(const std::string& joiner, const std::string& file);
  void ResetContextState();
  // Crossing creations (see above).
  // `fresh`: a creation, which starts a new contention in any case.
  void OpenContention(const std::string& group, const std::string& admin, int32_t id, bool fresh);
  void CloseContention();
  // True while a contention for `group` is open.
  bool IsContending(const std::string& group);
  void Contend(const std::string& group, const std::string& sender, int32_t id);
  // Leaves the group this peer is in or was joining and joins the one the
  // directory names for `group`.
  void MoveTo(const std::string& group);
  // This peer has named a group and administers it, but is not its member
  // yet.
  bool IsCreating();

  void RaiseStatus(const std::string& name, const std::string& source, int32_t clock, const std::string& text,
                   const std::string& layer = "CSCW");
  void RaiseMessage(const std::string& name, const std::string& source, const std::string& message, int32_t clock,
                    int32_t number);

  cscw::RandomSource random_;
  std::unique_ptr<GroupManager> manager_;
  std::atomic<bool> loggedIn_{false};
  std::atomic<bool> joinPending_{false};
  std::unique_ptr<cscw::P2PLink> link_;
  cscw::GroupList groups_;
  std::atomic<bool> joinRequestBusy_{false};
  std::atomic<bool> contextAdded_{false};
  std::atomic<int32_t> contextCount_{-1};
  // The joiner side of the context exchange.
  mutable cscw::PlainMutex syncMutex_;
  bool contextSync_ GUARDED_BY(syncMutex_) = false;
  std::string contextSyncSender_ GUARDED_BY(syncMutex_);
  std::string contextSyncText_ GUARDED_BY(syncMutex_);
  // The administrator side: the joiner being answered and its files.
  std::string joiner_ GUARDED_BY(syncMutex_);
  std::vector<std::string> pendingNames_ GUARDED_BY(syncMutex_);
  ContextSignal contextSignal_;
  std::atomic<std::chrono::milliseconds> contextFileLimit_{kDefaultContextFileLimit};
  cscw::GreetingQueue greetings_;
  // The group this peer follows the best announcement of, until `until`.
  struct Contention {
    std::string group;
    std::string admin;
    int32_t id = 0;
    std::chrono::steady_clock::time_point until;
  };
  cscw::PlainMutex contentionMutex_;
  Contention contention_ GUARDED_BY(contentionMutex_);
  std::vector<std::pair<std::string, std::string>> deferredJoins_ GUARDED_BY(contentionMutex_);
};

}  // namespace velto
