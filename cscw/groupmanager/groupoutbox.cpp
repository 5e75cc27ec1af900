/*
 * Each call copies its arguments into a closure and queues it with Add, so nothing reaches the
 * owner or raises an event until Run. The closures hold `this` and the shared state by reference.
 * Run executes the queued steps in the order they were added.
 */
#include "cscw/groupmanager/groupoutbox.h"

#include <utility>

#include "cscw/core/events.h"
#include "cscw/groupmanager/groupowner.h"
#include "cscw/groupmanager/groupstate.h"

namespace cscw {

void GroupOutbox::ToPeer(const std::string& nickname, const std::string& text, std::function<void()> failed) {
  Add([this, nickname, text, failed] {
    // The callback runs only when SendToPeer returns false and a callback was given; an empty
    // std::function is skipped.
    if (!s_.owner.SendToPeer(nickname, text) && failed) failed();
  });
}

void GroupOutbox::ToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t time) {
  // An empty list queues nothing, so the owner is never asked to send to no one.
  if (nicknames.empty()) return;
  Add([this, nicknames, text, time] { s_.owner.SendToPeers(nicknames, text, time); });
}

void GroupOutbox::Info(const std::string& text) {
  Add([this, text] { s_.owner.SendInfoMessage(text); });
}

void GroupOutbox::Error(const std::string& text) {
  Add([this, text] { s_.RaiseError(text); });
}

void GroupOutbox::Status(const std::string& name, const std::string& source, const std::string& text,
                         const std::string& layer, const std::string& text2, std::optional<int32_t> clock) {
  Add([this, name, source, text, layer, text2, clock] {
    StatusEvent event(name, source, clock ? *clock : s_.Now(), layer, text, text2, 0);
    s_.NotifyEvent(event);
  });
}

void GroupOutbox::Message(const std::string& name, const std::string& source, const std::string& message, int32_t clock,
                          int32_t number) {
  Add([this, name, source, message, clock, number] {
    MessageEvent event(name, source, message, clock, "CSCW", number, 0);
    s_.NotifyEvent(event);
  });
}

void GroupOutbox::Answer(int32_t uid, bool accept, const std::string& path) {
  Add([this, uid, accept, path] { s_.owner.AnswerTransfer(uid, accept, path); });
}

void GroupOutbox::File(const std::string& path, const std::string& nickname, int32_t id) {
  Add([this, path, nickname, id] { s_.owner.OfferFile(path, nickname, id); });
}

void GroupOutbox::Run() {
  // Run moves the queue out before running it. A step that calls Add goes into the fresh steps_
  // and waits for a later Run, instead of growing the vector being iterated.
  auto steps = std::move(steps_);
  // A moved-from vector is valid but its contents are unspecified; clearing it guarantees an empty
  // queue for later Add calls.
  steps_.clear();
  for (auto& step : steps) step();
}

}  // namespace cscw
