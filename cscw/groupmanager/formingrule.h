#pragma once
// FormingRule: which of two groups of one name a peer keeps when it hears
// of both, whatever the order of the announcements.
//
// A group is claimed by its announcement (WKG): the group id the creator
// drew and the administrator that sent it. The lowest positive id wins;
// ids of 0 or below (a creation without an id of its own) rank last. Two
// claims of one id are one group that a network cut split, each side under
// its own administrator ("twins"): the side that lost an administrator on
// its side only yields to it when it is heard again, the side that lost a
// member that took over holds, and otherwise the lower administrator
// nickname wins. Pure rules: the caller keeps the peers it lost.
#include <cstdint>
#include <set>
#include <string>

namespace cscw {

struct GroupClaim {
  int32_t id = 0;
  std::string admin;
};

class FormingRule {
 public:
  // Peers this peer lost on its side (no goodbye) while in the group.
  struct Losses {
    const std::set<std::string>* admins = nullptr;
    const std::set<std::string>* members = nullptr;
  };

  // The place of an id in the ranking: lower ranks first.
  static int64_t Rank(int32_t id);
  // `challenger` ranks before `holder` by id alone.
  static bool LowerId(const GroupClaim& challenger, const GroupClaim& holder);
  // Two claims of one positive id from different administrators.
  static bool Twins(const GroupClaim& a, const GroupClaim& b);
  // Between twins: the group of `challenger` wins over `holder`'s.
  static bool TwinWins(const GroupClaim& challenger, const GroupClaim& holder, const Losses& losses);
  // `heard` is the administrator of `own` announcing the name under another
  // id: it left the group of `own`'s id (its leave may not have reached
  // this member) and created the name anew. That group has no
  // administrator any more; a member follows it to the new one.
  static bool AdminMovedOn(const GroupClaim& heard, const GroupClaim& own);
};

}  // namespace cscw
