#pragma once
// The peer table: peer key -> nickname, presence window and state counter.
//
// A pulse heard from a peer refreshes its entry; each tick of the pulse
// sender shifts every entry's window by one slot. An entry whose window holds
// too few pulses has expired.
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/threads.h"

namespace cscw {

struct PeerInfo {
  static constexpr int kWindow = 20;
  std::string nickname;
  std::array<int, kWindow> window{};  // 0 or 1 each, newest last
  int state = 0;                      // 0 to 3; 2 is reached once, at the third pulse
};

class PeerTable {
 public:
  // An entry whose window sums to this or less after ageing has expired.
  static constexpr int kExpiredSum = 9;

  // Absent key: a new entry (window all 1, state 0), true; unless another
  // key holds the nickname, which keeps it until that entry goes: nothing,
  // false. Present with another nickname: nothing, false. Present with the
  // same nickname: the newest slot set, the state raised up to 3, false.
  // `state`, when given, receives the entry's state afterwards (kRefused for
  // a pulse with another nickname, kClaimed for a nickname held by another
  // key, whose key then goes to `holder` when given).
  static constexpr int kRefused = -1;
  static constexpr int kClaimed = -2;
  bool AddOrRefresh(const std::string& key, const std::string& nickname, int* state = nullptr,
                    std::string* holder = nullptr);
  // Whether the entry's state equals 2 (false for an absent key).
  bool StateIsTwo(const std::string& key) const;
  std::vector<std::string> GetKeys() const;
  // Nickname of a key; empty when the key is absent.
  std::string Nickname(const std::string& key) const;
  // The key that holds this nickname (at most one does); empty when none.
  std::string FindKey(const std::string& nickname) const;
  bool Remove(const std::string& key);
  void Clear();
  bool Empty() const;
  // Shifts every window towards the oldest slot, newest slot 0; returns the
  // keys whose window now sums to kExpiredSum or less.
  std::vector<std::string> Age();
  // A copy of one entry, for tests and diagnostics; false when absent.
  bool Get(const std::string& key, PeerInfo* info) const;

 private:
  mutable PlainMutex mutex_;
  std::map<std::string, PeerInfo> peers_ GUARDED_BY(mutex_);
};

}  // namespace cscw
