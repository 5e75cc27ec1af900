/*
 * Builds and keeps up the tree of the group's active lessons. The constructor lays out the tree
 * and the disabled Start button and adds the hidden root. AddLessonNode appends one lesson node,
 * with a child per role, read from the service's active list. ShowRoleNode redraws one role node
 * in place. Node text, colour and italics all come from the static helpers, so a new node and a
 * redrawn node look the same. Adding or redrawing a node ends in FitTreeToNodes, which widens the
 * tree to its widest node and lets the window grow with it.
 */
#include "quendra/app/lessonrolepanel.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "quendra/app/textfit.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

// Room beside a node's text: the tree's vertical scroll bar and a margin.
constexpr int kTreeTextRoom = 24;
// The tree grows with its nodes up to this width; wider names scroll.
constexpr int kWidestTree = 600;

}  // namespace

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

// Lesson nodes are appended under this root. With wxTR_HIDE_ROOT the root never shows, so the
// lessons appear as the tree's top level.
void LessonRolePanel::AddRootNode() { root_ = tree_->AddRoot("Active Lesson Root"); }

void LessonRolePanel::ResetTree() {
  // Clears root_ before deleting every item, then adds a fresh root, so AddLessonNode always has a
  // live parent afterwards.
  root_ = wxTreeItemId();
  tree_->DeleteAllItems();
  AddRootNode();
}

// Counts only direct children, since recursion is off. A tree is empty when it has no lesson
// nodes, and an invalid root also counts as empty.
bool LessonRolePanel::IsTreeEmpty() const { return !root_.IsOk() || tree_->GetChildrenCount(root_, false) == 0; }

// Texts that peers chose are shown on one line each.
wxString LessonRolePanel::LessonNodeText(const Lesson& lesson) {
  return SingleLine(lesson.GetDescription() + ": " + lesson.GetStatus());
}

wxString LessonRolePanel::RoleNodeText(const Role& role) {
  return SingleLine(role.GetRoleName() + ": " + role.GetRoleStatus() + " " + role.GetMemberName());
}

wxColour LessonRolePanel::RoleNodeColour(const Role& role) {
  // A taken role is red whether it is optional or not. This is why RoleNodeItalic also leaves out
  // BUSY: a busy optional role is red and upright.
  if (role.GetRoleStatus() == "BUSY") return wxColour(255, 0, 0);
  return role.IsOptional() ? OptionalRoleColour() : wxColour(0, 0, 0);
}

bool LessonRolePanel::RoleNodeItalic(const Role& role) { return role.IsOptional() && role.GetRoleStatus() != "BUSY"; }

void LessonRolePanel::ShowRoleNode(const wxTreeItemId& item, const Role& role) {
  tree_->SetItemText(item, RoleNodeText(role));
  tree_->SetItemTextColour(item, RoleNodeColour(role));
  wxFont font = tree_->GetFont();
  if (RoleNodeItalic(role)) font.MakeItalic();
  tree_->SetItemFont(item, font);
  FitTreeToNodes();
}

void LessonRolePanel::FitTreeToNodes() {
  int needed = 0;
  wxTreeItemIdValue lessonCookie;
  for (wxTreeItemId node = tree_->GetFirstChild(root_, lessonCookie); node.IsOk();
       node = tree_->GetNextChild(root_, lessonCookie)) {
    wxRect rect;
    // With textOnly set, the rectangle covers just the label, so its right edge includes the
    // indentation of role nodes. An item whose rectangle can't be had adds nothing.
    if (tree_->GetBoundingRect(node, rect, true)) needed = std::max(needed, rect.GetRight());
    wxTreeItemIdValue roleCookie;
    for (wxTreeItemId item = tree_->GetFirstChild(node, roleCookie); item.IsOk();
         item = tree_->GetNextChild(node, roleCookie))
      if (tree_->GetBoundingRect(item, rect, true)) needed = std::max(needed, rect.GetRight());
  }
  // Adds the room for the scroll bar and margin, then caps the result. A widest right edge of 300
  // gives 324; one of 700 gives 600.
  needed = std::min(needed + kTreeTextRoom, kWidestTree);
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
  // With a bound set, the tree may grow only by what the window has left below widestWindow_. For
  // example, a tree 300 wide in a window 800 wide, with a bound of 900, is capped at 400. A window
  // already at or past the bound keeps the tree at its current width.
  if (top && widestWindow_ > 0)
    needed = std::min(needed, tree_->GetSize().x + std::max(0, widestWindow_ - top->GetSize().x));
  // The tree only widens: a window that changes width with every lesson
  // closed would jump under the user's pointer.
  if (needed <= tree_->GetMinSize().x) return;
  // Only the width changes; the tree's least height stays as it was. The top-level window is then
  // handed to GrowToContent.
  tree_->SetMinSize(wxSize(needed, tree_->GetMinSize().y));
  if (top) GrowToContent(top);
}

void LessonRolePanel::AddLessonNode(size_t index) {
  const LessonList& active = service_->GetActiveLessons();
  // The active list is read anew on each call, and the index refers to it.
  if (index >= active.size()) return;
  const Lesson& lesson = *active[index];
  // Texts go in as they are: the tree shows a '%' unchanged.
  wxTreeItemId node = tree_->AppendItem(root_, LessonNodeText(lesson), -1, -1,
                                        new MyTreeItemData(lesson.GetDescription(), lesson.GetStatus(), "", ""));
  for (const Role& role : lesson.GetRoles()) {
    // Each role node repeats the lesson's description and status beside its own role and member
    // name, so one node's data is enough to find both its lesson and its role (see ItemKeyOf).
    wxTreeItemId child = tree_->AppendItem(
        node, RoleNodeText(role), -1, -1,
        new MyTreeItemData(lesson.GetDescription(), lesson.GetStatus(), role.GetRoleName(), role.GetMemberName()));
    tree_->SetItemTextColour(child, RoleNodeColour(role));
    if (RoleNodeItalic(role)) {
      wxFont font = tree_->GetFont();
      tree_->SetItemFont(child, font.MakeItalic());
    }
  }
  // The lesson is expanded before fitting so that FitTreeToNodes can measure its role nodes too.
  // Selecting it makes the newest lesson the current item.
  tree_->Expand(node);
  tree_->SelectItem(node);
  FitTreeToNodes();
}

}  // namespace quendra
