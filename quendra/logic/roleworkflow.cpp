/*
 * Applies the role rules to the lesson service's active lessons and keeps this user's held-role
 * record in step with them. When logged in, a tree selection changes no role itself. It only posts
 * "RoleChoice" or "RoleFree", and the role changes when that text comes back through
 * OnRoleMessage, which feeds it to UpdateRoleTable. When not logged in, a selection takes or frees
 * the role directly. The connection steps free, announce or forget the held role. A role's state
 * is its status text compared with "READY" and "BUSY", plus its member name.
 */
#include "quendra/logic/roleworkflow.h"

#include <algorithm>

#include "quendra/logic/roleview.h"
#include "quendra/services/distributelessonservice.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

const char* const kReady = "READY";
const char* const kBusy = "BUSY";

std::string Std(const wxString& s) { return ToStdString(s); }
wxString Wx(const std::string& s) { return ToWxString(s); }

}  // namespace

std::string RoleItemText(const Role& role) {
  return Std(role.GetRoleName()) + ": " + Std(role.GetRoleStatus()) + " " + Std(role.GetMemberName());
}

RoleColour RoleColourOf(const Role& role) {
  // Any status other than READY counts as taken, BUSY or not.
  if (role.GetRoleStatus() != kReady) return RoleColour::Taken;
  return role.IsOptional() ? RoleColour::FreeOptional : RoleColour::Free;
}

RoleWorkflow::RoleWorkflow(DistributeLessonService& service, RoleView& view, const Session& session)
    : service_(service), view_(view), session_(session) {}

bool RoleWorkflow::IsRoleHeldBy(const Role& role, const std::string& userName) {
  return Std(role.GetMemberName()) == userName;
}

LessonPtr RoleWorkflow::LessonOfItem(const RoleItemKey& item) const {
  // The first match by Description and owner is then looked up again by its key (only the file
  // name in local mode). The lesson found by key wins, else the first match stands.
  LessonPtr lesson = service_.FindLesson(service_.GetActiveLessons(), Wx(item.lessonText), Wx(item.owner));
  if (!lesson) return nullptr;
  const std::string key = session_.LessonKey(Std(lesson->GetFilePath()));
  LessonPtr byKey = service_.FindActiveLesson(Wx(key), Wx(item.owner));
  return byKey ? byKey : lesson;
}

void RoleWorkflow::SendRoleMessage(const std::string& lessonId, const std::string& owner, const std::string& roleName,
                                   const std::string& fileText, const std::string& type) {
  // The user word is always this session's user, so the echo is recognised as own in
  // OnRoleMessage.
  view_.PostRoleMessage(RoleMessage::Build(type, lessonId, owner, roleName, session_.userName, fileText));
}

void RoleWorkflow::SetHeldRole(const std::string& lessonId, const std::string& owner, const std::string& roleName,
                               const std::string& fileText, bool held) {
  held_ = HeldRole{lessonId, owner, roleName, fileText, held};
  // Start is enabled exactly while the record says a role is held.
  view_.EnableStart(held);
  // Without a login there is no group echo, so the change is only logged.
  if (!session_.loggedIn)
    view_.LogLine(roleName, " Local Mode:  " + fileText + " " + (held ? "RoleChosen" : "RoleRelease"));
}

void RoleWorkflow::Remember(const LessonPtr& lesson, const Role& role, const RoleItemKey& item) {
  currentLesson_ = lesson;
  heldRoleName_ = Std(role.GetRoleName());
  rememberedItem_ = item;
}

void RoleWorkflow::ForgetRemembered() {
  currentLesson_.reset();
  heldRoleName_.clear();
  rememberedItem_.reset();
}

void RoleWorkflow::TakeLocally(Lesson& lesson, Role& role, const RoleItemKey& item, const LessonPtr& ptr) {
  // Not logged in: the role becomes this user's with no message, and both the held record and the
  // remembered role point at it.
  role.SetMemberName(Wx(session_.userName));
  role.SetRoleStatus(kBusy);
  view_.ShowRole(lesson, role);
  // The lesson's status text is used as the owner word here and in every message below.
  SetHeldRole(Std(lesson.GetID()), Std(lesson.GetStatus()), Std(role.GetRoleName()), Std(lesson.GetFilePath()), true);
  Remember(ptr, role, item);
}

void RoleWorkflow::OnRoleSelected(const RoleItemKey& item, bool lessonNode) {
  const LessonPtr lesson = LessonOfItem(item);
  // A missing lesson or role name leaves role null. Then only the lesson-node branch acts, and the
  // role parameters are cleared.
  Role* role = lesson ? DistributeLessonService::FindRole(lesson.get(), Wx(item.roleName)) : nullptr;

  if (lessonNode) {
    view_.EnableClose(true);
    view_.EnableStart(false);
  } else if (role && role->GetRoleStatus() == kReady) {
    view_.EnableStart(true);
    const std::string id = Std(lesson->GetID());
    const std::string owner = Std(lesson->GetStatus());
    const std::string path = Std(lesson->GetFilePath());
    // Nothing held: logged in, only the choice is posted and remembered. The held record waits for
    // the "RoleChosen" echo.
    if (!held_.held) {
      if (session_.loggedIn) {
        SendRoleMessage(id, owner, item.roleName, path, "RoleChoice");
        Remember(lesson, *role, item);
      } else {
        TakeLocally(*lesson, *role, item, lesson);
      }
    } else if (session_.loggedIn) {
      // Fills currentLesson_ and heldRoleName_ when nothing was remembered, so the "RoleFree"
      // below has a lesson to read.
      if (heldRoleName_.empty()) Remember(lesson, *role, item);
      // The free of the old role is posted before the choice of the new one, and every member
      // applies them in that order.
      SendRoleMessage(Std(currentLesson_->GetID()), Std(currentLesson_->GetStatus()), heldRoleName_,
                      Std(currentLesson_->GetFilePath()), "RoleFree");
      SendRoleMessage(id, owner, item.roleName, path, "RoleChoice");
      Remember(lesson, *role, item);
    } else {
      // Local switch: the previous role, found again by its remembered name, is freed before the
      // new one is taken.
      ClearHeldRole();
      if (currentLesson_) {
        if (Role* previous = DistributeLessonService::FindRole(currentLesson_.get(), Wx(heldRoleName_))) {
          previous->SetMemberName(wxString());
          previous->SetRoleStatus(kReady);
          view_.ShowRole(*currentLesson_, *previous);
        }
      }
      TakeLocally(*lesson, *role, item, lesson);
    }
  } else if (role && IsRoleHeldBy(*role, session_.userName)) {
    // Activating a role this user holds releases it. Logged in, it stays BUSY until the "RoleFree"
    // echo, but the remembered role is forgotten at once either way.
    if (session_.loggedIn) {
      SendRoleMessage(Std(lesson->GetID()), Std(lesson->GetStatus()), item.roleName, Std(lesson->GetFilePath()),
                      "RoleFree");
    } else {
      role->SetMemberName(wxString());
      role->SetRoleStatus(kReady);
      view_.ShowRole(*lesson, *role);
      ClearHeldRole();
      view_.EnableStart(false);
    }
    ForgetRemembered();
  } else if (role) {
    view_.Inform("The " + item.roleName + " role is busy", "Connected mode: Role selection");
  }
  // Updated on every activation; empty when no role was found.
  roleParameters_ = role ? Std(role->GetParameters()) : std::string();
}

std::string RoleWorkflow::UpdateRoleTable(const std::string& lessonId, const std::string& owner,
                                          const std::string& roleName, const std::string& userName) {
  // An empty tree returns "", which matches none of the type branches in OnRoleMessage.
  if (view_.TreeEmpty()) return "";
  // The tree's lesson nodes stand in the order of the active list.
  for (const LessonPtr& lesson : service_.GetActiveLessons()) {
    if (Std(lesson->GetID()) != lessonId || Std(lesson->GetStatus()) != owner) continue;
    for (Role& role : lesson->GetRoles()) {
      if (Std(role.GetRoleName()) != roleName) continue;
      // For example, a BUSY role held by "anna": a message from "anna" frees it and gives
      // "RoleRelease", while one from "ben" leaves it and gives "RoleBusy".
      std::string result = "RoleBusy";
      if (role.GetRoleStatus() == kReady) {
        role.SetMemberName(Wx(userName));
        role.SetRoleStatus(kBusy);
        result = "RoleChosen";
      } else if (IsRoleHeldBy(role, userName)) {
        role.SetMemberName(wxString());
        role.SetRoleStatus(kReady);
        result = "RoleRelease";
      }
      view_.ShowRole(*lesson, role);
      return result;
    }
  }
  // An unknown lesson or role counts as busy.
  return "RoleBusy";
}

void RoleWorkflow::ResetLessons() {
  if (!view_.TreeEmpty()) view_.ResetTree();
  service_.ClearActiveLessons();
}

void RoleWorkflow::OnRoleMessage(const std::string& text, const std::string& source) {
  const std::optional<RoleMessage> parsed = RoleMessage::Parse(text);
  if (!parsed) return;
  const RoleMessage& m = *parsed;
  // An unknown type clears the status line; a text that fails to parse leaves it as it is.
  if (!RoleMessage::IsKnownType(m.type)) {
    view_.SetStatus("");
    return;
  }
  // Only the member that the user name belongs to may speak for it.
  if (!RoleSenderMatches(source, m.userName, nicknameOf_)) return;

  const bool own = m.userName == session_.userName;
  std::string message;
  std::string type = m.type;
  if (service_.IsLessonActive(Wx(m.lessonId), Wx(m.owner))) {
    // Only a "RoleChoice" is decided here. Its result replaces the type the branches below test,
    // so a choice received offline matches no branch and shows nothing.
    if (type == "RoleChoice" && !session_.offline) type = UpdateRoleTable(m.lessonId, m.owner, m.roleName, m.userName);
    if (type == "RoleChosen") {
      message = "Role selected";
      // Only the chooser records the role as held; the other members just see the table change.
      if (own) SetHeldRole(m.lessonId, m.owner, m.roleName, m.file, true);
    }
    if (type == "RoleBusy") message = "Selected role is busy, please select another.";
    if (type == "RoleRelease") {
      message = "Role is now free!";
      if (own) ClearHeldRole();
    }
    if (type == "RoleFree") {
      // The decision's result is unused, so a free shows no status text.
      UpdateRoleTable(m.lessonId, m.owner, m.roleName, m.userName);
      if (own) ClearHeldRole();
    }
    if (type == "RoleDisconnect") {
      // Offline, an own disconnect clears the record and another member's frees its role; both
      // then reset the lessons.
      if (session_.offline) {
        if (own)
          ClearHeldRole();
        else
          UpdateRoleTable(m.lessonId, m.owner, m.roleName, m.userName);
        ResetLessons();
      } else {
        UpdateRoleTable(m.lessonId, m.owner, m.roleName, m.userName);
      }
    }
  } else if (type == "RoleFree" || (type == "RoleDisconnect" && session_.offline)) {
    // The lesson is gone here: only this user's own record follows it.
    if (own) ClearHeldRole();
    // Only an own disconnect received offline resets the lessons.
    if (type == "RoleDisconnect" && own && session_.offline) ResetLessons();
  } else if (own) {
    ClearHeldRole();
  }
  // message stays empty unless a branch set it, so most messages clear the status line.
  view_.SetStatus(message);
}

void RoleWorkflow::OnOpenConnection() {
  // The record is cleared right after the free is posted, not when its echo arrives.
  if (held_.held) SendRoleMessage(held_.lessonId, held_.owner, held_.roleName, held_.fileText, "RoleFree");
  ClearHeldRole();
  ForgetRemembered();
}

void RoleWorkflow::OnDisconnect(bool inGroup) {
  // Freeing needs a held record, a group to tell and the remembered lesson still holding that role
  // name; anything less takes the clean-up path.
  Role* role = held_.held && inGroup && currentLesson_
                   ? DistributeLessonService::FindRole(currentLesson_.get(), Wx(heldRoleName_))
                   : nullptr;
  if (!role) {
    // No own "RoleDisconnect" will come back to free the role and reset the
    // lessons: start clean here and now.
    ResetLessons();
    if (held_.held) ClearHeldRole();
    ForgetRemembered();
    // Also empties a file text set through SetHeldFileText while nothing was held.
    held_.fileText.clear();
    return;
  }
  role->SetRoleStatus(kReady);
  role->SetMemberName(wxString());
  view_.ShowRole(*currentLesson_, *role);
  // "Lesson/" is put before the held text because Build drops everything up to the first '/': held
  // "a/b" travels as "Lesson\a/b".
  SendRoleMessage(held_.lessonId, held_.owner, heldRoleName_, "Lesson/" + held_.fileText, "RoleDisconnect");
  // The message frees the role for the others. Its echo here races the
  // logout that follows it and often never arrives, so this member does not
  // wait for it: the record, the tree and the lessons are cleared now (a
  // late echo finds nothing left to change).
  ResetLessons();
  ClearHeldRole();
  ForgetRemembered();
}

void RoleWorkflow::OnMemberLeft(const std::string& userName) {
  if (userName.empty() || userName == session_.userName) return;
  for (const LessonPtr& lesson : service_.GetActiveLessons()) {
    for (Role& role : lesson->GetRoles()) {
      // Only BUSY roles under exactly that name are freed.
      if (role.GetRoleStatus() != kBusy || !IsRoleHeldBy(role, userName)) continue;
      role.SetMemberName(wxString());
      role.SetRoleStatus(kReady);
      // With an empty tree the table still changes, but nothing is redrawn.
      if (!view_.TreeEmpty()) view_.ShowRole(*lesson, role);
    }
  }
}

void RoleWorkflow::AfterOwnLessonRemoved() {
  if (!currentLesson_) return;
  const LessonList& active = service_.GetActiveLessons();
  // Found by LessonPtr equality, not by ID.
  const bool stillActive = std::find(active.begin(), active.end(), currentLesson_) != active.end();
  if (stillActive && !heldRoleName_.empty()) {
    // The record is rebuilt from the remembered role, with its held flag kept as it was.
    SetHeldRole(Std(currentLesson_->GetID()), Std(currentLesson_->GetStatus()), heldRoleName_,
                Std(currentLesson_->GetFilePath()), held_.held);
  } else {
    ClearHeldRole();
    ForgetRemembered();
  }
}

}  // namespace quendra
