/*
 * Thin adapters between std::string and wxString. Each converts with ToStdString or ToWxString and
 * otherwise forwards to the lesson service or the lesson models.
 */
#include "quendra/app/lessontexts.h"

#include "quendra/services/distributelessonservice.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

RoleItemKey ItemKeyOf(const MyTreeItemData& data) {
  return {ToStdString(data.GetLessonText()), ToStdString(data.GetLessonOwner()), ToStdString(data.GetRoleName())};
}

RoleItemKey ItemKeyOf(const Lesson& lesson, const Role& role) {
  // Uses the description and status, the same values AddLessonNode stores in each role node's
  // data.
  return {ToStdString(lesson.GetDescription()), ToStdString(lesson.GetStatus()), ToStdString(role.GetRoleName())};
}

std::string FilePathOf(const Lesson& lesson) { return ToStdString(lesson.GetFilePath()); }

LessonPtr FindActiveLesson(const DistributeLessonService& service, const std::string& key, const std::string& owner) {
  return service.FindActiveLesson(ToWxString(key), ToWxString(owner));
}

LessonPtr FindActiveLessonOfItem(const DistributeLessonService& service, const RoleItemKey& item) {
  // Searches only the active list, by lesson text and owner.
  return service.FindLesson(service.GetActiveLessons(), ToWxString(item.lessonText), ToWxString(item.owner));
}

const Role* FindRoleOfItem(const LessonPtr& lesson, const RoleItemKey& item) {
  // A null lesson gives null without asking the service.
  return lesson ? DistributeLessonService::FindRole(lesson.get(), ToWxString(item.roleName)) : nullptr;
}

bool LessonFileExists(const std::string& path) { return DistributeLessonService::FileExists(ToWxString(path)); }

std::string InstallFolderPath() { return ToStdString(InstallFolder()); }

}  // namespace quendra
