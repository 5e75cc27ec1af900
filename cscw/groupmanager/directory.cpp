/*
 * Builds the directory messages (WKG, RWG, ADC) with CSCWMessage and hands their text to the
 * shared state's owner, which sends it to every peer or to one named peer. Failed WKG and ADC
 * broadcasts are reported through the state's RaiseError, and the caller also gets false.
 * NotifyGroupTo copies the group's name and id under the group lock and sends only after releasing
 * it.
 */
#include "cscw/groupmanager/directory.h"

#include <mutex>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/groupowner.h"
#include "cscw/groupmanager/groupstate.h"

namespace cscw {

bool GroupDirectory::NotifyNewGroup(const std::string& name, int32_t id) {
  if (!s_.owner.SendToAll(CSCWMessage::Wkg(name, id).text())) {
    s_.RaiseError("Error in sending Notify New Group Message");
    return false;
  }
  return true;
}

void GroupDirectory::NotifyGroupTo(const std::string& nickname) {
  const std::string own = s_.Own();
  std::string name;
  int32_t id = 0;
  {
    MutexLock hold(s_.mutex);
    // Sends nothing when there is no current group, the own nickname is unknown, or another peer
    // administers the group.
    if (s_.record.GetName().empty() || own.empty() || s_.record.GetAdmin() != own) return;
    name = s_.record.GetName();
    id = s_.record.GetId();
  }
  // The send runs outside the lock, using the copies taken above.
  s_.owner.SendToPeer(nickname, CSCWMessage::Wkg(name, id).text());
}

void GroupDirectory::SendRemoveGroup(const std::string& name) { s_.owner.SendToAll(CSCWMessage::Rwg(name).text()); }

bool GroupDirectory::SendChangeGroupAdmin(const std::string& name, const std::string& nickname) {
  if (!s_.owner.SendToAll(CSCWMessage::Adc(name, nickname).text())) {
    s_.RaiseError("Error in sending Change Group Admin");
    return false;
  }
  return true;
}

void GroupDirectory::AnnounceNewAdmin(const std::string& name, const std::string& own, int32_t id) {
  // The ADC result is not checked, so the WKG still goes out after a failed ADC, whose error has
  // already been reported.
  SendChangeGroupAdmin(name, own);
  s_.owner.SendToAll(CSCWMessage::Wkg(name, id).text());
}

}  // namespace cscw
