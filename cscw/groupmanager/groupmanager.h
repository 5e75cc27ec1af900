#pragma once
// One peer's view of the group it belongs to.
//
// SKELETON. What the CSCW layer and the directory need is working: the
// group record, CreateGroup, the directory messages (WKG to all or to one
// peer, RWG, ADC), the election placeholder, the sends to the group and the
// error report. Membership (join protocol, leaving, lost members), the
// shared context, the message history and the validation votes are TODO
// stubs with their final signatures.
//
// Threads: the commands run on the application's command worker, message
// receipts on the P2P receive thread, lost peers on the thread that reports
// them. The group record, the state and the user name are guarded by
// mutex_; it is never held while sending or raising events.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class BaseEvent;
class CSCWPeer;
class StreamTransferEvent;

struct MemberRecord {
  std::string nickname;  // P2P identity
  std::string userName;  // login name
  bool operator==(const MemberRecord&) const = default;
};

// The current group and its members in admission order.
struct GroupRecord {
  std::string name;   // empty: no current group
  std::string admin;  // administrator's nickname
  int32_t id = 0;
  std::vector<MemberRecord> members;

  void AddMember(const std::string& nickname, const std::string& userName) { members.push_back({nickname, userName}); }
  // Removes the first member with that nickname; true when one went.
  bool RemoveMember(const std::string& nickname);
  // Removes all members and empties name and administrator; the id stays.
  void Clear();
  std::string GetUserName(const std::string& nickname) const;
  std::string GetNickname(const std::string& userName) const;
  // Index of the first member whose nickname or user name is the text; -1.
  int GetMemberIndex(const std::string& text) const;
  bool IsAdmin(const std::string& nickname) const { return nickname == admin; }
};

class GroupManager {
 public:
  // Join states.
  static constexpr int32_t kNoGroup = 0;
  static constexpr int32_t kJoinSent = 1;
  static constexpr int32_t kMember = 6;

  explicit GroupManager(CSCWPeer* owner);
  GroupManager(const GroupManager&) = delete;
  GroupManager& operator=(const GroupManager&) = delete;

  // ---- Session.
  // Empties the group record (and the message stores); keeps the user name.
  void Login(const std::string& toolName, const std::string& userName);
  void Logout();

  // ---- Group operations of the commands.
  // Adds the own directory entry, announces it (WKG, id 0) and makes this
  // peer the only member and administrator. False for an empty or invalid
  // name, a name that another announcement took meanwhile, or a failed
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
  // first member (admission order) with a nickname becomes administrator;
  // the elected peer itself announces it with ADC.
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
  // A lost peer: handled as RemoveMember; its user name, or "" when it was
  // no member.
  std::string PeerRemoved(const std::string& nickname);
  std::string RemoveMember(const std::string& nickname);

  // ---- Streams. True when the group manager answered / took the transfer
  // (the event then goes no further up).
  bool StreamRequested(StreamTransferEvent& event);
  bool StreamReceived(StreamTransferEvent& event);

  // ---- External messages, commands and votes.
  void SendExtMessage(const std::string& text);
  void SendExtCommand(const std::string& text);
  void SendValMessage(const std::string& text);
  void ReceiveExtMessage(const std::string& text, const std::string& second, int32_t time);
  void ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time);
  void ReceiveValidationAnswer(const std::string& code, const std::string& sender, const std::string& payload);
  void CheckValidation(int32_t id);
  void RemoveVoter(const std::string& nickname);

  // ---- Membership messages.
  void ReceiveJoinRequest(const std::string& sender, const std::string& userName);
  void ReceiveJoinRefused(const std::string& sender, const std::string& reason, int32_t time);
  void ReceiveAddUser(const std::string& nickname, const std::string& userName);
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
  void ReceiveRemoveContext(const std::string& fileName, const std::string& owner);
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
  void RaiseStatus(const std::string& name, const std::string& source, const std::string& text,
                   const std::string& layer = "CSCW-GM");

  CSCWPeer* const owner_;
  mutable std::mutex mutex_;  // guards the fields below
  GroupRecord record_;
  std::string userName_;
  int32_t state_ = kNoGroup;
  std::string contextFolder_;
};
