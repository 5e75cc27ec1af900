#pragma once
// Where the main window's standard strings meet the toolkit strings of the
// lesson models, the lesson service and the role tree. The window and its
// logic work in 8-bit std::string; these convert byte for byte (ToWxString,
// ToStdString) and add nothing else, so the window reads without them.
#include <string>

#include "quendra/logic/roleworkflow.h"
#include "quendra/services/lesson.h"

namespace quendra {

class DistributeLessonService;

// The key of a role tree item: its lesson text, lesson owner and role name.
RoleItemKey ItemKeyOf(const MyTreeItemData& data);
// The key of the tree item that shows `role` of `lesson`.
RoleItemKey ItemKeyOf(const Lesson& lesson, const Role& role);
std::string FilePathOf(const Lesson& lesson);

// The lesson service's look-ups. An empty owner matches any owner.
LessonPtr FindActiveLesson(const DistributeLessonService& service, const std::string& key,
                           const std::string& owner = std::string());
// The active lesson of an item by its lesson text and owner.
LessonPtr FindActiveLessonOfItem(const DistributeLessonService& service, const RoleItemKey& item);
const Role* FindRoleOfItem(const LessonPtr& lesson, const RoleItemKey& item);
// A regular file at `path`.
bool LessonFileExists(const std::string& path);
// The program's install folder: where "Lesson" and "Log" are.
std::string InstallFolderPath();

}  // namespace quendra
