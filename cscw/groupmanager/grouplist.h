#pragma once
// The directory of the groups announced on the network.
//
// An ordered sequence of entries (administrator's nickname, group name, id)
// in the order in which they were added. It is read and changed on the P2P
// receive thread (WKG, RWG, ADC), on the thread that reports peers coming
// and going, and on the application's command thread, so every operation
// holds the list's mutex. Compound steps that must not be split by another
// thread (test-and-add, test-and-remove) are single operations here.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

struct GroupEntry {
  std::string admin;  // P2P nickname of the administrator
  std::string name;
  int32_t id = 0;
  bool operator==(const GroupEntry&) const = default;
};

class GroupList {
 public:
  // Entries beyond this are not taken: the list grows with what peers
  // announce.
  static constexpr std::size_t kMaxGroups = 256;
  // Entries one announcing peer may have: a peer is in one group at a
  // time, so more than a handful is a peer filling the directory.
  static constexpr std::size_t kMaxGroupsPerAdmin = 4;

  // What RemoveGroupBy did.
  enum class Removal { Removed, NotAdmin, Absent };

  // False when the name holds a blank, a field or record separator (0xB7,
  // 0xA6) or a NUL byte: such a name cannot travel in the group messages
  // (ADC splits at the blank) or would split into several fields.
  static bool IsValidGroupName(std::string_view name);

  // Appends an entry without testing for an existing name (nothing when the
  // list is full).
  void AddGroup(const std::string& admin, const std::string& name, int32_t id);
  // Appends an entry unless one of that name exists or the list is full;
  // true when added.
  bool AddGroupIfAbsent(const std::string& admin, const std::string& name, int32_t id);
  // An announcement of another peer: appended unless the name exists, the
  // list is full or `admin` has kMaxGroupsPerAdmin entries already.
  bool AddAnnouncedGroup(const std::string& admin, const std::string& name, int32_t id);
  // The own group: appended unless the name exists, whatever the capacity,
  // so peers filling the directory cannot keep this peer from creating one.
  bool AddOwnGroup(const std::string& admin, const std::string& name, int32_t id = 0);
  // The entry of that name names `admin` and `id` from now on, in its
  // place; appended (within the capacity) when there is none.
  void ReplaceGroup(const std::string& admin, const std::string& name, int32_t id);
  // Removes the first entry of that name; true when one was removed.
  bool RemoveGroup(const std::string& name);
  // Removes the first entry of that name only when its administrator is
  // `admin`.
  Removal RemoveGroupBy(const std::string& name, const std::string& admin);
  bool HasGroup(const std::string& name) const;
  // Administrator of the first entry of that name; empty when none.
  std::string GetAdmin(const std::string& name) const;
  // Id of the first entry whose name or whose administrator equals the
  // text; -1 when none.
  int32_t GetGroupId(const std::string& text) const;
  // Sets the administrator of the first entry of that name; false when none.
  bool SetAdmin(const std::string& name, const std::string& nickname);
  // Removes the first entry administered by `nickname` and returns its
  // name; empty when none. One entry per call.
  std::string RemoveGroupsOf(const std::string& nickname);
  // Removes every entry administered by `nickname` (a lost peer) and
  // returns their names in list order.
  std::vector<std::string> RemoveAllGroupsOf(const std::string& nickname);
  // A copy of the first entry of that name.
  std::optional<GroupEntry> Find(const std::string& name) const;

  std::vector<std::string> GetGroupNames() const;
  std::vector<GroupEntry> GetEntries() const;
  std::size_t Count() const;
  bool Empty() const;
  void Clear();

 private:
  // Index of the first entry of that name; npos when none.
  std::size_t IndexOf(const std::string& name) const REQUIRES(mutex_);

  mutable PlainMutex mutex_;
  std::vector<GroupEntry> entries_ GUARDED_BY(mutex_);
};

}  // namespace cscw
