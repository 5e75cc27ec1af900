#pragma once
// Closing an active lesson: who may close it and which question or refusal
// the user sees. Plain decisions on the lesson's texts and role counts; the
// main window carries them out.
//
// The two steps count taken roles by two rules, on purpose: the request
// counts the roles marked "BUSY", the confirmation every role that is not
// "READY". A role whose status text is neither (from a member's lesson file)
// lets the request go on and stops the confirmation.
#include <string>

#include "cscw/core/events.h"

namespace quendra {

class Lesson;

// Close Lesson chosen on a lesson of the tree.
enum class CloseRequest {
  Close,            // go on with the confirmation (CloseLessonQuestion)
  SomeRolesBusy,    // own lesson, logged in, roles taken
  OpenedByOther,    // logged in, another member's lesson
  ReleaseRoleFirst  // not logged in, a role is held
};
struct CloseRequestDecision {
  CloseRequest request;
  std::string text;  // the message for a refusal, else empty
};
// `owner` is the lesson's status text, `busy` its roles with status "BUSY".
CloseRequestDecision DecideCloseRequest(bool loggedIn, bool roleHeld, const std::string& owner,
                                        const std::string& userName, int busy);
// The same for an active lesson: its owner and its roles marked "BUSY".
CloseRequestDecision DecideCloseRequest(bool loggedIn, bool roleHeld, const Lesson& lesson,
                                        const std::string& userName);

// The confirmation step: `busy` counts the roles whose status is not "READY".
enum class CloseQuestion {
  AskAllFree,  // no role taken: ask, and on Yes close and clear the held role
  AskOwnRole,  // the only taken role is this user's, in its own lesson
  Refuse       // "Some role/s are already busy, ..."
};
CloseQuestion DecideCloseQuestion(int busy, const std::string& lessonStatus, const std::string& userName,
                                  const std::string& lessonId, const std::string& heldLessonId);
// The same for an active lesson and the lesson of the held role.
CloseQuestion DecideCloseQuestion(const Lesson& lesson, const std::string& userName, const std::string& heldLessonId);

// The file name of a lesson path: after its last '/', then after its last '\'.
std::string LessonFileName(const std::string& path);
// "RemoveFromContext" for a lesson path and the user.
cscw::Command RemoveFromContextCommand(const std::string& lessonPath, const std::string& userName);

extern const char* const kCloseQuestionText;
extern const char* const kCloseCaption;
extern const char* const kCloseRefusedText;
extern const char* const kOnCloseCaption;

}  // namespace quendra
