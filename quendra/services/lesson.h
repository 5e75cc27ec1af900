#pragma once
// The lesson model: a lesson read from its description file, its roles, and
// the record that a node of the active-lesson tree carries.
//
// All texts are the toolkit's 8-bit strings (one Latin-1 byte per character).
#include <wx/string.h>
#include <wx/treebase.h>

#include <memory>
#include <utility>
#include <vector>

namespace quendra {

// One role of a lesson. A value: copied field by field; a move hands the
// texts over without copying them. Setters take their text by value and keep
// it, so a text built for the call is not copied again.
class Role {
 public:
  Role(const wxString& roleName = wxString(), const wxString& memberName = wxString(), bool optional = true,
       const wxString& roleStatus = wxString(), const wxString& location = wxString());
  Role(const Role&) = default;
  Role& operator=(const Role&) = default;
  Role(Role&& other) noexcept;
  Role& operator=(Role&& other) noexcept;
  virtual ~Role() = default;

  wxString GetRoleName() const { return roleName_; }
  wxString GetMemberName() const { return memberName_; }
  bool IsOptional() const { return optional_; }
  // An empty status reads (and from then on is stored as) "READY".
  wxString GetRoleStatus() const;
  wxString GetLocation() const { return location_; }
  wxString GetParameters() const { return parameters_; }
  wxString GetFileName() const { return fileName_; }

  // Stores "READY" for an empty text, any other text unchanged.
  void SetRoleStatus(wxString status);
  void SetMemberName(wxString name) { memberName_.swap(name); }

  // Used by the description-file reader while it builds a role.
  void SetRoleName(wxString name) { roleName_.swap(name); }
  void SetOptional(bool optional) { optional_ = optional; }
  void SetLocation(wxString location) { location_.swap(location); }
  void SetParameters(wxString parameters) { parameters_.swap(parameters); }
  void SetFileName(wxString fileName) { fileName_.swap(fileName); }

 private:
  wxString roleName_;
  wxString memberName_;
  bool optional_ = true;
  mutable wxString roleStatus_;
  wxString location_;
  wxString parameters_;
  wxString fileName_;
};

// One lesson. The status is "READY" for a lesson of the local list and the
// owner's user name for an active lesson.
class Lesson {
 public:
  Lesson(const wxString& id = wxString(), const wxString& filePath = wxString(),
         const wxString& description = wxString(), const wxString& note = wxString(),
         const wxString& status = wxString(), const wxString& webPage = wxString());
  virtual ~Lesson() = default;

  wxString GetID() const { return id_; }
  wxString GetFilePath() const { return filePath_; }
  wxString GetDescription() const { return description_; }
  wxString GetNote() const { return note_; }
  wxString GetStatus() const { return status_; }
  wxString GetWebPage() const { return webPage_; }

  // The lesson's own roles, in file order; callers change them in place.
  // Pointers into it stay valid while the lesson lives and no role is added.
  std::vector<Role>& GetRoles() { return roles_; }
  const std::vector<Role>& GetRoles() const { return roles_; }
  void AddRole(const Role& role) { roles_.push_back(role); }
  void AddRole(Role&& role) { roles_.push_back(std::move(role)); }

  void SetStatus(wxString status) { status_.swap(status); }

  // Used by the description-file reader while it builds a lesson.
  void SetID(wxString id) { id_.swap(id); }
  void SetFilePath(wxString path) { filePath_.swap(path); }
  void SetDescription(wxString text) { description_.swap(text); }
  void SetNote(wxString text) { note_.swap(text); }
  void SetWebPage(wxString text) { webPage_.swap(text); }

 private:
  wxString id_;
  wxString filePath_;
  wxString description_;
  wxString note_;
  wxString status_;
  wxString webPage_;
  std::vector<Role> roles_;
};

// Lessons are shared: the local and the active list (and the window that
// remembers its current lesson) each hold a reference, so clearing or
// rescanning one list never frees a lesson that another still uses.
using LessonPtr = std::shared_ptr<Lesson>;
using LessonList = std::vector<LessonPtr>;

// Data of one node of the active-lesson tree: the lesson's Description and
// owner, and for a role node its role name and member (empty on a lesson node).
class MyTreeItemData : public wxTreeItemData {
 public:
  MyTreeItemData(const wxString& lessonText, const wxString& lessonOwner, const wxString& roleName,
                 const wxString& memberName);

  wxString GetLessonText() const { return lessonText_; }
  wxString GetLessonOwner() const { return lessonOwner_; }
  wxString GetRoleName() const { return roleName_; }

 private:
  wxString lessonText_;
  wxString lessonOwner_;
  wxString roleName_;
  wxString memberName_;
};

}  // namespace quendra
