/*
 * Keeps the group's shared context: a table of files (name, owner, id) and the folder they live
 * in. When a member adds a file, AddToContext announces ACS to the group and streams a copy to
 * each other member. The administrator answers a joiner's request with an SCL list, holding it
 * back while freshly announced files are still arriving. The joiner turns each listed entry into
 * an awaited file, asks for it with CID, matches offers through HandleOfferLocked, and puts each
 * complete file in place in FileReceived; once no listed file is left it asks for the history. All
 * state sits under the group mutex, while sends and events go into a GroupOutbox that runs after
 * the lock is released. Deadlines come from DeadlineLocked and are acted on in OnTimerLocked.
 */
#include "cscw/groupmanager/sharedcontext.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "cscw/codec/cscwmessage.h"
#include "cscw/core/events.h"
#include "cscw/groupmanager/groupoutbox.h"
#include "cscw/groupmanager/groupowner.h"
#include "cscw/groupmanager/groupparts.h"
#include "cscw/groupmanager/groupstate.h"
#include "cscw/groupmanager/history.h"
#include "cscw/groupmanager/membership.h"

namespace cscw {

// ---- Entries

bool SharedContext::HasEntry(const std::string& fileName, const std::string& owner) const {
  return table_.HasEntry(fileName, owner);
}

std::vector<std::pair<int32_t, ContextEntry>> SharedContext::Entries() const { return table_.Entries(); }

void SharedContext::SetFolder(const std::string& folder) {
  MutexLock hold(s_.mutex);
  folder_ = folder;
}

std::string SharedContext::GetFolder() const {
  MutexLock hold(s_.mutex);
  return folder_;
}

// ---- Commands

void SharedContext::AddToContext(const std::string& path) {
  const std::string name = ContextFileName(path);
  {
    // Scoped so the stream is closed before the size check and before any send.
    std::ifstream in(path, std::ios::binary);
    if (!in || !IsPlainFileName(name)) {
      s_.owner.SendInfoMessage("ERROR the context file doesn't exist!");
      return;
    }
  }
  if (!FitsOneStream(path)) {
    // No member could ever get it, and every later join would wait for it.
    s_.owner.SendInfoMessage("ERROR the context file is too large to send (2 GB or more)!");
    return;
  }
  // The time serves both as the entry's id and as the ACS time, and it is the id each copy is sent
  // under.
  const std::string own = s_.Own();
  const int32_t t = s_.Now();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    // Outside membership the add ends silently, with no message.
    if (s_.state != GroupState::kMember) return;
    const std::string user = s_.userName;
    const std::vector<std::string> members = s_.record.GetNicknames();
    // The own entry counts at once, so a joiner admitted from now on finds
    // it in the administrator's list.
    table_.AddEntry(name, user, t);
    // The own nickname is among the receivers; the announcement coming back is handled by the
    // sender == own branch of ReceiveAddContext.
    out.ToPeers(members, CSCWMessage::Acs(t, user, name).text(), -1);
    for (const auto& nickname : members)
      if (nickname != own) SendContextFileLocked(path, nickname, t, out);
  }
  out.Run();
}

void SharedContext::RemoveFromContext(const std::string& fileName, const std::string& owner) {
  s_.SendToGroup(CSCWMessage::Rfc(fileName, owner).text(), -1);
}

// ---- Context lists (administrator)

bool SharedContext::AwaitingAnnouncedFiles() const {
  // Example: with a step timeout of 30 s, only files announced in the last 10 s count. An entry
  // counts when it is announced, not listed, and its sender was verified as the owner.
  const auto young = Clock::now() - s_.stepTimeout / 3;
  return std::any_of(expected_.begin(), expected_.end(),
                     [&](const ExpectedFile& e) { return !e.listed && e.verified && e.since > young; });
}

void SharedContext::SendContextListLocked(const std::string& joiner, int32_t before, GroupOutbox& out) {
  // Only entries whose file this peer can serve: a joiner could never
  // complete a list with a file that nobody sends.
  std::vector<CSCWRecord> records;
  for (const auto& [id, entry] : table_.EntriesBefore(before))
    if (ResolveContextFile(folder_, entry.fileName)) records.push_back({CSCWMessage::WriteInteger(id), entry.owner});
  // The joiner is marked before the SCL is queued, and the failure callback only raises an error;
  // it does not break the join.
  parts_.membership->MarkListedLocked(joiner);
  GroupState* state = &s_;
  out.ToPeer(joiner, CSCWMessage::Scl(records).text(), [state] { state->RaiseError("Error on context SCL!"); });
}

void SharedContext::FlushContextListsLocked(bool all, GroupOutbox& out) {
  // Without `all`, the flush waits while a young announced file is outstanding; the timer passes
  // `all` at the limit.
  if (!all && AwaitingAnnouncedFiles()) return;
  // Moved out and then cleared, so the map is certainly empty before the lists go out.
  auto waiting = std::move(waitingLists_);
  waitingLists_.clear();
  listDeadline_ = Clock::time_point::max();
  for (const auto& [joiner, before] : waiting) SendContextListLocked(joiner, before, out);
  // listDeadline_ may have been the earliest deadline.
  s_.Rearm();
}

// The list deadline stays as it is; a flush with nobody waiting sends nothing.
void SharedContext::ForgetJoinerLocked(const std::string& joiner) { waitingLists_.erase(joiner); }

void SharedContext::ForgetJoinersLocked() {
  waitingLists_.clear();
  listDeadline_ = Clock::time_point::max();
}

void SharedContext::ReceiveContextRequest(const std::string& sender, int32_t id) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    // The administrator has already added the joiner to the record at its admission, so only peers
    // in the record are answered.
    if (s_.state != GroupState::kMember || !s_.record.IsMember(sender)) return;
    if (AwaitingAnnouncedFiles()) {
      // Files announced a moment ago are still arriving; the joiner may not
      // be among their receivers. Answer once they are in, or at the limit.
      waitingLists_[sender] = id;
      // min means the first waiting joiner sets the limit, and later ones never push it back.
      listDeadline_ = std::min(listDeadline_, Clock::now() + s_.stepTimeout / 3);
      s_.Rearm();
    } else {
      SendContextListLocked(sender, id, out);
    }
  }
  out.Run();
}

// ---- Context list and files (joiner)

void SharedContext::ReceiveContextList(const std::string& sender, const std::string& listText) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    // Only the current administrator's list is read, and only in step 2.
    if (s_.state != GroupState::kContextAsked || sender.empty() || sender != s_.record.GetAdmin()) return;
    std::vector<int32_t> ask;
    if (!listText.empty()) {
      for (const auto& piece : CSCWMessage::Split(listText, RecordSeparator)) {
        const auto fields = CSCWMessage::Split(piece, FieldSeparator);
        // Malformed pieces are skipped; entries already in the table need no file.
        if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) continue;
        const int32_t id = CSCWMessage::ReadInteger(fields[0]);
        const std::string& owner = fields[1];
        if (table_.HasId(id)) continue;
        ExpectedFile* e = FindExpected(id);
        if (e) {
          // When the owners disagree, the announcement is dropped and unverified, so only the
          // administrator's own offer can be accepted for it (see HandleOfferLocked).
          if (e->owner != owner) {
            // The administrator's list is the group's view.
            e->owner = owner;
            e->announcer.clear();
            e->announcedName.clear();
            e->verified = false;
          }
        } else {
          // At the bound, the rest of the list is not read at all.
          if (expected_.size() >= kMaxExpectedFiles) break;
          ExpectedFile file;
          file.id = id;
          file.owner = owner;
          file.since = Clock::now();
          expected_.push_back(file);
          e = &expected_.back();
        }
        e->listed = true;
        // A file whose offer was already accepted is not asked for again.
        if (e->acceptedKey.empty()) ask.push_back(id);
      }
      // Offers held from the owner of a listed entry can be taken now.
      std::vector<HeldOffer> offers = std::move(heldOffers_);
      heldOffers_.clear();
      for (const auto& offer : offers) {
        ExpectedFile* e = FindExpected(offer.uid);
        // An offer held back because its announcer could not be placed stands once the
        // administrator lists the entry. It is taken off `ask` so no CID goes for it.
        if (e && e->listed && e->acceptedKey.empty() && e->announcer == offer.nickname) {
          AcceptOfferLocked(*e, offer.key, offer.name, offer.uid, out);
          ask.erase(std::remove(ask.begin(), ask.end(), offer.uid), ask.end());
        } else {
          heldOffers_.push_back(offer);
        }
      }
    }
    // An empty list, or one whose files are all known, goes straight to step 4.
    if (!ListedFilesLeft()) {
      parts_.history->RequestHistoryLocked(out);
    } else {
      s_.state = GroupState::kContextFiles;
      GroupMembership* membership = parts_.membership;
      membership->ArmJoinStepLocked();
      // The join number is captured so that a CID failure arriving after this join ended does not
      // break off a later one.
      const uint64_t join = s_.join;
      for (int32_t id : ask)
        out.ToPeer(sender, CSCWMessage::Cid(id).text(),
                   [membership, join] { membership->JoinStepFailed(join, "Error on context CID!"); });
    }
  }
  out.Run();
}

void SharedContext::ReceiveContextFileRequest(const std::string& sender, int32_t id) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    // Requests from peers outside the record, or while not a member, get no answer.
    if (s_.state != GroupState::kMember || !s_.record.IsMember(sender)) return;
    const auto entry = table_.Find(id);
    if (!entry) return;
    // Only a regular file inside the context folder is served.
    const auto path = ResolveContextFile(folder_, entry->fileName);
    // An entry whose file cannot be resolved in the folder is ignored silently.
    if (!path) return;
    SendContextFileLocked(path->string(), sender, id, out);
  }
  out.Run();
}

// ---- Announcements

void SharedContext::ReceiveAddContext(const std::string& sender, const std::string& idText, const std::string& owner,
                                      const std::string& fileName) {
  const std::string own = s_.Own();
  const int32_t id = CSCWMessage::ReadInteger(idText);
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (!IsPlainFileName(fileName) || owner.empty() || sender.empty()) return;
    // The own ACS is only taken back as a member and for the own user's entries. It reports
    // OnAddToContext and (re)adds the entry.
    if (sender == own) {
      // The own announcement coming back.
      if (s_.state != GroupState::kMember || owner != s_.userName) return;
      out.Status("OnAddToContext", own, fileName, "CSCW-GM", owner);
      table_.AddEntry(fileName, owner, id);
    } else if (s_.state == GroupState::kMember || s_.InJoin()) {
      const bool member = s_.record.IsMember(sender);
      // A member may only announce its own user's entries.
      if (member && s_.record.GetUserName(sender) != owner) return;  // only its own entries
      // A sender not in the record is heard only during a join, when the joiner may not know the
      // member yet.
      if (!member && !s_.InJoin()) return;
      if (owner == s_.userName || table_.HasId(id)) return;
      if (ExpectedFile* e = FindExpected(id)) {
        // A listed entry takes the first announcement whose owner matches, and only the first.
        if (e->announcer.empty() && e->owner == owner) {
          e->announcer = sender;
          e->announcedName = fileName;
          e->verified = member;
        }
      } else {
        // Only an unlisted entry whose offer was never accepted can be evicted. If all of them are
        // listed or accepted, the announcement is dropped.
        if (expected_.size() >= kMaxExpectedFiles) {
          // Full: the oldest announced file that never came makes room.
          auto stale = std::find_if(expected_.begin(), expected_.end(),
                                    [](const ExpectedFile& e) { return !e.listed && e.acceptedKey.empty(); });
          if (stale == expected_.end()) return;
          expected_.erase(stale);
        }
        ExpectedFile file;
        file.id = id;
        file.owner = owner;
        file.announcer = sender;
        file.announcedName = fileName;
        file.verified = member;  // a sender the joiner cannot place yet is checked at the member list
        file.since = Clock::now();
        expected_.push_back(file);
      }
      // The file may have been offered before this announcement arrived.
      for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
        // Only an offer from the announcing peer with the same uid is claimed. It is handled as a
        // type 0 stream, and once claimed it is no longer answered at its wait's end.
        if (it->uid != id || it->nickname != sender) continue;
        const UnclaimedOffer offer = *it;
        unclaimed_.erase(it);
        if (ExpectedFile* e = FindExpected(id))
          HandleOfferLocked(*e, offer.key, offer.nickname, offer.name, id, 0, out);
        break;
      }
    }
  }
  out.Run();
}

void SharedContext::ReceiveRemoveContext(const std::string& sender, const std::string& fileName,
                                         const std::string& owner) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    // A removal from a sender the joiner cannot place yet is held rather than judged now.
    if (s_.InJoin() && !s_.record.IsMember(sender)) {
      s_.HoldMessage(sender, CSCWMessage::Rfc(fileName, owner).text(), 0);
      return;
    }
    // Only a member can remove an entry, and only one of its own user's.
    if (s_.state == GroupState::kNoGroup || !s_.record.IsMember(sender) || s_.record.GetUserName(sender) != owner)
      return;
    table_.RemoveEntry(fileName, owner, 0);
    out.Status("OnRemoveFromContext", "", fileName, "CSCW-GM", owner, 0);
  }
  out.Run();
}

// ---- Awaited files

SharedContext::ExpectedFile* SharedContext::FindExpected(int32_t id) {
  for (auto& e : expected_)
    if (e.id == id) return &e;
  return nullptr;
}

void SharedContext::DropExpected(int32_t id) {
  expected_.erase(std::remove_if(expected_.begin(), expected_.end(), [&](const ExpectedFile& e) { return e.id == id; }),
                  expected_.end());
}

bool SharedContext::ListedFilesLeft() const {
  // Listed entries are dropped when their file arrives, so this asks whether any listed file is
  // still outstanding.
  return std::any_of(expected_.begin(), expected_.end(), [](const ExpectedFile& e) { return e.listed; });
}

void SharedContext::AcceptOfferLocked(ExpectedFile& file, const std::string& key, const std::string& name, int32_t uid,
                                      GroupOutbox& out) {
  file.acceptedKey = key;
  file.fileName = name;
  // Received beside the folder's files and put in place once complete, so
  // a refused file never touches one of them.
  file.partPath = (std::filesystem::path(folder_) / ("." + name + "." + std::to_string(uid) + ".part")).string();
  out.Answer(uid, true, file.partPath);
  // Each accepted listed file restarts step 3's time limit.
  if (file.listed && s_.state == GroupState::kContextFiles) parts_.membership->ArmJoinStepLocked();
}

void SharedContext::VerifyHeldLocked(GroupOutbox& out) {
  // The members are known now: an announcement stands when its sender is a
  // member that owns the entry.
  for (auto it = expected_.begin(); it != expected_.end();) {
    // Only announcements still unverified are judged. Entries from the list without an announcer
    // are left as they are.
    if (!it->verified && !it->announcer.empty()) {
      if (s_.record.IsMember(it->announcer) && s_.record.GetUserName(it->announcer) == it->owner) {
        it->verified = true;
      } else if (!it->listed) {
        it = expected_.erase(it);
        continue;
      } else {
        it->announcer.clear();
      }
    }
    ++it;
  }
  std::vector<HeldOffer> offers = std::move(heldOffers_);
  heldOffers_.clear();
  // Every held offer is answered here, either accepted or refused, so none stays held.
  for (const auto& offer : offers) {
    ExpectedFile* e = FindExpected(offer.uid);
    if (e && e->acceptedKey.empty() && e->verified && e->announcer == offer.nickname)
      AcceptOfferLocked(*e, offer.key, offer.name, offer.uid, out);
    else
      out.Answer(offer.uid, false, "");
  }
}

void SharedContext::DiscardJoinFilesLocked() {
  std::error_code ec;
  for (const auto& [join, path] : joinFiles_) {
    // Only files brought in new by the current join are removed, together with their names in
    // received_ and every table entry of that name. The paths of other joins are forgotten without
    // removal.
    if (join != s_.join) continue;
    std::filesystem::remove(path, ec);
    const std::string name = std::filesystem::path(path).filename().string();
    received_.erase(name);
    for (const auto& [id, entry] : table_.Entries())
      if (entry.fileName == name) table_.RemoveEntry(entry.fileName, entry.owner, id);
  }
  joinFiles_.clear();
  for (const ExpectedFile& e : expected_) {
    if (e.acceptedKey.empty() || e.partPath.empty()) continue;
    std::filesystem::remove(e.partPath, ec);
    // A transfer still under way for an accepted file is remembered by uid, so FileReceived can
    // remove its part file when it lands.
    if (abandoned_.size() < kMaxExpectedFiles) abandoned_[e.id] = e.partPath;
  }
}

void SharedContext::ResetJoinLocked(GroupOutbox& out) {
  // Offers held for a join that ends are refused, so the P2P layer lets
  // them go.
  for (const auto& offer : heldOffers_) out.Answer(offer.uid, false, "");
  heldOffers_.clear();
  expected_.clear();
}

// ---- Streams

bool SharedContext::OfferLocked(const StreamTransferEvent& event, const std::string& nickname, GroupOutbox& out) {
  const int32_t uid = event.uid;
  if (ExpectedFile* e = FindExpected(uid)) {
    HandleOfferLocked(*e, event.source, nickname, event.streamName, uid, event.type, out);
    return true;
  }
  // Returns true when the offer is decided here. False means the event goes on up, answered or
  // not.
  if (event.type == 0 && s_.state != GroupState::kNoGroup && table_.HasId(uid)) {
    // A context file this peer has already.
    out.Answer(uid, false, "");
    return true;
  }
  // Only a type 0 stream from a member, or any sender during a join, is kept waiting for its
  // announcement.
  if (event.type == 0 && s_.state != GroupState::kNoGroup && !nickname.empty() &&
      (s_.IsSenderMember(nickname) || s_.InJoin())) {
    // Perhaps the file of an announcement still on its way: it goes up
    // unanswered, and is answered here if its ACS comes in a moment.
    ForgetUnclaimedLocked(Clock::now(), out);
    // At the bound, the oldest waiting offer is refused to make room.
    if (unclaimed_.size() >= kMaxUnclaimedOffers) {
      out.Answer(unclaimed_.front().uid, false, "");
      unclaimed_.erase(unclaimed_.begin());
    }
    unclaimed_.push_back({uid, event.source, nickname, event.streamName, Clock::now()});
    s_.rearm();  // refused when its wait is over
    return false;
  }
  // Nothing here will ever take it: refused at once rather than held at
  // the P2P layer until its lifetime is over. The event still goes up.
  out.Answer(uid, false, "");
  return false;
}

void SharedContext::ReportRefusedFileLocked(const std::string& fileName, GroupOutbox& out) {
  // Each file name is reported once, and only up to the bound. The event is raised only when the
  // outbox runs.
  if (refusalsReported_.size() >= kMaxRefusalsReported || !refusalsReported_.insert(fileName).second) return;
  GroupState* state = &s_;
  const std::string text = kFileRefused + fileName;
  out.Add([state, text] {
    InfoEvent error("OnInfoMessage", "ERROR", text, state->owner.GetSynchroTime(), "CSCW", 0);
    state->NotifyEvent(error);
  });
}

void SharedContext::HandleOfferLocked(ExpectedFile& file, const std::string& key, const std::string& nickname,
                                      const std::string& name, int32_t uid, int32_t type, GroupOutbox& out) {
  const bool fromAdmin = !nickname.empty() && nickname == s_.record.GetAdmin();
  const bool fromAnnouncer = !nickname.empty() && nickname == file.announcer;
  // A second offer for the same file gets no answer from this path.
  if (!file.acceptedKey.empty()) {
    // Offered twice: the first offer stands.
  } else if (type != 0 || !IsPlainFileName(name) || (!file.announcedName.empty() && name != file.announcedName)) {
    // A file only under the name announced for the entry.
    out.Answer(uid, false, "");
  } else if ((file.listed && fromAdmin) || (fromAnnouncer && (file.verified || file.listed))) {
    AcceptOfferLocked(file, key, name, uid, out);
  } else if (fromAnnouncer && heldOffers_.size() < kMaxExpectedFiles) {
    // From a peer that the joiner cannot place yet.
    heldOffers_.push_back({uid, key, nickname, name});
  } else {
    out.Answer(uid, false, "");
  }
}

void SharedContext::ForgetUnclaimedLocked(Clock::time_point now, GroupOutbox& out) {
  const auto expired = now - UnclaimedWait();
  std::erase_if(unclaimed_, [&](const UnclaimedOffer& o) {
    // Example: with a wait of W, an offer noted at time T is refused from T + W on.
    if (o.since > expired) return false;
    out.Answer(o.uid, false, "");
    return true;
  });
}

void SharedContext::ForgetUnclaimedOffersLocked(GroupOutbox& out) {
  for (const UnclaimedOffer& o : unclaimed_) out.Answer(o.uid, false, "");
  unclaimed_.clear();
}

bool SharedContext::FileReceived(const StreamTransferEvent& event) {
  const std::string key = event.source;
  const int32_t uid = event.uid;
  GroupOutbox out(s_);
  bool taken = false;
  {
    MutexLock hold(s_.mutex);
    ExpectedFile* e = FindExpected(uid);
    // The uid belongs to a join that was given up, and its part file is removed now that it is
    // complete. The stream still counts as taken.
    if (auto gone = abandoned_.find(uid); !e && gone != abandoned_.end()) {
      // The file of a join that failed meanwhile: nothing of it stays.
      std::error_code ec;
      std::filesystem::remove(gone->second, ec);
      abandoned_.erase(gone);
      taken = true;
    }
    // The key must match the accepted offer; a stream from another source with the same uid is not
    // placed.
    if (e && !e->acceptedKey.empty() && e->acceptedKey == key) {
      taken = true;
      if (PlaceReceivedFileLocked(*e)) {
        // The uid becomes the entry's id, matching the id the owner used.
        table_.AddEntry(e->fileName, e->owner, uid);
        out.Status("OnAddToContext", key, e->fileName, "CSCW", e->owner);
      } else {
        ReportRefusedFileLocked(e->fileName, out);
      }
      DropExpected(uid);
      // In step 3, the last listed file starts step 4; any other file restarts the step's limit.
      if (s_.state == GroupState::kContextFiles) {
        if (!ListedFilesLeft())
          parts_.history->RequestHistoryLocked(out);
        else
          parts_.membership->ArmJoinStepLocked();
      }
      // An arrival may end the wait for announced files, so joiners held back might now get their
      // lists.
      if (!waitingLists_.empty()) FlushContextListsLocked(false, out);
    }
  }
  out.Run();
  return taken;
}

void SharedContext::StreamEnded(const StreamTransferEvent& event) {
  if (event.type != 0) return;
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    // Only an outgoing copy of this peer's own entry frees its slot, letting the next member in
    // line get the file.
    if (filesInFlight_.count(event.uid)) ContextFileDoneLocked(event.uid, out);
  }
  out.Run();
}

namespace {

bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  // Compares sizes first; an error on either side counts as different.
  if (std::filesystem::file_size(a, ea) != std::filesystem::file_size(b, eb) || ea || eb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  char ba[8192], bb[8192];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    // Reads 8 KiB blocks from both, and any difference in block length or bytes ends the
    // comparison.
    if (fa.gcount() != fb.gcount() || !std::equal(ba, ba + fa.gcount(), bb)) return false;
  }
  return !fa.bad() && !fb.bad();
}

}  // namespace

bool SharedContext::PlaceReceivedFileLocked(const ExpectedFile& file) {
  namespace fs = std::filesystem;
  const fs::path part = file.partPath;
  const fs::path target = fs::path(folder_) / file.fileName;
  std::error_code ec;
  const auto known = received_.find(file.fileName);
  // The target may be replaced when a file of this name came earlier from the same owner, or the
  // table holds that entry.
  const bool ours = (known != received_.end() && known->second == file.owner) ||
                    table_.HasEntry(file.fileName, file.owner);
  bool placed = false;
  if (fs::is_regular_file(part, ec)) {
    // symlink_status does not follow links, so a link at the target counts as taken and is never
    // written through.
    const bool fresh = !fs::exists(fs::symlink_status(target, ec));
    if (fresh || (ours && fs::is_regular_file(fs::symlink_status(target, ec)))) {
      fs::rename(part, target, ec);
      placed = !ec;
      // A file a join brings in new goes again if that join fails.
      if (placed && fresh && s_.InJoin() && joinFiles_.size() < kMaxExpectedFiles)
        joinFiles_.emplace_back(s_.join, target.string());
    } else if (fs::is_regular_file(fs::symlink_status(target, ec)) && SameContent(part, target)) {
      placed = true;  // the same file is there already
    }
  }
  // The part file is always removed; after a rename this finds nothing and the error is ignored.
  fs::remove(part, ec);
  // Names already known are always updated; new ones only while received_ is below the table's
  // bound.
  if (placed && (received_.count(file.fileName) || received_.size() < ContextTable::kMaxEntries))
    received_[file.fileName] = file.owner;
  return placed;
}

// ---- Copies of own files

void SharedContext::SendContextFileLocked(const std::string& path, const std::string& nickname, int32_t id,
                                          GroupOutbox& out) {
  if (auto flying = filesInFlight_.find(id); flying != filesInFlight_.end()) {
    // One pending copy per entry and member: a repeated request waits for
    // the copy already on its way or in line.
    if (flying->second.nickname == nickname) return;
    auto& waiting = filesWaiting_[id];
    const bool queued = std::any_of(waiting.begin(), waiting.end(),
                                    [&](const FileCopy& c) { return c.nickname == nickname; });
    if (!queued && waiting.size() < kMaxFileCopies) waiting.push_back({path, nickname});
    return;
  }
  // The copy must end within one step timeout, or OnTimerLocked frees the slot.
  filesInFlight_[id] = {Clock::now() + s_.stepTimeout, nickname};
  out.File(path, nickname, id);
  s_.Rearm();
}

void SharedContext::ContextFileDoneLocked(int32_t id, GroupOutbox& out) {
  filesInFlight_.erase(id);
  auto it = filesWaiting_.find(id);
  if (it != filesWaiting_.end()) {
    if (!it->second.empty()) {
      // The queue is first in, first out; the next copy gets a fresh deadline.
      const FileCopy next = it->second.front();
      it->second.erase(it->second.begin());
      filesInFlight_[id] = {Clock::now() + s_.stepTimeout, next.nickname};
      out.File(next.path, next.nickname, id);
    }
    if (it->second.empty()) filesWaiting_.erase(it);
  }
  s_.Rearm();
}

// ---- Time limits

std::vector<int32_t> SharedContext::ListedTransfersLocked() const {
  std::vector<int32_t> uids;
  // Only step 3's listed files that have an accepted offer are watched for progress.
  if (s_.state != GroupState::kContextFiles) return uids;
  for (const ExpectedFile& e : expected_)
    if (e.listed && !e.acceptedKey.empty()) uids.push_back(e.id);
  return uids;
}

bool SharedContext::NoteProgressLocked(const std::map<int32_t, int64_t>& received) {
  if (s_.state != GroupState::kContextFiles) return false;
  bool moved = false;
  for (const auto& [uid, bytes] : received) {
    ExpectedFile* e = FindExpected(uid);
    // Counts only listed accepted files that grew. Example: bytesSeen 1000 and 1500 received count
    // as progress; 1000 again does not.
    if (!e || !e->listed || e->acceptedKey.empty() || bytes <= e->bytesSeen) continue;
    e->bytesSeen = bytes;
    moved = true;
  }
  return moved;
}

SharedContext::Clock::time_point SharedContext::DeadlineLocked() const {
  auto when = listDeadline_;
  for (const auto& [id, copy] : filesInFlight_) when = std::min(when, copy.deadline);
  // unclaimed_ is appended in time order, so its front expires first.
  if (!unclaimed_.empty()) when = std::min(when, unclaimed_.front().since + UnclaimedWait());
  return when;
}

void SharedContext::OnTimerLocked(Clock::time_point now, GroupOutbox& out) {
  // At the list limit, the lists go out even while announced files are still awaited.
  if (!waitingLists_.empty() && now >= listDeadline_) FlushContextListsLocked(true, out);
  // A copy that neither arrived nor was refused in time lets the next go.
  std::vector<int32_t> late;
  for (const auto& [id, copy] : filesInFlight_)
    if (now >= copy.deadline) late.push_back(id);
  for (int32_t id : late) ContextFileDoneLocked(id, out);
  ForgetUnclaimedLocked(now, out);
}

}  // namespace cscw
