// Network interface list and reverse name lookup.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cscw/core/stopsignal.h"
#include "cscw/core/threads.h"
#include "cscw/net/socket.h"

namespace cscw {

namespace {

constexpr size_t kMaxInterfaces = 20;

uint32_t AddressOf(const sockaddr* sa) { return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr; }

std::string DottedText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// State shared between a lookup and the helper thread that runs it; the one
// that finishes last frees it, so a caller that gave up never waits.
struct Lookup {
  Lookup() : done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Lookup() {
    if (done >= 0) close(done);
  }
  PlainMutex mutex;
  std::string name GUARDED_BY(mutex);  // empty when the lookup failed
  int done;                            // becomes readable when the helper has finished
};

}  // namespace

std::vector<NetworkInterface> GetInterfaceList() {
  std::vector<NetworkInterface> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (ifaddrs* ifa = all; ifa && list.size() < kMaxInterfaces; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP)) continue;
    NetworkInterface n;
    n.name = ifa->ifa_name ? ifa->ifa_name : "";
    n.flags = ifa->ifa_flags;
    n.address = AddressOf(ifa->ifa_addr);
    n.netmask = ifa->ifa_netmask ? AddressOf(ifa->ifa_netmask) : 0;
    if ((ifa->ifa_flags & IFF_BROADCAST) && ifa->ifa_broadaddr)
      n.broadcast = AddressOf(ifa->ifa_broadaddr);
    else
      n.broadcast = (n.address & n.netmask) | ~n.netmask;
    n.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    list.push_back(n);
  }
  freeifaddrs(all);
  return list;
}

std::string LookupHostName(uint32_t address, int timeoutMs) {
  std::string dotted = DottedText(address);
  auto lookup = std::make_shared<Lookup>();
  if (lookup->done < 0) return dotted;
  // The system lookup cannot be bounded or interrupted, so it runs on a
  // helper thread; the caller waits at most timeoutMs (and wakes on a stop).
  try {
    std::thread([lookup, address] {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = address;
      char host[NI_MAXHOST] = {};
      int r = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                          NI_NAMEREQD);
      {
        PlainLock lock(lookup->mutex);
        if (r == 0) lookup->name = host;
      }
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(lookup->done, &one, sizeof one);
    }).detach();
  } catch (const std::system_error&) {
    return dotted;
  }
  if (WaitFd(lookup->done, POLLIN, timeoutMs) != WaitResult::Ready) return dotted;
  PlainLock lock(lookup->mutex);
  return lookup->name.empty() ? dotted : lookup->name;
}

}  // namespace cscw
