#pragma once
// GroupForming: the steps of one peer between groups of one name, for a
// CSCW layer: which announcement its directory keeps, whether its own group
// yields to the one the directory names, and the peers it lost on its own
// side, which decide between two groups of one id. The ranking itself is
// FormingRule's; this class applies it to the directory and the own group.
//
// Groups of one name meet after a partition longer than the peers'
// time-out (each side went on, or created the group anew) and after a
// one-sided drop (a member that lost its administrator elected another).
// Every peer decides for itself from the same announcements, so the side
// that loses moves as a whole: a member or administrator whose group
// yields leaves it without a word and joins the winner, keeping its
// history (the caller does the move).
//
// Owns the peers lost on this side while in the group; the directory and
// the own group are the caller's, the own group passed in as a Standing
// read just before. Its mutex makes each step one, so an announcement on
// the receive thread and a lost peer on the pulse thread do not interleave
// within a decision.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cscw/core/threads.h"
#include "cscw/groupmanager/formingrule.h"
#include "cscw/groupmanager/grouplist.h"

namespace cscw {

class GroupForming {
 public:
  // Longer than the announcements two peers exchange when they meet take
  // to arrive; administrators announce again every turn of the catch-up.
  static constexpr std::chrono::milliseconds kTwinPatience{5000};

  // The own group as the forming steps see it.
  struct Standing {
    std::string group;  // name; empty when in none
    std::string admin;  // its administrator
    int32_t id = 0;
    bool in = false;                   // a member, or joining it
    std::vector<std::string> members;  // nicknames, the administrator included
    bool joining = false;              // in it, but its join is under way
    bool IsMember(const std::string& nickname) const;
    GroupClaim Claim() const { return {id, admin}; }
  };

  // What the own peer does after an announcement.
  enum class Answer {
    Nothing,
    // The own group yields to the directory's entry, or its administrator
    // announced the name under another id (it left the group): move to
    // the entry.
    Move,
    // The sender's claim loses to the own group, which this peer
    // administers: announce it to the sender, which then moves.
    AnnounceToSender,
    // A member of the own group announced the group as its own (it lost
    // this administrator on its side only and took over): announce the
    // group to every peer, so that member comes back and every directory
    // names this administrator again.
    AnnounceToAll,
  };
  struct Outcome {
    bool added = false;  // the name was new to the directory
    Answer answer = Answer::Nothing;
    GroupEntry best;  // the directory's entry after the step
  };

  // An announcement (WKG) of `group` by `heard.admin` with `heard.id`.
  // The directory keeps the best claim of the name: a lower id wins; of two
  // claims of one id, a peer outside that group or joining it takes the
  // newer one (the group's new administrator, unless it is the one this
  // peer left), a member keeps its administrator's and weighs another's by
  // FormingRule::TwinWins with the peers it lost; a twin of one of its
  // members holds off for the patience only.
  Outcome Announced(GroupList& groups, const std::string& group, const GroupClaim& heard, const Standing& own,
                    const std::string& ownNick);
  // Whether the own group yields to `best`, the directory's claim for its
  // name.
  bool Yields(const GroupClaim& best, const Standing& own) const;

  // A peer of the own group lost on this side (no goodbye): its
  // administrator or a member.
  void NoteLost(const std::string& nickname, bool admin);
  // A member this peer lost on its side (as administrator, it may not know).
  bool LostMember(const std::string& nickname) const;
  // A lost member is back in the group.
  void NoteBack(const std::string& nickname);
  // The own group is left or changed: the losses no longer count.
  void Forget();
  // This peer yields its group, administered by `admin`, and moves to a
  // twin: while it joins there, `admin`'s claims of the id do not call it
  // back (the twin it left has not yielded yet, or never will).
  void Left(const std::string& admin);
  // How long a twin administered by a member (lost or listed) holds this
  // group off.
  void SetTwinPatience(std::chrono::milliseconds patience);

 private:
  bool YieldsLocked(const GroupClaim& best, const Standing& own) const REQUIRES(mutex_);

  mutable PlainMutex mutex_;
  std::set<std::string> lostAdmins_ GUARDED_BY(mutex_);
  std::set<std::string> lostMembers_ GUARDED_BY(mutex_);
  // The administrator of the group this peer yielded (see Left).
  std::string left_ GUARDED_BY(mutex_);
  // Members (lost or listed) whose twin held this group off, since when.
  std::map<std::string, std::chrono::steady_clock::time_point> heldOff_ GUARDED_BY(mutex_);
  std::chrono::milliseconds patience_ GUARDED_BY(mutex_){kTwinPatience};
};

}  // namespace cscw
