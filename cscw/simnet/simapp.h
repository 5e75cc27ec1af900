#pragma once
// A recording application layer for tests: the top of one CSCW stack on a
// SimNetwork (SimApp -> CSCWPeer -> SimLink), or on any other P2P layer.
//
// Built first, it owns the stack's command and event workers, as the
// client's frame does: commands posted here run on its command worker
// through CSCWPeer, and every event that reaches the top is recorded on its
// event worker. Text streams of "OnStreamTransferReceived" that reach the
// top are read into the record and deleted here (the top layer takes them).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cscw/core/layer.h"
#include "cscw/layer/cscwpeer.h"
#include "cscw/simnet/eventrecorder.h"
#include "cscw/simnet/seenevent.h"

namespace cscw {

class SimNetwork;

class SimApp : public Layer<SimApp> {
 public:
  explicit SimApp(SimNetwork& network);
  // The same top layer over another P2P layer (DefaultP2PLinkFactory() for
  // the real network).
  explicit SimApp(P2PLinkFactory factory);
  ~SimApp() override;

  CSCWPeer& cscw() { return *cscw_; }

  // Queues a command on this layer's command worker, like the client.
  void Post(Command command);
  void Post(const std::string& name, const std::string& argument = "");
  // "Login" with the tool name and the user name.
  void Login(const std::string& user, const std::string& tool = "QD");

  // Waits until every command posted so far has run / every event queued
  // at this layer so far has been recorded.
  bool SyncCommands();
  bool SyncEvents();

  std::vector<SeenEvent> Events() const;
  std::vector<SeenEvent> Events(const std::string& name) const;
  // Texts of the "OnInfoMessage" events, in order.
  std::vector<std::string> Infos() const;
  // Waits until an event of that name (and matching `match`, when given)
  // has been recorded.
  bool WaitForEvent(const std::string& name, const std::function<bool(const SeenEvent&)>& match = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void ClearEvents();

 private:
  void Dispatch(BaseEvent* event) override;
  void OnSync(Command& command);

  EventRecorder recorder_;
  std::unique_ptr<CSCWPeer> cscw_;
};

// Brings stacks on one network to rest: their commands posted so far have
// run, the network has nothing left to deliver, and their events have been
// recorded. False on a time-out (a hang).
bool Settle(SimNetwork& network, const std::vector<SimApp*>& apps);

}  // namespace cscw
