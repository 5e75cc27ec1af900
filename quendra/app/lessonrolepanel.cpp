#include "lessonrolepanel.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

LessonRolePanel::LessonRolePanel(DistributeLessonService* service, wxWindow* parent, const wxPoint& pos,
                                 const wxSize& size)
    : wxPanel(parent, ID_ROLE_PANEL, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER), service_(service) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Active Lesson List"), wxVERTICAL);
  tree_ = new wxTreeCtrl(this, ID_ACTIVE_LESSON_TREE, wxDefaultPosition, wxDefaultSize,
                         wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT);
  box->Add(tree_, 1, wxEXPAND | wxALL, 5);
  startButton_ = new wxButton(this, ID_START_LESSON, "Start Lesson", wxDefaultPosition, wxSize(-1, 55));
  startButton_->Disable();
  box->Add(startButton_, 0, wxEXPAND | wxALL, 5);
  column->Add(box, 1, wxEXPAND | wxALL, 5);
  SetSizer(column);
  AddRootNode();
}

void LessonRolePanel::AddRootNode() { root_ = tree_->AddRoot("Active Lesson Root"); }

void LessonRolePanel::ResetTree() {
  root_ = wxTreeItemId();
  tree_->DeleteAllItems();
  AddRootNode();
}

bool LessonRolePanel::IsTreeEmpty() const { return !root_.IsOk() || tree_->GetChildrenCount(root_, false) == 0; }

wxString LessonRolePanel::LessonNodeText(const Lesson& lesson) {
  return lesson.GetDescription() + ": " + lesson.GetStatus();
}

wxString LessonRolePanel::RoleNodeText(const Role& role) {
  return role.GetRoleName() + ": " + role.GetRoleStatus() + " " + role.GetMemberName();
}

wxColour LessonRolePanel::RoleNodeColour(const Role& role) {
  if (role.GetRoleStatus() == "BUSY") return wxColour(255, 0, 0);
  return role.IsOptional() ? wxColour("LIGHT GREY") : wxColour(0, 0, 0);
}

void LessonRolePanel::AddLessonNode(size_t index) {
  const LessonList& active = service_->GetActiveLessons();
  if (index >= active.size()) return;
  const Lesson& lesson = *active[index];
  // Texts go in as they are: the tree shows a '%' unchanged.
  wxTreeItemId node = tree_->AppendItem(root_, LessonNodeText(lesson), -1, -1,
                                        new MyTreeItemData(lesson.GetDescription(), lesson.GetStatus(), "", ""));
  for (const Role& role : lesson.GetRoles()) {
    wxTreeItemId child = tree_->AppendItem(
        node, RoleNodeText(role), -1, -1,
        new MyTreeItemData(lesson.GetDescription(), lesson.GetStatus(), role.GetRoleName(), role.GetMemberName()));
    tree_->SetItemTextColour(child, RoleNodeColour(role));
  }
  tree_->Expand(node);
  tree_->SelectItem(node);
}
