#include "veltoapp.h"

#include "interfacechoice.h"
#include "peermanager.h"

namespace velto {

namespace {
constexpr const char* kSync = "VeltoSync";
constexpr std::chrono::seconds kWait{30};
const std::string kF(1, '\xB7');
}  // namespace

// ---- VeltoRoles

VeltoRoles::VeltoRoles(Handler* upper, P2PLinkFactory factory) {
  SetUpper(upper);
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

VeltoApp::VeltoApp(P2PLinkFactory factory, std::string named) : named_(std::move(named)) {
  roles_ = std::make_unique<VeltoRoles>(this, std::move(factory));
  SetNext(roles_.get());
  StartEventWorker();
  StartCommandWorker();
}

VeltoApp::~VeltoApp() {
  StopCommandWorker();
  StopEventWorker();
  roles_.reset();  // disconnects the P2P layer
}

void VeltoApp::Post(Command command) { PostCommand(command); }

void VeltoApp::Post(const std::string& name, const std::string& argument) {
  Post(Command(0, name, "", argument, "cscwLayer", 0));
}

void VeltoApp::Login(const std::string& user) { Post("Login", "VELTO" + kF + user); }

void VeltoApp::Join(const std::string& group, const std::string& role) { Post("JoinGroup", group + kF + role); }

void VeltoApp::Create(const std::string& group, const std::string& role) { Post("CreateGroup", group + kF + role); }

void VeltoApp::Execute(Command& command) {
  if (command.name == kSync) {
    command.consumed = true;
    std::lock_guard<std::mutex> hold(mutex_);
    if (command.id > commandsDone_) commandsDone_ = command.id;
    changed_.notify_all();
    return;
  }
  RoledCSCWInvoker::Execute(command);
}

bool VeltoApp::WaitToken(int64_t token, bool command) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWait, [&] { return (command ? commandsDone_ : eventsDone_) >= token; });
}

bool VeltoApp::SyncCommands() {
  int64_t token;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    token = ++nextToken_;
  }
  Command command(static_cast<int32_t>(token), kSync, "", "", "cscwLayer", 0);
  PostCommand(command);
  return WaitToken(token, true);
}

bool VeltoApp::SyncEvents() {
  int64_t token;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    token = ++nextToken_;
  }
  StatusEvent sync(kSync, "", 0, "", "", "", static_cast<int32_t>(token));
  HandleEvent(&sync);
  return WaitToken(token, false);
}

void VeltoApp::Dispatch(BaseEvent* event) {
  if (auto* status = dynamic_cast<StatusEvent*>(event); status && status->name == kSync) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (status->value > eventsDone_) eventsDone_ = status->value;
    changed_.notify_all();
    return;
  }
  if (event->name == "OnSelectNetworkIntrface") {
    // Nobody to ask: the named interface, else the first that is not
    // loopback.
    InterfaceMap offered;
    ::PeerManager::GetInterfaceMap(event->value, &offered);
    std::string note;
    Command choice(0, "SetNetworkInterface", "", ChooseInterface(offered, named_, &note), "cscwLayer", event->value);
    PostCommand(choice);
  }
  std::function<void(const BaseEvent&)> listener;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listener = listener_;
  }
  if (listener) listener(*event);
  SeenEvent seen = SeeEvent(*event);
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(std::move(seen));
  changed_.notify_all();
}

void VeltoApp::SetListener(std::function<void(const BaseEvent&)> listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = std::move(listener);
}

std::vector<SeenEvent> VeltoApp::Events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

std::vector<SeenEvent> VeltoApp::Events(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<SeenEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> VeltoApp::Infos() const {
  std::vector<std::string> out;
  for (const auto& e : Events("OnInfoMessage")) out.push_back(e.text);
  return out;
}

bool VeltoApp::WaitForEvent(const std::string& name, const std::function<bool(const SeenEvent&)>& match,
                            std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (e.name == name && (!match || match(e))) return true;
    return false;
  });
}

bool VeltoApp::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition may hang on state that no event announces: look again
    // at least every few milliseconds.
    if (changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return condition();
    }
  }
}

void VeltoApp::ClearEvents() {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.clear();
}

}  // namespace velto
