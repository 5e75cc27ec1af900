#pragma once
// The plug-in's answer to "OnSelectNetworkIntrface": a plug-in has nobody
// to ask, so it takes the interface the patch names when that one is
// offered, else the first offered address outside 127.0.0.0/8, else the
// first offered one. `note` gets the line to show in the runtime's console.
#include <string>

#include "cscw/p2p/porttable.h"

namespace velto {

std::string ChooseInterface(const cscw::InterfaceMap& offered, const std::string& named, std::string* note);

}  // namespace velto
