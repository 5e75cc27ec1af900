#pragma once
// The peer table: peer key -> nickname, presence window and state counter.
//
// A pulse heard from a peer refreshes its entry; each tick of the pulse
// sender shifts every entry's window by one slot. An entry whose window holds
// too few pulses has expired.
//
// A nickname names one peer. Nothing on the wire says which key owns a
// nickname, so a nickname that two keys carry is contested: the table keeps
// both entries (each expires or says goodbye as any peer does). The key
// reported present before the contest keeps the nickname (it holds it);
// when neither was, neither holds it until one of them has gone. A copier
// cannot take a nickname from its holder: a key is reported present only
// after two ticks with its nickname alone. The own nickname (SetOwn) is
// never entered for another key.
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
  int state = 0;                      // 0 to 3; rises at most once per tick
  bool announced = false;             // reported to the layer above as present
};

// What one pulse did to the table.
struct PulseOutcome {
  // The entry's state afterwards; kRefused for a pulse with another nickname
  // under a known key, kClaimed for the own nickname from another key
  // (nothing entered).
  int state = 0;
  // The entry is to be reported present now: it has reached state 2, carries
  // its nickname alone and was not reported before.
  bool announce = false;
  // Set when this pulse's key carries a nickname that another key carries
  // too: that other key.
  std::string rival;
};

class PeerTable {
 public:
  // An entry whose window sums to this or less after ageing has expired.
  static constexpr int kExpiredSum = 9;
  static constexpr int kRefused = -1;
  static constexpr int kClaimed = -2;

  // The own key and nickname; kept until Clear.
  void SetOwn(const std::string& key, const std::string& nickname);

  // Absent key: a new entry (window all 1, state 0), true; the own nickname
  // from another key: nothing, false. Present with another nickname:
  // nothing, false. Present with the same nickname: the newest slot set, and
  // when that slot was empty (the first pulse of this tick) the state raised
  // up to 3, false. A peer that pulses faster than once per tick reaches
  // state 2 no sooner than one that pulses once per tick.
  bool AddOrRefresh(const std::string& key, const std::string& nickname, PulseOutcome* outcome = nullptr);
  // Whether the entry's state equals 2 (false for an absent key).
  bool StateIsTwo(const std::string& key) const;
  std::vector<std::string> GetKeys() const;
  // The keys that hold their nickname (see FindKey).
  std::vector<std::string> UncontestedKeys() const;
  // Nickname of a key; empty when the key is absent.
  std::string Nickname(const std::string& key) const;
  // The key that holds this nickname: the one that carries it alone, or of
  // several the one reported present before they met; empty when none does.
  std::string FindKey(const std::string& nickname) const;
  // Whether what the key sends is taken: it is in the table and either was
  // reported present or carries its nickname alone. `nickname` receives its
  // nickname.
  bool Heard(const std::string& key, std::string* nickname) const;

  struct Removal {
    bool removed = false;
    std::string nickname;
    // The layer above is to be told that the nickname has gone: the entry
    // was reported present, or no other key carries its nickname.
    bool report = false;
  };
  Removal Remove(const std::string& key);
  void Clear();
  bool Empty() const;
  // Shifts every window towards the oldest slot, newest slot 0; returns the
  // keys whose window now sums to kExpiredSum or less.
  std::vector<std::string> Age();
  // A copy of one entry, for tests and diagnostics; false when absent.
  bool Get(const std::string& key, PeerInfo* info) const;

 private:
  // Another key that carries the nickname; empty when none.
  std::string RivalOf(const std::string& key, const std::string& nickname) const REQUIRES(mutex_);
  // The key that holds the nickname; empty when none does.
  std::string HolderOf(const std::string& nickname) const REQUIRES(mutex_);

  mutable PlainMutex mutex_;
  std::map<std::string, PeerInfo> peers_ GUARDED_BY(mutex_);
  std::string ownKey_ GUARDED_BY(mutex_);
  std::string ownNickname_ GUARDED_BY(mutex_);
};

}  // namespace cscw
