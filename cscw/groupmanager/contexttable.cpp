/*
 * Keeps a group's context files in a table keyed by an ordered id and guarded by one mutex, plus
 * helpers that check and locate those files on disk. A name may enter the table or be looked up in
 * a folder only if it is a single plain component. ResolveContextFile then canonicalises both the
 * folder and the file and refuses any result outside the folder. Because ids are ordered,
 * GetNewestId and EntriesBefore can read the latest and the earlier entries. Each table method
 * takes the lock and hands back values, never references into the table.
 */
#include "cscw/groupmanager/contexttable.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

namespace cscw {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

// Takes what follows the last '/', or the last '\\' only when there is no '/': "docs/a.bin" gives
// "a.bin", "x\\y.bin" gives "y.bin", and a bare name comes back whole.
std::string ContextFileName(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) slash = path.rfind('\\');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::optional<std::filesystem::path> ResolveContextFile(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  if (folder.empty() || !IsPlainFileName(name)) return std::nullopt;
  std::error_code ec;
  // Canonicalising resolves links and fails on a folder that does not exist; any error yields
  // nullopt.
  fs::path base = fs::canonical(fs::path(folder), ec);
  if (ec) return std::nullopt;
  fs::path file = fs::canonical(base / name, ec);
  // A directory or anything else that is not a regular file is refused, as is any error.
  if (ec || !fs::is_regular_file(file, ec) || ec) return std::nullopt;
  // The resolved file must still sit directly in the folder: a link that
  // leads elsewhere is not served.
  if (file.parent_path() != base) return std::nullopt;
  return file;
}

bool ContextTable::AddEntry(const std::string& fileName, const std::string& owner, int32_t id) {
  if (!IsPlainFileName(fileName)) return false;
  MutexLock hold(mutex_);
  // A full table or an id already present returns false and leaves the table unchanged.
  if (entries_.size() >= kMaxEntries) return false;
  return entries_.emplace(id, ContextEntry{fileName, owner}).second;
}

bool ContextTable::RemoveEntry(const std::string& fileName, const std::string& owner, int32_t id) {
  MutexLock hold(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    bool byTexts = it->second.fileName == fileName && it->second.owner == owner;
    // Id 0 matches by name and owner only; at most one entry, the first match, is erased.
    bool byId = id != 0 && it->first == id;
    if (byTexts || byId) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool ContextTable::HasEntry(const std::string& fileName, const std::string& owner) const {
  MutexLock hold(mutex_);
  for (const auto& [id, e] : entries_)
    if (e.fileName == fileName && e.owner == owner) return true;
  return false;
}

bool ContextTable::HasId(int32_t id) const {
  MutexLock hold(mutex_);
  return entries_.count(id) != 0;
}

std::optional<ContextEntry> ContextTable::Find(int32_t id) const {
  MutexLock hold(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void ContextTable::Clear() {
  MutexLock hold(mutex_);
  entries_.clear();
}

std::size_t ContextTable::Count() const {
  MutexLock hold(mutex_);
  return entries_.size();
}

bool ContextTable::Empty() const { return Count() == 0; }

int32_t ContextTable::GetNewestId() const {
  MutexLock hold(mutex_);
  // Keys are ordered, so the last key is the largest id; an empty table gives 0.
  return entries_.empty() ? 0 : entries_.rbegin()->first;
}

std::vector<std::pair<int32_t, ContextEntry>> ContextTable::EntriesBefore(int32_t id) const {
  MutexLock hold(mutex_);
  std::vector<std::pair<int32_t, ContextEntry>> out;
  // Stops at the first id not below `id`: with ids 3, 5 and 9 and `id` 9, it yields 3 and 5.
  for (auto it = entries_.begin(); it != entries_.end() && it->first < id; ++it) out.emplace_back(*it);
  return out;
}

std::vector<std::pair<int32_t, ContextEntry>> ContextTable::Entries() const {
  MutexLock hold(mutex_);
  return {entries_.begin(), entries_.end()};
}

bool FitsOneStream(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A file whose size cannot be read counts as not fitting; the limit is 2147483647 bytes.
  return !error && size <= static_cast<std::uintmax_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace cscw
