#pragma once
// The files shared in a group: an ordered map from id (the owner's
// synchronised clock when it shared the file) to file name and owner's user
// name. Inserting under an existing id keeps the existing entry.
//
// The table is read by the application (HasEntry, from its own threads) and
// changed on the P2P threads, so every operation holds the table's mutex.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

struct ContextEntry {
  std::string fileName;  // plain name, no folder
  std::string owner;     // user name of the member who shared it
  bool operator==(const ContextEntry&) const = default;
};

// A name that can stand for a file inside one folder: not empty, not "."
// or "..", no '/', '\\' or NUL byte. Names that come from peers must pass it
// before they touch the disk.
bool IsPlainFileName(std::string_view name);

// The part of a path after its last '/', or when there is none after its
// last '\\'; the whole text when it holds neither.
std::string ContextFileName(std::string_view path);

// Whether the file can travel as one stream (whose size field is 32 bits):
// a file of 2 GiB or more is refused by every sender, so it is never listed.
bool FitsOneStream(const std::string& path);

// The file `name` inside `folder`, or nothing when the name is not plain or
// the file, once links are resolved, is not a regular file inside the
// folder.
std::optional<std::filesystem::path> ResolveContextFile(const std::string& folder, const std::string& name);

class ContextTable {
 public:
  // Entries beyond this are refused.
  static constexpr std::size_t kMaxEntries = 1024;

  // Adds (file name, owner) under id. False, with nothing changed, when the
  // id exists, the table is full or the name is not a plain file name.
  bool AddEntry(const std::string& fileName, const std::string& owner, int32_t id);
  // Removes the first entry in id order whose file name and owner both
  // equal the texts, or whose id equals `id` (0: match by texts only).
  bool RemoveEntry(const std::string& fileName, const std::string& owner, int32_t id);
  bool HasEntry(const std::string& fileName, const std::string& owner) const;
  bool HasId(int32_t id) const;
  std::optional<ContextEntry> Find(int32_t id) const;
  void Clear();
  std::size_t Count() const;
  bool Empty() const;
  // The newest (greatest) id; 0 when empty.
  int32_t GetNewestId() const;
  // Every entry whose id is less than `id`, ascending.
  std::vector<std::pair<int32_t, ContextEntry>> EntriesBefore(int32_t id) const;
  std::vector<std::pair<int32_t, ContextEntry>> Entries() const;

 private:
  mutable Mutex mutex_;
  std::map<int32_t, ContextEntry> entries_ GUARDED_BY(mutex_);
};

}  // namespace cscw
