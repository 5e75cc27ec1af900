#pragma once
// One peer's view of the group it belongs to: the group record with its
// members in admission order, the join state, the shared context, the
// message history and the validation requests this peer sent.
//
// The group manager is a front for its parts, each in its own files and all
// sharing one GroupState (record, stores, join state) and its lock:
//   GroupDirectory   directory announcements (WKG, RWG, ADC)
//   GroupMembership  create, join steps, leave, members, election
//   SharedContext    shared files (ACS, RFC, AFC, SCL, CID, file transfers)
//   GroupHistory     the history a joiner loads (ACL, the "COM" stream)
//   GroupExchange    external messages, commands and validation votes
// It owns the parts and the timer thread of their time limits, and reaches
// its owner (the CSCW layer) only through GroupOwner.
//
// Join steps and their time limits are described in membership.h: when the
// administrator vanishes, leaves, refuses silently or a step does not
// arrive in time, the joiner returns to state 0, raises "OnJoinError" with
// the text "5" and may join again. A peer that the administrator already
// counts as a member (its earlier join broke off) is admitted again under
// its own nickname.
//
// Who may send what: messages of the administrator's role (NJO, ADD, USR,
// SCL, the history stream) are taken only from the group's administrator
// and only in the join state that expects them; EXT, EXC, VAL, ACS, RFC and
// LEA only from members, ACS and RFC only for the sender's own entries;
// AFC, CID, ACL and AUL are answered only for members. While a join runs
// the joiner does not know the earlier members yet: what they send is held
// until the member list arrives and then taken or dropped.
//
// Threads: commands run on the application's command worker, message
// receipts on the P2P receive thread, transfers on the stream threads, lost
// peers on the thread that reports them, time limits on the manager's own
// timer thread. The lock is never held while sending or raising events
// (those are collected in a GroupOutbox and done after release).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cscw/groupmanager/contexttable.h"
#include "cscw/groupmanager/directory.h"
#include "cscw/groupmanager/exchange.h"
#include "cscw/groupmanager/groupparts.h"
#include "cscw/groupmanager/groupstate.h"
#include "cscw/groupmanager/history.h"
#include "cscw/groupmanager/membership.h"
#include "cscw/groupmanager/sharedcontext.h"

namespace cscw {

class BaseEvent;
class GroupOwner;
class StreamTransferEvent;

class GroupManager {
 public:
  // Join states.
  static constexpr int32_t kNoGroup = GroupState::kNoGroup;
  static constexpr int32_t kJoinSent = GroupState::kJoinSent;
  static constexpr int32_t kContextAsked = GroupState::kContextAsked;
  static constexpr int32_t kContextFiles = GroupState::kContextFiles;
  static constexpr int32_t kHistoryAsked = GroupState::kHistoryAsked;
  static constexpr int32_t kUsersAsked = GroupState::kUsersAsked;
  static constexpr int32_t kMember = GroupState::kMember;

  // The "OnJoinError" text of a join that broke off (time limit, lost or
  // silent administrator, a step that could not be sent).
  static constexpr const char* kJoinBrokenOff = GroupMembership::kJoinBrokenOff;
  // Stream name of the history.
  static constexpr const char* kHistoryStream = GroupHistory::kStreamName;
  // Default time limit of one join step.
  static constexpr std::chrono::milliseconds kDefaultJoinStepTimeout{12000};
  // Bounds of what peers can make this manager keep.
  static constexpr std::size_t kMaxExpectedFiles = SharedContext::kMaxExpectedFiles;
  static constexpr std::size_t kMaxHeldMessages = GroupState::kMaxHeldMessages;
  static constexpr std::size_t kMaxJoiners = GroupMembership::kMaxJoiners;
  static constexpr std::size_t kMaxUnclaimedOffers = SharedContext::kMaxUnclaimedOffers;
  static constexpr std::size_t kMaxFileCopies = SharedContext::kMaxFileCopies;

  explicit GroupManager(GroupOwner* owner);
  ~GroupManager();
  GroupManager(const GroupManager&) = delete;
  GroupManager& operator=(const GroupManager&) = delete;

  // Ends the timer thread. The owner calls it before it tears the P2P layer
  // down; the destructor calls it too.
  void Stop();
  // Time limit of each join step (tests shorten it). The administrator
  // waits at most a third of it for context files still arriving before it
  // answers a context request.
  void SetJoinStepTimeout(std::chrono::milliseconds timeout);
  // How often a member asks the administrator for the recent history to
  // catch up (tests shorten it).
  void SetHistorySyncPeriod(std::chrono::milliseconds period);

  // ---- Session.
  // Empties the group record, the message stores and the validation list;
  // keeps the user name.
  void Login(const std::string& toolName, const std::string& userName);
  // Leaves the group (in state 6), then forgets the group state, the user
  // name and the shared context.
  void Logout();

  // ---- Group operations of the commands.
  // Adds the own directory entry, announces it (WKG, id 0) and makes this
  // peer the only member and administrator. False for an empty or invalid
  // name, for a name that another announcement took meanwhile, or a failed
  // announcement.
  // `id`: the group id the announcement carries.
  bool CreateGroup(const std::string& name, int32_t id = 0);
  // True when the join request went out.
  bool JoinGroup(const std::string& name, const std::string& admin, int32_t id);
  // Leaves the group this peer is in or joining without a word and joins
  // `name` under `admin`, keeping and merging the history (see
  // GroupMembership::MoveTo). True when the join request went out.
  bool MoveTo(const std::string& name, const std::string& admin, int32_t id);
  // True when the leave message went out.
  bool LeaveGroup();

  // ---- State.
  bool IsInGroup() const;
  int32_t GetState() const;
  std::string GetUserName() const;
  std::string GetGroupName() const;
  std::string GetAdmin() const;
  int32_t GetGroupId() const;
  std::vector<MemberRecord> GetMembers() const;
  std::vector<std::string> GetUserList() const;
  // Nickname of the member with that user name; empty when none.
  std::string GetMemberNickname(const std::string& userName) const;
  // The shared context.
  bool HasContextEntry(const std::string& fileName, const std::string& owner) const;
  std::vector<std::pair<int32_t, ContextEntry>> GetContextEntries() const;
  // The stored history, newest first.
  std::vector<MessageRecord> GetHistory() const;
  // Pending validation requests of this peer.
  std::size_t PendingValidations() const;

  // ---- Directory.
  // "WKG name F id" to all peers; false (after the error report) when the
  // P2P layer could not send.
  bool NotifyNewGroup(const std::string& name, int32_t id);
  // WKG of the current group to one peer when this peer administers it
  // and is a member (state 6).
  void NotifyGroupTo(const std::string& nickname);
  // "RWG name" to all peers; the result is ignored.
  void SendRemoveGroup(const std::string& name);
  // "ADC name nickname" to all peers; false (after the error report) when
  // the P2P layer could not send.
  bool SendChangeGroupAdmin(const std::string& name, const std::string& nickname);

  // ---- Administrator election.
  // Run by every remaining member when the administrator is removed: the
  // first member (admission order) becomes administrator; the elected peer
  // announces itself with ADC and announces the group again with WKG, so
  // peers that dropped the group with the lost administrator learn it anew.
  void ElectAdmin();
  // The member that the election picks once `departed` is out of the list;
  // empty when none.
  std::string ElectionCandidate(const std::string& departed) const;
  // Whether an ADC naming `nickname` for `group` is acceptable here: always
  // for a group this peer is no member of; for its own group only when the
  // nickname is the administrator this peer already elected, or the one its
  // election picks when the recorded administrator goes.
  bool AcceptsAdminChange(const std::string& group, const std::string& nickname) const;

  // ---- Members.
  // A lost peer: handled as RemoveMember; a joiner that loses its
  // administrator breaks the join off. The member's user name, or "".
  std::string PeerRemoved(const std::string& nickname);
  std::string RemoveMember(const std::string& nickname);

  // ---- Streams. True when the group manager answered / took the transfer
  // (the event then goes no further up).
  bool StreamRequested(StreamTransferEvent& event);
  bool StreamReceived(StreamTransferEvent& event);
  // A file this peer offered was taken or refused: the next member's copy
  // of the same context file goes out. The event goes on up.
  void StreamEnded(const StreamTransferEvent& event);

  // ---- External messages, commands and votes.
  void SendExtMessage(const std::string& text);
  void SendExtCommand(const std::string& text);
  void SendValMessage(const std::string& text);
  // This peer's own messages in the history, again, to a member that it
  // lost on its side only and hears again: sent meanwhile, they did not
  // reach it.
  void HandOwnMessagesTo(const std::string& nickname);
  // Receipts; each raises its event ("OnExtMessage", "OnExtCommand",
  // "OnValidationRequest") when the sender is a member.
  void ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second, int32_t time);
  void ReceiveExtCommand(const std::string& sender, const std::string& command, int32_t value, int32_t time);
  void ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time);
  void ReceiveValidationAnswer(const std::string& code, const std::string& sender, const std::string& payload);
  void CheckValidation(int32_t id);
  void RemoveVoter(const std::string& nickname);

  // ---- Membership messages.
  void ReceiveJoinRequest(const std::string& sender, const std::string& userName);
  void ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time);
  void ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName);
  // A frame from `sender` sent at `time`, before it is read (`list`: a
  // member list or addition): later messages older than it are copies.
  void NoteFrameFrom(const std::string& sender, int32_t time, bool list);
  void ReceiveUserListRequest(const std::string& sender);
  // `*withoutMe` is set when the administrator's list lacks this peer.
  void ReceiveUserList(const std::string& sender, const std::string& listText, bool* withoutMe = nullptr);
  // Administrator: the member list (USR) to one peer.
  void SendUserListTo(const std::string& nickname);
  // Member, its administrator announced the group: asks it for the member
  // list; true when an earlier request went unanswered for half a catch-up
  // period (the administrator lists this peer no more: join again).
  bool AskAdminsList();
  void ReceiveLeave(const std::string& sender);
  // After a frame sent at `since` is read: what peers it listed here sent
  // from then on, kept while they were unlisted, is read now.
  void ReadListedTraffic(int32_t since);

  // ---- Shared context and history.
  void AddToContext(const std::string& path);
  void RemoveFromContext(const std::string& fileName, const std::string& owner);
  void ReceiveContextRequest(const std::string& sender, int32_t id);
  void ReceiveContextList(const std::string& sender, const std::string& listText);
  void ReceiveContextFileRequest(const std::string& sender, int32_t id);
  void ReceiveStackRequest(const std::string& sender, int32_t id);
  void ReceiveAddContext(const std::string& sender, const std::string& idText, const std::string& owner,
                         const std::string& fileName);
  void ReceiveRemoveContext(const std::string& sender, const std::string& fileName, const std::string& owner);
  void SetContextFolder(const std::string& folder);
  std::string GetContextFolder() const;

  // ---- Sending and reporting.
  // To every member, the own peer included; nothing when there is none.
  // `time` -1 stands for the synchronised clock.
  void SendToGroup(const std::string& message, int32_t time);
  bool SendToPeer(const std::string& nickname, const std::string& message);
  // Raises an event of the CSCW layer (to the layer above).
  void NotifyEvent(BaseEvent& event);
  // A failed group operation: InfoEvent "OnFatalError", level "ERROR",
  // layer "CSCW-GM". The operation stops; nothing is thrown.
  void RaiseError(const std::string& text);

 private:
  class Timer;
  using Clock = std::chrono::steady_clock;

  // Re-reads a message held during the join, now that the members are known.
  void ReplayHeld(const GroupState::HeldMessage& message);
  // Timer thread: time limits.
  void OnTimer();
  // RaiseError for the timer thread: a report that throws is dropped.
  void RaiseErrorQuietly(const std::string& text);
  // The next wake-up of the timer. Caller holds the lock.
  void RearmLocked() REQUIRES(state_.mutex);

  GroupState state_;
  GroupParts parts_;
  GroupDirectory directory_;
  GroupExchange exchange_;
  GroupMembership membership_;
  SharedContext context_;
  GroupHistory history_;
  std::unique_ptr<Timer> timer_;  // guarded by state_.mutex
  bool stopped_ = false;          // guarded by state_.mutex
};

}  // namespace cscw
