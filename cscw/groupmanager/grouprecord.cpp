/*
 * Keeps members in a vector that is searched linearly and capped at kMaxMembers; each lookup
 * returns the first match. GetUserListText writes the separator text that LoadUserList and
 * ReadUserList parse. LoadUserList merges new records into the present members, while the static
 * ReadUserList builds a separate list and leaves the record unchanged.
 */
#include "cscw/groupmanager/grouprecord.h"

#include <algorithm>

#include "cscw/codec/cscwmessage.h"

namespace cscw {

bool GroupRecord::AddMember(const std::string& nickname, const std::string& userName) {
  // Existing nicknames are not checked, so the same nickname can be appended twice; RemoveMember
  // then removes only the first.
  if (nickname.empty() || members_.size() >= kMaxMembers) return false;
  members_.push_back({nickname, userName});
  return true;
}

bool GroupRecord::RemoveMember(const std::string& nickname) {
  // Only nicknames are compared; a matching user name removes nothing.
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const MemberRecord& m) { return m.nickname == nickname; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

void GroupRecord::Clear() {
  members_.clear();
  name_.clear();
  admin_.clear();
}

std::string GroupRecord::GetUserName(const std::string& nickname) const {
  for (const auto& m : members_)
    if (m.nickname == nickname) return m.userName;
  return {};
}

std::string GroupRecord::GetNickname(const std::string& userName) const {
  for (const auto& m : members_)
    if (m.userName == userName) return m.nickname;
  return {};
}

int GroupRecord::GetMemberIndex(const std::string& text) const {
  if (text.empty()) return -1;
  // Both fields are tested, so a text equal to one member's user name and a later member's
  // nickname yields the earlier index.
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (members_[i].nickname == text || members_[i].userName == text) return static_cast<int>(i);
  return -1;
}

bool GroupRecord::IsMember(const std::string& nickname) const {
  if (nickname.empty()) return false;
  return std::any_of(members_.begin(), members_.end(), [&](const MemberRecord& m) { return m.nickname == nickname; });
}

std::vector<std::string> GroupRecord::GetNicknames() const {
  std::vector<std::string> out;
  out.reserve(members_.size());
  for (const auto& m : members_) out.push_back(m.nickname);
  return out;
}

std::vector<std::string> GroupRecord::GetUserNames() const {
  std::vector<std::string> out;
  out.reserve(members_.size());
  for (const auto& m : members_) out.push_back(m.userName);
  return out;
}

std::string GroupRecord::GetUserListText() const {
  std::vector<CSCWRecord> records;
  records.reserve(members_.size());
  for (const auto& m : members_) records.push_back({m.nickname, m.userName});
  return CSCWMessage::JoinRecords(records);
}

std::vector<MemberRecord> GroupRecord::LoadUserList(const std::string& text) {
  std::vector<MemberRecord> added;
  if (text.empty()) return added;
  for (const auto& piece : CSCWMessage::Split(text, RecordSeparator)) {
    // The cap counts present members plus those accepted so far; with 250 members, at most 6
    // records are taken.
    if (members_.size() + added.size() >= kMaxMembers) break;
    auto fields = CSCWMessage::Split(piece, FieldSeparator);
    // Fields after the second are ignored.
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) continue;
    const std::string& nick = fields[0];
    const std::string& user = fields[1];
    // Each field is checked against both columns, so a nickname that equals an existing member's
    // user name is refused too.
    if (GetMemberIndex(nick) >= 0 || GetMemberIndex(user) >= 0) continue;
    // Repeats within the list itself are checked across fields as well: after "a,b", a record
    // "b,c" is skipped because its nickname equals an earlier user name.
    bool repeated = std::any_of(added.begin(), added.end(), [&](const MemberRecord& m) {
      return m.nickname == nick || m.userName == nick || m.nickname == user || m.userName == user;
    });
    if (repeated) continue;
    added.push_back({nick, user});
  }
  // For example, present [j] and list "c,u1" then "j,u2": j is skipped as a member, c is inserted
  // in front, and the result is [c, j].
  members_.insert(members_.begin(), added.begin(), added.end());
  return added;
}

std::vector<MemberRecord> GroupRecord::ReadUserList(const std::string& text) {
  std::vector<MemberRecord> out;
  if (text.empty()) return out;
  for (const auto& piece : CSCWMessage::Split(text, RecordSeparator)) {
    // Only the output list is capped, because there are no present members here.
    if (out.size() >= kMaxMembers) break;
    auto fields = CSCWMessage::Split(piece, FieldSeparator);
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) continue;
    const std::string& nick = fields[0];
    const std::string& user = fields[1];
    const bool repeated = std::any_of(out.begin(), out.end(), [&](const MemberRecord& m) {
      return m.nickname == nick || m.userName == nick || m.nickname == user || m.userName == user;
    });
    if (!repeated) out.push_back({nick, user});
  }
  return out;
}

}  // namespace cscw
