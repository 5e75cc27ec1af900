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

// One role of a lesson. A value: copied field by field; a move hands the
// texts over without copying them.
class Role {
 public:
  Role(const wxString& roleName = wxString(), const wxString& memberName = wxString(),
       bool optional = true, const wxString& roleStatus = wxString(),
       const wxString& location = wxString());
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
  void SetRoleStatus(const wxString& status);
  void SetMemberName(const wxString& name) { memberName_ = name; }

  // Used by the description-file reader while it builds a role.
  void SetRoleName(const wxString& name) { roleName_ = name; }
  void SetOptional(bool optional) { optional_ = optional; }
  void SetLocation(const wxString& location) { location_ = location; }
  void SetParameters(const wxString& parameters) { parameters_ = parameters; }
  void SetFileName(const wxString& fileName) { fileName_ = fileName; }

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

  void SetStatus(const wxString& status) { status_ = status; }

  // Used by the description-file reader while it builds a lesson.
  void SetID(const wxString& id) { id_ = id; }
  void SetFilePath(const wxString& path) { filePath_ = path; }
  void SetDescription(const wxString& text) { description_ = text; }
  void SetNote(const wxString& text) { note_ = text; }
  void SetWebPage(const wxString& text) { webPage_ = text; }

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
  MyTreeItemData(const wxString& lessonText, const wxString& lessonOwner,
                 const wxString& roleName, const wxString& memberName);

  wxString GetLessonText() const { return lessonText_; }
  wxString GetLessonOwner() const { return lessonOwner_; }
  wxString GetRoleName() const { return roleName_; }

 private:
  wxString lessonText_;
  wxString lessonOwner_;
  wxString roleName_;
  wxString memberName_;
};
