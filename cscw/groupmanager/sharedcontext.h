#pragma once
// The shared context of a group: the files its members share, announced
// with ACS and withdrawn with RFC, sent to every member and listed for a
// joiner (AFC, SCL, CID).
//
// Holds the context table, the folder the files live in, the files this
// peer waits for and the offers that came for them, the copies of its own
// files on their way to the members, and the context lists the
// administrator holds back until files announced a moment ago are in. The
// record and the join state are in the shared GroupState. Callers of the
// plain functions do not hold the group lock; "...Locked" functions expect
// it held.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cscw/groupmanager/contexttable.h"
#include "cscw/groupmanager/groupstate.h"

namespace cscw {

class GroupOutbox;
class StreamTransferEvent;
struct GroupParts;

class SharedContext {
 public:
  using Clock = std::chrono::steady_clock;
  // Bounds of what peers can make this peer keep.
  static constexpr std::size_t kMaxExpectedFiles = 256;
  static constexpr std::size_t kMaxUnclaimedOffers = 64;
  static constexpr std::size_t kMaxFileCopies = 1024;
  static constexpr std::size_t kMaxRefusalsReported = 256;
  // The error of a context file that would replace a different file.
  static constexpr const char* kFileRefused = "Context file refused: a different file of that name is in the folder: ";

  SharedContext(GroupState& state, const GroupParts& parts) : s_(state), parts_(parts) {}

  // ---- Entries.
  bool HasEntry(const std::string& fileName, const std::string& owner) const;
  std::vector<std::pair<int32_t, ContextEntry>> Entries() const;
  void ClearEntriesLocked() REQUIRES(s_.mutex) { table_.Clear(); }
  void SetFolder(const std::string& folder);
  std::string GetFolder() const;

  // ---- Commands.
  void AddToContext(const std::string& path);
  void RemoveFromContext(const std::string& fileName, const std::string& owner);

  // ---- Messages.
  void ReceiveContextRequest(const std::string& sender, int32_t id);
  void ReceiveContextList(const std::string& sender, const std::string& listText);
  void ReceiveContextFileRequest(const std::string& sender, int32_t id);
  void ReceiveAddContext(const std::string& sender, const std::string& idText, const std::string& owner,
                         const std::string& fileName);
  void ReceiveRemoveContext(const std::string& sender, const std::string& fileName, const std::string& owner);

  // ---- Streams.
  // A file offer: answered or held here when it is for an awaited entry or
  // an entry this peer has; remembered a moment otherwise. True when
  // answered here.
  bool OfferLocked(const StreamTransferEvent& event, const std::string& nickname, GroupOutbox& out) REQUIRES(s_.mutex);
  // An awaited file arrived: true when taken into the context.
  bool FileReceived(const StreamTransferEvent& event);
  // A copy this peer offered was taken or refused: the next one goes.
  void StreamEnded(const StreamTransferEvent& event);

  // ---- Join and session.
  // The members are known: announcements and offers held from unknown
  // peers are checked.
  void VerifyHeldLocked(GroupOutbox& out) REQUIRES(s_.mutex);
  // The join ends: held offers are refused, awaited files forgotten.
  void ResetJoinLocked(GroupOutbox& out) REQUIRES(s_.mutex);
  // The join failed: the files it brought into the folder are removed, and
  // so is what its transfers still under way deliver later.
  void DiscardJoinFilesLocked() REQUIRES(s_.mutex);
  // Administrator: a joiner's deferred list is forgotten (one or all).
  void ForgetJoinerLocked(const std::string& joiner) REQUIRES(s_.mutex);
  void ForgetJoinersLocked() REQUIRES(s_.mutex);
  // Forgets offers that came before their announcement, refusing each so
  // the P2P layer lets it go.
  void ForgetUnclaimedOffersLocked(GroupOutbox& out) REQUIRES(s_.mutex);

  // Time limits.
  // The uids of the listed files on their way to this joiner: their bytes
  // are looked at (outside the lock) when the join's step runs out.
  std::vector<int32_t> ListedTransfersLocked() const REQUIRES(s_.mutex);
  // True when any of them received bytes since the last look: the join is
  // slow, not stalled.
  bool NoteProgressLocked(const std::map<int32_t, int64_t>& received) REQUIRES(s_.mutex);
  Clock::time_point DeadlineLocked() const REQUIRES(s_.mutex);
  void OnTimerLocked(Clock::time_point now, GroupOutbox& out) REQUIRES(s_.mutex);

 private:
  // A context file this peer waits for: listed by the administrator during
  // the join (SCL) and/or announced by its owner (ACS).
  struct ExpectedFile {
    int32_t id = 0;
    std::string owner;          // owner's user name
    std::string announcer;      // nickname that sent the ACS; "" when only listed
    bool listed = false;        // in the administrator's list: the join waits for it
    bool verified = false;      // the announcer is a member that owns the entry
    std::string announcedName;  // file name of the owner's ACS; "" when only listed
    std::string acceptedKey;    // peer key of the offer taken
    std::string fileName;       // name of the offer taken
    std::string partPath;       // where the offer taken is received
    int64_t bytesSeen = 0;      // of the offer taken, at the last look
    Clock::time_point since;
  };
  // An offer held until its announcer is known to be a member.
  struct HeldOffer {
    int32_t uid = 0;
    std::string key;
    std::string nickname;
    std::string name;
  };
  // A file offer that came before the announcement it belongs to (offers
  // and messages travel on separate connections). It goes up to the
  // application and is answered here when the ACS follows in a moment.
  struct UnclaimedOffer {
    int32_t uid = 0;
    std::string key;
    std::string nickname;
    std::string name;
    Clock::time_point since;
  };
  // A copy of an own file for one member.
  struct FileCopy {
    std::string path;
    std::string nickname;
  };

  bool AwaitingAnnouncedFiles() const REQUIRES(s_.mutex);
  void SendContextListLocked(const std::string& joiner, int32_t before, GroupOutbox& out) REQUIRES(s_.mutex);
  void FlushContextListsLocked(bool all, GroupOutbox& out) REQUIRES(s_.mutex);
  ExpectedFile* FindExpected(int32_t id);
  void DropExpected(int32_t id);
  bool ListedFilesLeft() const;
  void AcceptOfferLocked(ExpectedFile& file, const std::string& key, const std::string& name, int32_t uid,
                         GroupOutbox& out) REQUIRES(s_.mutex);
  // Answers, holds or refuses a file offer for an awaited entry.
  void HandleOfferLocked(ExpectedFile& file, const std::string& key, const std::string& nickname,
                         const std::string& name, int32_t uid, int32_t type, GroupOutbox& out) REQUIRES(s_.mutex);
  // Refuses and forgets the unclaimed offers whose wait is over.
  void ForgetUnclaimedLocked(Clock::time_point now, GroupOutbox& out) REQUIRES(s_.mutex);
  Clock::duration UnclaimedWait() const REQUIRES(s_.mutex) { return s_.stepTimeout / 3; }
  // Reports a refused context file as an ordinary error, once per file
  // name: any member can offer such files, and they must not fill the
  // error window.
  void ReportRefusedFileLocked(const std::string& fileName, GroupOutbox& out) REQUIRES(s_.mutex);
  // Context files go to the members one after another: the P2P layer tells
  // pending sends apart by transfer number and address only, so peers on
  // one host could not receive the same file at once.
  void SendContextFileLocked(const std::string& path, const std::string& nickname, int32_t id, GroupOutbox& out)
      REQUIRES(s_.mutex);
  void ContextFileDoneLocked(int32_t id, GroupOutbox& out) REQUIRES(s_.mutex);
  // Moves a received file from its part path to its name in the folder,
  // unless a different file of that name, not a context file of the same
  // owner, is there; true when the entry's file is in place.
  bool PlaceReceivedFileLocked(const ExpectedFile& file) REQUIRES(s_.mutex);

  GroupState& s_;
  const GroupParts& parts_;
  ContextTable table_;
  std::string folder_;
  // Joiner side and any member: files awaited, offers held or early.
  std::vector<ExpectedFile> expected_;
  std::vector<HeldOffer> heldOffers_;
  std::vector<UnclaimedOffer> unclaimed_;
  std::set<std::string> refusalsReported_;  // file names
  // Own files being sent, by id: the copy in flight (its time limit) and
  // the copies waiting for it.
  struct InFlight {
    Clock::time_point deadline;
    std::string nickname;
  };
  std::map<int32_t, InFlight> filesInFlight_;
  std::map<int32_t, std::vector<FileCopy>> filesWaiting_;
  // Files this peer received into the folder, by name: their owner. A file
  // of that name from the same owner may replace it.
  std::map<std::string, std::string> received_;
  // Files the join under way (its number) put into the folder new.
  std::vector<std::pair<uint64_t, std::string>> joinFiles_;
  // Transfers of a failed join still under way: uid -> where they land.
  std::map<int32_t, std::string> abandoned_;
  // Administrator side: joiner -> AFC id, answer deferred.
  std::map<std::string, int32_t> waitingLists_;
  Clock::time_point listDeadline_ = Clock::time_point::max();
};

}  // namespace cscw
