#pragma once
// One peer's view of the group it belongs to: the group record with its
// members in admission order, the join state, the shared context, the
// message history and the validation requests this peer sent.
//
// Join (joiner J, administrator A), one step after the other:
//   state 1  J sends JOI; A admits J (ADD to the group and to J)
//   state 2  J sends AFC; A answers SCL (the context entries)
//   state 3  J sends one CID per entry; A sends each file
//   state 4  J sends ACL; A sends the history as the text stream "COM"
//   state 5  J sends AUL; A answers USR (the member list)
//   state 6  member: J raises "OnGroupJoined"
// Every step has a time limit: when the administrator vanishes, leaves,
// refuses silently or a step does not arrive in time, the joiner returns to
// state 0, raises "OnJoinError" with the text "5" and may join again. A
// peer that the administrator already counts as a member (its earlier join
// broke off) is admitted again under its own nickname.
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
// timer thread. Every table is guarded by mutex_; it is never held while
// sending or raising events (those are collected and done after release).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contexttable.h"
#include "grouprecord.h"
#include "messagestack.h"
#include "threads.h"
#include "votes.h"

class BaseEvent;
class CSCWMessage;
class CSCWPeer;
class StreamTransferEvent;

class GroupManager {
 public:
  // Join states.
  static constexpr int32_t kNoGroup = 0;
  static constexpr int32_t kJoinSent = 1;
  static constexpr int32_t kContextAsked = 2;
  static constexpr int32_t kContextFiles = 3;
  static constexpr int32_t kHistoryAsked = 4;
  static constexpr int32_t kUsersAsked = 5;
  static constexpr int32_t kMember = 6;

  // The "OnJoinError" text of a join that broke off (time limit, lost or
  // silent administrator, a step that could not be sent).
  static constexpr const char* kJoinBrokenOff = "5";
  // Stream name of the history.
  static constexpr const char* kHistoryStream = "COM";
  // Default time limit of one join step.
  static constexpr std::chrono::milliseconds kDefaultJoinStepTimeout{12000};
  // Bounds of what peers can make this manager keep.
  static constexpr std::size_t kMaxExpectedFiles = 256;
  static constexpr std::size_t kMaxHeldMessages = 256;
  static constexpr std::size_t kMaxJoiners = 64;
  static constexpr std::size_t kMaxUnclaimedOffers = 64;
  static constexpr std::size_t kMaxFileCopies = 1024;

  explicit GroupManager(CSCWPeer* owner);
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
  bool CreateGroup(const std::string& name);
  // True when the join request went out.
  bool JoinGroup(const std::string& name, const std::string& admin, int32_t id);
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
  // WKG of the current group to one peer when this peer administers it.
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
  // Receipts; each raises its event ("OnExtMessage", "OnExtCommand",
  // "OnValidationRequest") when the sender is a member.
  void ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second,
                         int32_t time);
  void ReceiveExtCommand(const std::string& sender, const std::string& command, int32_t value, int32_t time);
  void ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time);
  void ReceiveValidationAnswer(const std::string& code, const std::string& sender, const std::string& payload);
  void CheckValidation(int32_t id);
  void RemoveVoter(const std::string& nickname);

  // ---- Membership messages.
  void ReceiveJoinRequest(const std::string& sender, const std::string& userName);
  void ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time);
  void ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName);
  void ReceiveUserListRequest(const std::string& sender);
  void ReceiveUserList(const std::string& sender, const std::string& listText);
  void ReceiveLeave(const std::string& sender);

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
  class Outbox;
  class Timer;
  using Clock = std::chrono::steady_clock;

  // A context file this peer waits for: listed by the administrator during
  // the join (SCL) and/or announced by its owner (ACS).
  struct ExpectedFile {
    int32_t id = 0;
    std::string owner;        // owner's user name
    std::string announcer;    // nickname that sent the ACS; "" when only listed
    bool listed = false;      // in the administrator's list: the join waits for it
    bool verified = false;    // the announcer is a member that owns the entry
    std::string acceptedKey;  // peer key of the offer taken
    std::string fileName;     // stream name of the offer taken
    Clock::time_point since;
  };
  // An offer held until its announcer is known to be a member.
  struct HeldOffer {
    int32_t uid = 0;
    std::string key;
    std::string nickname;
    std::string name;
  };
  // A file offer that came before the announcement it belongs to (offers
  // and messages travel on separate connections). It goes up to the
  // application and is answered here when the ACS follows in a moment.
  struct UnclaimedOffer {
    int32_t uid = 0;
    std::string key;
    std::string nickname;
    std::string name;
    Clock::time_point since;
  };
  // A message from a peer the joiner does not know yet.
  struct HeldMessage {
    std::string sender;
    std::string text;
    int32_t clock = 0;
  };
  // A peer this administrator admitted and whose join is not complete.
  struct Joiner {
    bool listed = false;  // SCL sent
  };

  // Callers hold mutex_.
  bool InJoin() const { return state_ >= kJoinSent && state_ < kMember; }
  bool IsSenderMember(const std::string& nickname) const;
  void ArmJoinStep();
  void Rearm();
  void ResetJoinData(Outbox& out);
  void AbortJoinLocked(Outbox& out);
  void ClearStoresLocked();
  // The record of `name` without members, with empty context and stores.
  void StartRecordLocked(const std::string& name, const std::string& admin, int32_t id);
  void RemoveVoterLocked(const std::string& nickname, Outbox& out);
  void RaiseOutcomes(const std::vector<VoteOutcome>& outcomes, Outbox& out);
  void RemoveMemberLocked(const std::string& nickname, const std::string& own, Outbox& out, std::string* user);
  void ElectAdminLocked(const std::string& own, Outbox& out);
  void HoldMessage(const std::string& sender, const std::string& text, int32_t clock);
  void RequestHistoryLocked(Outbox& out);
  void SendContextListLocked(const std::string& joiner, int32_t before, Outbox& out);
  bool AwaitingAnnouncedFiles() const;
  void FlushContextListsLocked(bool all, Outbox& out);
  ExpectedFile* FindExpected(int32_t id);
  void DropExpected(int32_t id);
  bool ListedFilesLeft() const;
  void AcceptOfferLocked(ExpectedFile& file, const std::string& key, const std::string& name, int32_t uid,
                         Outbox& out);
  // Answers, holds or refuses a file offer for an awaited entry.
  void HandleOfferLocked(ExpectedFile& file, const std::string& key, const std::string& nickname,
                         const std::string& name, int32_t uid, int32_t type, Outbox& out);
  // Forgets the unclaimed offers whose wait is over.
  void ForgetUnclaimedLocked();
  // Context files go to the members one after another: the P2P layer tells
  // pending sends apart by transfer number and address only, so peers on
  // one host could not receive the same file at once.
  void SendContextFileLocked(const std::string& path, const std::string& nickname, int32_t id, Outbox& out);
  void ContextFileDoneLocked(int32_t id, Outbox& out);
  void VerifyHeldLocked(Outbox& out);

  // Join step that failed to send: break the join off when it is still the
  // same join.
  void JoinStepFailed(uint64_t join, const std::string& error);
  // Timer thread: time limits.
  void OnTimer();
  // Re-reads a message held during the join, now that the members are known.
  void ReplayHeld(const HeldMessage& message);

  std::string Own();
  int32_t Now();
  std::string NicknameOfKey(const std::string& key);

  CSCWPeer* const owner_;
  mutable Mutex mutex_;  // guards every field below
  GroupRecord record_;
  ContextTable context_;
  ValidationList validations_;
  MessageStack stack_;
  std::string userName_;
  int32_t state_ = kNoGroup;
  std::string contextFolder_;
  // Joiner side.
  uint64_t join_ = 0;  // counts joins, so late failures of an old join are ignored
  std::vector<ExpectedFile> expected_;
  std::vector<HeldOffer> heldOffers_;
  std::vector<HeldMessage> held_;
  std::vector<UnclaimedOffer> unclaimed_;
  // Context files being sent, by id: the copy in flight (its time limit)
  // and the copies waiting for it.
  struct FileCopy {
    std::string path;
    std::string nickname;
  };
  std::map<int32_t, Clock::time_point> filesInFlight_;
  std::map<int32_t, std::vector<FileCopy>> filesWaiting_;
  int32_t historyUid_ = 0;
  std::string historyKey_;
  // Administrator side.
  std::map<std::string, Joiner> joiners_;
  std::map<std::string, int32_t> waitingLists_;  // joiner -> AFC id, answer deferred
  // Time limits.
  std::chrono::milliseconds stepTimeout_ = kDefaultJoinStepTimeout;
  Clock::time_point joinDeadline_ = Clock::time_point::max();
  Clock::time_point listDeadline_ = Clock::time_point::max();
  std::unique_ptr<Timer> timer_;
  bool stopped_ = false;
};
