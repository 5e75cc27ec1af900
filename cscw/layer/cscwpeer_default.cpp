// The default lower layer of a CSCW stack: the real P2P layer.
#include "cscw/layer/cscwpeer.h"
#include "cscw/p2p/peermanager.h"

namespace cscw {

P2PLinkFactory DefaultP2PLinkFactory() {
  return [](Handler* upper) -> std::unique_ptr<P2PLink> {
    return std::make_unique<PeerManager>(upper, P2PProfile::Client());
  };
}

}  // namespace cscw
