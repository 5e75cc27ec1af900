/*
 * Adapts the shared P2P services host to the plug-in's link interface. The constructor builds the
 * host with this object as its upper handler. Connect and transfer answers are packed into
 * cscw::Command values, and most other calls go straight through. SendFile first checks that the
 * file opens before offering it.
 */
#include "velto/coop/velto_peermanager.h"

#include <fstream>

#include "cscw/core/events.h"

namespace velto {

PeerManager::PeerManager(Handler* upper, const cscw::P2PProfile& profile,
                         std::unique_ptr<cscw::InterfaceLister> lister) {
  // The upper link is set before the services exist, so events they raise on this link always have
  // somewhere to go.
  SetUpper(upper);
  // The services raise to this link, which passes everything up.
  services_ = std::make_unique<cscw::PeerManager>(this, profile, std::move(lister));
}

PeerManager::~PeerManager() {
  services_.reset();  // disconnects and ends every service thread
  // Cleared only after the services are gone, so their threads cannot pass an event up during
  // teardown.
  SetUpper(nullptr);
}

bool PeerManager::DoConnect(const std::string& address, int32_t interfaceMap) {
  cscw::Command command;
  command.name = "SetNetworkInterface";
  command.argument = address;
  command.value = interfaceMap;
  // When already connected, the command is still sent so the offered map handle is released, but
  // the result is false.
  if (services_->IsConnected()) {
    services_->DoConnect(command);  // frees the map, changes nothing else
    return false;
  }
  services_->DoConnect(command);
  // Success is read back from the services, not taken from DoConnect.
  return services_->IsConnected();
}

void PeerManager::SendStreamTransferAnswer(int32_t uid, bool accept, const std::string& path) {
  cscw::Command command;
  command.name = "SendStreamTransferAnswer";
  command.numbers[0] = uid;
  command.numbers[1] = accept ? 1 : 0;
  command.params[0] = path;
  services_->SendStreamTransferAnswer(command);
}

bool PeerManager::SendToAll(const std::string& text) {
  services_->SendToAll(text);
  return true;
}

int PeerManager::SendFile(const std::string& path, const std::string& nickname, int32_t /*transfer*/) {
  {
    // Opened only to test readability; the scope closes the stream before the services take the
    // path.
    std::ifstream probe(path, std::ios::in | std::ios::binary);
    if (!probe.is_open()) {
      cscw::InfoEvent debug("OnDebugMessage", "DEBUG", "The file '" + path + "' doesn't exist!", GetSynchroTime(),
                            "P2P", 0);
      NotifyEvent(&debug);
      return -1;
    }
  }
  // The caller's transfer argument is dropped and 0 is passed on.
  return services_->SendFile(path, nickname, 0);
}

}  // namespace velto
