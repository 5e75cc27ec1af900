/*
 * Counts votes on pending validation requests: 0 is unanswered, 1 approves and -1 refuses. Add,
 * Answer and RemoveVoter change records inside list_.Update. Answer and RemoveVoter then call
 * Check, which removes each request that Decide finds complete and returns its outcome.
 */
#include "cscw/groupmanager/votes.h"

namespace cscw {

namespace {

// The count is recomputed from the votes, so a removed voter's answer drops out of it.
int32_t CountAnswers(const MessageRecord& record) {
  int32_t answers = 0;
  for (const auto& [voter, vote] : record.votes)
    if (vote != 0) ++answers;
  return answers;
}

// Decided: every remaining voter answered. A request whose voters are all
// gone is dropped unapproved.
bool Decide(const MessageRecord& record, VoteOutcome* outcome) {
  // With three voters and two answers, 2 < 3, so the request stays pending.
  if (!record.votes.empty() && record.answers < static_cast<int32_t>(record.votes.size())) return false;
  int32_t sum = 0;
  for (const auto& [voter, vote] : record.votes) sum += vote;
  outcome->id = record.id;
  outcome->text = record.text;
  // Only a sum equal to the voter count means every vote is 1; one -1 among three gives 1, which
  // is refused.
  outcome->approved = !record.votes.empty() && sum == static_cast<int32_t>(record.votes.size());
  return true;
}

}  // namespace

bool ValidationList::Add(int32_t id, const std::string& text, const std::vector<std::string>& voters) {
  if (voters.empty()) return false;
  bool pending = false;
  // Returning false keeps every record; this pass only looks for a pending id.
  list_.Update([&](MessageRecord& r) {
    if (r.id == id) pending = true;
    return false;
  });
  if (pending) return false;
  MessageRecord record;
  record.id = id;
  record.text = text;
  for (const auto& v : voters)
    if (!v.empty()) record.votes.emplace(v, 0);
  if (record.votes.empty()) return false;
  list_.AddRecord(std::move(record));
  list_.TrimTo(kMaxPending);
  return true;
}

std::vector<VoteOutcome> ValidationList::Answer(int32_t id, const std::string& voter, bool approve) {
  bool matched = false;
  list_.Update([&](MessageRecord& r) {
    if (r.id != id) return false;
    matched = true;
    auto it = r.votes.find(voter);
    // Only a vote still at 0 changes, so the first answer holds.
    if (it != r.votes.end() && it->second == 0) {
      it->second = approve ? 1 : -1;
      r.answers = CountAnswers(r);
    }
    return false;
  });
  if (!matched) return {};
  return Check(id);
}

std::vector<VoteOutcome> ValidationList::RemoveVoter(const std::string& nickname) {
  bool removed = false;
  list_.Update([&](MessageRecord& r) {
    if (r.votes.erase(nickname) != 0) {
      r.answers = CountAnswers(r);
      removed = true;
    }
    return false;
  });
  if (!removed) return {};
  // -1 checks every request, because the departed voter may have been the last one missing in any
  // of them.
  return Check(-1);
}

std::vector<VoteOutcome> ValidationList::Check(int32_t id) {
  std::vector<VoteOutcome> decided;
  list_.Update([&](MessageRecord& r) {
    if (id != -1 && r.id != id) return false;
    VoteOutcome outcome;
    if (!Decide(r, &outcome)) return false;
    decided.push_back(std::move(outcome));
    // Returning true removes the decided request.
    return true;
  });
  return decided;
}

}  // namespace cscw
