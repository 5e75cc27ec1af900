// The real lower layer of the main window: the CSCW layer over the P2P layer.
#include "cscw/layer/cscwpeer.h"
#include "quendra/logic/lowerlayer.h"

namespace quendra {

namespace {

class CooperativeStack : public LowerLayer {
 public:
  explicit CooperativeStack(cscw::Handler* upper) : peer_(std::make_unique<cscw::CSCWPeer>(upper)) {}
  cscw::CmdHandler& Commands() override { return *peer_; }
  bool IsGroupPresent(const std::string& name) const override { return peer_->IsGroupPresent(name); }
  void SetContextFolder(const std::string& folder) override { peer_->SetContextFolder(folder); }
  cscw::CSCWPeer* Peer() override { return peer_.get(); }

 private:
  std::unique_ptr<cscw::CSCWPeer> peer_;
};

}  // namespace

LowerLayerFactory CooperativeStackFactory() {
  return [](cscw::Handler* upper) -> std::unique_ptr<LowerLayer> { return std::make_unique<CooperativeStack>(upper); };
}

}  // namespace quendra
