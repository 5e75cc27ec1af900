#pragma once
// Group traffic (EXT, EXC, VAL) that a member received from a peer it does
// not list, kept until a later frame lists that peer. A peer just admitted
// sends to the list it got, and its message to another member travels on
// its own connection: it may arrive there before the administrator's ADD
// that lists it. Dropped, it would be lost for good, as nothing sends it
// again.
//
// Bounded by frames and bytes; the oldest frames go first. Holds no lock:
// the owner guards it with its group lock and empties it when it leaves.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace cscw {

class StrangerTraffic {
 public:
  static constexpr std::size_t kMaxFrames = 256;
  static constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;

  // A frame from a peer not placed yet: its sender, the whole CSCW message
  // and its frame time.
  struct Frame {
    std::string sender;
    std::string text;
    int32_t clock = 0;
  };

  void Keep(const std::string& sender, const std::string& text, int32_t clock);
  // Takes, in arrival order, the frames of the senders `listed` names now
  // that were sent from `since` on (the clock of the frame that listed
  // them); their older frames are dropped: those were sent before the
  // sender's admission, which the administrator passes on itself, or in an
  // earlier stay in a group.
  std::vector<Frame> TakeListed(const std::function<bool(const std::string&)>& listed, int32_t since);
  void Clear();
  bool Empty() const { return frames_.empty(); }

 private:
  std::deque<Frame> frames_;
};

}  // namespace cscw
