/*
 * Drives one request through scripted answers and departures, comparing every outcome returned and
 * the count left pending; a second test covers separate ids, refused adds and the kMaxPending
 * bound.
 */
#include "cscw/groupmanager/votes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cscw {

namespace {

// Each case adds request 42 with these three voters; "r" is the requester's own vote and must
// answer too.
const std::vector<std::string> kVoters = {"r", "a", "b"};

struct Step {
  enum Kind { Ack, Nac, Leave } kind;
  std::string who;
  // Defaults to the id of the request each case adds; a Leave step ignores it.
  int32_t id = 42;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<VoteOutcome> outcomes;  // all outcomes, in order
  // Zero once the request was decided, since a decided request leaves the list.
  std::size_t pendingAfter;
};

TEST(Votes, OutcomeOfARequestOfThree) {
  const VoteOutcome yes{42, "text", true};
  const VoteOutcome no{42, "text", false};
  const std::vector<Case> cases = {
      {"all approve", {{Step::Ack, "a"}, {Step::Ack, "b"}, {Step::Ack, "r"}}, {yes}, 0},
      {"one refuses", {{Step::Ack, "a"}, {Step::Nac, "b"}, {Step::Ack, "r"}}, {no}, 0},
      {"requester never answers", {{Step::Ack, "a"}, {Step::Ack, "b"}}, {}, 1},
      {"a repeated answer counts once", {{Step::Ack, "a"}, {Step::Ack, "a"}, {Step::Ack, "a"}}, {}, 1},
      {"the first answer holds", {{Step::Nac, "a"}, {Step::Ack, "a"}, {Step::Ack, "b"}, {Step::Ack, "r"}}, {no}, 0},
      {"a stranger changes no vote", {{Step::Ack, "x"}, {Step::Ack, "a"}, {Step::Ack, "b"}}, {}, 1},
      {"another id changes nothing", {{Step::Ack, "a", 7}, {Step::Ack, "b", 7}, {Step::Ack, "r", 7}}, {}, 1},
      {"voter leaves after approving, the rest approve",
       {{Step::Ack, "a"}, {Step::Leave, "a"}, {Step::Ack, "b"}, {Step::Ack, "r"}},
       {yes},
       0},
      {"voter leaves after approving, requester has not answered",
       {{Step::Ack, "a"}, {Step::Leave, "a"}, {Step::Ack, "b"}},
       {},
       1},
      {"voter leaves before answering, the rest approve",
       {{Step::Ack, "b"}, {Step::Ack, "r"}, {Step::Leave, "a"}},
       {yes},
       0},
      {"voter leaves after refusing: its no goes with it",
       {{Step::Nac, "a"}, {Step::Leave, "a"}, {Step::Ack, "b"}, {Step::Ack, "r"}},
       {yes},
       0},
      {"a stranger leaving changes nothing", {{Step::Leave, "x"}, {Step::Ack, "a"}, {Step::Ack, "b"}}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValidationList list;
    ASSERT_TRUE(list.Add(42, "text", kVoters));
    std::vector<VoteOutcome> outcomes;
    for (const auto& s : c.steps) {
      // A Leave goes through RemoveVoter, which checks every request; an answer checks only
      // requests with that id.
      auto got = s.kind == Step::Leave ? list.RemoveVoter(s.who) : list.Answer(s.id, s.who, s.kind == Step::Ack);
      outcomes.insert(outcomes.end(), got.begin(), got.end());
    }
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(list.Count(), c.pendingAfter);
  }
}

TEST(Votes, RequestsAreCountedApartAndBounded) {
  ValidationList list;
  ASSERT_TRUE(list.Add(1, "one", {"r", "a"}));
  ASSERT_TRUE(list.Add(2, "two", {"r", "a"}));
  // Id 2 is still pending, so a different text and voter list are refused as well.
  EXPECT_FALSE(list.Add(2, "again", {"r"}));
  EXPECT_FALSE(list.Add(3, "nobody", {}));
  EXPECT_TRUE(list.Answer(1, "a", true).empty());
  EXPECT_TRUE(list.Answer(2, "a", false).empty());
  // Request 2 holds a's refusal, so r's approval completes it as refused; request 1 stays pending.
  EXPECT_EQ(list.Answer(2, "r", true), (std::vector<VoteOutcome>{{2, "two", false}}));
  EXPECT_EQ(list.Answer(1, "r", true), (std::vector<VoteOutcome>{{1, "one", true}}));
  EXPECT_EQ(list.Count(), 0u);

  // Adds ids 100 through 100 + kMaxPending + 4; each add past kMaxPending trims the oldest, so ids
  // 100 to 104 go.
  for (int32_t i = 0; i < static_cast<int32_t>(ValidationList::kMaxPending) + 5; ++i) list.Add(100 + i, "t", {"r"});
  EXPECT_EQ(list.Count(), ValidationList::kMaxPending);
  // The oldest went.
  EXPECT_TRUE(list.Answer(100, "r", true).empty());
  // 104 + kMaxPending is the last id added; its only voter approves it.
  EXPECT_EQ(list.Answer(104 + static_cast<int32_t>(ValidationList::kMaxPending), "r", true).size(), 1u);
}

}  // namespace

}  // namespace cscw
