#pragma once
// LessonRolePanel: the right half of the main window: the tree of the
// group's active lessons (1000), one node per lesson and one child per role
// coloured by the role's state, and the "Start Lesson" button (403), which
// starts disabled.
//
// Uses the lesson service (not owned) to read the active list; the tree owns
// the MyTreeItemData of its nodes. The main window rebuilds the tree with
// ResetTree and AddLessonNode; the role workflow redraws a role node in
// place with ShowRoleNode. The tree is kept wide enough for its widest node,
// and the window grows with it. GUI thread only.
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

#include "quendra/app/controlids.h"
#include "quendra/services/distributelessonservice.h"

namespace quendra {

class LessonRolePanel : public wxPanel {
 public:
  LessonRolePanel(DistributeLessonService* service, wxWindow* parent, const wxPoint& pos, const wxSize& size);

  wxTreeCtrl* GetTreeCtrl() const { return tree_; }
  wxButton* GetStartButton() const { return startButton_; }
  wxTreeItemId GetRootItem() const { return root_; }

  void AddRootNode();
  void ResetTree();
  bool IsTreeEmpty() const;
  // Adds the node of the active lesson at `index` with its role nodes; an
  // index outside the active list adds nothing.
  void AddLessonNode(size_t index);

  // Text, colour and font of a role node for the role as it is now.
  void ShowRoleNode(const wxTreeItemId& item, const Role& role);

  // The text of a lesson node and of a role node, and a role node's colour:
  // red when taken, else dark grey for an optional role (in italics, see
  // RoleNodeItalic) and black for the others.
  static wxString LessonNodeText(const Lesson& lesson);
  static wxString RoleNodeText(const Role& role);
  static wxColour RoleNodeColour(const Role& role);
  static bool RoleNodeItalic(const Role& role);
  // The colour of a free optional role: set apart from black, yet as easy
  // to read on white as ordinary text.
  static wxColour OptionalRoleColour() { return wxColour(96, 96, 96); }

  // The widest that the window may grow as the tree widens (0: no bound):
  // a window in a slot beside others stays within its slot, and wider
  // names scroll.
  void SetWidestWindow(int width) { widestWindow_ = width; }

 private:
  // Makes the tree at least as wide as its widest node and the window as
  // wide as the tree needs.
  void FitTreeToNodes();

  wxTreeItemId root_;
  DistributeLessonService* service_;
  wxTreeCtrl* tree_;
  wxButton* startButton_;
  int widestWindow_ = 0;
};

}  // namespace quendra
