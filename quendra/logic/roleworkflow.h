#pragma once
// RoleWorkflow: the role table of the active lessons and the role this user
// holds. It decides what a role selection in the tree does, what a role
// message from the group does, and keeps the held-role record.
//
// It owns the held-role record, the remembered role (current lesson, role
// name, the item's key) and the role parameter text; the roles themselves
// live in the lesson service's active lessons, which it changes in place.
// Who the user is and whether it is logged in it reads from the window's
// session record. Everything that shows goes through the RoleView.
//
// Not locked: the window calls it from the GUI thread only, selections and
// role messages alike, in the order they came, so every member applies the
// same messages in the same order.
#include <optional>
#include <string>

#include "quendra/logic/rolemessage.h"
#include "quendra/logic/session.h"
#include "quendra/services/lesson.h"

namespace quendra {

class DistributeLessonService;
class RoleView;

// The item that the user activated: a lesson node (empty role name) or a
// role node, by the lesson's Description, its owner text and the role name.
struct RoleItemKey {
  std::string lessonText;
  std::string owner;
  std::string roleName;
  bool operator==(const RoleItemKey&) const = default;
};

// The record of the role this user holds.
struct HeldRole {
  std::string lessonId;
  std::string owner;
  std::string roleName;
  std::string fileText;
  bool held = false;
  bool operator==(const HeldRole&) const = default;
};

// The item text of a role: "Name: STATUS member".
std::string RoleItemText(const Role& role);
enum class RoleColour { Taken, FreeOptional, Free };
RoleColour RoleColourOf(const Role& role);

class RoleWorkflow {
 public:
  // `session` is read by every decision and must outlive the workflow.
  RoleWorkflow(DistributeLessonService& service, RoleView& view, const Session& session);

  // Who may speak for which user (the group's member list).
  void SetNicknameOfUser(NicknameOfUser lookup) { nicknameOf_ = std::move(lookup); }

  // An item of the role tree was activated.
  void OnRoleSelected(const RoleItemKey& item, bool lessonNode);
  // A role message from the group: `source` is the nickname of the member
  // that sent it (empty for the history handed to a joining member).
  void OnRoleMessage(const std::string& text, const std::string& source);

  // The decision of every member on a role: a free role becomes U's, a role
  // U holds becomes free, a role of another member stays. "RoleChosen",
  // "RoleRelease" or "RoleBusy"; "" when no lesson is shown.
  std::string UpdateRoleTable(const std::string& lessonId, const std::string& owner, const std::string& roleName,
                              const std::string& userName);
  void SetHeldRole(const std::string& lessonId, const std::string& owner, const std::string& roleName,
                   const std::string& fileText, bool held);
  void ClearHeldRole() { SetHeldRole("", "", "", "", false); }
  static bool IsRoleHeldBy(const Role& role, const std::string& userName);
  void SendRoleMessage(const std::string& lessonId, const std::string& owner, const std::string& roleName,
                       const std::string& fileText, const std::string& type);

  // --- the connection's steps on the role state ---
  // Opening a connection: "RoleFree" for a held role, then a clean record.
  void OnOpenConnection();
  // Leaving: "RoleDisconnect" for a held role (in a group), which frees it
  // for the other members; then the record, the tree and the active lessons
  // are reset here at once, without waiting for the message's echo.
  void OnDisconnect(bool inGroup);
  // Another member left the group: the roles it held are free again. Its
  // "RoleDisconnect" can race its leave and arrive after the member is gone
  // (and is then refused), so the leave itself frees them.
  void OnMemberLeft(const std::string& userName);

  // After a lesson of this user left the context: the record keeps the
  // remembered role when its lesson is still active, else it is cleared.
  void AfterOwnLessonRemoved();

  const HeldRole& Held() const { return held_; }
  void SetHeldFileText(const std::string& file) { held_.fileText = file; }
  // The remembered role item and the parameters of the last activated role.
  const std::optional<RoleItemKey>& RememberedItem() const { return rememberedItem_; }
  LessonPtr CurrentLesson() const { return currentLesson_; }
  void ForgetRemembered();
  const std::string& RoleParameters() const { return roleParameters_; }
  // The active lesson an item belongs to: by Description and owner, then by
  // its lookup key (the file name after the last '\' in local mode).
  LessonPtr LessonOfItem(const RoleItemKey& item) const;

 private:
  void Remember(const LessonPtr& lesson, const Role& role, const RoleItemKey& item);
  void TakeLocally(Lesson& lesson, Role& role, const RoleItemKey& item, const LessonPtr& ptr);
  void ResetLessons();

  DistributeLessonService& service_;
  RoleView& view_;
  const Session& session_;
  NicknameOfUser nicknameOf_;

  HeldRole held_;
  LessonPtr currentLesson_;
  std::string heldRoleName_;  // empty: no held role remembered
  std::optional<RoleItemKey> rememberedItem_;
  std::string roleParameters_;
};

}  // namespace quendra
