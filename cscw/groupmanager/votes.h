#pragma once
// The validation requests that this peer sent and still counts votes for.
//
// A request is a MessageRecord: id = the frame time of the own VAL, text =
// its whole payload, one vote per member nickname at the time of the
// request (the requester's own included). A voter's first answer counts;
// later answers of the same voter are ignored. A voter that leaves takes its
// vote and its answer with it. A request is decided once every remaining
// voter has answered: approved when all of them approved, refused
// otherwise; either way it leaves the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cscw/groupmanager/messagestack.h"

namespace cscw {

struct VoteOutcome {
  int32_t id = 0;
  std::string text;  // the request's whole payload
  bool approved = false;
  bool operator==(const VoteOutcome&) const = default;
};

class ValidationList {
 public:
  // Pending requests beyond this push the oldest out.
  static constexpr std::size_t kMaxPending = 64;

  // Puts a new request at the front. A request with an id that is pending
  // already, or without voters, is not added (false).
  bool Add(int32_t id, const std::string& text, const std::vector<std::string>& voters);
  // Counts an answer of `voter` to every pending request with that id, then
  // checks those requests. Answers from a nickname that is not a voter and
  // repeated answers change no vote.
  std::vector<VoteOutcome> Answer(int32_t id, const std::string& voter, bool approve);
  // Removes the voter (and its answer) from every request, then checks all.
  std::vector<VoteOutcome> RemoveVoter(const std::string& nickname);
  // Decides the requests with that id (-1: all) whose voters have all
  // answered, and removes them.
  std::vector<VoteOutcome> Check(int32_t id);

  void Clear() { list_.Clear(); }
  std::size_t Count() const { return list_.Count(); }
  std::vector<MessageRecord> Copy() const { return list_.Copy(); }

 private:
  MessageList list_;
};

}  // namespace cscw
