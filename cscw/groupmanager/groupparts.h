#pragma once

namespace cscw {

// The parts of the group manager, for the parts that call each other: a
// join step of one part leads to the next step in another (the admission
// asks for the context, the last context file asks for the history, the
// history asks for the member list). The group manager owns the parts and
// fills this table before any of them runs.
class GroupDirectory;
class GroupExchange;
class GroupHistory;
class GroupMembership;
class SharedContext;

struct GroupParts {
  GroupDirectory* directory = nullptr;
  GroupExchange* exchange = nullptr;
  GroupMembership* membership = nullptr;
  SharedContext* context = nullptr;
  GroupHistory* history = nullptr;
};

}  // namespace cscw
