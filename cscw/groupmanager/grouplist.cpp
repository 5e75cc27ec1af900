/*
 * Keeps the directory of known groups as a vector in insertion order, searched linearly by name.
 * Every public method takes the plain mutex, and IndexOf expects it held. The add methods apply
 * different limits. AddGroup caps the total but does not check for duplicates. AddGroupIfAbsent
 * also rejects a known name. AddAnnouncedGroup additionally caps the groups per administrator.
 * AddOwnGroup checks only the name, so the list can grow past kMaxGroups.
 */
#include "cscw/groupmanager/grouplist.h"

#include <algorithm>

#include "cscw/codec/cscwmessage.h"

namespace cscw {

namespace {
// Largest size_t, which can never be a valid index, so it marks "not found".
constexpr std::size_t npos = static_cast<std::size_t>(-1);
}

bool GroupList::IsValidGroupName(std::string_view name) {
  for (char c : name) {
    // These characters would break the message fields a name travels in. An empty name passes this
    // check.
    if (c == ' ' || c == FieldSeparator || c == RecordSeparator || c == '\0') return false;
  }
  return true;
}

std::size_t GroupList::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return npos;
}

void GroupList::AddGroup(const std::string& admin, const std::string& name, int32_t id) {
  PlainLock hold(mutex_);
  // With no duplicate check, a name can be listed twice; IndexOf and Find then see only the first
  // entry.
  if (entries_.size() >= kMaxGroups) return;
  entries_.push_back({admin, name, id});
}

bool GroupList::AddGroupIfAbsent(const std::string& admin, const std::string& name, int32_t id) {
  PlainLock hold(mutex_);
  if (IndexOf(name) != npos || entries_.size() >= kMaxGroups) return false;
  entries_.push_back({admin, name, id});
  return true;
}

bool GroupList::AddAnnouncedGroup(const std::string& admin, const std::string& name, int32_t id) {
  PlainLock hold(mutex_);
  if (IndexOf(name) != npos || entries_.size() >= kMaxGroups) return false;
  const auto own = std::count_if(entries_.begin(), entries_.end(),
                                 [&](const GroupEntry& e) { return e.admin == admin; });
  // Counts the entries already held by this administrator, so a single peer cannot fill the
  // directory through announcements.
  if (static_cast<std::size_t>(own) >= kMaxGroupsPerAdmin) return false;
  entries_.push_back({admin, name, id});
  return true;
}

bool GroupList::AddOwnGroup(const std::string& admin, const std::string& name, int32_t id) {
  PlainLock hold(mutex_);
  if (IndexOf(name) != npos) return false;
  entries_.push_back({admin, name, id});
  return true;
}

void GroupList::ReplaceGroup(const std::string& admin, const std::string& name, int32_t id) {
  PlainLock hold(mutex_);
  const std::size_t i = IndexOf(name);
  if (i != npos) {
    entries_[i].admin = admin;
    entries_[i].id = id;
  } else if (entries_.size() < kMaxGroups) {
    entries_.push_back({admin, name, id});
  }
}

bool GroupList::RemoveGroup(const std::string& name) {
  PlainLock hold(mutex_);
  const std::size_t i = IndexOf(name);
  if (i == npos) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

GroupList::Removal GroupList::RemoveGroupBy(const std::string& name, const std::string& admin) {
  PlainLock hold(mutex_);
  const std::size_t i = IndexOf(name);
  if (i == npos) return Removal::Absent;
  // Only the administrator listed for the name can remove the entry; anyone else gets NotAdmin and
  // the list is unchanged.
  if (entries_[i].admin != admin) return Removal::NotAdmin;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  return Removal::Removed;
}

bool GroupList::HasGroup(const std::string& name) const {
  PlainLock hold(mutex_);
  return IndexOf(name) != npos;
}

std::string GroupList::GetAdmin(const std::string& name) const {
  PlainLock hold(mutex_);
  const std::size_t i = IndexOf(name);
  return i == npos ? std::string() : entries_[i].admin;
}

int32_t GroupList::GetGroupId(const std::string& text) const {
  PlainLock hold(mutex_);
  for (const auto& e : entries_)
    if (e.name == text || e.admin == text) return e.id;
  // -1 means nothing matched.
  return -1;
}

bool GroupList::SetAdmin(const std::string& name, const std::string& nickname) {
  PlainLock hold(mutex_);
  const std::size_t i = IndexOf(name);
  if (i == npos) return false;
  entries_[i].admin = nickname;
  return true;
}

std::string GroupList::RemoveGroupsOf(const std::string& nickname) {
  PlainLock hold(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Only the first group this nickname administers is removed. The result is empty when it
    // administers none.
    if (it->admin == nickname) {
      std::string name = std::move(it->name);
      entries_.erase(it);
      return name;
    }
  }
  return {};
}

std::vector<std::string> GroupList::RemoveAllGroupsOf(const std::string& nickname) {
  PlainLock hold(mutex_);
  std::vector<std::string> names;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->admin == nickname) {
      names.push_back(std::move(it->name));
      // erase returns the next element, so the loop does not advance the iterator in this branch.
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return names;
}

std::optional<GroupEntry> GroupList::Find(const std::string& name) const {
  PlainLock hold(mutex_);
  const std::size_t i = IndexOf(name);
  if (i == npos) return std::nullopt;
  return entries_[i];
}

std::vector<std::string> GroupList::GetGroupNames() const {
  PlainLock hold(mutex_);
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  return names;
}

std::vector<GroupEntry> GroupList::GetEntries() const {
  PlainLock hold(mutex_);
  // Returns a copy, so the caller can read it after the lock is released.
  return entries_;
}

std::size_t GroupList::Count() const {
  PlainLock hold(mutex_);
  return entries_.size();
}

bool GroupList::Empty() const {
  PlainLock hold(mutex_);
  return entries_.empty();
}

void GroupList::Clear() {
  PlainLock hold(mutex_);
  entries_.clear();
}

}  // namespace cscw
