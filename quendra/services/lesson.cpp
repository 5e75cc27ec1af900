/*
 * Constructors and the status rule of the lesson model: each role and lesson keeps its texts as
 * given, and a role's empty status turns into "READY" when it is first read or set.
 */
#include "quendra/services/lesson.h"

namespace quendra {

namespace {
const wxString kReady = "READY";
}

Role::Role(const wxString& roleName, const wxString& memberName, bool optional, const wxString& roleStatus,
           const wxString& location)
    : roleName_(roleName), memberName_(memberName), optional_(optional), roleStatus_(roleStatus), location_(location) {}

// Members start default-built, then the move assignment swaps texts in, so the source is left with
// empty texts.
Role::Role(Role&& other) noexcept { *this = std::move(other); }

Role& Role::operator=(Role&& other) noexcept {
  // The toolkit's string has no move of its own; a swap hands the text over.
  roleName_.swap(other.roleName_);
  memberName_.swap(other.memberName_);
  optional_ = other.optional_;
  roleStatus_.swap(other.roleStatus_);
  location_.swap(other.location_);
  parameters_.swap(other.parameters_);
  fileName_.swap(other.fileName_);
  return *this;
}

wxString Role::GetRoleStatus() const {
  // A const read still stores the default, since roleStatus_ is mutable, so later copies carry
  // "READY" too.
  if (roleStatus_.empty()) roleStatus_ = kReady;
  return roleStatus_;
}

void Role::SetRoleStatus(wxString status) {
  // An empty text is never stored, so GetRoleStatus gives "READY" either way.
  if (status.empty())
    roleStatus_ = kReady;
  else
    roleStatus_.swap(status);
}

Lesson::Lesson(const wxString& id, const wxString& filePath, const wxString& description, const wxString& note,
               const wxString& status, const wxString& webPage)
    : id_(id), filePath_(filePath), description_(description), note_(note), status_(status), webPage_(webPage) {}

MyTreeItemData::MyTreeItemData(const wxString& lessonText, const wxString& lessonOwner, const wxString& roleName,
                               const wxString& memberName)
    : lessonText_(lessonText), lessonOwner_(lessonOwner), roleName_(roleName), memberName_(memberName) {}

}  // namespace quendra
