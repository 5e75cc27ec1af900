/*
 * Picks the address to connect on. It takes the named one when it is a key of the offered map,
 * else the first key in map order that does not start with "127.", else the first key.
 */
#include "velto/coop/interfacechoice.h"

namespace velto {

std::string ChooseInterface(const cscw::InterfaceMap& offered, const std::string& named, std::string* note) {
  std::string chosen;
  if (!named.empty() && offered.count(named)) {
    chosen = named;
  } else {
    for (const auto& [address, host] : offered) {
      if (address.rfind("127.", 0) != 0) {
        chosen = address;
        break;
      }
    }
    if (chosen.empty() && !offered.empty()) chosen = offered.begin()->first;
  }
  if (note) {
    // A named interface that was not the one chosen is reported as not found, together with the
    // address used instead.
    if (chosen.empty())
      *note = "velto: no network interface offered";
    else if (!named.empty() && chosen != named)
      *note = "velto: interface " + named + " not found, using " + chosen;
    else
      *note = "velto: using network interface " + chosen;
  }
  return chosen;
}

}  // namespace velto
