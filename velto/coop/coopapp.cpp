#include "velto/coop/coopapp.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "cscw/core/textutil.h"
#include "cscw/p2p/peermanager.h"
#include "velto/coop/interfacechoice.h"

namespace velto {

namespace {
const std::string kF(1, '\xB7');

// The text that an event carries, whatever its kind.
std::string TextOf(const cscw::BaseEvent& event) {
  if (auto* info = dynamic_cast<const cscw::InfoEvent*>(&event)) return info->text;
  if (auto* status = dynamic_cast<const cscw::StatusEvent*>(&event)) return status->text;
  if (auto* message = dynamic_cast<const cscw::MessageEvent*>(&event)) return message->message;
  return {};
}
}  // namespace

CoopApp::CoopApp(ObjectSide* object, cscw::P2PLinkFactory factory, std::string interfaceName)
    : object_(object), interfaceName_(std::move(interfaceName)) {
  roles_ = std::make_unique<RoledCSCW>(this, std::move(factory));
  SetNext(roles_.get());
  StartEventWorker();
  StartCommandWorker();
}

CoopApp::~CoopApp() {
  StopCommandWorker();
  StopEventWorker();
  roles_.reset();
}

void CoopApp::Post(const std::string& name, const std::string& argument) {
  cscw::Command command(0, name, "", argument, "cscwLayer", 0);
  PostCommand(command);
}

void CoopApp::Login(const std::string& tool, const std::string& user) {
  bool again = false;
  {
    cscw::PlainLock hold(mutex_);
    again = connected_ && user_ == user;
    user_ = user;
  }
  // A "join" of the same user on the network asks for the group again (the
  // advice after the last failed try); the layer below lets a request that
  // is under way or done be.
  if (again)
    JoinOrCreateGroup();
  else
    Post("Login", tool + kF + user);
}

void CoopApp::Logout() {
  {
    cscw::PlainLock hold(mutex_);
    connected_ = false;
  }
  Post("Logout", "");
}

void CoopApp::SendExtMessage(const std::string& text1, const std::string& text2, const std::string& destination) {
  Post("SendExtMessage", text1 + kF + text2 + kF + destination);
}

void CoopApp::SendExtCommand(const std::string& text, int32_t delayUs, const std::string& destination) {
  const auto due = static_cast<int32_t>(static_cast<uint32_t>(delayUs) +
                                        static_cast<uint32_t>(roles_->GetSynchroTime()));
  Post("SendExtCommand", text + kF + destination + kF + cscw::IntToString(due));
}

void CoopApp::SetGroupAndRole(const std::string& group, const std::string& role) {
  cscw::PlainLock hold(mutex_);
  group_ = group;
  role_ = role;
}

void CoopApp::JoinOrCreateGroup() {
  std::string group, role;
  {
    cscw::PlainLock hold(mutex_);
    group = group_;
    role = role_;
  }
  // Joined or created when the command runs, from the announcements heard
  // by then; the layer below tries again by itself when the join fails.
  Post("JoinOrCreateGroup", group + kF + role);
}

int32_t CoopApp::MemberCount() const {
  cscw::PlainLock hold(mutex_);
  return members_;
}

std::string CoopApp::UserName() const {
  cscw::PlainLock hold(mutex_);
  return user_;
}

int64_t CoopApp::MicrosUntil(int32_t due, int32_t now) {
  const auto left = static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(now));
  return left <= 0 ? 0 : left;
}

long CoopApp::DelayUntil(int32_t due, int32_t now) { return static_cast<long>(MicrosUntil(due, now) / 1000); }

void CoopApp::Log(const std::string& text) { object_->PostLog(UserName() + ") " + text); }

void CoopApp::ChangeCount(int32_t by, bool emit) {
  {
    cscw::PlainLock hold(mutex_);
    members_ = by == 0 ? 0 : std::max<int32_t>(0, members_ + by);
  }
  if (emit) object_->Schedule(ObjectSide::Output::Status, 1, "");
}

void CoopApp::ScheduleCommand(int32_t due, const std::string& text) {
  // The scheduler counts whole milliseconds from the moment it is called:
  // the part below a millisecond is waited out here first, so the command
  // fires at its due time rather than up to a millisecond early, as it
  // would on every host differently.
  const int64_t left = MicrosUntil(due, roles_->GetSynchroTime());
  if (left % 1000 != 0) std::this_thread::sleep_for(std::chrono::microseconds(left % 1000));
  object_->Schedule(ObjectSide::Output::Command, static_cast<long>(left / 1000), text);
}

void CoopApp::ChooseNetworkInterface(int32_t handle) {
  cscw::InterfaceMap offered;
  // An unknown handle was answered already or never offered.
  if (!cscw::PeerManager::GetInterfaceMap(handle, &offered)) return;
  std::string note;
  const std::string address = ChooseInterface(offered, interfaceName_, &note);
  object_->PostLog(note);
  if (address.empty()) return;
  cscw::Command choice(0, "SetNetworkInterface", "", address, "cscwLayer", handle);
  PostCommand(choice);
}

void CoopApp::Dispatch(cscw::BaseEvent* event) {
  try {
    React(event);
  } catch (const std::exception& e) {
    Log(std::string("OnFatalError: ") + e.what());
  } catch (...) {
    Log("OnFatalError: unknown failure");
  }
}

void CoopApp::React(cscw::BaseEvent* event) {
  const std::string& name = event->name;
  const std::string text = TextOf(*event);
  if (name == "OnConnectionError") {
    Log("ConnectionError: " + text);
  } else if (name == "OnCommunicationError") {
    Log("CommunicationError: " + text);
  } else if (name == "OnInfoMessage") {
    Log("INFO: " + text);
  } else if (name == "OnFatalError") {
    Log("OnFatalError: " + text);
  } else if (name == "OnPeerConnected") {
    {
      cscw::PlainLock hold(mutex_);
      connected_ = true;
    }
    object_->Schedule(ObjectSide::Output::Join, 1, "");
    Log("Connected.");
  } else if (name == "OnPeerDisconnected") {
    {
      cscw::PlainLock hold(mutex_);
      connected_ = false;
    }
    ChangeCount(0, true);
    Log("Disconnected.");
  } else if (name == "OnSelectNetworkIntrface") {
    ChooseNetworkInterface(event->value);
  } else if (name == "OnGroupCreated") {
    Log("Creato gruppo: " + text.substr(0, text.find('\xB7')));
  } else if (name == "OnGroupRemoved") {
    Log("Rimosso gruppo: " + text);
  } else if (name == "OnUserAdded") {
    ChangeCount(+1, true);
    Log("Aggiunto utente: " + text);
  } else if (name == "OnGroupLeft") {
    // Its members are no longer counted; the next change emits the count.
    cscw::PlainLock hold(mutex_);
    members_ = 0;
  } else if (name == "OnUserRemoved") {
    // The user name of the last login: the layer below forgets its own at
    // logout, before the removals of that logout come up.
    ChangeCount(-1, text != UserName());
    Log("Rimosso utente: " + text);
  } else if (name == "OnJoinError") {
    object_->Schedule(ObjectSide::Output::JoinError, 1, text);
    Log("Errore di Join: " + text);
  } else if (name == "OnExtMessage" || name == "OnExtCommand") {
    auto* message = dynamic_cast<cscw::MessageEvent*>(event);
    if (!message || message->message.empty()) return;
    if (name == "OnExtMessage")
      object_->Schedule(ObjectSide::Output::Message, 1, message->message);
    else
      ScheduleCommand(message->number, message->message);
  }
}

}  // namespace velto
