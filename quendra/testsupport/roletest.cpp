#include "quendra/testsupport/roletest.h"

namespace quendra {

LessonPtr MakeQuartet(const std::string& owner, const std::string& id) {
  auto lesson = std::make_shared<Lesson>(id, "Lesson/quartet.xml", "Quartet", "note", owner, "");
  Role violin("Violin", "", false, "READY", "http://server/quartet.zip");
  violin.SetParameters("tempo=60");
  violin.SetFileName("quartet.pat");
  lesson->AddRole(violin);
  lesson->AddRole(Role("Viola", "", true, "READY", ""));
  lesson->AddRole(Role("Cello", "", false, "READY", ""));
  return lesson;
}

Member::Member(const std::string& name, bool loggedIn) : user(name) {
  session.userName = name;
  session.loggedIn = loggedIn;
  session.offline = !loggedIn;
  roles.SetNicknameOfUser([](const std::string& u) { return u.empty() ? std::string() : "nick-" + u; });
}

void Member::Deliver(const std::string& message, const std::string& fromUser) {
  roles.OnRoleMessage(message, "nick-" + fromUser);
}

const Role& Member::RoleOf(const std::string& roleName, size_t lesson) const {
  static const Role none;
  if (lesson >= service.GetActiveLessons().size()) return none;
  for (const Role& r : service.GetActiveLessons()[lesson]->GetRoles())
    if (r.GetRoleName() == roleName) return r;
  return none;
}

}  // namespace quendra
