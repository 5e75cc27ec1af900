/*
 * Keeps the peer table behind one mutex: AddOrRefresh enters or refreshes entries from pulses, Age
 * shifts every window once per tick and returns the expired keys, and Remove drops an entry. Every
 * query that judges a contested nickname goes through RivalOf and HolderOf, which expect mutex_
 * already held.
 */
#include "cscw/p2p/peertable.h"

namespace cscw {

void PeerTable::SetOwn(const std::string& key, const std::string& nickname) {
  PlainLock hold(mutex_);
  ownKey_ = key;
  ownNickname_ = nickname;
}

std::string PeerTable::RivalOf(const std::string& key, const std::string& nickname) const {
  // Returns the first other carrier in key order, so with three carriers only one of them is
  // named.
  for (const auto& [other, info] : peers_)
    if (other != key && info.nickname == nickname) return other;
  return {};
}

std::string PeerTable::HolderOf(const std::string& nickname) const {
  std::string alone;
  int carriers = 0;
  // An announced carrier wins at once; otherwise only a sole carrier, announced or not, holds the
  // nickname, and two unannounced carriers leave it without a holder.
  for (const auto& [key, info] : peers_) {
    if (info.nickname != nickname) continue;
    // At most one of a nickname's keys was reported present: a key is
    // reported only while it carries its nickname alone.
    if (info.announced) return key;
    alone = key;
    ++carriers;
  }
  return carriers == 1 ? alone : std::string();
}

bool PeerTable::AddOrRefresh(const std::string& key, const std::string& nickname, PulseOutcome* outcome) {
  PulseOutcome local;
  PulseOutcome& out = outcome ? *outcome : local;
  out = PulseOutcome{};
  PlainLock hold(mutex_);
  auto it = peers_.find(key);
  if (it == peers_.end()) {
    // Applies only to keys not yet in the table and only after SetOwn; Clear empties the own key
    // and turns this guard off.
    if (!ownKey_.empty() && key != ownKey_ && nickname == ownNickname_) {
      // The own nickname stays the own key's in the own table.
      out.state = kClaimed;
      out.rival = ownKey_;
      return false;
    }
    PeerInfo info;
    info.nickname = nickname;
    // A full window keeps a new entry alive without further pulses: after k ticks its sum is 20 -
    // k, so it expires at the eleventh Age.
    info.window.fill(1);
    info.state = 0;
    out.rival = RivalOf(key, nickname);
    peers_.emplace(key, std::move(info));
    out.state = 0;
    return true;
  }
  PeerInfo& info = it->second;
  // The window is not refreshed either, so a key that keeps the other nickname ages out.
  if (info.nickname != nickname) {
    out.state = kRefused;
    return false;
  }
  int& newest = info.window[PeerInfo::kWindow - 1];
  // Only the first pulse since the last Age finds the newest slot 0; a new entry starts with it 1,
  // so it reaches state 1 in the next tick and state 2 a tick later.
  if (newest == 0 && info.state < 3) ++info.state;
  newest = 1;
  out.state = info.state;
  out.rival = RivalOf(key, nickname);
  // An entry held back by a rival is announced at its first pulse after that rival has gone.
  if (info.state >= 2 && !info.announced && out.rival.empty()) {
    info.announced = true;
    out.announce = true;
  }
  return false;
}

bool PeerTable::StateIsTwo(const std::string& key) const {
  PlainLock hold(mutex_);
  auto it = peers_.find(key);
  return it != peers_.end() && it->second.state == 2;
}

std::vector<std::string> PeerTable::GetKeys() const {
  PlainLock hold(mutex_);
  std::vector<std::string> keys;
  keys.reserve(peers_.size());
  for (const auto& entry : peers_) keys.push_back(entry.first);
  return keys;
}

std::vector<std::string> PeerTable::UncontestedKeys() const {
  PlainLock hold(mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, info] : peers_)
    if (HolderOf(info.nickname) == key) keys.push_back(key);
  return keys;
}

std::string PeerTable::Nickname(const std::string& key) const {
  PlainLock hold(mutex_);
  auto it = peers_.find(key);
  return it == peers_.end() ? std::string() : it->second.nickname;
}

std::string PeerTable::FindKey(const std::string& nickname) const {
  PlainLock hold(mutex_);
  return HolderOf(nickname);
}

bool PeerTable::Heard(const std::string& key, std::string* nickname) const {
  PlainLock hold(mutex_);
  auto it = peers_.find(key);
  if (it == peers_.end()) return false;
  if (!it->second.announced && !RivalOf(key, it->second.nickname).empty()) return false;
  if (nickname) *nickname = it->second.nickname;
  return true;
}

PeerTable::Removal PeerTable::Remove(const std::string& key) {
  PlainLock hold(mutex_);
  Removal r;
  auto it = peers_.find(key);
  if (it == peers_.end()) return r;
  r.removed = true;
  r.nickname = it->second.nickname;
  // A contested entry that was never announced leaves silently, because the layer above never
  // learned of it.
  r.report = it->second.announced || RivalOf(key, r.nickname).empty();
  peers_.erase(it);
  return r;
}

void PeerTable::Clear() {
  PlainLock hold(mutex_);
  peers_.clear();
  ownKey_.clear();
  ownNickname_.clear();
}

bool PeerTable::Empty() const {
  PlainLock hold(mutex_);
  return peers_.empty();
}

std::vector<std::string> PeerTable::Age() {
  PlainLock hold(mutex_);
  std::vector<std::string> expired;
  for (auto& [key, info] : peers_) {
    int sum = 0;
    // The newest slot is zeroed after the loop and would add nothing, so the sum covers only the
    // shifted slots.
    for (int k = 0; k < PeerInfo::kWindow - 1; ++k) {
      info.window[k] = info.window[k + 1];
      sum += info.window[k];
    }
    info.window[PeerInfo::kWindow - 1] = 0;
    if (sum <= kExpiredSum) expired.push_back(key);
  }
  return expired;
}

bool PeerTable::Get(const std::string& key, PeerInfo* info) const {
  PlainLock hold(mutex_);
  auto it = peers_.find(key);
  if (it == peers_.end()) return false;
  *info = it->second;
  return true;
}

}  // namespace cscw
