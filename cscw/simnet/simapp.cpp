#include "simapp.h"

#include <iterator>
#include <sstream>

#include "events.h"
#include "simnet.h"

namespace {
constexpr const char* kSync = "SimSync";
constexpr std::chrono::seconds kWait{60};
}  // namespace

SimApp::SimApp(SimNetwork& network) : SimApp(network.Factory()) {}

SimApp::SimApp(P2PLinkFactory factory) {
  RegisterCommand(kSync, &SimApp::OnSync);
  cscw_ = std::make_unique<CSCWPeer>(this, std::move(factory));
  SetNext(cscw_.get());
  StartWorkers();
}

SimApp::~SimApp() {
  StopWorkers();
  cscw_.reset();
}

void SimApp::Post(Command command) { PostCommand(command); }

void SimApp::Post(const std::string& name, const std::string& argument) {
  PostCommand(0, name, "", argument, "QD", 0);
}

void SimApp::Login(const std::string& user, const std::string& tool) {
  Command command(0, "Login", "", "", "QD", 0);
  command.params[0] = tool;
  command.params[1] = user;
  PostCommand(command);
}

bool SimApp::WaitToken(int64_t token, bool command) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWait, [&] { return (command ? commandsDone_ : eventsDone_) >= token; });
}

bool SimApp::SyncCommands() {
  int64_t token;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    token = ++nextToken_;
  }
  Command command(0, kSync, "", "", "QD", 0);
  command.id = static_cast<int32_t>(token);
  PostCommand(command);
  return WaitToken(token, true);
}

bool SimApp::SyncEvents() {
  int64_t token;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    token = ++nextToken_;
  }
  StatusEvent sync(kSync, "", 0, "", "", "", static_cast<int32_t>(token));
  HandleEvent(&sync);
  return WaitToken(token, false);
}

void SimApp::OnSync(Command& command) {
  command.consumed = true;
  std::lock_guard<std::mutex> hold(mutex_);
  if (command.id > commandsDone_) commandsDone_ = command.id;
  changed_.notify_all();
}

SeenEvent SeeEvent(BaseEvent& event) {
  SeenEvent seen;
  seen.name = event.name;
  seen.layer = event.layer;
  seen.source = event.source;
  seen.clock = event.clock;
  seen.value = event.value;
  if (auto* info = dynamic_cast<InfoEvent*>(&event)) {
    seen.kind = "Info";
    seen.level = info->level;
    seen.text = info->text;
  } else if (auto* status = dynamic_cast<StatusEvent*>(&event)) {
    seen.kind = "Status";
    seen.text = status->text;
    seen.text2 = status->text2;
  } else if (auto* message = dynamic_cast<MessageEvent*>(&event)) {
    seen.kind = "Message";
    seen.message = message->message;
    seen.number = message->number;
  } else if (auto* stream = dynamic_cast<StreamTransferEvent*>(&event)) {
    seen.kind = "Stream";
    seen.streamName = stream->streamName;
    seen.size = stream->size;
    seen.uid = stream->uid;
    seen.type = stream->type;
    if (stream->name == "OnStreamTransferReceived" && stream->stream) {
      seen.hadStream = true;
      std::ostringstream content;
      content << stream->stream->rdbuf();
      seen.streamText = content.str();
      delete stream->stream;
      stream->stream = nullptr;
    }
  }
  return seen;
}

void SimApp::Dispatch(BaseEvent* event) {
  if (auto* status = dynamic_cast<StatusEvent*>(event); status && status->name == kSync) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (status->value > eventsDone_) eventsDone_ = status->value;
    changed_.notify_all();
    return;
  }
  SeenEvent seen = SeeEvent(*event);
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(std::move(seen));
  changed_.notify_all();
}

std::vector<SeenEvent> SimApp::Events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

std::vector<SeenEvent> SimApp::Events(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<SeenEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> SimApp::Infos() const {
  std::vector<std::string> texts;
  for (const auto& e : Events("OnInfoMessage")) texts.push_back(e.text);
  return texts;
}

bool SimApp::WaitForEvent(const std::string& name, const std::function<bool(const SeenEvent&)>& match,
                          std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (e.name == name && (!match || match(e))) return true;
    return false;
  });
}

void SimApp::ClearEvents() {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.clear();
}

bool Settle(SimNetwork& network, const std::vector<SimApp*>& apps) {
  // Twice: what the events of the first round start comes to rest in the
  // second.
  for (int round = 0; round < 2; ++round) {
    for (SimApp* app : apps)
      if (!app->SyncCommands()) return false;
    if (!network.WaitIdle()) return false;
    for (SimApp* app : apps)
      if (!app->SyncEvents()) return false;
  }
  return true;
}
