/*
 * Decides whether a close request on a lesson may go on, and which confirmation follows. Each
 * decision has a plain form over texts and counts, and a Lesson form that derives those values and
 * forwards to it. RemoveFromContextCommand builds the command for the lesson being closed.
 */
#include "quendra/logic/lessonclosing.h"

#include "quendra/services/distributelessonservice.h"
#include "quendra/services/lesson.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

const char* const kCloseQuestionText = "Do you really want to close the lesson?\n";
const char* const kCloseCaption = "Closing Lesson...";
const char* const kCloseRefusedText = "Some role/s are already busy,\n it's impossible to close the lesson.\n";
const char* const kOnCloseCaption = "Open Lesson related to right role";

CloseRequestDecision DecideCloseRequest(bool loggedIn, bool roleHeld, const std::string& owner,
                                        const std::string& userName, int busy) {
  // When logged in, ownership is checked before taken roles, so another member's lesson is refused
  // as OpenedByOther even when roles are busy.
  if (loggedIn) {
    if (owner != userName)
      return {CloseRequest::OpenedByOther, "You can't Close this lesson: it has been opened by " + owner + "."};
    if (busy != 0) return {CloseRequest::SomeRolesBusy, "You can't Close this lesson: some roles are busy."};
    return {CloseRequest::Close, ""};
  }
  // When not logged in, neither the owner nor busy roles matter; only a held role blocks.
  if (roleHeld) return {CloseRequest::ReleaseRoleFirst, "You can't Close this lesson: you have to release your role"};
  return {CloseRequest::Close, ""};
}

CloseRequestDecision DecideCloseRequest(bool loggedIn, bool roleHeld, const Lesson& lesson,
                                        const std::string& userName) {
  int marked = 0;
  for (const Role& role : lesson.GetRoles())
    if (role.GetRoleStatus() == "BUSY") ++marked;
  return DecideCloseRequest(loggedIn, roleHeld, ToStdString(lesson.GetStatus()), userName, marked);
}

CloseQuestion DecideCloseQuestion(const Lesson& lesson, const std::string& userName, const std::string& heldLessonId) {
  return DecideCloseQuestion(DistributeLessonService::CountBusyRoles(&lesson), ToStdString(lesson.GetStatus()),
                             userName, ToStdString(lesson.GetID()), heldLessonId);
}

CloseQuestion DecideCloseQuestion(int busy, const std::string& lessonStatus, const std::string& userName,
                                  const std::string& lessonId, const std::string& heldLessonId) {
  if (busy == 0) return CloseQuestion::AskAllFree;
  // A single taken role is accepted only when the lesson's status names this user and its ID
  // matches the held role's lesson; two or more taken roles always refuse.
  if (busy == 1 && lessonStatus == userName && lessonId == heldLessonId) return CloseQuestion::AskOwnRole;
  return CloseQuestion::Refuse;
}

std::string LessonFileName(const std::string& path) {
  // For example, "a/b\c.qdl" gives "c.qdl", and a path without separators is returned whole.
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t back = name.find_last_of('\\');
  return back == std::string::npos ? name : name.substr(back + 1);
}

cscw::Command RemoveFromContextCommand(const std::string& lessonPath, const std::string& userName) {
  cscw::Command c(0, "RemoveFromContext", "", "", "QD", 0);
  // The constructor's empty parameters are replaced here: params[0] gets the base file name and
  // params[1] the user.
  c.params[0] = LessonFileName(lessonPath);
  c.params[1] = userName;
  return c;
}

}  // namespace quendra
