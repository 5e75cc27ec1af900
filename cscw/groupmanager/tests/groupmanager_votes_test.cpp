// Validation requests and their votes in a group of three.
#include "cscw/groupmanager/tests/group_testkit.h"

namespace cscw {

namespace {

using namespace grouptest;

class VotesInGroup : public GroupNet {
 protected:
  // Rita creates the group and so asks every request; alan and bea join after her.
  void SetUp() override {
    r_ = &Online("rita");
    Create(*r_);
    a_ = &Online("alan");
    JoinOk(*a_);
    b_ = &Online("bea");
    JoinOk(*b_);
  }

  // r asks; returns the request id that every member saw.
  int32_t Ask(const std::string& text) {
    // Clearing first makes the event counts below cover only this request.
    for (SimApp* app : {r_, a_, b_}) app->ClearEvents();
    r_->Post("SendValMessage", text);
    EXPECT_TRUE(Settle());
    const auto seen = r_->Events("OnValidationRequest");
    EXPECT_EQ(seen.size(), 1u);
    // The clock on the requester's own event is the request id. 0 is returned only when the EXPECT
    // above has already failed.
    return seen.empty() ? 0 : seen[0].clock;
  }

  void Vote(SimApp& voter, int32_t id, const char* answer) {
    // Every answer is addressed to the requester's nickname; in these tests "1" approves and "0"
    // refuses.
    voter.Post(Command(id, "SendValidationAnswer", Nick(*r_), answer, "QD", 0));
    ASSERT_TRUE(Settle());
  }

  std::vector<std::string> Approved(SimApp& app) {
    std::vector<std::string> texts;
    // An approved request surfaces as an OnExtMessage, so these messages are the approved texts.
    for (const auto& e : app.Events("OnExtMessage")) texts.push_back(e.message);
    return texts;
  }

  SimApp* r_ = nullptr;
  SimApp* a_ = nullptr;
  SimApp* b_ = nullptr;
};

TEST_F(VotesInGroup, RequestReachesEveryMember) {
  const int32_t id = Ask("play" + F + "extra");
  // The requester's own event carries only the text before F, while the other members get the
  // whole text.
  EXPECT_EQ(r_->Events("OnValidationRequest")[0].message, "play");
  for (SimApp* app : {a_, b_}) {
    const auto seen = app->Events("OnValidationRequest");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "play" + F + "extra");
    EXPECT_EQ(seen[0].source, Nick(*r_));
    EXPECT_EQ(seen[0].clock, id);
  }
  // Only the requester holds the request as pending.
  EXPECT_EQ(GM(*r_).PendingValidations(), 1u);
  EXPECT_EQ(GM(*a_).PendingValidations(), 0u);
}

TEST_F(VotesInGroup, AllApproveAndTheTextBecomesAMessageWithTheRequestsTime) {
  const int32_t id = Ask("play" + F + "extra");
  Vote(*a_, id, "1");
  Vote(*b_, id, "1");
  // Two of the three approvals deliver nothing, because the requester's own vote is needed too.
  for (SimApp* app : {r_, a_, b_}) EXPECT_TRUE(Approved(*app).empty());
  Vote(*r_, id, "1");
  for (SimApp* app : {r_, a_, b_}) {
    SCOPED_TRACE(Nick(*app));
    const auto ext = app->Events("OnExtMessage");
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].message, "play");
    // The approved message keeps the request's clock, and the text after F becomes the second
    // field of the history record.
    EXPECT_EQ(ext[0].clock, id);
    ASSERT_FALSE(GM(*app).GetHistory().empty());
    EXPECT_EQ(GM(*app).GetHistory().front().second, "extra");
  }
  EXPECT_EQ(GM(*r_).PendingValidations(), 0u);
}

TEST_F(VotesInGroup, OneRefusalDropsTheRequest) {
  const int32_t id = Ask("stop");
  Vote(*a_, id, "1");
  // A single "0" drops the request even though the other two approve; once all three have
  // answered, nothing is pending.
  Vote(*b_, id, "0");
  Vote(*r_, id, "1");
  for (SimApp* app : {r_, a_, b_}) EXPECT_TRUE(Approved(*app).empty());
  EXPECT_EQ(GM(*r_).PendingValidations(), 0u);
}

TEST_F(VotesInGroup, RepeatedAnswersCountOnce) {
  const int32_t id = Ask("twice");
  Vote(*a_, id, "1");
  Vote(*a_, id, "1");
  Vote(*a_, id, "1");
  // Three answers from alan count as one vote.
  EXPECT_EQ(GM(*r_).PendingValidations(), 1u);  // b and r have not answered
  Vote(*b_, id, "1");
  EXPECT_EQ(GM(*r_).PendingValidations(), 1u);  // r has not answered
  Vote(*r_, id, "1");
  EXPECT_EQ(Approved(*r_), std::vector<std::string>{"twice"});
}

TEST_F(VotesInGroup, MemberLeavingMidVoteTakesItsVoteAlong) {
  // a approves, then leaves: the decision waits for the voters that remain.
  const int32_t first = Ask("first");
  Vote(*a_, first, "1");
  a_->Post("LeaveGroup");
  ASSERT_TRUE(Settle());
  Vote(*b_, first, "1");
  // Once alan has left, bea's vote alone is not enough; rita's vote completes the decision.
  EXPECT_EQ(GM(*r_).PendingValidations(), 1u);
  Vote(*r_, first, "1");
  EXPECT_EQ(Approved(*r_), std::vector<std::string>{"first"});
  EXPECT_EQ(Approved(*b_), std::vector<std::string>{"first"});
  // Alan left before the decision and receives nothing.
  EXPECT_TRUE(Approved(*a_).empty());
}

TEST_F(VotesInGroup, SilentMemberThatVanishesNoLongerBlocks) {
  // Alan never answers. Once his peer vanishes, the request is decided from the two approvals that
  // remain.
  const int32_t id = Ask("again");
  Vote(*b_, id, "1");
  Vote(*r_, id, "1");
  EXPECT_EQ(GM(*r_).PendingValidations(), 1u);
  ASSERT_TRUE(net_.Vanish(Nick(*a_)));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Approved(*r_), std::vector<std::string>{"again"});
  EXPECT_EQ(GM(*r_).PendingValidations(), 0u);
}

}  // namespace

}  // namespace cscw
