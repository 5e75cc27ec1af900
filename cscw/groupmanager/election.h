#pragma once
// Election of a new administrator, shared by every group manager: when the
// administrator is gone, the first member in admission order becomes the
// administrator. Every member holds the same admission order, so all pick
// the same peer without exchanging a message; the elected peer announces
// itself (ADC, then WKG again). An ADC for the own group is believed only
// from the administrator or from the member the election picks.
//
// Holds nothing of its own; works on the record of the shared GroupState.
// Every function expects the caller to hold the group lock.
#include <string>

#include "cscw/groupmanager/groupstate.h"

namespace cscw {

class GroupDirectory;
class GroupOutbox;

class GroupElection {
 public:
  explicit GroupElection(GroupState& state) : s_(state) {}

  // Makes the first member the administrator and says so ("The
  // administrator left...", then who it is); the elected own peer
  // announces itself through `directory` once the outbox runs. Nothing
  // happens without members.
  void ElectAdminLocked(const std::string& own, GroupOutbox& out, GroupDirectory* directory) REQUIRES(s_.mutex);
  // The member the election picks when `departed` leaves ("" when none).
  std::string CandidateLocked(const std::string& departed) const REQUIRES(s_.mutex);
  // Whether an ADC naming `nickname` may change the own group's entry.
  bool AcceptsAdminChangeLocked(const std::string& nickname) const REQUIRES(s_.mutex);

 private:
  GroupState& s_;
};

}  // namespace cscw
