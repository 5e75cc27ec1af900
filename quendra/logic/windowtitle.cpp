/*
 * Builds the main window's title from a user name and a host, and finds this host's IPv4 address
 * by walking the system's interface list. The two functions share no state, so a caller can pass
 * HostAddress's result as MainWindowTitle's host.
 */
#include "quendra/logic/windowtitle.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace quendra {

std::string MainWindowTitle(const std::string& userName, const std::string& host) {
  std::string title = kMainWindowTitle;
  if (userName.empty()) return title;
  title += " - " + userName;
  if (!host.empty()) title += "@" + host;
  return title;
}

std::string HostAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string own, loopback;
  // The loop stops at the first up, non-loopback IPv4 address. The first loopback address is kept
  // only as a fallback. An interface with no address, or another family, is passed over.
  for (const ifaddrs* a = list; a && own.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    if (a->ifa_flags & IFF_LOOPBACK) {
      if (loopback.empty()) loopback = text;
    } else {
      own = text;
    }
  }
  // Reached on every path after getifaddrs succeeds, so the list is always freed.
  freeifaddrs(list);
  return own.empty() ? loopback : own;
}

}  // namespace quendra
