/*
 * Holds frames from senders not yet listed in arrival order, capped by count and bytes, and
 * releases a sender's frames once it is listed.
 */
#include "cscw/groupmanager/strangertraffic.h"

#include "cscw/groupmanager/messagestack.h"

namespace cscw {

void StrangerTraffic::Keep(const std::string& sender, const std::string& text, int32_t clock) {
  frames_.push_back({sender, text, clock});
  std::size_t bytes = 0;
  for (const Frame& f : frames_) bytes += f.text.size();
  // Oldest frames go first; a single new frame over kMaxBytes empties the store, itself included.
  while (!frames_.empty() && (frames_.size() > kMaxFrames || bytes > kMaxBytes)) {
    bytes -= frames_.front().text.size();
    frames_.pop_front();
  }
}

std::vector<StrangerTraffic::Frame> StrangerTraffic::TakeListed(const std::function<bool(const std::string&)>& listed,
                                                                int32_t since) {
  std::vector<Frame> taken;
  for (auto it = frames_.begin(); it != frames_.end();) {
    if (!listed(it->sender)) {
      ++it;
      continue;
    }
    // Listed senders' frames leave the store either way; the older ones are just dropped.
    if (!MessageStack::Newer(since, it->clock)) taken.push_back(std::move(*it));
    it = frames_.erase(it);
  }
  return taken;
}

void StrangerTraffic::Clear() { frames_.clear(); }

}  // namespace cscw
