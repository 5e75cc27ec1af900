#pragma once
// A GroupOwner that records what a group manager asks of it, so a group
// manager can be driven message by message without a CSCW stack.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cscw/core/events.h"
#include "cscw/groupmanager/grouplist.h"
#include "cscw/groupmanager/groupowner.h"

namespace cscw {

namespace grouptest {

class OwnerRecorder : public GroupOwner {
 public:
  struct Sent {
    std::string to;  // "*" for all peers
    std::string text;
  };
  struct Raised {
    std::string name;
    std::string text;
  };

  std::string nickname = "own";
  // The shared time this owner reports, in microseconds.
  std::atomic<int32_t> clock{1000};
  // Runs inside SendToAll before it returns, with the text (a message that
  // arrives while the announcement goes out); returns the send result.
  std::function<bool(const std::string&)> onSendToAll;
  // Runs inside RaiseEvent; may throw like a failing handler above.
  std::function<void(const BaseEvent&)> onEvent;

  std::string OwnNickname() override { return nickname; }
  int32_t GetSynchroTime() override { return clock.load(); }
  bool SendToPeer(const std::string& to, const std::string& text) override {
    Record({to, text});
    return true;
  }
  bool SendToAll(const std::string& text) override {
    Record({"*", text});
    return onSendToAll ? onSendToAll(text) : true;
  }
  void SendToPeers(const std::vector<std::string>& to, const std::string& text, int32_t) override {
    for (const auto& n : to) Record({n, text});
  }
  void SendInfoMessage(const std::string& text) override { Raise({"OnInfoMessage", text}); }
  void RaiseEvent(BaseEvent& event) override {
    std::string text;
    if (auto* s = dynamic_cast<StatusEvent*>(&event)) text = s->text;
    if (auto* i = dynamic_cast<InfoEvent*>(&event)) text = i->text;
    if (auto* m = dynamic_cast<MessageEvent*>(&event)) text = m->message;
    Raise({event.name, text});
    if (onEvent) onEvent(event);
  }
  GroupList& Groups() override { return groups; }
  std::string NicknameOfKey(const std::string& key) override { return key; }
  void AnswerTransfer(int32_t uid, bool accept, const std::string& path) override {
    Record({"answer", std::to_string(uid) + (accept ? " yes " : " no ") + path});
  }
  void OfferFile(const std::string& path, const std::string& to, int32_t id) override {
    Record({to, "file " + std::to_string(id) + " " + path});
  }
  void OfferStream(const std::string& name, std::unique_ptr<std::istream>, const std::string& to) override {
    Record({to, "stream " + name});
  }

  // Copies, safe against the manager's timer thread.
  std::vector<Sent> SentTo(const std::string& to) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Sent> out;
    for (const auto& s : sent_)
      if (s.to == to) out.push_back(s);
    return out;
  }
  std::size_t CountSent(const std::string& to, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t n = 0;
    for (const auto& s : sent_) n += s.to == to && s.text == text;
    return n;
  }
  std::vector<std::string> Texts(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    for (const auto& r : raised_)
      if (r.name == name) out.push_back(r.text);
    return out;
  }
  // Waits until `count` events of that name were raised.
  bool WaitFor(const std::string& name, std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] {
      std::size_t n = 0;
      for (const auto& r : raised_) n += r.name == name;
      return n >= count;
    });
  }
  // Waits until `text` was sent to `to` `count` times.
  bool WaitSent(const std::string& to, const std::string& text, std::size_t count,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] {
      std::size_t n = 0;
      for (const auto& s : sent_) n += s.to == to && s.text == text;
      return n >= count;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    sent_.clear();
    raised_.clear();
  }

  GroupList groups;

 private:
  void Record(Sent s) {
    std::lock_guard<std::mutex> hold(mutex_);
    sent_.push_back(std::move(s));
    changed_.notify_all();
  }
  void Raise(Raised r) {
    std::lock_guard<std::mutex> hold(mutex_);
    raised_.push_back(std::move(r));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
  std::vector<Raised> raised_;
};

}  // namespace grouptest

}  // namespace cscw
