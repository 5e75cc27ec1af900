#include "cscw/p2p/peertable.h"

namespace cscw {

bool PeerTable::AddOrRefresh(const std::string& key, const std::string& nickname, int* state, std::string* holder) {
  PlainLock hold(mutex_);
  auto it = peers_.find(key);
  if (it == peers_.end()) {
    // A nickname names one peer: messages, files and removals addressed to
    // it go to the key that holds it, never to a later claimant.
    for (const auto& [other, info] : peers_) {
      if (info.nickname != nickname) continue;
      if (state) *state = kClaimed;
      if (holder) *holder = other;
      return false;
    }
    PeerInfo info;
    info.nickname = nickname;
    info.window.fill(1);
    info.state = 0;
    peers_.emplace(key, std::move(info));
    if (state) *state = 0;
    return true;
  }
  PeerInfo& info = it->second;
  if (info.nickname != nickname) {
    if (state) *state = kRefused;
    return false;
  }
  info.window[PeerInfo::kWindow - 1] = 1;
  if (info.state < 3) ++info.state;
  if (state) *state = info.state;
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

std::string PeerTable::Nickname(const std::string& key) const {
  PlainLock hold(mutex_);
  auto it = peers_.find(key);
  return it == peers_.end() ? std::string() : it->second.nickname;
}

std::string PeerTable::FindKey(const std::string& nickname) const {
  PlainLock hold(mutex_);
  for (const auto& [key, info] : peers_)
    if (info.nickname == nickname) return key;
  return {};
}

bool PeerTable::Remove(const std::string& key) {
  PlainLock hold(mutex_);
  return peers_.erase(key) > 0;
}

void PeerTable::Clear() {
  PlainLock hold(mutex_);
  peers_.clear();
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
