/*
 * VeltoRoles keeps the role of the last join or creation above a CSCWPeer it builds and owns.
 * VeltoApp sits on top with command and event workers, answers the interface offer by itself,
 * passes each dispatched event to a listener and records it. SyncCommands and SyncEvents push a
 * VeltoSync marker with a fresh token through one worker and wait for it, so tests can block until
 * that worker has caught up.
 */
#include "velto/coop/testkit/veltoapp.h"

#include "cscw/p2p/peermanager.h"
#include "velto/coop/interfacechoice.h"

namespace velto {

namespace {
constexpr const char* kSync = "VeltoSync";
constexpr std::chrono::seconds kWait{30};
const std::string kF(1, '\xB7');
}  // namespace

// ---- VeltoRoles

VeltoRoles::VeltoRoles(Handler* upper, cscw::P2PLinkFactory factory) {
  SetUpper(upper);
  // The CSCW layer gets this object as its upper handler, so events from below pass through here
  // on their way up.
  cscw_ = std::make_unique<CSCWPeer>(this, std::move(factory));
  SetNext(cscw_.get());
}

VeltoRoles::~VeltoRoles() { cscw_.reset(); }

void VeltoRoles::JoinGroup(const std::string& /*group*/, const std::string& role) {
  std::lock_guard<std::mutex> hold(mutex_);
  role_ = role;
}

void VeltoRoles::CreateGroup(const std::string& /*group*/, const std::string& role) {
  std::lock_guard<std::mutex> hold(mutex_);
  role_ = role;
}

std::string VeltoRoles::Role() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return role_;
}

// ---- VeltoApp

VeltoApp::VeltoApp(cscw::P2PLinkFactory factory, std::string named) : named_(std::move(named)) {
  roles_ = std::make_unique<VeltoRoles>(this, std::move(factory));
  SetNext(roles_.get());
  // The workers start only after the chain below is in place, so the first queued command already
  // has a next handler.
  StartEventWorker();
  StartCommandWorker();
}

VeltoApp::~VeltoApp() {
  // Both workers stop before roles_ is reset, so nothing still queued reaches a deleted layer.
  StopCommandWorker();
  StopEventWorker();
  roles_.reset();  // disconnects the P2P layer
}

void VeltoApp::Post(cscw::Command command) { PostCommand(command); }

void VeltoApp::Post(const std::string& name, const std::string& argument) {
  Post(cscw::Command(0, name, "", argument, "cscwLayer", 0));
}

void VeltoApp::Login(const std::string& user) { Post("Login", "VELTO" + kF + user); }

void VeltoApp::Join(const std::string& group, const std::string& role) { Post("JoinGroup", group + kF + role); }

void VeltoApp::Create(const std::string& group, const std::string& role) { Post("CreateGroup", group + kF + role); }

void VeltoApp::JoinOrCreate(const std::string& group, const std::string& role) {
  Post("JoinOrCreateGroup", group + kF + role);
}

void VeltoApp::Execute(cscw::Command& command) {
  // The marker is consumed here, so it never reaches the layers below. Reporting its id wakes
  // SyncCommands.
  if (command.name == kSync) {
    command.consumed = true;
    recorder_.Reached(cscw::EventRecorder::Worker::Command, command.id);
    return;
  }
  RoledCSCWInvoker::Execute(command);
}

bool VeltoApp::SyncCommands() {
  const int64_t token = recorder_.NextToken();
  cscw::Command command(static_cast<int32_t>(token), kSync, "", "", "cscwLayer", 0);
  PostCommand(command);
  // Returns false when the command worker has not reached the marker within kWait (30 s).
  return recorder_.WaitReached(cscw::EventRecorder::Worker::Command, token, kWait);
}

bool VeltoApp::SyncEvents() {
  const int64_t token = recorder_.NextToken();
  cscw::StatusEvent sync(kSync, "", 0, "", "", "", static_cast<int32_t>(token));
  // The marker goes through HandleEvent like a real event. Dispatch reports its token instead of
  // passing it to the listener.
  HandleEvent(&sync);
  return recorder_.WaitReached(cscw::EventRecorder::Worker::Event, token, kWait);
}

void VeltoApp::Dispatch(cscw::BaseEvent* event) {
  if (auto* status = dynamic_cast<cscw::StatusEvent*>(event); status && status->name == kSync) {
    recorder_.Reached(cscw::EventRecorder::Worker::Event, status->value);
    return;
  }
  // The choice is posted as a command that carries the offered map's handle as its value, for
  // P2PInvoker to connect with. The event itself still goes on to the listener and the recorder.
  if (event->name == "OnSelectNetworkIntrface") {
    // Nobody to ask: the named interface, else the first that is not
    // loopback.
    cscw::InterfaceMap offered;
    cscw::PeerManager::GetInterfaceMap(event->value, &offered);
    std::string note;
    cscw::Command choice(0, "SetNetworkInterface", "", ChooseInterface(offered, named_, &note), "cscwLayer",
                         event->value);
    PostCommand(choice);
  }
  // The listener is copied under the lock and called outside it, so a listener may call
  // SetListener without blocking on mutex_.
  std::function<void(const cscw::BaseEvent&)> listener;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listener = listener_;
  }
  if (listener) listener(*event);
  recorder_.Record(SeeEvent(*event));
}

void VeltoApp::SetListener(std::function<void(const cscw::BaseEvent&)> listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = std::move(listener);
}

std::vector<cscw::SeenEvent> VeltoApp::Events() const { return recorder_.Events(); }

std::vector<cscw::SeenEvent> VeltoApp::Events(const std::string& name) const { return recorder_.Events(name); }

std::vector<std::string> VeltoApp::Infos() const { return recorder_.Infos(); }

bool VeltoApp::WaitForEvent(const std::string& name, const std::function<bool(const cscw::SeenEvent&)>& match,
                            std::chrono::milliseconds timeout) {
  return recorder_.WaitForEvent(name, match, timeout);
}

bool VeltoApp::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return recorder_.WaitUntil(condition, timeout);
}

void VeltoApp::ClearEvents() { recorder_.Clear(); }

}  // namespace velto
