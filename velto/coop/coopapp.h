#pragma once
// CoopApp: the plug-in's application layer, the top of the stack that each
// patch object owns:
//   CoopApp (RoledCSCWInvoker + EvtNotifierThread: both workers)
//     -> RoledCSCW -> velto::CSCWPeer -> velto::PeerManager.
// It turns the object's calls into commands posted down the chain and
// handles the events that come up: it counts the group's members, writes
// log lines, joins or creates the group once the peer is on the network
// and hands received messages and commands to the object's scheduler. It
// never writes an outlet: every output goes through ObjectSide.
// Built with the object and deleted with it; the destructor stops both
// workers before it deletes the layers below, so nothing queued reaches a
// deleted layer.
// When the P2P layer offers several network interfaces the application
// answers at once: the interface the patch named when it is offered, else
// the first that is not loopback (ChooseInterface); the choice is posted
// to the object's window.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cscw/core/chain.h"
#include "velto/coop/roledcscw.h"
#include "velto/coop/roledcscwinvoker.h"

namespace velto {

// What the application layer needs of the patch object: the scheduler's
// two queues. Called on the application's event worker.
class ObjectSide {
 public:
  // JoinError: the object is not in its group (a join was refused or got
  // no answer); the layer below tries again by itself, and the Status
  // outlet tells the patch with kJoinErrorStatus.
  enum class Output { Message, Command, Status, Join, JoinError };
  static constexpr long kJoinErrorStatus = -1;
  virtual ~ObjectSide() = default;
  // Hands `output` to the scheduler after `delayMs`; Message and Command
  // carry `text`, split into atoms as a message box would.
  virtual void Schedule(Output output, long delayMs, const std::string& text) = 0;
  // Queues one line for the object's window at low priority.
  virtual void PostLog(const std::string& line) = 0;
};

class CoopApp : public RoledCSCWInvoker, public cscw::EvtNotifierThread {
 public:
  // Names longer than this are refused by the object.
  static constexpr std::size_t kMaxName = 255;
  // The longest delay of a timed command, in microseconds.
  static constexpr int64_t kMaxDelayUs = INT32_MAX;

  // `interfaceName`: the dotted address the patch asks for; empty: none.
  explicit CoopApp(ObjectSide* object, cscw::P2PLinkFactory factory = PluginP2PLinkFactory(),
                   std::string interfaceName = "");
  ~CoopApp() override;

  void Login(const std::string& tool, const std::string& user);
  void Logout();
  void SendExtMessage(const std::string& text1, const std::string& text2, const std::string& destination);
  // `delayUs` counts from now; the command carries the moment on the
  // synchronised clock at which it is due.
  void SendExtCommand(const std::string& text, int32_t delayUs, const std::string& destination);
  // "JoinOrCreateGroup" with the group and role of the last
  // SetGroupAndRole: the layer below decides when it runs.
  void JoinOrCreateGroup();

  void SetGroupAndRole(const std::string& group, const std::string& role);
  int32_t MemberCount() const;
  std::string UserName() const;
  RoledCSCW& roles() { return *roles_; }

  // The delay in ms after which a command due at `due` on the synchronised
  // clock fires when the clock reads `now` (0 when already past); both
  // wrap around.
  static long DelayUntil(int32_t due, int32_t now);
  // The same in microseconds.
  static int64_t MicrosUntil(int32_t due, int32_t now);

 private:
  void Dispatch(cscw::BaseEvent* event) override;
  void React(cscw::BaseEvent* event);
  void Post(const std::string& name, const std::string& argument);
  void Log(const std::string& text);
  void ChangeCount(int32_t by, bool emit);
  void ChooseNetworkInterface(int32_t handle);
  void ScheduleCommand(int32_t due, const std::string& text);

  ObjectSide* const object_;
  const std::string interfaceName_;
  mutable cscw::PlainMutex mutex_;
  std::string user_ GUARDED_BY(mutex_);
  std::string group_ GUARDED_BY(mutex_);
  std::string role_ GUARDED_BY(mutex_);
  int32_t members_ GUARDED_BY(mutex_) = 0;
  // On the network (from "OnPeerConnected" to "OnPeerDisconnected").
  bool connected_ GUARDED_BY(mutex_) = false;
  std::unique_ptr<RoledCSCW> roles_;
};

}  // namespace velto
