#pragma once
// Directory announcements of a group manager: the group this peer
// administers is announced to every peer (WKG), withdrawn (RWG), handed to
// a new administrator (ADC), and told again to a peer that asks or arrives.
//
// Holds nothing of its own; reads the record of the shared GroupState.
// Callers do not hold the group lock.
#include <cstdint>
#include <string>

namespace cscw {

struct GroupState;

class GroupDirectory {
 public:
  explicit GroupDirectory(GroupState& state) : s_(state) {}

  // "WKG name F id" to all peers; false (after the error report) when the
  // P2P layer could not send.
  bool NotifyNewGroup(const std::string& name, int32_t id);
  // WKG of the current group to one peer when this peer administers it.
  void NotifyGroupTo(const std::string& nickname);
  // "RWG name" to all peers; the result is ignored.
  void SendRemoveGroup(const std::string& name);
  // "ADC name nickname" to all peers; false (after the error report) when
  // the P2P layer could not send.
  bool SendChangeGroupAdmin(const std::string& name, const std::string& nickname);
  // An elected administrator (this peer) announces itself with ADC and the
  // group again with WKG, so peers that dropped the group with the lost
  // administrator learn it anew; peers that kept it ignore a known name.
  void AnnounceNewAdmin(const std::string& name, const std::string& own, int32_t id);

 private:
  GroupState& s_;
};

}  // namespace cscw
