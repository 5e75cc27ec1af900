#pragma once
// What a group-manager handler decided under the group lock and does after
// releasing it: messages to send, events to raise, transfer answers and
// files to offer. Steps run in the order they were added. Lives on the
// handler's stack; Run is called once the lock is released.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cscw {

struct GroupState;

class GroupOutbox {
 public:
  explicit GroupOutbox(GroupState& state) : s_(state) {}
  GroupOutbox(const GroupOutbox&) = delete;
  GroupOutbox& operator=(const GroupOutbox&) = delete;

  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }

  // `failed` runs when the P2P layer reports that the text did not go out.
  void ToPeer(const std::string& nickname, const std::string& text, std::function<void()> failed = {});
  void ToPeers(const std::vector<std::string>& nicknames, const std::string& text, int32_t time);
  void Info(const std::string& text);
  void Error(const std::string& text);
  // A StatusEvent; `clock` empty: the synchronised clock when it is raised.
  void Status(const std::string& name, const std::string& source, const std::string& text, const std::string& layer,
              const std::string& text2 = "", std::optional<int32_t> clock = std::nullopt);
  void Message(const std::string& name, const std::string& source, const std::string& message, int32_t clock,
               int32_t number);
  // Answers a transfer offer.
  void Answer(int32_t uid, bool accept, const std::string& path);
  void File(const std::string& path, const std::string& nickname, int32_t id);

  void Run();

 private:
  GroupState& s_;
  std::vector<std::function<void()>> steps_;
};

}  // namespace cscw
