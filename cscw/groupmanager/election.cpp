/*
 * Elects an administrator by scanning the record's members in stored order for the first one with
 * a non-empty nickname. CandidateLocked repeats that scan but skips the departed peer, so
 * AcceptsAdminChangeLocked can compare an incoming ADC with what this peer's own election would
 * choose. The elected peer's announcement is queued in the outbox rather than sent here, so it
 * goes out after the lock is released.
 */
#include "cscw/groupmanager/election.h"

#include "cscw/groupmanager/directory.h"
#include "cscw/groupmanager/groupoutbox.h"
#include "cscw/groupmanager/groupstate.h"

namespace cscw {

void GroupElection::ElectAdminLocked(const std::string& own, GroupOutbox& out, GroupDirectory* directory) {
  if (s_.record.GetMemberCount() == 0) return;
  out.Info("The administrator left...");
  MemberRecord elected;
  for (const auto& m : s_.record.GetMembers()) {
    if (!m.nickname.empty()) {
      elected = m;
      break;
    }
  }
  // When every nickname is empty, the administrator stays unchanged, but "The administrator
  // left..." has already been queued.
  if (elected.nickname.empty()) return;
  s_.record.SetAdmin(elected.nickname);
  if (elected.nickname == own) {
    out.Info("You are the new administrator!");
    const std::string name = s_.record.GetName();
    const int32_t id = s_.record.GetId();
    // The name and id are captured by value now, while the lock is held. `directory` must still
    // point to a live object when the outbox runs.
    out.Add([directory, name, own, id] { directory->AnnounceNewAdmin(name, own, id); });
  } else {
    out.Info("New administrator: " + elected.nickname + " - " + elected.userName);
  }
}

std::string GroupElection::CandidateLocked(const std::string& departed) const {
  for (const auto& m : s_.record.GetMembers())
    if (!m.nickname.empty() && m.nickname != departed) return m.nickname;
  return {};
}

bool GroupElection::AcceptsAdminChangeLocked(const std::string& nickname) const {
  if (nickname.empty()) return false;
  const std::string admin = s_.record.GetAdmin();
  // For example, with members [a, b, c] and administrator a, an ADC naming a or b is accepted and
  // one naming c is refused.
  return nickname == admin || nickname == CandidateLocked(admin);
}

}  // namespace cscw
