#include "quendra/logic/recordinglowerlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace quendra {

namespace {
// The newest layer constructed; cleared only by that same layer's destructor.
std::atomic<RecordingLowerLayer*> last{nullptr};
cscw::PlainMutex deletedMutex;
// Copy of the last destroyed layer's commands, kept after its memory is gone.
std::vector<cscw::Command> deletedSeen GUARDED_BY(deletedMutex);
// The name of the marker of WaitUntilHandled; no layer has a command of it.
const char* const kHandledMarker = "RecordingLowerLayer: handled";
}  // namespace

RecordingLowerLayer::RecordingLowerLayer(cscw::Handler* upper) : upper_(upper) {
  last.store(this);
  cscw::RearmStartFlags();
}

RecordingLowerLayer::~RecordingLowerLayer() {
  {
    cscw::PlainLock hold(deletedMutex);
    // deletedMutex is held while CommandsSeen takes mutex_, so this is the lock order.
    deletedSeen = CommandsSeen();
  }
  RecordingLowerLayer* self = this;
  // Clears Last() only when it still points here, so a newer layer built before this one's
  // deletion stays Last().
  last.compare_exchange_strong(self, nullptr);
}

LowerLayerFactory RecordingLowerLayer::Factory() {
  return
      [](cscw::Handler* upper) -> std::unique_ptr<LowerLayer> { return std::make_unique<RecordingLowerLayer>(upper); };
}

RecordingLowerLayer* RecordingLowerLayer::Last() { return last.load(); }

std::vector<cscw::Command> RecordingLowerLayer::CommandsOfLastDeleted() {
  cscw::PlainLock hold(deletedMutex);
  return deletedSeen;
}

void RecordingLowerLayer::Recorder::Execute(cscw::Command& command) {
  cscw::PlainLock hold(owner_.mutex_);
  command.consumed = true;
  // A marker's id is its number; max keeps the count from going back if markers arrive out of
  // order.
  if (command.name == kHandledMarker)
    owner_.markersSeen_ = std::max(owner_.markersSeen_, command.id);
  else
    owner_.seen_.push_back(command);
  // Wakes both WaitForCommands and WaitUntilHandled; each rechecks its own condition.
  owner_.changed_.notify_all();
}

bool RecordingLowerLayer::IsGroupPresent(const std::string& name) const {
  cscw::PlainLock hold(mutex_);
  return groups_.count(name) != 0;
}

void RecordingLowerLayer::SetContextFolder(const std::string& folder) {
  cscw::PlainLock hold(mutex_);
  contextFolder_ = folder;
}

void RecordingLowerLayer::SetGroupPresent(const std::string& name, bool present) {
  cscw::PlainLock hold(mutex_);
  if (present)
    groups_.insert(name);
  else
    groups_.erase(name);
}

std::string RecordingLowerLayer::ContextFolder() const {
  cscw::PlainLock hold(mutex_);
  return contextFolder_;
}

std::vector<cscw::Command> RecordingLowerLayer::CommandsSeen() const {
  cscw::PlainLock hold(mutex_);
  return seen_;
}

bool RecordingLowerLayer::WaitForCommands(size_t count, int seconds) const {
  cscw::PlainLock lock(mutex_);
  // The predicate guards against spurious wakeups; on timeout the result is the predicate's last
  // value.
  return changed_.wait_for(lock.native(), std::chrono::seconds(seconds),
                           [&]() REQUIRES(mutex_) { return seen_.size() >= count; });
}

bool RecordingLowerLayer::WaitUntilHandled(cscw::CmdHandler& upperCommands, int seconds) {
  int32_t marker = 0;
  {
    cscw::PlainLock hold(mutex_);
    // Markers are numbered 1, 2, 3 and so on. A waiter on marker 1 is also released when marker 2
    // arrives, since it waits for markersSeen_ >= 1.
    marker = ++markersPosted_;
  }
  // Posted with mutex_ released, because Execute takes mutex_ when the marker arrives.
  upperCommands.PostCommand(marker, kHandledMarker, "", "", "", 0);
  cscw::PlainLock lock(mutex_);
  return changed_.wait_for(lock.native(), std::chrono::seconds(seconds),
                           [&]() REQUIRES(mutex_) { return markersSeen_ >= marker; });
}

// Runs on the caller's thread and hands over the address of the test's event.
void RecordingLowerLayer::Replay(cscw::BaseEvent& event) { upper_->HandleEvent(&event); }

bool RecordingLowerLayer::GetInterfaceMap(int32_t handle, std::map<std::string, std::string>* interfaces) const {
  cscw::PlainLock hold(mutex_);
  auto it = interfaceMaps_.find(handle);
  if (it == interfaceMaps_.end()) return false;
  *interfaces = it->second;
  return true;
}

std::string RecordingLowerLayer::MemberNickname(const std::string& userName) {
  cscw::PlainLock hold(mutex_);
  auto it = members_.find(userName);
  return it == members_.end() ? std::string() : it->second;
}

bool RecordingLowerLayer::HasContextEntry(const std::string& fileName, const std::string& owner) {
  cscw::PlainLock hold(mutex_);
  // Entries are keyed by the pair (file name, owner), so the same file under another owner does
  // not match.
  return context_.count({fileName, owner}) != 0;
}

void RecordingLowerLayer::SetInterfaceMap(int32_t handle, const std::map<std::string, std::string>& interfaces) {
  cscw::PlainLock hold(mutex_);
  interfaceMaps_[handle] = interfaces;
}

void RecordingLowerLayer::SetMember(const std::string& userName, const std::string& nickname) {
  cscw::PlainLock hold(mutex_);
  members_[userName] = nickname;
}

void RecordingLowerLayer::SetContextEntry(const std::string& fileName, const std::string& owner, bool present) {
  cscw::PlainLock hold(mutex_);
  if (present)
    context_.insert({fileName, owner});
  else
    context_.erase({fileName, owner});
}

}  // namespace quendra
