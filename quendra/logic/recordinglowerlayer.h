#pragma once
// RecordingLowerLayer: a stand-in for the cooperative stack below the main
// window, for tests. It records every command that reaches it (on the
// window's command worker), answers IsGroupPresent from a set the test
// controls, and replays events to the window's event side from whatever
// thread the test calls Replay on, as the real layers raise them from their
// own threads.
//
// Built by the factory that Factory() returns; the test keeps a pointer to
// it (Last()) while the window owns it. Like the lowest layer of a real
// stack it re-arms the start flags, so the next window gets its workers.
#include <condition_variable>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cscw/core/threads.h"
#include "quendra/logic/lowerlayer.h"

namespace quendra {

class RecordingLowerLayer : public LowerLayer {
 public:
  explicit RecordingLowerLayer(cscw::Handler* upper);
  ~RecordingLowerLayer() override;

  // The factory for the window; each layer it builds becomes Last().
  static LowerLayerFactory Factory();
  static RecordingLowerLayer* Last();
  // What the last deleted layer had seen, the commands of its owner's last
  // moments included.
  static std::vector<cscw::Command> CommandsOfLastDeleted();

  cscw::CmdHandler& Commands() override { return commands_; }
  bool IsGroupPresent(const std::string& name) const override;
  void SetContextFolder(const std::string& folder) override;

  bool GetInterfaceMap(int32_t handle, std::map<std::string, std::string>* interfaces) const override;
  std::string MemberNickname(const std::string& userName) override;
  bool HasContextEntry(const std::string& fileName, const std::string& owner) override;

  // Controls of the test.
  void SetGroupPresent(const std::string& name, bool present);
  // The interface map behind a handle, as the P2P layer would keep it.
  void SetInterfaceMap(int32_t handle, const std::map<std::string, std::string>& interfaces);
  // A group member: its user name and nickname.
  void SetMember(const std::string& userName, const std::string& nickname);
  // An entry of the shared context (file name, owner).
  void SetContextEntry(const std::string& fileName, const std::string& owner, bool present);
  std::string ContextFolder() const;
  std::vector<cscw::Command> CommandsSeen() const;
  // Waits until at least `count` commands arrived; false after `seconds`.
  bool WaitForCommands(size_t count, int seconds = 20) const;
  // Posts a marker through `upperCommands` (the window's command side) and
  // waits until it arrives here: every command posted before it has then
  // been handled. The marker is not recorded. False after `seconds`.
  bool WaitUntilHandled(cscw::CmdHandler& upperCommands, int seconds = 20);
  // Hands the event to the window's event side (its worker takes a copy).
  void Replay(cscw::BaseEvent& event);

 private:
  class Recorder : public cscw::CmdHandler {
   public:
    explicit Recorder(RecordingLowerLayer& owner) : owner_(owner) {}
    void Execute(cscw::Command& command) override;

   private:
    RecordingLowerLayer& owner_;
  };

  cscw::Handler* upper_;
  Recorder commands_{*this};
  mutable cscw::PlainMutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<cscw::Command> seen_ GUARDED_BY(mutex_);
  int32_t markersPosted_ GUARDED_BY(mutex_) = 0;
  int32_t markersSeen_ GUARDED_BY(mutex_) = 0;
  std::set<std::string> groups_ GUARDED_BY(mutex_);
  std::map<int32_t, std::map<std::string, std::string>> interfaceMaps_ GUARDED_BY(mutex_);
  std::map<std::string, std::string> members_ GUARDED_BY(mutex_);  // user name -> nickname
  std::set<std::pair<std::string, std::string>> context_ GUARDED_BY(mutex_);
  std::string contextFolder_ GUARDED_BY(mutex_);
};

}  // namespace quendra
