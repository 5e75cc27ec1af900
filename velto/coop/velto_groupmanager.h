#pragma once
// velto::GroupManager: the plug-in's view of the group it belongs to.
//
// It holds the group record (members in admission order), the names of the
// shared context, the message history with the messages that arrive while a
// join is pending (a MessageStack), and the validation requests this peer
// sent. There are no join states: a peer is a member while its own user
// name is in the member list, and the join runs as
//   joiner J sends JOI; administrator A sends CSS, offers each context file,
//   CSE, then "USR <list>" to J and "ADD J" to the group and to J;
//   on its own ADD, J sends "ACL <oldest buffered id>"; A answers
//   "COM <history>", which ends J's join.
// Who may send what: USR, ADD, NJO, CSS, CSE and COM are taken only from
// the group's administrator (COM only while a join is pending); EXT, EXC,
// VAL, LEA, ACS, RCE and ACL only from members; ADC only from the group's
// administrator or the member its election picks.
//
// It shares the client's group pieces where the two agree: the record, the
// history and the validations live in a GroupState, the directory
// announcements (WKG, RWG, ADC) go through a GroupDirectory and the
// election is the GroupElection. GroupState's join state stays at kNoGroup:
// membership is read from the member list. The CSCW layer reaches those
// pieces through a GroupOwner link that this manager keeps.
//
// Threads: commands run on the application's command worker, message
// receipts on the P2P receive thread, lost peers on the thread that reports
// them. The record, the context names and the user name are guarded by the
// group lock (GroupState::mutex), which is never held while sending or
// raising events; the message lists guard themselves.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cscw/groupmanager/directory.h"
#include "cscw/groupmanager/election.h"
#include "cscw/groupmanager/groupstate.h"

namespace cscw {
class GroupOwner;
}  // namespace cscw

namespace velto {

class CSCWPeer;

class GroupManager {
 public:
  // Context names beyond this are refused.
  static constexpr std::size_t kMaxContextNames = 1024;
  // The longest history text sent to a joiner: "COM " and the text must fit
  // one message frame of the plug-in (256000 bytes with its header).
  static constexpr std::size_t kMaxHistoryBytes = 255000;
  // The newest records of a history text that fit kMaxHistoryBytes.
  static std::string BoundedHistory(std::string text);

  explicit GroupManager(CSCWPeer* owner);
  ~GroupManager();
  GroupManager(const GroupManager&) = delete;
  // The shared group pieces' view of the CSCW layer.
  cscw::GroupOwner& Owner();
  GroupManager& operator=(const GroupManager&) = delete;

  // ---- Session.
  // Forgets the group record, the messages and the validations; keeps the
  // user name.
  void Login(const std::string& userName);
  // Leaves the group when a member, then forgets the messages, the
  // validations and the user name. The context names stay.
  void Logout();

  // ---- Group operations.
  // Names the record and makes this peer its administrator, then announces
  // it (WKG) with the group id `id`; this peer enters it through its own
  // join when the WKG returns.
  void CreateGroup(const std::string& name, int32_t id = 0);
  // Sends JOI to the administrator; false (with a text) when this peer is a
  // member already. True whatever the send gave; `reached` tells it.
  bool JoinGroup(const std::string& name, const std::string& admin, int32_t id, bool* reached = nullptr);
  // `tell`: LEA to the members (and RWG when this peer was alone and the
  // administrator). A peer that moves to another group of the same name
  // leaves without a word: its members move too, and a LEA, which names no
  // group, could reach one of them in the group it moves to. It also keeps
  // its history, which the group it enters merges with its own.
  void LeaveGroup(bool tell = true);
  // Asks the administrator for the whole history ("ACL "): the messages
  // buffered meanwhile are taken once when it comes.
  void RequestHistory();
  // A member asks its administrator to admit it again (JOI), keeping its
  // record and history: the administrator may have dropped it. False when
  // the request did not go out.
  bool Rejoin();
  // Sends `nickname` the messages stored since `time`.
  void SendStoredSince(const std::string& nickname, int32_t time);
  // Removes a member that left or was lost; returns its user name ("" when
  // it was none). Elects a new administrator when it was the administrator.
  std::string RemoveMember(const std::string& nickname);

  // ---- Directory.
  void NotifyNewGroup();
  void NotifyGroupTo(const std::string& nickname);
  void SendRemoveGroup(const std::string& name);
  void SendChangeGroupAdmin(const std::string& name, const std::string& nickname);
  // Whether an ADC for `group` naming `nickname` may change the directory:
  // for the own group only the administrator or the elected member.
  bool AcceptsAdminChange(const std::string& group, const std::string& nickname) const;

  // ---- Receipts (sender = the peer's nickname).
  // The administrator's answer to a join request (after the context
  // exchange): "NJO 4", "NJO 2", "NJO 1", or the member list and ADD.
  void AnswerJoinRequest(const std::string& sender, const std::string& userName);
  // USR; false when it was not taken. The list replaces this peer's; a
  // member admitted again keeps itself (its ADD follows). A member takes
  // its administrator's list at any time; `withoutMe` is set when that
  // list no longer names it.
  bool ReceiveUserList(const std::string& sender, const std::string& text, bool* withoutMe = nullptr);
  // Administrator: the member list to every other member, after a member
  // went (a joiner admitted meanwhile may list it still).
  void SendUserListToMembers();
  // Administrator: the member list to one peer.
  void SendUserListTo(const std::string& nickname);
  // ADD (frame time `time`): Added (a new member), Again (this peer
  // admitted again while listed: it asks for the history, no event) or
  // Ignored. A member sends a new member what it stored since `time`.
  enum class Addition { Ignored, Added, Again };
  // A frame from `sender` sent at `time`, before it is read (`list`: a
  // member list or addition): later messages older than it are copies.
  void NoteFrameFrom(const std::string& sender, int32_t time, bool list);
  Addition ReceiveAddUser(const std::string& sender, const std::string& nickname, const std::string& userName,
                          int32_t time);
  // COM: the history that ends a join; false when it was not taken. The
  // records this peer held and the history lacked go to the administrator
  // again (EXT with their own ids), which hands them on to the group.
  bool ReceiveMessageStack(const std::string& sender, const std::string& text);
  // ACL: sends "COM <history>" to a member: as much of the history, from
  // the newest record on, as one message frame carries.
  void SendMessageStack(const std::string& requester, int32_t id);
  // EXT from a member: buffered while a join is pending, else stored;
  // false when not taken or held already. An administrator hands on to the
  // group what a member it admitted brought from before its admission.
  bool ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second, int32_t time);
  // VAL from a member; the own one opens a vote. False when not taken.
  bool ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time);
  void ReceiveValidationAnswer(const std::string& code, const std::string& sender, const std::string& payload);

  // ---- Sending.
  void SendExtMessage(const std::string& text);
  void SendExtCommand(const std::string& text);
  void SendValMessage(const std::string& text);
  void SendToGroup(const std::string& message);

  // ---- Context names.
  bool AddContextName(const std::string& name);
  // Removes the first equal name; true when one went.
  bool RemoveContextName(const std::string& name);
  std::vector<std::string> ContextNames() const;

  // ---- Join buffering (the CSCW layer's join-pending flag). A join that
  // ends without a history keeps what it buffered.
  void SetBuffering(bool on) {
    if (on)
      state_.stack.SetBuffering(true);
    else
      state_.stack.EndBuffering();
  }

  // ---- State.
  bool IsMember() const;                             // own user name in the member list
  bool IsMember(const std::string& nickname) const;  // that nickname is a member
  bool IsAdmin(const std::string& nickname) const;   // the record's administrator
  std::string GetUserName() const;
  std::string GetGroupName() const;
  std::string GetAdmin() const;
  int32_t GetGroupId() const;
  std::string GetMemberUserName(const std::string& nickname) const;
  std::string GetMemberNickname(const std::string& userName) const;
  std::vector<std::string> GetUserList() const;
  std::vector<cscw::MemberRecord> GetMembers() const;
  std::vector<cscw::MessageRecord> GetHistory() const { return state_.stack.Stored(); }
  std::vector<cscw::MessageRecord> GetBuffered() const { return state_.stack.Buffered(); }
  std::size_t PendingValidations() const { return state_.validations.Count(); }

 private:
  class OwnerLink;

  void ElectAdmin(const std::string& own);
  void RaiseOutcomes(const std::vector<cscw::VoteOutcome>& outcomes);
  void RaiseStatus(const std::string& name, const std::string& source, const std::string& text);
  std::string Own() const;
  // Own user name in the member list; the caller holds the group lock.
  bool IsMemberLocked() const REQUIRES(state_.mutex);

  CSCWPeer* const owner_;
  std::unique_ptr<OwnerLink> link_;  // the shared pieces' view of owner_
  mutable cscw::GroupState state_;
  cscw::GroupDirectory directory_;
  cscw::GroupElection election_;
  std::vector<std::string> context_;  // guarded by the group lock
  // Administrator: the clock at each member's last admission; guarded by
  // the group lock.
  std::map<std::string, int32_t> admitted_;
};

}  // namespace velto
