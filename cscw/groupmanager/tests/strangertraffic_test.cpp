/*
 * Unit tests for StrangerTraffic, which holds frames from senders not yet listed. Frames are taken
 * out by a listing predicate and a since-clock. A listed sender's frames older than that clock are
 * dropped. Unlisted senders' frames stay for a later take, and the oldest frames give way once a
 * frame or byte bound is passed.
 */
#include "cscw/groupmanager/strangertraffic.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cscw {

namespace {

using Sent = std::pair<std::string, int32_t>;  // sender, clock

// Wraps TakeListed with set membership as the predicate and reduces each frame to its sender and
// clock.
std::vector<Sent> Take(StrangerTraffic& kept, const std::set<std::string>& listed, int32_t since) {
  std::vector<Sent> out;
  for (const auto& f : kept.TakeListed([&](const std::string& n) { return listed.count(n) > 0; }, since))
    out.emplace_back(f.sender, f.clock);
  return out;
}

TEST(StrangerTraffic, ListedSendersAreTakenFromTheListingClockOn) {
  struct Row {
    const char* name;
    std::vector<Sent> kept;
    std::set<std::string> listed;
    int32_t since;
    std::vector<Sent> taken;
    std::vector<Sent> left;  // taken later, once everyone is listed from clock 0 on
  };
  // In the first row, joe's frame at clock 10 equals the since-clock and is still taken. In the
  // wrap row, INT_MIN + 5 counts as after INT_MAX - 5.
  const std::vector<Row> rows = {
      {"a listed sender's frames, in arrival order; an unlisted one's stay",
       {{"joe", 20}, {"amy", 15}, {"joe", 10}},
       {"joe"},
       10,
       {{"joe", 20}, {"joe", 10}},
       {{"amy", 15}}},
      {"what a sender sent before the listing frame is dropped, not kept",
       {{"joe", 5}, {"joe", 20}},
       {"joe"},
       10,
       {{"joe", 20}},
       {}},
      {"the clock wraps around", {{"joe", INT_MIN + 5}}, {"joe"}, INT_MAX - 5, {{"joe", INT_MIN + 5}}, {}},
      {"nothing listed, nothing taken", {{"joe", 20}}, {}, 10, {}, {{"joe", 20}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StrangerTraffic kept;
    for (const auto& [sender, clock] : row.kept) kept.Keep(sender, "EXT x", clock);
    EXPECT_EQ(Take(kept, row.listed, row.since), row.taken);
    // A second take, listing both senders from clock 0, collects what the first take left; nothing
    // may remain after it.
    EXPECT_EQ(Take(kept, {"joe", "amy"}, 0), row.left);
    EXPECT_TRUE(kept.Empty());
  }
}

TEST(StrangerTraffic, TheOldestFramesGoBeyondEitherBound) {
  struct Row {
    const char* name;
    std::size_t frames;
    std::size_t bytes;  // of each frame
    std::size_t left;
  };
  // 5 frames of kMaxBytes / 2 bytes each leave 2. kMaxFrames + 3 frames leave kMaxFrames.
  const std::vector<Row> rows = {
      {"frames", StrangerTraffic::kMaxFrames + 3, 10, StrangerTraffic::kMaxFrames},
      {"bytes", 5, StrangerTraffic::kMaxBytes / 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StrangerTraffic kept;
    for (std::size_t i = 0; i < row.frames; ++i) kept.Keep("joe", std::string(row.bytes, 'x'), static_cast<int32_t>(i));
    const std::vector<Sent> taken = Take(kept, {"joe"}, 0);
    ASSERT_EQ(taken.size(), row.left);
    // Clocks run 0 to frames - 1, so the oldest frame left has clock frames - left; in the bytes
    // row that is 5 - 2 = 3.
    EXPECT_EQ(taken.front().second, static_cast<int32_t>(row.frames - row.left)) << "the newest stay";
    // What was taken no longer counts against the bounds.
    kept.Keep("joe", std::string(row.bytes, 'x'), 0);
    EXPECT_EQ(Take(kept, {"joe"}, 0).size(), 1u);
  }
}

}  // namespace

}  // namespace cscw
