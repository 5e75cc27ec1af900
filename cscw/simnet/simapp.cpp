/*
 * Builds a recording top layer over a CSCWPeer and lets tests wait for its workers. Each sync
 * takes a token from the recorder and sends it as a "SimSync" command down or a "SimSync" status
 * event up, then waits until OnSync or Dispatch marks it reached. Settle repeats these waits
 * across several stacks and the network.
 */
#include "cscw/simnet/simapp.h"

#include <iterator>

#include "cscw/core/events.h"
#include "cscw/simnet/simnet.h"

namespace cscw {

namespace {
constexpr const char* kSync = "SimSync";
// Bounds every sync wait here and each greeting wait in Settle.
constexpr std::chrono::seconds kWait{60};
}  // namespace

SimApp::SimApp(SimNetwork& network) : SimApp(network.Factory()) {}

// The sync command and the lower layer are in place before StartWorkers, so the first posted
// command already finds both.
SimApp::SimApp(P2PLinkFactory factory) {
  RegisterCommand(kSync, &SimApp::OnSync);
  cscw_ = std::make_unique<CSCWPeer>(this, std::move(factory));
  SetNext(cscw_.get());
  StartWorkers();
}

// Workers stop before the CSCWPeer is destroyed, so no worker is still passing work into it.
SimApp::~SimApp() {
  StopWorkers();
  cscw_.reset();
}

void SimApp::Post(Command command) { PostCommand(command); }

void SimApp::Post(const std::string& name, const std::string& argument) { PostCommand(0, name, "", argument, "QD", 0); }

void SimApp::Login(const std::string& user, const std::string& tool) {
  Command command(0, "Login", "", "", "QD", 0);
  command.params[0] = tool;
  command.params[1] = user;
  PostCommand(command);
}

bool SimApp::SyncCommands() {
  const int64_t token = recorder_.NextToken();
  Command command(0, kSync, "", "", "QD", 0);
  // The token rides in the command id, cut to 32 bits; OnSync hands that id back to the recorder.
  command.id = static_cast<int32_t>(token);
  PostCommand(command);
  return recorder_.WaitReached(EventRecorder::Worker::Command, token, kWait);
}

bool SimApp::SyncEvents() {
  const int64_t token = recorder_.NextToken();
  // The token rides in the event's value; Dispatch sees the name and marks the token instead of
  // recording the event.
  StatusEvent sync(kSync, "", 0, "", "", "", static_cast<int32_t>(token));
  HandleEvent(&sync);
  return recorder_.WaitReached(EventRecorder::Worker::Event, token, kWait);
}

void SimApp::OnSync(Command& command) {
  command.consumed = true;
  recorder_.Reached(EventRecorder::Worker::Command, command.id);
}

void SimApp::Dispatch(BaseEvent* event) {
  // Sync events end here and are never recorded, so tests see only real traffic.
  if (auto* status = dynamic_cast<StatusEvent*>(event); status && status->name == kSync) {
    recorder_.Reached(EventRecorder::Worker::Event, status->value);
    return;
  }
  recorder_.Record(SeeEvent(*event));
}

std::vector<SeenEvent> SimApp::Events() const { return recorder_.Events(); }

std::vector<SeenEvent> SimApp::Events(const std::string& name) const { return recorder_.Events(name); }

std::vector<std::string> SimApp::Infos() const { return recorder_.Infos(); }

bool SimApp::WaitForEvent(const std::string& name, const std::function<bool(const SeenEvent&)>& match,
                          std::chrono::milliseconds timeout) {
  return recorder_.WaitForEvent(name, match, timeout);
}

void SimApp::ClearEvents() { recorder_.Clear(); }

bool Settle(SimNetwork& network, const std::vector<SimApp*>& apps) {
  // Twice: what the events of the first round start comes to rest in the
  // second. Greetings of new peers go out on each stack's greeting worker
  // once the network has told it of the peer; the network then carries them.
  for (int round = 0; round < 2; ++round) {
    for (SimApp* app : apps)
      if (!app->SyncCommands()) return false;
    // Each step returns false at its first time-out, skipping the rest.
    if (!network.WaitIdle()) return false;
    for (SimApp* app : apps)
      if (!app->cscw().WaitGreetingsSent(kWait)) return false;
    if (!network.WaitIdle()) return false;
    for (SimApp* app : apps)
      if (!app->SyncEvents()) return false;
  }
  return true;
}

}  // namespace cscw
