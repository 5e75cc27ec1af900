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
// Forming the group: every creation draws a random group id (the id field
// of WKG), and one rule (cscw::FormingRule) decides between groups of one
// name whatever the order of the announcements: the lowest id wins; two
// groups of one id, which a network cut leaves behind when each side elects
// its own administrator, are told apart by who lost whom, else by the
// lower administrator's nickname.
// The directory always names the best announcement heard; a peer that is
// in, joining or creating a group of that name and hears a better one
// leaves its group without a word (its members follow the same rule by
// themselves, and a LEA names no group, so it could reach a peer in the
// group it moves to) and joins the better one. A creator that is asked to
// admit a joiner before it has entered its own group keeps the request and
// answers it once it is a member, or refuses it ("NJO 4") when it follows
// another group.
//
// JoinOrCreateGroup is the object's request: it is decided when it runs
// (join the group the directory names, else create it), and the layer
// carries it through: a refusal, an administrator that is lost during the
// join or a join that gets no answer is reported ("OnJoinError") and tried
// again after a growing pause, kMaxJoinAttempts times at most. A member
// whose administrator leaves before it sent the history asks the new one,
// or ends its join itself when it is the new one.
//
// Group traffic from a peer that a member does not list is kept (bounded)
// until the peer is listed, then what it sent from the listing frame's
// clock on is read: a member just admitted sends to the list it got, and
// its first message may reach another member before the administrator's
// ADD does. The ADD carries the admission's clock, so what the new member
// sent before it (which the administrator passes on) and after it (which
// the others keep) meet without a gap.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cscw/core/layer.h"
#include "cscw/core/randomsource.h"
#include "cscw/groupmanager/formingrule.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/groupmanager/strangertraffic.h"
#include "cscw/layer/greetingqueue.h"
#include "cscw/p2p/p2plink.h"
#include "velto/coop/contextsignal.h"
#include "velto/coop/jointimer.h"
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
  // Tries of one JoinOrCreateGroup, and the pauses between them (doubled
  // each time, up to the longest, plus up to half again at random).
  static constexpr int kMaxJoinAttempts = 8;
  // Peers lost by the P2P layer that are remembered until heard again.
  static constexpr std::size_t kMaxLostPeers = 1024;
  // Group traffic held during a move.
  static constexpr std::size_t kMaxHeldTraffic = 256;
  static constexpr std::chrono::milliseconds kFirstJoinRetry{100};
  static constexpr std::chrono::milliseconds kLongestJoinRetry{3200};
  // Default limit of a join's wait for its answer.
  static constexpr std::chrono::milliseconds kDefaultJoinAnswerLimit{60000};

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
  // Joins `group` when the directory knows it, else creates it, and keeps
  // at it (see above).
  void JoinOrCreateGroup(const std::string& group);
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
  // `nickname` was lost by the P2P layer and not heard since: a list that
  // names it is stale there. Noted, so that this member asks for the list
  // again when it hears it.
  bool SkipLostPeer(const std::string& nickname);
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
  void SetJoinAnswerLimit(std::chrono::milliseconds limit) { joinAnswerLimit_.store(limit); }
  // A retry or the wait for a join's answer is armed.
  bool IsJoinTimerArmed() const { return joinTimer_.Pending(); }
  // The group of the last JoinOrCreateGroup, until it is left or given up.
  std::string WantedGroup() const;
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
  void ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName,
                      int32_t clock);
  void ReceiveJoinRequest(const std::string& joiner, const std::string& userName);
  void ReceiveJoinRefused(const std::string& sender, const std::string& payload, int32_t clock);
  void ReceiveContextSync(const std::string& code, const std::string& sender, const std::string& payload);
  // Offers one context file to the joiner and waits for its end.
  void OfferContextFile(const std::string& joiner, const std::string& file);
  void ResetContextState();
  // Forming the group (see above); the caller holds formation_.
  void Contend(const std::string& group, const std::string& sender, int32_t id);
  // Moves to the group the directory names for `group` when it ranks
  // better than the one this peer is in or joining.
  void FollowBest(const std::string& group);
  // Leaves the group this peer is in (without a word) or was joining and
  // joins the one the directory names for `group`.
  void MoveTo(const std::string& group);
  // The peers lost on this side, for the forming rule; the caller holds
  // formation_.
  cscw::FormingRule::Losses Losses() const;
  // Between groups of one id: `challenger`'s wins over `holder`'s here; the
  // caller holds formation_.
  bool TwinBeats(const cscw::GroupClaim& challenger, const cscw::GroupClaim& holder);
  // Forgets the own directory entry of `group` unless this peer
  // administers or creates that group; the caller holds formation_.
  void DropStaleOwnEntry(const std::string& group);
  // `admin` refused a join as no administrator: its entry goes and the
  // groups of the name are asked for again (REF to every peer).
  void ForgetAdmin(const std::string& group, const std::string& admin);
  // The administrator of the group this peer is in or joining withdrew it
  // (it moved to another group of the name): this peer leaves without a
  // word, asks for the groups of the name and tries again; the caller
  // holds formation_.
  void GroupEnded(const std::string& group);
  // Forgets the peers lost and the election noted (a move or a leave).
  void ForgetLosses();
  // Refuses the join requests kept for an own group this peer gives up.
  void RefuseKeptJoins();
  // This peer has named a group and administers it, but is not its member
  // yet.
  bool IsCreating();
  // Runs the object's request once more: join, create, or nothing while
  // one is under way.
  void TryFormation();
  // The join of `group` failed: the next try after a pause, or the end.
  void JoinFailed(const std::string& group);
  // The join has ended well: the tries start from the first again.
  void JoinSucceeded();
  // Sends the object's EXT, EXC or VAL to the group, or holds it during a
  // move; EndMove sends (or, `send` false, drops) what was held.
  void SendGroupTraffic(const std::string& code, const std::string& text);
  void EndMove(bool send);
  // A member still waiting for the history whose administrator `gone` left:
  // it asks the new one to admit it (again), or ends its join itself when
  // it is the new one.
  void ResumeHistory(const std::string& gone);
  // A member that its administrator dropped (its list comes without it)
  // asks to be admitted again, keeping its history; the caller holds
  // formation_.
  void Rejoin();
  // A member whose list lacks its administrator asks to be admitted again;
  // the caller holds formation_.
  void MendOwnList();
  // A member whose list lacks an administrator it cannot reach (admitted
  // by an ADD whose member list it did not take, then the administrator
  // was lost): no election names another, and nobody announces the group
  // again. Its group is gone for it: it leaves without
  // a word, keeping its history, and joins the group of the name. The
  // caller holds formation_.
  void LeaveOrphanedGroup();
  // Notes a member removed from the list; the caller holds formation_.
  void NoteDropped(const std::string& nickname);
  // An administrator that meets again, or hears group traffic from, a
  // member it lost sends it the member list: the member then asks again.
  void AnswerStranger(const std::string& sender, bool traffic);
  // Group traffic (EXT, EXC, VAL) from a peer this member does not list:
  // kept, as the administrator's ADD that lists it may come after it on
  // another connection (the sender lists this member already).
  void KeepStrangerTraffic(const std::string& sender, const std::string& text, int32_t clock);
  // Takes the traffic kept from peers listed now, in arrival order, for
  // the reader: what they sent from `since` on (the clock of the frame
  // that listed them); the rest is dropped.
  using KeptFrame = cscw::StrangerTraffic::Frame;
  std::vector<KeptFrame> TakeListedStrangerTraffic(int32_t since);
  // A peer lost on this side is heard again: a member asks for the list it
  // skipped it in and hands it what it stored since the loss.
  void MeetAgain(const std::string& nickname);
  // Hands each peer met again what this peer stored since it lost it, once
  // this peer is a member with no join under way and lists that peer; the
  // caller holds formation_.
  void ResendStored();
  // After the administrator was lost: the member this peer's election
  // picked, until it announces itself.
  void NoteElection(const std::string& gone);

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
  std::atomic<std::chrono::milliseconds> joinAnswerLimit_{kDefaultJoinAnswerLimit};
  // Held by every step that reads the directory and changes the group this
  // peer is in or joining, so that an announcement cannot fall between the
  // two. Recursive: a step may lead to another (a WKG to a join).
  mutable std::recursive_mutex formation_;
  std::string wanted_;  // guarded by formation_
  // The group of a request whose tries ran out: its next announcement
  // starts the request again; guarded by formation_.
  std::string followed_;
  int attempts_ = 0;  // guarded by formation_
  // Join requests kept while this peer is creating its group; guarded by
  // formation_.
  std::vector<std::pair<std::string, std::string>> keptJoins_;
  // Between leaving a group for another of its name (a move, a withdrawal)
  // and the end of the join there, the object's group traffic waits here
  // (code, text) instead of going to nobody; guarded by formation_.
  bool moving_ = false;
  std::vector<std::pair<std::string, std::string>> heldTraffic_;
  // Group traffic from peers not listed yet, oldest first; emptied when
  // this peer leaves; guarded by formation_.
  cscw::StrangerTraffic strangerTraffic_;
  // The administrator this peer's election picked and that has not
  // announced itself yet; guarded by formation_.
  std::string unconfirmedAdmin_;
  // Refusals of a member's request to be admitted again; guarded by
  // formation_.
  int rejoinTries_ = 0;
  // Peers of the group this peer lost on its side (no goodbye): the
  // administrators, and the members lost under the present administrator
  // (a member lost before an election may rank before the one elected).
  // When a group of the same id meets this one again, the side that lost
  // its administrator yields to it and the side that kept it holds;
  // guarded by formation_.
  std::set<std::string> lostAdmins_;
  std::set<std::string> lostMembers_;
  // Members this peer removed from its list (lost or gone), until admitted
  // again; guarded by formation_.
  std::set<std::string> droppedMembers_;
  // A peer left out of a list during a join was heard again: the list is
  // asked for when the join ends; guarded by formation_.
  bool relist_ = false;
  // Peers met again and the clock at their loss, until this peer's stored
  // messages since then have gone to them; guarded by formation_.
  std::map<std::string, int32_t> resendSince_;
  // Peers the P2P layer lost (and the clock then) until heard again, and
  // those of them left out of a list meanwhile.
  cscw::PlainMutex lostMutex_;
  std::map<std::string, int32_t> linkLost_ GUARDED_BY(lostMutex_);
  std::map<std::string, int32_t> metAgain_ GUARDED_BY(lostMutex_);
  std::set<std::string> skipped_ GUARDED_BY(lostMutex_);
  JoinTimer joinTimer_;
};

}  // namespace velto
