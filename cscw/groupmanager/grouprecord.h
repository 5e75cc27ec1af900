#pragma once
// One peer's view of the group it belongs to: name, administrator, id and
// the members in admission order (the creator first, then every joiner in
// the order the administrator admitted it). Every member keeps the same
// order, so all of them elect the same new administrator without talking.
//
// A plain value: the group manager that holds it guards it with its lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cscw {

struct MemberRecord {
  std::string nickname;  // P2P identity
  std::string userName;  // login name, what users see
  bool operator==(const MemberRecord&) const = default;
};

class GroupRecord {
 public:
  // Members beyond this are refused: the list grows with what peers send.
  static constexpr std::size_t kMaxMembers = 256;

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& GetAdmin() const { return admin_; }
  void SetAdmin(std::string nickname) { admin_ = std::move(nickname); }
  int32_t GetId() const { return id_; }
  void SetId(int32_t id) { id_ = id; }

  // Appends a member. False (nothing added) when the list is full or the
  // nickname is empty.
  bool AddMember(const std::string& nickname, const std::string& userName);
  // Removes the first member with that nickname; true when one went.
  bool RemoveMember(const std::string& nickname);
  std::size_t GetMemberCount() const { return members_.size(); }
  // Removes every member and empties name and administrator; the id stays.
  void Clear();

  // User name of the member with that nickname; empty when none.
  std::string GetUserName(const std::string& nickname) const;
  // Nickname of the member with that user name; empty when none.
  std::string GetNickname(const std::string& userName) const;
  // Index of the first member whose nickname or user name equals the text;
  // -1 when none (and for an empty text).
  int GetMemberIndex(const std::string& text) const;
  // True when a member has exactly this nickname.
  bool IsMember(const std::string& nickname) const;
  bool IsAdmin(const std::string& nickname) const { return !nickname.empty() && nickname == admin_; }

  std::vector<MemberRecord> GetMembers() const { return members_; }
  std::vector<std::string> GetNicknames() const;
  std::vector<std::string> GetUserNames() const;

  // Each member as nickname, FieldSeparator, user name; the records joined
  // by RecordSeparator, none after the last. No members: an empty text.
  std::string GetUserListText() const;
  // Takes a member list of the administrator (the USR payload). Records
  // whose nickname or user name is already a member, incomplete records and
  // repeated records are skipped; the others are put in front of the
  // present members, in the list's order, so the result is the
  // administrator's admission order. Returns the records added, in list
  // order. Records beyond the capacity are dropped.
  std::vector<MemberRecord> LoadUserList(const std::string& text);
  // The members of a member list text, in its order: complete records
  // only, each nickname and user name once, within the capacity.
  static std::vector<MemberRecord> ReadUserList(const std::string& text);
  // The members from now on, in this order.
  void SetMembers(std::vector<MemberRecord> members) { members_ = std::move(members); }

 private:
  std::string name_;
  std::string admin_;
  int32_t id_ = 0;
  std::vector<MemberRecord> members_;
};

}  // namespace cscw
