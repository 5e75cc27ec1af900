#include "cscw/groupmanager/formingrule.h"

#include <climits>

namespace cscw {

int64_t FormingRule::Rank(int32_t id) { return id > 0 ? id : INT64_MAX; }

bool FormingRule::LowerId(const GroupClaim& challenger, const GroupClaim& holder) {
  return Rank(challenger.id) < Rank(holder.id);
}

bool FormingRule::Twins(const GroupClaim& a, const GroupClaim& b) {
  return a.id > 0 && a.id == b.id && a.admin != b.admin;
}

bool FormingRule::TwinWins(const GroupClaim& challenger, const GroupClaim& holder, const Losses& losses) {
  // The administrator this peer lost on its side only is alive; a member it
  // lost split off with the others that lost theirs.
  if (losses.admins && losses.admins->count(challenger.admin)) return true;
  if (losses.members && losses.members->count(challenger.admin)) return false;
  return challenger.admin < holder.admin;
}

bool FormingRule::AdminMovedOn(const GroupClaim& heard, const GroupClaim& own) {
  return !own.admin.empty() && heard.admin == own.admin && heard.id != own.id;
}

}  // namespace cscw
